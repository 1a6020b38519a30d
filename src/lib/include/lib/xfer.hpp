#pragma once
// Transfer progress as the page sees it: the "xfer-progress" record, transfer ids and display names,
// the state and error-code text table, and the two throttling progress callbacks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kwd_client_core/config.hpp"
#include "lib/app.hpp"

namespace korvane_drive_lib {

inline constexpr std::string_view XFER_PROGRESS_EVENT = "xfer-progress";

// A running event goes out only after at least this many more bytes moved (or at the total).
inline constexpr std::uint64_t PROGRESS_STEP = 1'048'576;

// The state and error-code text table is the storage client's: "running", "done", "failed", then
// the error codes (entry 3 + kind).
using kwd_client_core::config::STATE_DONE;
using kwd_client_core::config::STATE_FAILED;
using kwd_client_core::config::STATE_RUNNING;
using kwd_client_core::config::state_str;

// The code text of an error kind: entry 3 + kind of the same table.
std::string error_code(kwd_client_core::config::XferError error);

// Progress of one transfer. JSON keys in this order; `error` is null unless state is "failed".
struct XferEvent {
  std::string id;
  std::string name;
  std::string kind;  // "upload" or "download"
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string state;
  std::optional<std::string> error;
};

Json to_json(const XferEvent& event);
// Compact JSON, keys in declaration order, invalid UTF-8 replaced.
std::string to_json_text(const XferEvent& event);

// Sends one "xfer-progress" event with the record as payload; a failure to send is ignored.
void emit(App& app, const XferEvent& event);

// "up:" + the local path, exactly as given.
std::string upload_id(std::string_view local_path);
// "dn:" + the remote file id, exactly as given.
std::string download_id(std::string_view file_id);

// The last component of a path ("/x/report.zip" -> "report.zip", "dir/" -> "dir"); none when it has
// none (empty, a root, ".", or ending in "..").
std::optional<std::string> last_path_component(std::string_view path);

// The last component of a local path ("/x/report.zip" -> "report.zip", "dir/" -> "dir"); the whole
// path when it has none (empty, a root, ".", or ending in "..").
std::string display_name(std::string_view path);

XferEvent running_event(std::string id, std::string name, std::string kind, std::uint64_t done, std::uint64_t total);
XferEvent done_event(std::string id, std::string name, std::string kind, std::uint64_t done, std::uint64_t total);
XferEvent failed_event(std::string id, std::string name, std::string kind, kwd_client_core::config::XferError error);

// The throttle of progress reports: a report is due when the count reaches the total, or when it is
// at least one step (PROGRESS_STEP unless given) past the last report. A restarted count (done below
// the last) stays quiet until it passes the last again by a step, so done never goes backwards
// between reports.
class ProgressThrottle {
 public:
  ProgressThrottle() = default;
  explicit ProgressThrottle(std::uint64_t step) : step_(step) {}

  bool due(std::uint64_t done, bool at_total) {
    const std::uint64_t step = done > last_ ? done - last_ : 0;
    if (!at_total && step < step_) return false;
    last_ = done;
    return true;
  }

 private:
  std::uint64_t step_ = PROGRESS_STEP;
  std::uint64_t last_ = 0;
};

// Upload callback: a running event whenever the throttle says so; reaching the total always counts.
class UploadProgress {
 public:
  UploadProgress(App& app, std::string id, std::string name) : app_(&app), id_(std::move(id)), name_(std::move(name)) {}
  void operator()(std::uint64_t done, std::uint64_t total);

 private:
  App* app_;
  std::string id_;
  std::string name_;
  ProgressThrottle throttle_;
};

// Download callback: like the upload callback, but the total only counts when it is known (non-zero).
class DownloadProgress {
 public:
  DownloadProgress(App& app, std::string id, std::string name)
      : app_(&app), id_(std::move(id)), name_(std::move(name)) {}
  void operator()(std::uint64_t done, std::uint64_t total);

 private:
  App* app_;
  std::string id_;
  std::string name_;
  ProgressThrottle throttle_;
};

}  // namespace korvane_drive_lib

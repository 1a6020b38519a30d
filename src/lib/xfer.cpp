/*
 * Describes file transfers as events for the page. Ids and names are derived from paths or file
 * ids, the builders for running, done and failed fill an event, and emit sends it through the app
 * as JSON. The two progress callbacks join these steps: each asks its throttle first and builds an
 * event only when one is due.
 */
#include "lib/xfer.hpp"

#include <array>
#include <vector>

namespace korvane_drive_lib {

namespace {
constexpr std::string_view UPLOAD = "upload";
}  // namespace

std::string error_code(kwd_client_core::config::XferError error) {
  return std::string(kwd_client_core::config::code_text(error));
}

Json to_json(const XferEvent& event) {
  Json j = Json::object();
  j["id"] = event.id;
  j["name"] = event.name;
  j["kind"] = event.kind;
  j["done"] = event.done;
  j["total"] = event.total;
  j["state"] = event.state;
  // The key is present in every state, as null when there is no error.
  j["error"] = event.error ? Json(*event.error) : Json(nullptr);
  return j;
}

std::string to_json_text(const XferEvent& event) {
  // Written on one line. Bytes that aren't valid UTF-8, which a file name may hold, become the
  // replacement character; the default handler would throw.
  return to_json(event).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void emit(App& app, const XferEvent& event) {
  try {
    // The JSON is built inside the try too, so a failure there can't stop the transfer either.
    app.events.emit(XFER_PROGRESS_EVENT, to_json(event));
  } catch (...) {
    // The page may be gone or the sink refused: the transfer goes on regardless.
  }
}

std::string upload_id(std::string_view local_path) { return "up:" + std::string(local_path); }

std::string download_id(std::string_view file_id) { return "dn:" + std::string(file_id); }

// "a/b/./" gives "b", while "", "/" and "a/.." give nothing, since ".." names no entry of its own.
std::optional<std::string> last_path_component(std::string_view path) {
  // Components as a path library sees them: empty ones (repeated or trailing "/") and "." vanish.
  std::string_view last;
  bool any = false;
  std::size_t pos = 0;
  // With a trailing "/" pos ends equal to the size, where substr still gives an empty part;
  // without one it ends one past it.
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".") {
      last = part;
      any = true;
    }
    pos = slash + 1;
  }
  if (!any || last == "..") return std::nullopt;
  return std::string(last);
}

std::string display_name(std::string_view path) { return last_path_component(path).value_or(std::string(path)); }

XferEvent running_event(std::string id, std::string name, std::string kind, std::uint64_t done, std::uint64_t total) {
  return {std::move(id), std::move(name), std::move(kind), done, total, state_str(STATE_RUNNING), std::nullopt};
}

XferEvent done_event(std::string id, std::string name, std::string kind, std::uint64_t done, std::uint64_t total) {
  return {std::move(id), std::move(name), std::move(kind), done, total, state_str(STATE_DONE), std::nullopt};
}

XferEvent failed_event(std::string id, std::string name, std::string kind, kwd_client_core::config::XferError error) {
  return {std::move(id), std::move(name), std::move(kind), 0, 0, state_str(STATE_FAILED), error_code(error)};
}

void UploadProgress::operator()(std::uint64_t done, std::uint64_t total) {
  if (!throttle_.due(done, done == total)) return;
  emit(*app_, running_event(id_, name_, std::string(UPLOAD), done, total));
}

void DownloadProgress::operator()(std::uint64_t done, std::uint64_t total) {
  // Unlike for uploads, 0 of 0 doesn't count as the end here.
  if (!throttle_.due(done, total > 0 && done == total)) return;
  emit(*app_, running_event(id_, name_, "download", done, total));
}

}  // namespace korvane_drive_lib

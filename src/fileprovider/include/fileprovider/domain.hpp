#pragma once
// The Finder-integration layer: whether the extension ships beside the program, the one domain it
// serves, and registering, removing and querying that domain through the domain manager, waiting a
// bounded time for each answer on the calling thread.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/domain_manager.hpp"

namespace korvane_drive_lib::fileprovider {

inline constexpr std::string_view DOMAIN_IDENTIFIER = "korvane-drive";
inline constexpr std::string_view DOMAIN_DISPLAY_NAME = "Korvane Drive";
inline constexpr std::string_view APP_GROUP_IDENTIFIER = "group.com.korvane.drive";
inline constexpr std::string_view EXTENSION_BUNDLE_NAME = "KWDDriveFileProvider.appex";

// How long a command waits for the domain manager's answer.
inline constexpr std::chrono::milliseconds FP_REPLY_TIMEOUT{10'000};
inline constexpr std::string_view NO_ANSWER_TEXT = "macOS did not answer in time.";

// The answer of the domain query (never serialised; the page gets the top-level FpStatus).
struct FpStatus {
  bool registered = false;
  bool user_enabled = false;
  bool disconnected = false;
};

// A fresh domain description for one operation.
platform::FileProviderDomain domain();

// Where the extension must stand for a program at `exe`: the program's folder, its parent, then
// "PlugIns/KWDDriveFileProvider.appex" (the bundle layout Contents/MacOS/<exe> beside
// Contents/PlugIns, kept for an installed tree such as /opt/korvane-drive/bin/korvane-drive with
// /opt/korvane-drive/PlugIns). None when `exe` has fewer than two parent folders.
std::optional<std::filesystem::path> extension_bundle_path(const std::filesystem::path& exe);

// True when extension_bundle_path(exe) names a folder (a symbolic link to a folder counts).
bool extension_present_at(const std::filesystem::path& exe);

// extension_present_at for the running program (/proc/self/exe); false when that path is unknown.
bool extension_present();

// The error's text, or none when there is no error.
std::optional<std::string> err_text(const std::optional<platform::SystemError>& error);

// Maps the domain listing to the status: an error wins over any list; otherwise each domain whose
// identifier equals DOMAIN_IDENTIFIER byte for byte sets the flags, a later one overriding an
// earlier one.
std::expected<FpStatus, std::string> status_from(const std::vector<platform::DomainInfo>& domains,
                                                 const std::optional<platform::SystemError>& error);

// The reply channel between a completion function and the waiting caller. Only the first value
// counts; a value sent after the wait ended is dropped. When every copy of the completion function
// is released without a value, the channel closes and the wait ends at once.
template <class T>
class ReplyChannel {
 public:
  void send(T value) {
    std::lock_guard lock(mutex_);
    if (receiver_gone_ || value_) return;
    value_ = std::move(value);
    ready_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }
  std::optional<T> receive(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return value_.has_value() || closed_; });
    receiver_gone_ = true;
    return std::move(value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

// Held by every copy of one completion function; closes the channel when the last copy goes.
template <class T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<ReplyChannel<T>> channel) : channel_(std::move(channel)) {}
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() { channel_->close(); }
  void send(T value) { channel_->send(std::move(value)); }

 private:
  std::shared_ptr<ReplyChannel<T>> channel_;
};

// Hands `start` a completion function taking a T, lets it make the call, and waits up to `timeout`
// for the value. No value in time, or the completion released unanswered, gives NO_ANSWER_TEXT.
template <class T, class Start>
std::expected<T, std::string> wait_for(Start&& start, std::chrono::milliseconds timeout = FP_REPLY_TIMEOUT) {
  auto channel = std::make_shared<ReplyChannel<T>>();
  {
    auto sender = std::make_shared<ReplySender<T>>(channel);
    std::function<void(T)> complete = [sender](T value) { sender->send(std::move(value)); };
    sender.reset();
    std::forward<Start>(start)(std::move(complete));
  }  // our reference to the completion is gone: from here only the manager keeps it alive
  auto value = channel->receive(timeout);
  if (!value) return std::unexpected(std::string(NO_ANSWER_TEXT));
  return std::move(*value);
}

// Adds the domain; nothing on success, else the manager's error text or NO_ANSWER_TEXT.
std::expected<void, std::string> register_domain(platform::DomainManager& manager,
                                                 std::chrono::milliseconds timeout = FP_REPLY_TIMEOUT);

// Removes the domain; as register_domain.
std::expected<void, std::string> unregister_domain(platform::DomainManager& manager,
                                                   std::chrono::milliseconds timeout = FP_REPLY_TIMEOUT);

// Queries the domains and maps them with status_from.
std::expected<FpStatus, std::string> status(platform::DomainManager& manager,
                                            std::chrono::milliseconds timeout = FP_REPLY_TIMEOUT);

}  // namespace korvane_drive_lib::fileprovider

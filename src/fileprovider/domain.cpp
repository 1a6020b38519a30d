/*
 * Turns the domain manager's callback calls into blocking calls that return a value or an error
 * text, and finds out whether the extension folder stands near the running program. Adding,
 * removing and querying the domain share one path: wait_for starts the call, the manager's
 * callback converts its reply and completes the channel, and the caller wakes with the result or a
 * timeout text. No state is kept here between calls.
 */
#include "fileprovider/domain.hpp"

#include <system_error>

namespace korvane_drive_lib::fileprovider {

namespace fs = std::filesystem;
using platform::DomainInfo;
using platform::SystemError;

platform::FileProviderDomain domain() { return {std::string(DOMAIN_IDENTIFIER), std::string(DOMAIN_DISPLAY_NAME)}; }

std::optional<fs::path> extension_bundle_path(const fs::path& exe) {
  // parent_path of a root is the root itself: that counts as no parent.
  fs::path program_dir = exe.parent_path();
  if (program_dir.empty() || program_dir == exe) return std::nullopt;
  fs::path contents = program_dir.parent_path();
  // With /tool the first parent is / and its parent is / again, so the answer is none, while
  // /a/bin/tool gives /a/PlugIns and the bundle name.
  if (contents.empty() || contents == program_dir) return std::nullopt;
  return contents / "PlugIns" / std::string(EXTENSION_BUNDLE_NAME);
}

bool extension_present_at(const fs::path& exe) {
  auto bundle = extension_bundle_path(exe);
  if (!bundle) return false;
  std::error_code ec;
  return fs::is_directory(*bundle, ec);  // follows a symbolic link to the folder
}

bool extension_present() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return false;
  return extension_present_at(exe);
}

std::optional<std::string> err_text(const std::optional<SystemError>& error) {
  if (!error) return std::nullopt;
  return error->localized_description;
}

std::expected<FpStatus, std::string> status_from(const std::vector<DomainInfo>& domains,
                                                 const std::optional<SystemError>& error) {
  if (auto text = err_text(error)) return std::unexpected(std::move(*text));
  // A list that is empty or lacks the identifier keeps the three false defaults, which is a
  // success and not an error.
  FpStatus status;
  for (const auto& d : domains) {
    if (d.identifier != DOMAIN_IDENTIFIER) continue;
    status.registered = true;
    status.user_enabled = d.user_enabled;
    status.disconnected = d.disconnected;
  }
  return status;
}

namespace {

using ErrorReply = std::optional<std::string>;

// Flattens two layers of failure: the outer one means no reply came, while a text inside a
// received reply is the manager's error, so a reply holding nothing is the success case.
std::expected<void, std::string> to_result(std::expected<ErrorReply, std::string> waited) {
  if (!waited) return std::unexpected(std::move(waited.error()));
  if (*waited) return std::unexpected(std::move(**waited));
  return {};
}

}  // namespace

std::expected<void, std::string> register_domain(platform::DomainManager& manager, std::chrono::milliseconds timeout) {
  return to_result(wait_for<ErrorReply>(
      [&](std::function<void(ErrorReply)> complete) {
        // The callback owns the completion and refers to nothing on this stack, so it can still
        // run after the wait has timed out.
        manager.add_domain(domain(), [complete = std::move(complete)](std::optional<SystemError> error) {
          complete(err_text(error));
        });
      },
      timeout));
}

std::expected<void, std::string> unregister_domain(platform::DomainManager& manager,
                                                   std::chrono::milliseconds timeout) {
  return to_result(wait_for<ErrorReply>(
      [&](std::function<void(ErrorReply)> complete) {
        manager.remove_domain(domain(), [complete = std::move(complete)](std::optional<SystemError> error) {
          complete(err_text(error));
        });
      },
      timeout));
}

std::expected<FpStatus, std::string> status(platform::DomainManager& manager, std::chrono::milliseconds timeout) {
  using Reply = std::expected<FpStatus, std::string>;
  auto waited = wait_for<Reply>(
      [&](std::function<void(Reply)> complete) {
        manager.get_domains(
            [complete = std::move(complete)](std::vector<DomainInfo> domains, std::optional<SystemError> error) {
              complete(status_from(domains, error));
            });
      },
      timeout);
  // Just the missing reply is handled here; an error from the manager already sits in the inner
  // result and is passed on unchanged.
  if (!waited) return std::unexpected(std::move(waited.error()));
  return std::move(*waited);
}

}  // namespace korvane_drive_lib::fileprovider

/*
 * Answers the Finder-integration commands by joining three replaceable parts: the extension check,
 * the domain manager and the tool launcher. The handlers share one FileProviderDeps, call a plain
 * function that returns a value or an error text, and turn that into JSON or an error answer.
 * Calls that reach the manager block the handler until a reply or the timeout, while opening the
 * settings does not wait for the launched tool.
 */
#include "fileprovider/domain_commands.hpp"

#include <memory>
#include <utility>

#include "platform/open_tool.hpp"

namespace korvane_drive_lib {

Json to_json(const FpStatus& status) {
  Json out = Json::object();
  out["registered"] = status.registered;
  out["user_enabled"] = status.user_enabled;
  out["disconnected"] = status.disconnected;
  out["supported"] = status.supported;
  return out;
}

FileProviderDeps system_fileprovider_deps() {
  FileProviderDeps deps;
  deps.manager = platform::system_domain_manager();
  deps.launcher = &platform::process_launcher();
  return deps;
}

std::expected<FpStatus, std::string> fp_status(FileProviderDeps& deps) {
  // Without the extension the manager is not asked, and the default answer has all four flags
  // false, supported included.
  if (!deps.extension_present()) return FpStatus{};
  auto domain_status = fileprovider::status(*deps.manager, deps.reply_timeout);
  if (!domain_status) return std::unexpected(std::move(domain_status.error()));
  // Widens the three-flag domain answer to the four-flag one: a registered, enabled and connected
  // domain gives true, true, false, true.
  return FpStatus{domain_status->registered, domain_status->user_enabled, domain_status->disconnected, true};
}

std::expected<void, std::string> fp_register(FileProviderDeps& deps) {
  if (!deps.extension_present()) return std::unexpected(std::string(NO_FILES_ON_DEMAND_TEXT));
  return fileprovider::register_domain(*deps.manager, deps.reply_timeout);
}

std::expected<void, std::string> fp_unregister(FileProviderDeps& deps) {
  // Removing needs no extension: a domain left behind by an earlier install can still go.
  return fileprovider::unregister_domain(*deps.manager, deps.reply_timeout);
}

std::expected<void, std::string> fp_open_settings(FileProviderDeps& deps) {
  // The fallback pane is tried only when the tool could not be started at all; a started tool
  // counts as success whatever it does next.
  auto start = [&](std::string_view url) {
    return deps.launcher->launch({platform::OPEN_TOOL, std::string(url)}).has_value();
  };
  if (start(EXTENSIONS_PANE_URL)) return {};
  if (start(EXTENSIONS_PANE_FALLBACK_URL)) return {};
  // Reached when neither address could be started; the launcher's own errors are replaced by this
  // one text.
  return std::unexpected(std::string(OPEN_SETTINGS_FAILED_TEXT));
}

namespace {

Answer null_or_error(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return Json(nullptr);
}

}  // namespace

void register_fp_commands(Router& router) { register_fp_commands(router, system_fileprovider_deps()); }

void register_fp_commands(Router& router, FileProviderDeps deps) {
  // The handlers outlive this call, so they hold the dependencies through a shared pointer; the
  // launcher inside is a raw pointer and must stay valid for as long as the handlers can run.
  auto shared = std::make_shared<FileProviderDeps>(std::move(deps));
  router.add({"fp_status", Mode::Sync, [shared](App&, const Args&) -> Answer {
                auto status = fp_status(*shared);
                if (!status) return std::unexpected(std::move(status.error()));
                return to_json(*status);
              }});
  router.add({"fp_register", Mode::Sync,
              [shared](App&, const Args&) -> Answer { return null_or_error(fp_register(*shared)); }});
  router.add({"fp_unregister", Mode::Sync,
              [shared](App&, const Args&) -> Answer { return null_or_error(fp_unregister(*shared)); }});
  router.add({"fp_open_settings", Mode::Sync,
              [shared](App&, const Args&) -> Answer { return null_or_error(fp_open_settings(*shared)); }});
}

}  // namespace korvane_drive_lib

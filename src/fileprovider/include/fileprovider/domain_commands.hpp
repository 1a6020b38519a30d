#pragma once
// The Finder-integration commands: fp_status, fp_register, fp_unregister, fp_open_settings.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "fileprovider/domain.hpp"
#include "lib/router.hpp"
#include "platform/open_tool.hpp"

namespace korvane_drive_lib {

inline constexpr std::string_view NO_FILES_ON_DEMAND_TEXT =
    "This build of Korvane Drive does not include files on demand.";
inline constexpr std::string_view OPEN_SETTINGS_FAILED_TEXT = "Could not open System Settings.";
inline constexpr std::string_view EXTENSIONS_PANE_URL =
    "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";
inline constexpr std::string_view EXTENSIONS_PANE_FALLBACK_URL =
    "x-apple.systempreferences:com.apple.ExtensionsPreferences";

// The answer of fp_status; its JSON keys keep this order.
struct FpStatus {
  bool registered = false;
  bool user_enabled = false;
  bool disconnected = false;
  bool supported = false;
};

Json to_json(const FpStatus& status);

// What the commands talk to; tests replace each part.
struct FileProviderDeps {
  std::shared_ptr<platform::DomainManager> manager;
  std::chrono::milliseconds reply_timeout = fileprovider::FP_REPLY_TIMEOUT;
  std::function<bool()> extension_present = [] { return fileprovider::extension_present(); };
  // Starts the open tool (not waited for).
  platform::Launcher* launcher = nullptr;
};

// The real domain manager, extension check and open tool.
FileProviderDeps system_fileprovider_deps();

std::expected<FpStatus, std::string> fp_status(FileProviderDeps& deps);
std::expected<void, std::string> fp_register(FileProviderDeps& deps);
std::expected<void, std::string> fp_unregister(FileProviderDeps& deps);
std::expected<void, std::string> fp_open_settings(FileProviderDeps& deps);

// Registers the four commands (system dependencies, or the given ones).
void register_fp_commands(Router& router);
void register_fp_commands(Router& router, FileProviderDeps deps);

}  // namespace korvane_drive_lib

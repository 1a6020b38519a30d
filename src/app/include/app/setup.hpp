#pragma once
// Start-up handlers that need no GTK: the setup handler (hide when started at login, managed
// states, tray icon and menu), the tray and menu event handlers and the window-event handler.
#include <expected>
#include <span>
#include <string>

#include "lib/shell_api.hpp"

namespace korvane_drive_lib {

inline constexpr std::string_view AUTOSTART_HIDDEN_FLAG = "--autostart-hidden";

// True when an argument equals the flag exactly (case-sensitive, nothing appended).
bool autostart_hidden_requested(std::span<const std::string> args);

// Brings a window to the front: unminimize, show, focus, in that order; failures ignored.
void surface(shell::Window& window);

// Registers BackupState (from the backups store), then VdriveState, VfsState and TokenState.
void register_managed_states(StateRegistry& states);

// BackupState loaded from the backups store.
void register_backup_state(StateRegistry& states);

std::expected<void, std::string> setup_app(shell::Application& app, std::span<const unsigned char> default_window_icon);

void on_tray_event(shell::Application& app, const shell::TrayEvent& event);
void on_menu_event(shell::Application& app, std::string_view item_id);
void on_window_event(shell::Window& window, shell::WindowEvent& event);

}  // namespace korvane_drive_lib

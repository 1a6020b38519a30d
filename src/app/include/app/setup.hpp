#pragma once
// Start-up handlers that need no GTK: the setup handler (hide when started at login, managed
// states, tray icon and menu), the tray and menu event handlers, the window-event handler and what a
// second launch of the program does.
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
// A close request is refused: the window hides while a tray host shows the icon that brings it back,
// and is minimised otherwise.
void on_window_event(shell::Window& window, shell::WindowEvent& event);

// The tray host went away: a hidden window shows again, as nothing else could bring it back.
void on_tray_host_gone(shell::Application& app);

// Whether a second launch with these arguments asks the running program for its window: not a launch
// at login, which has nothing to show.
bool relaunch_shows_window(std::span<const std::string> args);

// A second launch handed over to this program: its window comes to the front, also from hidden.
void on_relaunched(shell::Application& app);

}  // namespace korvane_drive_lib

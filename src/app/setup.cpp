#include "app/setup.hpp"

#include <algorithm>
#include <memory>

#include "backups/commands.hpp"
#include "fileprovider/states.hpp"
#include "lib/states.hpp"

namespace korvane_drive_lib {

bool autostart_hidden_requested(std::span<const std::string> args) {
  return std::ranges::find(args, AUTOSTART_HIDDEN_FLAG) != args.end();
}

void surface(shell::Window& window) {
  window.unminimize();
  window.show();
  window.set_focus();
}

void register_backup_state(StateRegistry& states) { backups::register_backup_state(states); }

void register_managed_states(StateRegistry& states) {
  register_backup_state(states);
  register_drive_states(states);
  states.manage(std::make_shared<TokenState>());
}

std::expected<void, std::string> setup_app(shell::Application& app,
                                           std::span<const unsigned char> default_window_icon) {
  if (autostart_hidden_requested(app.args())) {
    if (shell::Window* main = app.window("main")) main->hide();
  }
  register_managed_states(app.states());
  shell::TraySpec tray;
  tray.icon_rgba = default_window_icon;
  tray.tooltip = "Korvane Drive";
  tray.menu = {{.id = "show", .text = "Open Korvane Drive"}, {.id = "quit", .text = "Quit"}};
  tray.menu_on_left_click = false;
  tray.on_tray_event = [&app](const shell::TrayEvent& event) { on_tray_event(app, event); };
  tray.on_menu_event = [&app](std::string_view id) { on_menu_event(app, id); };
  tray.on_host_gone = [&app] { on_tray_host_gone(app); };
  return app.build_tray(std::move(tray));
}

void on_tray_event(shell::Application& app, const shell::TrayEvent& event) {
  if (event.kind != shell::TrayEvent::Kind::Click || event.button != shell::MouseButton::Left ||
      event.state != shell::ButtonState::Up) {
    return;
  }
  if (shell::Window* main = app.window("main")) surface(*main);
}

void on_menu_event(shell::Application& app, std::string_view item_id) {
  if (item_id == "show") {
    if (shell::Window* main = app.window("main")) surface(*main);
  } else if (item_id == "quit") {
    app.exit(0);
  }
}

void on_window_event(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested) return;
  // Hidden, only the tray icon brings the window back: without a tray host to show it, the window is
  // minimised instead (where nothing minimises windows, it stays as it is).
  if (event.tray_host) {
    window.hide();
  } else {
    window.minimize();
  }
  event.prevent_close = true;
}

void on_tray_host_gone(shell::Application& app) {
  shell::Window* main = app.window("main");
  if (main != nullptr && !main->visible()) main->show();
}

bool relaunch_shows_window(std::span<const std::string> args) { return !autostart_hidden_requested(args); }

void on_relaunched(shell::Application& app) {
  if (shell::Window* main = app.window("main")) surface(*main);
}

}  // namespace korvane_drive_lib

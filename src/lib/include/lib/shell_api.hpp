#pragma once
// What start-up needs of the desktop shell, without GTK: the shell implements these interfaces and
// a `Runner`; start-up drives them and is handed the runner by the program's entry.
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.hpp"
#include "config/settings.hpp"
#include "lib/app.hpp"

namespace korvane_drive_lib {
class Router;
}

namespace korvane_drive_lib::shell {

// One top-level window. Failed requests are ignored by the callers.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string_view label() const = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void set_focus() = 0;
  virtual void hide() = 0;
  virtual void minimize() = 0;
  virtual bool visible() const = 0;  // shown (mapped), minimised or not
};

// Tray icon events: only a released left click matters to the program.
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };
struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct MenuItemSpec {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TraySpec {
  std::span<const unsigned char> icon_rgba;  // 32 x 32
  int icon_width = 32;
  int icon_height = 32;
  std::string tooltip;
  std::vector<MenuItemSpec> menu;
  bool menu_on_left_click = false;
  std::function<void(const TrayEvent&)> on_tray_event;
  std::function<void(std::string_view item_id)> on_menu_event;
  // A tray host that showed the icon went away (nothing owns org.kde.StatusNotifierWatcher any more).
  std::function<void()> on_host_gone;
};

// The running application as the handlers see it (main thread only).
class Application {
 public:
  virtual ~Application() = default;
  virtual const std::vector<std::string>& args() const = 0;
  virtual Window* window(std::string_view label) = 0;  // null when missing
  virtual StateRegistry& states() = 0;
  virtual std::expected<void, std::string> build_tray(TraySpec spec) = 0;
  virtual void exit(int status) = 0;  // ends the event loop; the process exits with status
};

enum class PluginKind { Dialog, Notification, Updater, Process, Autostart };

struct PluginSpec {
  PluginKind kind;
  std::vector<std::string> launch_args;  // start at login: the arguments of the login entry
};

enum class WindowEventKind { CloseRequested, Other };
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  bool prevent_close = false;  // set by the handler to refuse a close request
  // A tray host shows the program's icon now (something owns org.kde.StatusNotifierWatcher), so the
  // icon can bring a hidden window back.
  bool tray_host = false;
};

using SetupHandler = std::function<std::expected<void, std::string>(Application&)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
using CommandInstaller = std::function<void(Router&)>;
// The program was launched again while it runs: the second launch hands over and ends. The second
// launch asks the running program to show its window when `shows_window` of its arguments is true,
// and the running program then calls `relaunched`.
using RelaunchHandler = std::function<void(Application&)>;
using RelaunchShowsWindow = std::function<bool(std::span<const std::string> args)>;

struct Builder {
  kwd_config::Settings settings;  // read once at start; the app's commands and the page get them
  std::vector<PluginSpec> plugins;
  SetupHandler setup;
  WindowEventHandler window_event;
  CommandInstaller commands;
  RelaunchHandler relaunched;
  RelaunchShowsWindow relaunch_shows_window;
};

// Builds the application from the context and runs its event loop; answers the exit status, or the
// error that kept it from being built or run.
using Runner = std::expected<int, std::string> (*)(Builder builder, kwd_config::AppContext context);

}  // namespace korvane_drive_lib::shell

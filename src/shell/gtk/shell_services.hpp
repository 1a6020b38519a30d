#pragma once
// What the shell's parts share: the GTK objects of the window "main", the context, where work runs,
// and the plugin command table. Main thread only unless noted.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "lib/app.hpp"
#include "lib/router.hpp"

namespace korvane_drive_lib::shell {

using korvane_drive_lib::Answer;
using korvane_drive_lib::Json;

// Answers one plugin call; callable from any thread, once.
using PluginReply = std::function<void(Answer)>;
// Runs on the main thread; answers now or later through reply.
using PluginHandler = std::function<void(const Json& args, PluginReply reply)>;

class PluginHost {
 public:
  void add(std::string key, PluginHandler handler) { handlers_.insert_or_assign(std::move(key), std::move(handler)); }
  const PluginHandler* find(const std::string& key) const {
    auto it = handlers_.find(key);
    return it == handlers_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, PluginHandler> handlers_;
};

struct ShellServices {
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;  // window "main"
  WebKitWebView* view = nullptr;
  const kwd_config::AppContext* context = nullptr;
  korvane_drive_lib::Executor* executor = nullptr;
  korvane_drive_lib::EventSink* events = nullptr;
  std::string program_path;             // the program file as it was at start
  std::vector<std::string> argv;        // the process arguments
  std::function<void(int)> exit;        // ends the event loop with a status
  std::function<void()> request_close;  // the window's close request (the hide path)
};

void add_dialog_plugin(PluginHost& host, ShellServices& s);
#ifdef KWD_AUTOMATION
// Test builds: dialogs answered from the queue in $KWD_TEST_DIALOGS; false when it is not set.
bool add_scripted_dialog_plugin(PluginHost& host);
#endif
void add_notification_plugin(PluginHost& host, ShellServices& s);
void add_updater_plugin(PluginHost& host, ShellServices& s);
void add_process_plugin(PluginHost& host, ShellServices& s);
void add_autostart_plugin(PluginHost& host, ShellServices& s, std::vector<std::string> launch_args);
// The shell's own commands: app, window and web-view.
void add_core_commands(PluginHost& host, ShellServices& s);

}  // namespace korvane_drive_lib::shell

// The desktop shell: the GTK application, the window "main" with its web view, the program's own
// URL scheme, the page bridge, the tray icon and the plugins.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>

#include "shell/run_shell.hpp"

#include "color_scheme.hpp"
#include "lib/router.hpp"
#include "lib/shell_api.hpp"
#include "main_loop.hpp"
#include "shell/core/bridge.hpp"
#include "shell/core/dropped_files.hpp"
#include "shell/core/web_policy.hpp"
#include "shell_services.hpp"
#include "tooltips.hpp"
#include "tray_sni.hpp"

namespace korvane_drive_lib::shell {
namespace {

namespace kl = korvane_drive_lib;
namespace ks = korvane_drive_lib::shell;

std::vector<std::string> process_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string cur;
  for (char c : all) {
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) args.push_back(cur);
  return args;
}

std::string program_path() {
  std::array<char, 4096> buf{};
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
}

std::string random_token() {
  std::random_device rd;  // getrandom(2) on Linux
  std::string out;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", rd());
    out += part;
  }
  return out;
}

class GtkWindowHandle final : public ks::Window {
 public:
  GtkWindowHandle(std::string label, GtkWindow* window) : label_(std::move(label)), window_(window) {}
  std::string_view label() const override { return label_; }
  void unminimize() override { gtk_window_deiconify(window_); }
  void show() override { gtk_widget_show(GTK_WIDGET(window_)); }
  void set_focus() override { gtk_window_present(window_); }
  void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }
  void minimize() override { gtk_window_iconify(window_); }
  bool visible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; }

 private:
  std::string label_;
  GtkWindow* window_;
};

struct Shell final : ks::Application {
  ks::Builder builder;
  kwd_config::AppContext context;
  std::vector<std::string> argv;
  bool automation = false;
  std::string bridge_token;
  std::string frame_sources;  // the policy's frame-src: what frames may show

  GtkApplication* app = nullptr;
  WebKitWebContext* web_context = nullptr;
  GtkWindow* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<GtkWindowHandle> main_handle;
  std::unique_ptr<TrayIcon> tray;
  bool activated = false;
  // The local files of the drag over the view. WebKit asks for a drag's data while it hovers and
  // not again at the drop, so the paths are kept from the hover and sent when the drop comes (or,
  // when the drop comes first, when the data arrives).
  struct DraggedFiles {
    GdkDragContext* context = nullptr;  // referenced while set
    Json paths = Json::array();
    bool dropped = false;
  } dragged;
  int exit_status = 0;
  bool setup_failed = false;

  MainLoopExecutor executor;
  std::unique_ptr<PageEvents> events;
  kl::StateRegistry registry;
  std::unique_ptr<kl::App> app_handle;
  std::unique_ptr<kl::Router> router;
  PluginHost plugins;
  ShellServices services;

  // ks::Application
  const std::vector<std::string>& args() const override { return argv; }
  ks::Window* window_by_label(std::string_view label) { return label == "main" ? main_handle.get() : nullptr; }
  ks::Window* window(std::string_view label) override { return window_by_label(label); }
  kl::StateRegistry& states() override { return registry; }
  std::expected<void, std::string> build_tray(ks::TraySpec spec) override {
    auto built = TrayIcon::create(std::move(spec));
    if (!built) return std::unexpected(built.error());
    tray = std::move(*built);
    return {};
  }
  void exit(int status) override {
    exit_status = status;
    if (tray) tray->flush();
    g_application_quit(G_APPLICATION(app));
  }

  void request_close() {
    ks::WindowEvent event{.kind = ks::WindowEventKind::CloseRequested, .tray_host = tray && tray->host_present()};
    if (builder.window_event) builder.window_event(*main_handle, event);
    if (!event.prevent_close) exit(0);  // the window is the program's only one
  }
};

// ---- the program's own scheme ----

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_page_uri(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const kwd_config::EmbeddedAsset* asset = shell->context.assets.resolve(webkit_uri_scheme_request_get_path(request));
  auto body = asset ? kwd_config::decompress_asset(*asset) : std::unexpected(std::string("no entry document"));
  if (!body) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, body.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = body->size();
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->mime);
  // set_http_headers takes the MIME type from the headers, so Content-Type goes there too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->mime);
  soup_message_headers_append(headers, "Content-Security-Policy", shell->context.csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- the bridge ----

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

// Answers the page's promise on the main thread, exactly once.
PluginReply make_responder(Shell* shell, WebKitScriptMessageReply* reply, JSCContext* js) {
  auto pending = std::shared_ptr<PendingReply>(
      new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(js))}, [](PendingReply* p) {
        webkit_script_message_reply_unref(p->reply);
        g_object_unref(p->js);
        delete p;
      });
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [shell, pending, answered](Answer answer) {
    if (answered->exchange(true)) return;
    shell->executor.post_main([pending, answer = std::move(answer)] {
      if (answer) {
        const std::string text = to_json_text(*answer);
        JSCValue* value = jsc_value_new_from_json(pending->js, text.c_str());
        webkit_script_message_reply_return_value(pending->reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(pending->reply, answer.error().c_str());
      }
    });
  };
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  PluginReply respond = make_responder(shell, reply, jsc_value_get_context(value));
  char* json_text = jsc_value_to_json(value, 0);
  // Only the top-level page of our own scheme carries the token; frames cannot read it.
  auto call = read_page_message(json_text != nullptr ? json_text : "", shell->bridge_token);
  g_free(json_text);
  const char* page_uri = webkit_web_view_get_uri(shell->view);
  if (page_uri == nullptr || !is_own_page_uri(page_uri)) {
    respond(std::unexpected(std::string(NOT_FROM_PAGE)));
    return TRUE;
  }
  if (!call) {
    respond(std::unexpected(call.error()));
    return TRUE;
  }
  if (is_plugin_command(call->cmd)) {
    auto allowed = kwd_config::check_permission(shell->context.permissions, call->cmd,
                                                {.window_label = "main", .local_page = true});
    if (!allowed) {
      respond(std::unexpected(allowed.error()));
      return TRUE;
    }
    const PluginHandler* handler = shell->plugins.find(call->cmd);
    if (handler == nullptr) {
      respond(std::unexpected(kl::not_found_text(call->cmd)));
      return TRUE;
    }
    (*handler)(call->args, std::move(respond));
    return TRUE;
  }
  const std::string name = call->cmd;
  if (!shell->router->dispatch(name, std::move(call->args), respond))
    respond(std::unexpected(kl::not_found_text(name)));
  return TRUE;
}

// ---- window and web view ----

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Shell*>(data)->request_close();
  return TRUE;
}

// Every navigation is judged before its request is sent: the window's page stays on our own scheme,
// frames show only what the content security policy's frame-src admits, and no other window opens.
// WebKitGTK does not say which frame a navigation is for, so a navigation of the window's page to
// an address frames may show is refused at its response instead (below).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && navigation_allowed(uri, shell->frame_sources)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
        if (uri == nullptr || !is_own_page_uri(uri)) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
      // What a page cannot show, or is told to save, is dropped rather than downloaded; a frame shows
      // a PDF document and nothing else (no page of the storage origin runs inside the window).
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
      SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
      const char* disposition =
          headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
      const bool attachment = disposition != nullptr && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
      const char* mime = webkit_uri_response_get_mime_type(response);
      const char* uri = webkit_uri_response_get_uri(response);
      const bool frame_refused = !webkit_response_policy_decision_is_main_frame_main_resource(response_decision) &&
                                 !frame_may_show(uri != nullptr ? uri : "", mime != nullptr ? mime : "");
      if (attachment || frame_refused || !webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
}

// Downloads go through the app's own commands and dialogs: whatever the web view starts saving on
// its own (a link with a download attribute, a frame told to save its content) is cancelled before
// it has a destination.
gboolean refuse_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;  // no default destination either
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
  webkit_download_cancel(download);
  std::fprintf(stderr, "[shell] refused a download the web view started by itself\n");
}

void follow_drag(Shell::DraggedFiles& dragged, GdkDragContext* context) {
  if (dragged.context == context) return;
  if (dragged.context != nullptr) g_object_unref(dragged.context);
  dragged = Shell::DraggedFiles{};
  dragged.context = GDK_DRAG_CONTEXT(g_object_ref(context));
}

void send_drop(Shell* shell) {
  Json paths = std::move(shell->dragged.paths);
  g_object_unref(shell->dragged.context);
  shell->dragged = Shell::DraggedFiles{};
  shell->events->emit("kwd://drag-drop", Json{{"type", "drop"}, {"paths", std::move(paths)}});
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  follow_drag(shell->dragged, context);
  if (shell->dragged.paths.empty()) {
    shell->dragged.dropped = true;
  } else {
    send_drop(shell);
  }
  return FALSE;  // WebKit handles the drop as usual
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint,
                           gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (uris == nullptr) return;  // another form of the same drag (text, HTML)
  Json paths = Json::array();
  for (std::string& path : dropped_paths(uris)) paths.push_back(std::move(path));
  g_strfreev(uris);
  if (paths.empty()) return;  // links, not local files
  follow_drag(shell->dragged, context);
  shell->dragged.paths = std::move(paths);
  if (shell->dragged.dropped) send_drop(shell);
}

GdkPixbuf* icon_pixbuf(const kwd_config::Icon& icon) {
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

void install_user_scripts(Shell* shell, WebKitUserContentManager* ucm) {
  static const char* const allow[] = {"kwd://app/*", nullptr};
  for (const kwd_config::EmbeddedScript& script : shell->context.shell_scripts) {
    std::string text = script.text;
    const std::string placeholder = "__KWD_BRIDGE_TOKEN__";
    if (auto at = text.find(placeholder); at != std::string::npos)
      text.replace(at, placeholder.size(), shell->bridge_token);
    const std::string settings_slot = "/*KWD_SETTINGS*/ {}";
    if (auto at = text.find(settings_slot); at != std::string::npos) {
      const Json settings = {{"apiBase", shell->builder.settings.api_base},
                             {"webBase", shell->builder.settings.web_base}};
      text.replace(at, settings_slot.size(), to_json_text(settings));
    }
    WebKitUserScript* user_script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, user_script);
    webkit_user_script_unref(user_script);
  }
}

// KWD_STARTUP_TRACE=1: prints the wall-clock time (ms) of the first frame painted after the page
// has loaded, for the start-up benchmark.
long long wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(view));
  if (clock == nullptr) return;
  static gulong handler = 0;
  if (handler != 0) return;
  handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* c, gpointer) {
                               std::fprintf(stderr, "kwd-trace first-paint %lld\n", wall_ms());
                               std::fflush(stderr);
                               g_signal_handler_disconnect(c, handler);
                             }),
                             nullptr);
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

// The page draws its own menus; WebKit's own (Back, Forward, Stop, Reload) is a browser's and is not
// offered, except where it edits or copies text: in a text field or over selected text.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  const bool text = webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit);
  return text ? FALSE : TRUE;
}

WebKitWebView* create_web_view(Shell* shell) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "kwd", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::kwd", G_CALLBACK(on_script_message), shell);
  install_user_scripts(shell, ucm);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // A document-style page: software rendering keeps the web process about 80 MB smaller and avoids
  // GPU-driver trouble; nothing on the page needs composited layers.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell->web_context,
                                            "user-content-manager", ucm, "settings", settings,
                                            "is-controlled-by-automation", shell->automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), shell);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), shell);
  if (const char* trace = std::getenv("KWD_STARTUP_TRACE"); trace != nullptr && std::string_view(trace) == "1") {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), shell);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  quiet_tooltips_after_presses(GTK_WIDGET(view));
  return view;
}

#ifdef KWD_AUTOMATION
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  gtk_widget_show(GTK_WIDGET(shell->gtk_window));
  return shell->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->context.package.name.c_str());
  webkit_application_info_set_version(info, 1, 1, 7);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}
#endif

void build_main_window(Shell* shell, const kwd_config::WindowConfig& config) {
  shell->web_context = webkit_web_context_new();
  // One page from our own scheme, no browsing: the smallest memory and page caches fit it.
  webkit_web_context_set_cache_model(shell->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(shell->web_context, "kwd", &serve_scheme, shell, nullptr);
  g_signal_connect(shell->web_context, "download-started", G_CALLBACK(on_download_started), shell);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "kwd");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kwd");
#ifdef KWD_AUTOMATION
  if (shell->automation) {
    webkit_web_context_set_automation_allowed(shell->web_context, TRUE);
    g_signal_connect(shell->web_context, "automation-started", G_CALLBACK(on_automation_started), shell);
  }
#endif
  shell->view = create_web_view(shell);
  shell->events = std::make_unique<PageEvents>(shell->view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  shell->gtk_window = GTK_WINDOW(window);
  gtk_application_add_window(shell->app, shell->gtk_window);
  gtk_window_set_title(shell->gtk_window, config.title.c_str());
  gtk_window_set_default_size(shell->gtk_window, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(shell->gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(shell->gtk_window, config.decorations);
  gtk_window_set_resizable(shell->gtk_window, config.resizable);
  gtk_window_set_focus_on_map(shell->gtk_window, config.focus);
  GdkPixbuf* icon = icon_pixbuf(shell->context.default_window_icon);
  gtk_window_set_icon(shell->gtk_window, icon);
  g_object_unref(icon);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell->view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), shell);
  if (shell->automation) {
    g_signal_connect_swapped(shell->view, "close", G_CALLBACK(+[](Shell* s) { s->exit(0); }), shell);
  }

  // Ctrl+Q quits; Ctrl+W is the window's close request (and so hides it).
  GtkAccelGroup* accels = gtk_accel_group_new();
  gtk_accel_group_connect(accels, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                          g_cclosure_new_swap(G_CALLBACK(+[](Shell* s) -> gboolean {
                                                s->exit(0);
                                                return TRUE;
                                              }),
                                              shell, nullptr));
  gtk_accel_group_connect(accels, GDK_KEY_w, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                          g_cclosure_new_swap(G_CALLBACK(+[](Shell* s) -> gboolean {
                                                s->request_close();
                                                return TRUE;
                                              }),
                                              shell, nullptr));
  gtk_window_add_accel_group(shell->gtk_window, accels);
  g_object_unref(accels);

  shell->main_handle = std::make_unique<GtkWindowHandle>(config.label, shell->gtk_window);
  webkit_web_view_load_uri(shell->view, (std::string(APP_URL) + config.url).c_str());
  gtk_widget_show_all(window);
  if (!config.visible) gtk_widget_hide(window);
  if (config.visible && config.focus) gtk_window_present(shell->gtk_window);
}

void install_plugins(Shell* shell) {
  ShellServices& s = shell->services;
  s.app = shell->app;
  s.window = shell->gtk_window;
  s.view = shell->view;
  s.context = &shell->context;
  s.executor = &shell->executor;
  s.events = shell->events.get();
  s.program_path = program_path();
  s.argv = shell->argv;
  s.exit = [shell](int status) { shell->exit(status); };
  s.request_close = [shell] { shell->request_close(); };
  add_core_commands(shell->plugins, s);
  for (const ks::PluginSpec& plugin : shell->builder.plugins) {
    switch (plugin.kind) {
      case ks::PluginKind::Dialog:
        add_dialog_plugin(shell->plugins, s);
        break;
      case ks::PluginKind::Notification:
        add_notification_plugin(shell->plugins, s);
        break;
      case ks::PluginKind::Updater:
        add_updater_plugin(shell->plugins, s);
        break;
      case ks::PluginKind::Process:
        add_process_plugin(shell->plugins, s);
        break;
      case ks::PluginKind::Autostart:
        add_autostart_plugin(shell->plugins, s, plugin.launch_args);
        break;
    }
  }
}

void on_activate(GtkApplication*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->activated) {
    // A second launch of the program handed over to this one.
    if (shell->builder.relaunched && shell->main_handle && !shell->setup_failed) shell->builder.relaunched(*shell);
    return;
  }
  shell->activated = true;
  g_application_hold(G_APPLICATION(shell->app));
  const kwd_config::WindowConfig* config = shell->context.window("main");
  if (config == nullptr) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: no window \"main\" configured\n");
    shell->setup_failed = true;
    shell->exit(1);
    return;
  }
  follow_desktop_color_scheme();
  build_main_window(shell, *config);
  shell->app_handle =
      std::make_unique<kl::App>(kl::App{shell->executor, *shell->events, shell->registry, shell->builder.settings});
  shell->router = std::make_unique<kl::Router>(*shell->app_handle);
  install_plugins(shell);
  if (shell->builder.commands) shell->builder.commands(*shell->router);
  if (shell->builder.setup) {
    auto done = shell->builder.setup(*shell);
    if (!done) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", done.error().c_str());
      std::fflush(stderr);
      shell->setup_failed = true;
      shell->exit(1);
    }
  }
}

// Registers the program on the session bus. When it already runs there, asks it to show its window
// (not for a launch at login, which has nothing to show) and answers the exit status of this launch;
// nothing when this is the only one. Without a session bus each launch runs on its own.
std::optional<int> hand_over_to_running(GtkApplication* app, const ks::Builder& builder,
                                        const std::vector<std::string>& argv) {
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    std::fprintf(stderr, "[shell] could not register the program on the session bus: %s\n",
                 error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    g_application_set_flags(G_APPLICATION(app), G_APPLICATION_NON_UNIQUE);
    return std::nullopt;
  }
  if (!g_application_get_is_remote(G_APPLICATION(app))) return std::nullopt;
  if (!builder.relaunch_shows_window || builder.relaunch_shows_window(argv)) {
    std::fprintf(stderr, "[shell] Korvane Drive is already running: its window is brought to the front\n");
    g_application_activate(G_APPLICATION(app));
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app));
    if (bus != nullptr) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  return 0;
}

}  // namespace

std::expected<int, std::string> run_shell(Builder builder, kwd_config::AppContext context) {
  auto shell = std::make_unique<Shell>();
  shell->builder = std::move(builder);
  shell->context = std::move(context);
  shell->argv = process_args();
  shell->bridge_token = random_token();
  shell->frame_sources = std::string(policy_directive(shell->context.csp, "frame-src"));
#ifdef KWD_AUTOMATION
  for (const std::string& a : shell->argv) shell->automation = shell->automation || a == "--automation";
#endif
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(
        std::string("failed to initialize GTK: cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)"));
  }
  // One program at a time: a second launch hands over to the running one (its window comes to the
  // front) and ends, so that two programs never write the same settings, records and backups. A run
  // under automation (WebDriver) is one of its own.
  const GApplicationFlags flags = shell->automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
  shell->app = gtk_application_new(shell->context.identity.identifier.c_str(), flags);
  g_signal_connect(shell->app, "activate", G_CALLBACK(on_activate), shell.get());
  if (!shell->automation) {
    if (auto handed_over = hand_over_to_running(shell->app, shell->builder, shell->argv)) return *handed_over;
  }
  // Our arguments are ours to read; GApplication would take them for files to open.
  char* argv0[] = {const_cast<char*>("korvane-drive"), nullptr};
  const int rc = g_application_run(G_APPLICATION(shell->app), 1, argv0);
  if (shell->setup_failed) return 1;
  const int status = rc != 0 && shell->exit_status == 0 ? rc : shell->exit_status;
  // The process ends now; WebKit's child processes go with it.
  shell.release();
  return status;
}

}  // namespace korvane_drive_lib::shell

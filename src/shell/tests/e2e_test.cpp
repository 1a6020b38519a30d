// End-to-end tests of the real app under a virtual display and a private session bus
// (xvfb-run -a dbus-run-session). Page-side checks go through WebKitWebDriver; the tray through a
// fake StatusNotifierWatcher on the bus, which reads the menu over dbusmenu and sends Activate.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The tests drive the app as a separate process in a throwaway home directory and judge it from
// outside: by what its page answers, by its tray item on the bus, and by its exit status and
// captured stderr. Session has a WebDriver process launch the test build, while the fixture's
// launch() starts the real build directly. The fake bus services run their own GLib loops on their
// own threads, so a test can block in a synchronous call meanwhile. One watcher serves the whole
// test process and must be on the bus before an app starts, so tests count registrations from a
// number taken first.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// ---- processes ----

struct Process {
  // Holds -1 while there is no child to signal or reap: before a start, after a failed start and
  // after wait() has collected the child. The destructor relies on this, since the system may give
  // a reaped pid to another process.
  pid_t pid = -1;
  // The child writes to files instead of pipes, so it can't block on a full pipe and its output
  // can still be read after it has ended.
  fs::path out_file;
  fs::path err_file;

  // Waits for the end; exit status, or -signal, or none on time-out.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG makes waitpid return at once with 0 while the child runs, so the loop can keep its
      // own deadline.
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        // An exit with status 3 gives 3 and a death by SIGKILL gives -9, so a comparison with 0
        // fails for a crash as well as for an error exit.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  // Reads what the child has written up to this moment; while it still runs, the text may be
  // incomplete.
  std::string stderr_text() const {
    std::ifstream in(err_file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Asks the child to end, gives it five seconds, then kills it. Each wait also reaps it, so a
  // test that stops early leaves neither a running app nor a zombie.
  ~Process() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      if (!wait(5s)) {
        kill(pid, SIGKILL);
        wait(5s);
      }
    }
  }
};

struct TempHome {
  fs::path path;
  TempHome() {
    std::string tmpl = (fs::temp_directory_path() / "kwd-e2e-XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer itself, so it needs the writable string, and
    // creates the directory under the resulting unique name.
    path = mkdtemp(tmpl.data());
  }
  ~TempHome() { fs::remove_all(path); }
};

// Starts argv with the current environment plus overrides (a value of nullopt removes the variable).
std::unique_ptr<Process> spawn(const std::vector<std::string>& argv,
                               const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                               const fs::path& log_dir) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    bool overridden = false;
    // An inherited entry whose key is overridden is dropped here, whether or not it gets a new
    // value. With {"DISPLAY", nullopt} the variable is left out here and not added below, so the
    // child has no DISPLAY at all.
    for (const auto& [k, v] : env) overridden = overridden || k == key;
    if (!overridden) env_strings.push_back(entry);
  }
  for (const auto& [k, v] : env) {
    if (v) env_strings.push_back(k + "=" + *v);
  }
  // These hold bare pointers into env_strings and argv_copy. Both vectors must be complete before
  // the pointers are taken, because growing a vector moves its strings, and they must live until
  // posix_spawn returns.
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  auto p = std::make_unique<Process>();
  // The object's address keeps the names apart for processes alive at the same time. A later
  // Process may get the same address, and O_TRUNC then clears the old output.
  p->out_file = log_dir / ("out-" + std::to_string(reinterpret_cast<std::uintptr_t>(p.get())));
  p->err_file = log_dir / ("err-" + std::to_string(reinterpret_cast<std::uintptr_t>(p.get())));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, p->out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, p->err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The program is args[0] taken as a path, with no search through PATH, so callers pass full
  // paths.
  const int rc = posix_spawn(&p->pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // After a failed posix_spawn the pid's content is unspecified; setting it to -1 keeps the
  // destructor from signalling some unrelated process.
  if (rc != 0) p->pid = -1;
  return p;
}

// Binds to port 0, which lets the kernel choose a free port, reads the choice back with
// getsockname, and closes the socket so that the driver can bind the port itself.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Polls every 50 ms and asks once more after the deadline, so the predicate runs at least once
// even with a limit of zero. The predicate must be harmless to repeat.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

// ---- a fake StatusNotifierWatcher on the private bus ----

class FakeWatcher {
 public:
  // Returns once serve() has reported ready, or after ten seconds, so that apps started afterwards
  // find the watcher's object and name already on the bus.
  FakeWatcher() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 10s, [this] { return ready_; });
  }
  ~FakeWatcher() {
    // Quitting from this thread wakes the loop; serve() then releases its GLib objects on the
    // thread that made them, and join waits for that.
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }
  // The bus name of the item that registered last.
  std::optional<std::string> wait_for_item(std::size_t count, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    // The count is a running total since the watcher started, as items are never removed. With 3
    // registered before an app starts, the test waits for 4 and gets the fourth name.
    if (!cv_.wait_for(lock, limit, [&] { return items_.size() >= count; })) return std::nullopt;
    return items_.back();
  }
  std::size_t registered() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  GDBusConnection* bus() const { return bus_; }

 private:
  // Runs on the serve() thread, while tests read items_ from their own, hence the lock.
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto* w = static_cast<FakeWatcher*>(self);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const char* service = nullptr;
      // The & in the format borrows the string from params, so it is not freed here; emplace_back
      // makes the lasting copy.
      g_variant_get(params, "(&s)", &service);
      std::lock_guard lock(w->mutex_);
      w->items_.emplace_back(service);
      w->cv_.notify_all();
    }
    // Both declared methods have no output, so an empty reply fits either. Without a reply the
    // calling app would wait until its call timed out.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void serve() {
    GMainContext* ctx = g_main_context_new();
    // GDBus delivers an object's method calls to the context that was thread-default at
    // registration. Without this push they would go to the global default context, which nothing
    // here runs.
    g_main_context_push_thread_default(ctx);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    static const char* xml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeWatcher::on_call, nullptr, nullptr, {}};
    if (bus_ != nullptr) {
      // The object is registered before the name is requested, so a client that sees the name
      // appear can already call the object.
      g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (r != nullptr) g_variant_unref(r);
    }
    loop_ = g_main_loop_new(ctx, FALSE);
    {
      // bus_ and loop_ are set before ready_ is, under the mutex, so a constructor that sees
      // ready_ also sees both. ready_ is set even when there is no bus, which spares the
      // constructor its full wait.
      std::lock_guard lock(mutex_);
      ready_ = true;
      cv_.notify_all();
    }
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    g_dbus_node_info_unref(info);
    if (bus_ != nullptr) g_object_unref(bus_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
  // Service names in order of registration, guarded by mutex_.
  std::vector<std::string> items_;
  GDBusConnection* bus_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

// Created at the first call and kept until the test process exits, so its list still holds the
// items of apps from earlier tests.
FakeWatcher& watcher() {
  static FakeWatcher w;
  return w;
}

// Answers a reference the caller must release, or null once the error has been recorded as a test
// failure. The failure doesn't stop the test, so callers check for null. A floating args value is
// consumed by the call.
GVariant* call(const std::string& service, const char* path, const char* iface, const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(watcher().bus(), service.c_str(), path, iface, method, args, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (error != nullptr) {
    ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  return r;
}

// The reply only shows that the item accepted the call. The window may change later, so tests
// follow this with eventually().
void activate(const std::string& item) {
  if (GVariant* r = call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0))) {
    g_variant_unref(r);
  }
}

// Sends the event a tray host sends when a menu entry is clicked. The id picks the entry: the
// tests use 1 for opening the window and 2 for quitting.
void click_menu(const std::string& item, int id) {
  if (GVariant* r = call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u))) {
    g_variant_unref(r);
  }
}

// ---- WebDriver ----

class Session {
 public:
  // Starts the driver, waits until it answers, then asks it for a session, which makes the driver
  // launch the app. The environment is given to the driver and reaches the app from there. On
  // failure id_ stays empty, so a test must check ok() before using the session.
  Session(const std::string& app, std::vector<std::string> extra_args,
          std::vector<std::pair<std::string, std::optional<std::string>>> env, const fs::path& logs) {
    port_ = free_port();
    driver_ = spawn({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port_)}, env, logs);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    // An async script's request stays open until the script calls back, so the client must outwait
    // the protocol's default script timeout of 30 seconds to receive the driver's own error.
    client_->set_read_timeout(60, 0);
    // Any HTTP answer counts as up; only a failed connection, as while the driver is still
    // starting, makes it try again.
    if (!eventually([&] { return static_cast<bool>(client_->Get("/status")); }, 15s)) return;
    std::vector<std::string> args = {"--automation"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    // In this notation {{key, value}} is an object with one member, so the nesting spells
    // capabilities, alwaysMatch, the browser options, and in them binary and args.
    Json caps = {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", app}, {"args", args}}}}}}}};
    auto res = client_->Post("/session", caps.dump(), "application/json");
    if (!res || res->status != 200) {
      ADD_FAILURE() << "no session: " << (res ? res->body : "no answer");
      return;
    }
    id_ = Json::parse(res->body)["value"]["sessionId"];
  }
  // Ends the session while the client and the driver still exist; the members go afterwards, and
  // driver_'s own destructor stops the driver process.
  ~Session() {
    if (!id_.empty()) client_->Delete("/session/" + id_);
  }
  bool ok() const { return !id_.empty(); }

  // Runs an async script (the last argument is the callback) and answers its value.
  Json run(const std::string& body, Json args = Json::array()) {
    Json req = {{"script", body}, {"args", args}};
    auto res = client_->Post("/session/" + id_ + "/execute/async", req.dump(), "application/json");
    // Driver trouble comes back as an object that equals none of the values the tests expect.
    // Inside eventually() it just means another try, and in a failed check its text is printed.
    if (!res) return Json{{"driverError", "no answer"}};
    // With exceptions turned off, a body that isn't JSON gives a discarded value, and the raw text
    // is reported instead.
    auto doc = Json::parse(res->body, nullptr, false);
    if (res->status != 200) return Json{{"driverError", doc.is_discarded() ? res->body : doc.dump()}};
    return doc["value"];
  }
  // The page's own test helper: {ok, value} or {ok:false, error}.
  Json invoke(const std::string& cmd, Json args = Json::object()) {
    // The command and its arguments travel as JSON script arguments, not as script text, so quotes
    // in them need no escaping. With these two, the driver's callback is arguments[2].
    return run("const done = arguments[arguments.length - 1];"
               "window.__kwdTest.invoke(arguments[0], arguments[1]).then(done);",
               Json::array({cmd, args}));
  }
  // The text is pasted into a call as its argument, so it must be a single expression; statements
  // need a function around them.
  Json page(const std::string& expression) {
    return run("const done = arguments[arguments.length - 1]; done(" + expression + ");");
  }
  bool wait_ready() {
    // Until the page's helper exists the expression is not true but undefined, and a page that
    // can't be reached gives a driverError object; both count as not ready.
    return eventually([&] { return page("window.__kwdTest && window.__kwdTest.ready === true") == true; });
  }

 private:
  int port_ = 0;
  std::unique_ptr<Process> driver_;
  std::unique_ptr<httplib::Client> client_;
  // Empty means there is no session; ok() and the destructor go by this.
  std::string id_;
};

class ShellE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    watcher();  // on the bus before any app starts
    // Home and the XDG directories point into the temporary folder, so settings and autostart
    // entries written by one test reach neither the user's files nor another test. The x11 backend
    // puts the window where xdotool can find it.
    env_ = {{"HOME", home_.path.string()},
            {"XDG_CONFIG_HOME", (home_.path / ".config").string()},
            {"XDG_DATA_HOME", (home_.path / ".local/share").string()},
            {"XDG_CACHE_HOME", (home_.path / ".cache").string()},
            {"GDK_BACKEND", "x11"},
            {"NO_AT_BRIDGE", "1"}};
    // spawn() creates the log files but not their directory.
    fs::create_directories(home_.path / "logs");
  }
  // spawn() doesn't merge repeated keys, so more_env should only name variables that env_ doesn't
  // set.
  std::unique_ptr<Process> launch(const std::string& app, std::vector<std::string> args,
                                  std::vector<std::pair<std::string, std::optional<std::string>>> more_env = {}) {
    args.insert(args.begin(), app);
    auto env = env_;
    env.insert(env.end(), more_env.begin(), more_env.end());
    return spawn(args, env, home_.path / "logs");
  }
  // Outlives the processes a test starts, as those are locals of the test body, so the folder is
  // removed after they have ended.
  TempHome home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> env_;
};

TEST_F(ShellE2E, PageLoadsUnderThePolicyAndCommandsRoundTrip) {
  Session s(KWD_E2E_APP, {}, env_, home_.path / "logs");
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.wait_ready()) << s.page("document.documentElement.outerHTML");
  EXPECT_EQ(s.page("document.getElementById('status').textContent"), "ready 1.1.7");
  EXPECT_EQ(s.page("window.location.href"), "kwd://app/index.html");
  // The inline script was blocked by the content security policy.
  EXPECT_EQ(s.page("window.__inlineRan === undefined"), true);
  // The document's own violation can be reported before the page's module listens for it, so add
  // one more inline script now that it listens.
  s.page("(() => { const el = document.createElement('script'); el.textContent = 'window.__lateInlineRan = true';"
         " document.body.appendChild(el); return true; })()");
  // An allowed inline script would have run during appendChild, so this can be checked at once.
  // The violation event is delivered later, hence the wait below.
  EXPECT_EQ(s.page("window.__lateInlineRan === undefined"), true);
  EXPECT_TRUE(eventually([&] { return s.page("window.__kwdTest.violations.length > 0") == true; }));
  // Only the beginning is compared, because a browser may report the more specific
  // script-src-elem.
  EXPECT_EQ(s.page("window.__kwdTest.violations[0].directive.startsWith('script-src')"), true);
  EXPECT_EQ(s.page("window.isSecureContext"), true);
  // A deep route is answered with the entry document.
  EXPECT_EQ(s.run("const done = arguments[0]; fetch('/files/some/route').then(r => r.text()).then(t => "
                  "done(t.includes('id=\"root\"')));"),
            true);

  // The accented letter and the quotes must survive the JSON encoding in both directions.
  EXPECT_EQ(s.invoke("kwd_test_echo", {{"text", "h\u00e9llo \"x\""}}), (Json{{"ok", true}, {"value", "h\u00e9llo \"x\""}}));
  EXPECT_EQ(s.invoke("kwd_test_fail"), (Json{{"ok", false}, {"error", "the test command failed"}}));
  EXPECT_EQ(s.invoke("no_such_command"), (Json{{"ok", false}, {"error", "Command no_such_command not found"}}));
  // A number where the command wants a string must be rejected, with an error that names the
  // argument.
  const Json bad_args = s.invoke("kwd_test_echo", {{"text", 5}});
  EXPECT_EQ(bad_args["ok"], false);
  EXPECT_NE(bad_args["error"].get<std::string>().find("text"), std::string::npos);
}

TEST_F(ShellE2E, EventsArriveInOrderAndPluginsOutsideTheTableAreRefused) {
  Session s(KWD_E2E_APP, {}, env_, home_.path / "logs");
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.wait_ready());
  EXPECT_EQ(s.invoke("kwd_test_emit", {{"count", 200}})["ok"], true);
  // The command's answer and its events reach the page separately, so the answer doesn't prove
  // that the events have arrived.
  ASSERT_TRUE(eventually([&] { return s.page("window.__kwdTest.events.length") == 200; }));
  // The sender numbers its events from 0, so each event's seq must equal its index, 0 to 199.
  EXPECT_EQ(s.page("window.__kwdTest.events.every((e, i) => e.name === 'kwd-test' && e.payload.seq === i)"), true);
  // The sender puts the bytes ff and fe into the name. Neither is valid UTF-8, and each must
  // arrive as one replacement character.
  EXPECT_EQ(s.page("window.__kwdTest.events[0].payload.name"), "bad\uFFFD\uFFFD name");

  EXPECT_EQ(s.invoke("plugin:app|version"), (Json{{"ok", true}, {"value", "1.1.7"}}));
  // Other tests call close and is_visible of the same window plugin with success, so the refusal
  // goes by command, not by plugin. The text also differs from the "not found" of an unknown
  // command.
  for (const char* refused : {"plugin:process|exit", "plugin:window|set_title", "plugin:oauth|start"}) {
    const Json r = s.invoke(refused, {{"title", "x"}});
    EXPECT_EQ(r["ok"], false) << refused;
    EXPECT_NE(r["error"].get<std::string>().find("not allowed"), std::string::npos) << r.dump();
  }
  EXPECT_EQ(s.invoke("plugin:webview|set_webview_zoom", {{"value", 1.25}})["ok"], true);
  EXPECT_EQ(s.invoke("plugin:autostart|is_enabled"), (Json{{"ok", true}, {"value", false}}));
  EXPECT_EQ(s.invoke("plugin:autostart|enable")["ok"], true);
  EXPECT_EQ(s.invoke("plugin:autostart|is_enabled"), (Json{{"ok", true}, {"value", true}}));
  std::ifstream entry(home_.path / ".config/autostart/korvane-drive.desktop");
  std::string text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
  // Looks for the closing quote of the program's path, then the quoted flag, then the end of the
  // line, so the flag must be the last argument.
  EXPECT_NE(text.find("\" \"--autostart-hidden\"\n"), std::string::npos) << text;
}

TEST_F(ShellE2E, MessagesFromAFrameAreRefused) {
  httplib::Server frames;
  frames.Get("/frame.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!doctype html><script>"
        "const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kwd;"
        "if (!h) parent.postMessage({ok:false, error:'no handler'}, '*'); else "
        "h.postMessage({cmd:'plugin:app|version', args:{}}).then("
        "v => parent.postMessage({ok:true, value:v}, '*'), e => parent.postMessage({ok:false, error:e.message}, '*'));"
        "</script>",
        "text/html");
  });
  // Binding first makes the port known before the app starts, as the app receives the origin
  // through its environment.
  const int port = frames.bind_to_any_port("127.0.0.1");
  std::thread server([&] { frames.listen_after_bind(); });
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  auto env = env_;
  env.emplace_back("KORVANE_STORAGE_SOURCE", origin);
  {
    Session s(KWD_E2E_APP, {}, env, home_.path / "logs");
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.wait_ready());
    s.page("(window.__kwdTest.loadFrame('" + origin + "/frame.html'), true)");
    ASSERT_TRUE(eventually([&] { return s.page("window.__kwdTest.frameResults.length") == 1; }));
    const Json result = s.page("window.__kwdTest.frameResults[0]");
    EXPECT_EQ(result["ok"], false) << result.dump();
    // A frame without the handler would report "no handler", also with ok false. Asking for
    // "Refused" shows that the message got through to the app and was turned down there.
    EXPECT_NE(result.value("error", "").find("Refused"), std::string::npos) << result.dump();
  }
  frames.stop();
  server.join();
}

TEST_F(ShellE2E, CloseHidesAndTheTrayBringsTheWindowBack) {
  // Taken before the app starts, so that its registration is the one waited for and not one left
  // by an earlier test.
  const std::size_t before = watcher().registered();
  Session s(KWD_E2E_APP, {}, env_, home_.path / "logs");
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.wait_ready());
  auto item = watcher().wait_for_item(before + 1);
  ASSERT_TRUE(item);

  // The menu as a host reads it.
  GVariant* layout = call(*item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr);
  gchar* printed = g_variant_print(layout, FALSE);
  const std::string text = printed;
  g_free(printed);
  g_variant_unref(layout);
  EXPECT_LT(text.find("'Open Korvane Drive'"), text.find("'Quit'")) << text;
  GVariant* is_menu = call(*item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ItemIsMenu"));
  ASSERT_NE(is_menu, nullptr);
  printed = g_variant_print(is_menu, FALSE);
  // Get returns its value in a variant inside a tuple, which prints as a boolean in angle
  // brackets. False tells a tray host to send Activate on a click instead of opening the menu.
  EXPECT_STREQ(printed, "(<false>,)");
  g_free(printed);
  g_variant_unref(is_menu);

  // The comma expression starts the close and answers true immediately, without waiting for the
  // command's promise.
  s.page("(window.__kwdTest.invoke('plugin:window|close'), true)");
  ASSERT_TRUE(eventually([&] { return s.invoke("plugin:window|is_visible")["value"] == false; }));
  // Hidden, the page still answers commands and keeps its state.
  s.page("(window.__kwdTest.marker = 42, true)");
  activate(*item);
  EXPECT_TRUE(eventually([&] { return s.invoke("plugin:window|is_visible")["value"] == true; }));
  // The marker lives only in the page's memory, so finding 42 shows that the window was hidden and
  // shown again without a reload.
  EXPECT_EQ(s.page("window.__kwdTest.marker"), 42);
  s.page("(window.__kwdTest.invoke('plugin:window|close'), true)");
  ASSERT_TRUE(eventually([&] { return s.invoke("plugin:window|is_visible")["value"] == false; }));
  click_menu(*item, 1);  // "Open Korvane Drive"
  EXPECT_TRUE(eventually([&] { return s.invoke("plugin:window|is_visible")["value"] == true; }));
}

bool window_visible(const fs::path& logs) {
  // xdotool lists mapped windows only with --onlyvisible.
  auto p = spawn({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Korvane Drive$"}, {}, logs);
  // xdotool prints a line for each match and nothing without one, so the file can be judged only
  // after it has ended.
  p->wait(10s);
  std::ifstream out(p->out_file);
  std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  return !text.empty();
}

TEST_F(ShellE2E, AutostartHiddenStartsHiddenAndQuitEndsWithZero) {
  const std::size_t before = watcher().registered();
  // The unknown argument in front shows that the flag is recognised in a later position and that a
  // stray argument doesn't stop the start.
  auto app = launch(KWD_REAL_APP, {"--foo", "--autostart-hidden"});
  auto item = watcher().wait_for_item(before + 1);
  ASSERT_TRUE(item) << app->stderr_text();
  std::this_thread::sleep_for(500ms);  // the window had its chance to be mapped
  EXPECT_FALSE(window_visible(home_.path / "logs"));
  activate(*item);
  EXPECT_TRUE(eventually([&] { return window_visible(home_.path / "logs"); }));
  click_menu(*item, 2);  // "Quit"
  // A time-out gives no value and a death by signal a negative one, so both fail this check too.
  EXPECT_EQ(app->wait(20s), 0) << app->stderr_text();
}

TEST_F(ShellE2E, FlagInOtherCaseIsNotRecognised) {
  const std::size_t before = watcher().registered();
  auto app = launch(KWD_REAL_APP, {"--Autostart-Hidden"});
  auto item = watcher().wait_for_item(before + 1);
  ASSERT_TRUE(item) << app->stderr_text();
  // The window must appear without any Activate, as the differently spelled flag must not hide it.
  EXPECT_TRUE(eventually([&] { return window_visible(home_.path / "logs"); }));
  click_menu(*item, 2);
  EXPECT_EQ(app->wait(20s), 0);
}

TEST_F(ShellE2E, SetupFailureAndMissingDisplayPrintTheirMessages) {
  // The address names a socket that doesn't exist, so the app can't reach a session bus.
  auto no_bus = launch(KWD_REAL_APP, {}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kwd-bus"}});
  auto status = no_bus->wait(30s);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  const std::string err = no_bus->stderr_text();
  EXPECT_NE(err.find("Failed to setup app: error encountered during setup hook: "), std::string::npos) << err;
  // A failed setup must print only its own message, not also the one expected below for the
  // missing display.
  EXPECT_EQ(err.find("error while running Korvane Drive"), std::string::npos) << err;

  auto no_display = launch(KWD_REAL_APP, {}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  status = no_display->wait(30s);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_NE(no_display->stderr_text().find("error while running Korvane Drive: "), std::string::npos)
      << no_display->stderr_text();
}

// ---- a fake settings portal: the desktop's colour scheme ----

class FakePortal {
 public:
  // Must be created before the app, so that the first scheme the app reads is the one given here.
  explicit FakePortal(std::uint32_t scheme) : scheme_(scheme) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 10s, [this] { return ready_; });
  }
  ~FakePortal() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }
  // 0 no preference, 1 prefer dark, 2 prefer light.
  void change(std::uint32_t scheme) {
    // The value is stored before the signal goes out, so a client that answers the signal with a
    // new Read gets the new scheme. The flush sends the signal before the method returns.
    scheme_ = scheme;
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                  "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(scheme)),
                                  nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto* p = static_cast<FakePortal*>(self);
    // Other methods get an error reply, so a client that tries one needn't wait for a time-out.
    if (std::string_view(method) != "Read") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no");
      return;
    }
    // Read's answer has the number in a variant within a variant, so scheme 1 goes out as
    // (<<uint32 1>>). The signal in change() wraps it only once.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(p->scheme_.load()))));
  }

  void serve() {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A connection of its own, not the shared one that g_bus_get_sync gives FakeWatcher, so it can
    // be closed without cutting off the watcher.
    bus_ = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    static const char* xml =
        "<node><interface name='org.freedesktop.portal.Settings'>"
        "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method>"
        "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, nullptr, nullptr, {}};
    if (bus_ != nullptr) {
      g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (r != nullptr) g_variant_unref(r);
    }
    loop_ = g_main_loop_new(ctx, FALSE);
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
      cv_.notify_all();
    }
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    g_dbus_node_info_unref(info);
    if (bus_ != nullptr) {
      // Closing makes the bus release the portal's name, so apps in later tests don't find this
      // portal.
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  // Written by the test's thread in change() and read by the serve() thread, hence atomic.
  std::atomic<std::uint32_t> scheme_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
  GDBusConnection* bus_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

TEST_F(ShellE2E, PrefersColorSchemeFollowsTheDesktopSetting) {
  FakePortal portal(1);
  Session s(KWD_E2E_APP, {}, env_, home_.path / "logs");
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.wait_ready());
  const std::string dark = "matchMedia('(prefers-color-scheme: dark)').matches";
  EXPECT_TRUE(eventually([&] { return s.page(dark) == true; }));
  portal.change(2);
  EXPECT_TRUE(eventually([&] { return s.page(dark) == false; }));
  // Going back to dark shows that the page follows repeated changes, not just the first.
  portal.change(1);
  EXPECT_TRUE(eventually([&] { return s.page(dark) == true; }));
}

}  // namespace

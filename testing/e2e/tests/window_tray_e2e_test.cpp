// The window and the tray of the real app: closing hides the window and the tray brings it back,
// without a tray host closing leaves the window reachable, a tray host going away shows a hidden
// window, a second launch hands over to the running program, start hidden at login, quit with
// status 0, and the messages of a failed start.
#include <sstream>

#include "harness/harness.hpp"

namespace {

using namespace kwd_e2e;

// The X ids of the shown (mapped) windows of the app.
std::vector<std::string> shown_windows(const fs::path& logs) {
  std::vector<std::string> ids;
  // xdotool lists mapped windows only with --onlyvisible; it fails when it finds none.
  auto out = run_program({"xdotool", "search", "--onlyvisible", "--name", "^Korvane Drive$"}, {}, logs, 10s);
  if (!out) return ids;
  std::istringstream in(*out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) ids.push_back(line);
  }
  return ids;
}

bool window_visible(const fs::path& logs) { return !shown_windows(logs).empty(); }

class WindowTray : public AppTest {
 protected:
  HarnessOptions options() const override { return {.app = test_app(), .start_app = false}; }
  // The app started directly (not through WebDriver), so its exit status and errors can be read.
  std::unique_ptr<Process> launch(std::vector<std::string> args, EnvChanges more_env = {}) {
    args.insert(args.begin(), real_app());
    auto env = harness().app_env();
    for (const auto& change : more_env) {
      std::erase_if(env, [&](const auto& entry) { return entry.first == change.first; });
      env.push_back(change);
    }
    return spawn(args, env, harness().logs());
  }

  // A key pressed in the app's window with the input focus on it (no window manager runs).
  bool key_in(const std::string& window, const std::string& keys) {
    Harness& h = harness();
    return h.xdotool({"windowfocus", "--sync", window}) && h.xdotool({"key", "--clearmodifiers", keys});
  }

  void TearDown() override {
    bus_fakes().set_tray_host(true);
    AppTest::TearDown();
  }
};

TEST_F(WindowTray, CloseHidesAndTheTrayBringsTheWindowBack) {
  const std::size_t before = bus_fakes().registered_items();
  ASSERT_TRUE(harness().start_app());
  Session& s = app();
  ASSERT_TRUE(harness().wait_page_ready());
  auto item = bus_fakes().wait_for_item(before + 1);
  ASSERT_TRUE(item);

  // The menu as a host reads it.
  const std::string text = tray_menu_layout(*item);
  EXPECT_LT(text.find("'Open Korvane Drive'"), text.find("'Quit'")) << text;
  GVariant* is_menu = bus_call(*item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ItemIsMenu"));
  ASSERT_NE(is_menu, nullptr);
  gchar* printed = g_variant_print(is_menu, FALSE);
  EXPECT_STREQ(printed, "(<false>,)");
  g_free(printed);
  g_variant_unref(is_menu);

  // A WebDriver click on something that hides the window synchronously hangs: close from a script.
  s.eval("(window.__kwdTest.invoke('plugin:window|close'), true)");
  ASSERT_TRUE(eventually([&] { return s.invoke("plugin:window|is_visible")["value"] == false; }));
  // Hidden, the page still answers commands and keeps its state.
  s.eval("(window.__kwdTest.marker = 42, true)");
  tray_activate(*item);
  EXPECT_TRUE(eventually([&] { return s.invoke("plugin:window|is_visible")["value"] == true; }));
  EXPECT_EQ(s.eval("window.__kwdTest.marker"), 42);
  s.eval("(window.__kwdTest.invoke('plugin:window|close'), true)");
  ASSERT_TRUE(eventually([&] { return s.invoke("plugin:window|is_visible")["value"] == false; }));
  tray_click_menu(*item, 1);  // "Open Korvane Drive"
  EXPECT_TRUE(eventually([&] { return s.invoke("plugin:window|is_visible")["value"] == true; }));
  harness().stop_app();
}

// Where no tray host runs (a desktop without a tray, a plain window manager), a hidden window had no
// way back. Closing it there leaves it reachable (minimised by a window manager; shown here, where
// none runs); once a host is there closing hides it, and when the host goes away the hidden window
// shows again. Real keys: Ctrl+W is the window's close request.
TEST_F(WindowTray, CloseHidesOnlyWhileATrayHostIsThereAndAHostGoingAwayShowsTheWindow) {
  Harness& h = harness();
  ASSERT_TRUE(bus_fakes().set_tray_host(false));
  const std::size_t before = bus_fakes().registered_items();
  ASSERT_TRUE(h.start_app());
  ASSERT_TRUE(h.wait_page_ready());
  Session& s = app();
  const std::string window = h.window_id();
  ASSERT_FALSE(window.empty());
  const auto visible = [&] { return s.invoke("plugin:window|is_visible")["value"] == true; };
  ASSERT_TRUE(eventually(visible));

  // The window handles its keys in order: once the page has the key pressed after Ctrl+W, the close
  // request has been answered.
  s.eval("(window.__keysSeen = [], addEventListener('keydown', (e) => window.__keysSeen.push(e.key), true), true)");
  const auto close_request_answered = [&] {
    s.eval("(window.__keysSeen = [], true)");
    return key_in(window, "ctrl+w") && key_in(window, "Shift_L") && s.wait_until("window.__keysSeen.includes('Shift')");
  };
  ASSERT_TRUE(close_request_answered() && visible()) << "closed without a tray host, the window went out of reach";
  EXPECT_EQ(shown_windows(h.logs()), std::vector<std::string>{window});
  h.screenshot("WindowTray.closed-without-tray-host", Harness::artifact_dir());

  // A tray host comes: the item registers with it, and closing hides the window.
  ASSERT_TRUE(bus_fakes().set_tray_host(true));
  ASSERT_TRUE(bus_fakes().wait_for_item(before + 1));
  ASSERT_TRUE(key_in(window, "ctrl+w"));
  EXPECT_TRUE(eventually([&] { return !visible(); })) << "the close request did not hide";
  EXPECT_TRUE(shown_windows(h.logs()).empty());

  // The host goes away while the window is hidden: it shows again, the same window.
  ASSERT_TRUE(bus_fakes().set_tray_host(false));
  ASSERT_TRUE(eventually(visible)) << "the hidden window stayed hidden";
  EXPECT_TRUE(eventually([&] { return shown_windows(h.logs()) == std::vector<std::string>{window}; }));
  h.stop_app();
}

// A second launch started a second full program over the same settings, records and backups. It hands
// over to the running one, whose window comes to the front (also from hidden), and ends within
// seconds: one window in all. A launch at login while it runs asks for nothing. A WebDriver run is a
// program of its own.
TEST_F(WindowTray, ASecondLaunchHandsOverToTheRunningProgramAndEnds) {
  Harness& h = harness();
  const std::size_t before = bus_fakes().registered_items();
  auto first = launch({});
  auto item = bus_fakes().wait_for_item(before + 1);
  ASSERT_TRUE(item) << first->stderr_text();
  ASSERT_TRUE(eventually([&] { return window_visible(h.logs()); })) << first->stderr_text();
  const std::string window = shown_windows(h.logs()).front();
  ASSERT_TRUE(key_in(window, "ctrl+w"));
  ASSERT_TRUE(eventually([&] { return !window_visible(h.logs()); }));

  const auto ends_within = [&](std::vector<std::string> args) {
    const auto start = std::chrono::steady_clock::now();
    auto again = launch(std::move(args));
    const auto status = again->wait(10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(status, 0) << again->stderr_text();
    return took;
  };
  // At login, with the window hidden: it stays hidden.
  EXPECT_LT(ends_within({"--autostart-hidden"}).count(), 5000);
  sleep_for(500ms);
  EXPECT_FALSE(window_visible(h.logs()));
  // From the menu: the hidden window shows, and it is the first program's.
  EXPECT_LT(ends_within({}).count(), 5000);
  ASSERT_TRUE(eventually([&] { return window_visible(h.logs()); })) << "the hidden window did not show";
  EXPECT_EQ(shown_windows(h.logs()), std::vector<std::string>{window});
  // Once more while it shows: still the one window.
  EXPECT_LT(ends_within({}).count(), 5000);
  sleep_for(500ms);
  EXPECT_EQ(shown_windows(h.logs()), std::vector<std::string>{window});
  h.screenshot("WindowTray.second-launch", Harness::artifact_dir());

  // A WebDriver run beside it starts an app of its own.
  ASSERT_TRUE(h.start_app());
  ASSERT_TRUE(h.wait_page_ready());
  EXPECT_TRUE(eventually([&] { return shown_windows(h.logs()).size() == 2; })) << shown_windows(h.logs()).size();
  h.stop_app();

  tray_click_menu(*item, 2);  // "Quit"
  EXPECT_EQ(first->wait(20s), 0) << first->stderr_text();
}

TEST_F(WindowTray, AutostartHiddenStartsHiddenAndQuitEndsWithZero) {
  const std::size_t before = bus_fakes().registered_items();
  auto app = launch({"--foo", "--autostart-hidden"});
  auto item = bus_fakes().wait_for_item(before + 1);
  ASSERT_TRUE(item) << app->stderr_text();
  sleep_for(500ms);  // the window had its chance to be mapped
  EXPECT_FALSE(window_visible(harness().logs()));
  tray_activate(*item);
  EXPECT_TRUE(eventually([&] { return window_visible(harness().logs()); }));
  tray_click_menu(*item, 2);  // "Quit"
  EXPECT_EQ(app->wait(20s), 0) << app->stderr_text();
}

TEST_F(WindowTray, FlagInOtherCaseIsNotRecognised) {
  const std::size_t before = bus_fakes().registered_items();
  auto app = launch({"--Autostart-Hidden"});
  auto item = bus_fakes().wait_for_item(before + 1);
  ASSERT_TRUE(item) << app->stderr_text();
  EXPECT_TRUE(eventually([&] { return window_visible(harness().logs()); }));
  tray_click_menu(*item, 2);
  EXPECT_EQ(app->wait(20s), 0);
}

TEST_F(WindowTray, SetupFailureAndMissingDisplayPrintTheirMessages) {
  auto no_bus = launch({}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kwd-bus"}});
  auto status = no_bus->wait(30s);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  const std::string err = no_bus->stderr_text();
  EXPECT_NE(err.find("Failed to setup app: error encountered during setup hook: "), std::string::npos) << err;
  EXPECT_EQ(err.find("error while running Korvane Drive"), std::string::npos) << err;

  auto no_display = launch({}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  status = no_display->wait(30s);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_NE(no_display->stderr_text().find("error while running Korvane Drive: "), std::string::npos)
      << no_display->stderr_text();
}

}  // namespace

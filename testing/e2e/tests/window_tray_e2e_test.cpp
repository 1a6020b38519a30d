// The window and the tray of the real app: closing hides the window and the tray brings it back,
// start hidden at login, quit with status 0, and the messages of a failed start.
#include "harness/harness.hpp"

namespace {

using namespace kwd_e2e;

bool window_visible(const fs::path& logs) {
  // xdotool lists mapped windows only with --onlyvisible.
  auto out = run_program({"xdotool", "search", "--onlyvisible", "--name", "^Korvane Drive$"}, {}, logs, 10s);
  return out && !out->empty();
}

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

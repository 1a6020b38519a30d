#include <gtest/gtest.h>

#include <pthread.h>

#include <vector>

#include "app/run.hpp"
#include "app/setup.hpp"
#include "fileprovider/states.hpp"
#include "lib/states.hpp"

namespace {

using namespace korvane_drive_lib;

struct FakeWindow : shell::Window {
  std::vector<std::string> calls;
  std::string_view label() const override { return "main"; }
  void unminimize() override { calls.push_back("unminimize"); }
  void show() override {
    calls.push_back("show");
    shown = true;
  }
  void set_focus() override { calls.push_back("focus"); }
  void hide() override {
    calls.push_back("hide");
    shown = false;
  }
  void minimize() override { calls.push_back("minimize"); }
  bool visible() const override { return shown; }
  bool shown = true;
};

struct FakeApp : shell::Application {
  std::vector<std::string> argv;
  FakeWindow main;
  bool has_main = true;
  StateRegistry registry;
  std::optional<shell::TraySpec> tray;
  std::string tray_error;
  std::optional<int> exit_status;

  const std::vector<std::string>& args() const override { return argv; }
  shell::Window* window(std::string_view label) override { return has_main && label == "main" ? &main : nullptr; }
  StateRegistry& states() override { return registry; }
  std::expected<void, std::string> build_tray(shell::TraySpec spec) override {
    if (!tray_error.empty()) return std::unexpected(tray_error);
    tray = std::move(spec);
    return {};
  }
  void exit(int status) override { exit_status = status; }
};

const unsigned char ICON[4096] = {};

TEST(Setup, AutostartFlagMatchesExactlyAtAnyPosition) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"prog"}, false},
      {{"prog", "--autostart-hidden"}, true},
      {{"prog", "--x", "--autostart-hidden", "--y"}, true},
      {{"prog", "--Autostart-Hidden"}, false},
      {{"prog", "--autostart-hidden=1"}, false},
      {{"prog", "--autostart-hiddenx"}, false},
      {{"prog", " --autostart-hidden"}, false},
  };
  for (const auto& [args, want] : cases) {
    FakeApp app;
    app.argv = args;
    ASSERT_TRUE(setup_app(app, ICON));
    EXPECT_EQ(!app.main.calls.empty() && app.main.calls.front() == "hide", want) << args.back();
  }
}

TEST(Setup, RegistersStatesAndBuildsTheTray) {
  FakeApp app;
  app.argv = {"prog", "--autostart-hidden"};
  app.has_main = false;  // a missing window is no error
  ASSERT_TRUE(setup_app(app, ICON));
  EXPECT_NE(app.registry.get<TokenState>(), nullptr);
  EXPECT_NE(app.registry.get<VfsState>(), nullptr);
  EXPECT_NE(app.registry.get<VdriveState>(), nullptr);
  ASSERT_TRUE(app.tray);
  EXPECT_EQ(app.tray->tooltip, "Korvane Drive");
  EXPECT_FALSE(app.tray->menu_on_left_click);
  ASSERT_EQ(app.tray->menu.size(), 2u);
  EXPECT_EQ(app.tray->menu[0].id, "show");
  EXPECT_EQ(app.tray->menu[0].text, "Open Korvane Drive");
  EXPECT_EQ(app.tray->menu[1].id, "quit");
  EXPECT_EQ(app.tray->menu[1].text, "Quit");
  EXPECT_EQ(app.tray->icon_rgba.size(), 4096u);
}

TEST(Setup, TrayFailureIsTheSetupError) {
  FakeApp app;
  app.tray_error = "no session bus";
  auto result = setup_app(app, ICON);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no session bus");
}

TEST(Setup, OnlyAReleasedLeftClickSurfacesTheWindow) {
  using K = shell::TrayEvent::Kind;
  struct Case {
    shell::TrayEvent event;
    bool surfaces;
  };
  const Case cases[] = {
      {{K::Click, shell::MouseButton::Left, shell::ButtonState::Up}, true},
      {{K::Click, shell::MouseButton::Left, shell::ButtonState::Down}, false},
      {{K::Click, shell::MouseButton::Right, shell::ButtonState::Up}, false},
      {{K::DoubleClick, shell::MouseButton::Left, shell::ButtonState::Up}, false},
      {{K::Enter, shell::MouseButton::Left, shell::ButtonState::Up}, false},
  };
  for (const Case& c : cases) {
    FakeApp app;
    on_tray_event(app, c.event);
    const std::vector<std::string> want =
        c.surfaces ? std::vector<std::string>{"unminimize", "show", "focus"} : std::vector<std::string>{};
    EXPECT_EQ(app.main.calls, want);
  }
}

TEST(Setup, MenuShowSurfacesQuitExitsWithZero) {
  FakeApp app;
  on_menu_event(app, "show");
  EXPECT_EQ(app.main.calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  on_menu_event(app, "Quit");
  EXPECT_FALSE(app.exit_status);
  on_menu_event(app, "quit");
  EXPECT_EQ(app.exit_status, 0);
}

// Hidden, only the tray icon brings the window back: without a tray host the close request minimises.
TEST(Setup, CloseRequestHidesWhileATrayHostShowsTheIconElseMinimisesAndIsRefused) {
  for (const bool tray_host : {true, false}) {
    FakeWindow w;
    shell::WindowEvent close{.kind = shell::WindowEventKind::CloseRequested, .tray_host = tray_host};
    on_window_event(w, close);
    EXPECT_TRUE(close.prevent_close);
    EXPECT_EQ(w.calls, std::vector<std::string>{tray_host ? "hide" : "minimize"});
    shell::WindowEvent other{.tray_host = tray_host};
    on_window_event(w, other);
    EXPECT_FALSE(other.prevent_close);
    EXPECT_EQ(w.calls.size(), 1u);
  }
}

TEST(Setup, ATrayHostGoingAwayShowsAHiddenWindowAndLeavesAShownOneAlone) {
  for (const bool hidden : {true, false}) {
    FakeApp app;
    ASSERT_TRUE(setup_app(app, ICON));
    ASSERT_TRUE(app.tray && app.tray->on_host_gone);
    if (hidden) app.main.hide();
    app.main.calls.clear();
    app.tray->on_host_gone();
    EXPECT_EQ(app.main.calls, hidden ? std::vector<std::string>{"show"} : std::vector<std::string>{});
  }
  FakeApp no_window;
  no_window.has_main = false;
  ASSERT_TRUE(setup_app(no_window, ICON));
  no_window.tray->on_host_gone();  // nothing to show: no error
}

// A second launch brings the running program's window to the front (also from hidden), except a
// launch at login, which asks for nothing.
TEST(Setup, ASecondLaunchSurfacesTheWindowUnlessItIsALaunchAtLogin) {
  FakeApp app;
  app.main.hide();
  app.main.calls.clear();
  on_relaunched(app);
  EXPECT_EQ(app.main.calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  app.has_main = false;
  on_relaunched(app);  // no window: nothing
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"prog"}, true},
      {{"prog", "--foo"}, true},
      {{"prog", "--autostart-hidden"}, false},
      {{"prog", "--Autostart-Hidden"}, true},
  };
  for (const auto& [args, shows] : cases) EXPECT_EQ(relaunch_shows_window(args), shows) << args.back();
}

TEST(ContextThread, RunsOnALargeStackAndReportsFailures) {
  auto ok = create_context_on_thread([]() -> std::expected<kwd_config::AppContext, std::string> {
    pthread_attr_t attr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    if (size < CONTEXT_THREAD_STACK) return std::unexpected("small stack");
    return kwd_config::AppContext{};
  });
  EXPECT_TRUE(ok) << (ok ? "" : ok.error().text);

  auto failed = create_context_on_thread(
      []() -> std::expected<kwd_config::AppContext, std::string> { return std::unexpected("bad constant"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ContextFailure::Kind::BuilderFailed);
  EXPECT_EQ(failed.error().text, "the generated application context failed during creation: bad constant");

  auto died = create_context_on_thread([]() -> std::expected<kwd_config::AppContext, std::string> { throw 5; });
  ASSERT_FALSE(died);
  EXPECT_EQ(died.error().text, "threads should not terminate unexpectedly");
}

}  // namespace

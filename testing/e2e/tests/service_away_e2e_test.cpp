// The window while the service goes away and comes back, under a real pointer: a folder, My files,
// the details rail, the dialogs that load and the storage meter say in place of what they show that
// the service could not be reached, with Try again; once the service is back on the same port with
// the same files, Try again (or any request that gets through) brings everything back, without a
// restart of the app.
#include "harness/harness.hpp"

namespace {

using namespace kwd_e2e;

constexpr const char* kUnreachable = "Could not reach Korvane. Check your connection and try again.";

class ServiceAway : public AppTest {
 protected:
  HarnessOptions options() const override { return {.restartable_service = true}; }

  void SetUp() override {
    ASSERT_TRUE(app().ok());
    ASSERT_TRUE(harness().set_token());
    ASSERT_TRUE(app().wait_for_text(".lrow .fname", "Documents", 20s)) << "the demo account's list did not show";
  }

  void TearDown() override {
    AppTest::TearDown();  // the failure's screenshot shows the window as the test left it
    if (away_) back();
  }

  void away() {
    harness().stop_service();
    away_ = true;
  }
  void back() {
    harness().start_service();
    away_ = false;
  }

  bool click(const Element& e) { return harness().pointer_click(e); }
  bool right_click(const Element& e) {
    const auto centre = harness().centre_of(e);
    return centre && harness().xdotool({"mousemove", "--window", harness().window_id(), "--sync",
                                        std::to_string(centre->first), std::to_string(centre->second), "click", "3"});
  }

  Element row(const std::string& name) { return app().find("[role=row][aria-label=" + Json(name).dump() + "]"); }
  Element nav(const std::string& label) { return app().find_text(".side-nav .nav", label); }
  // The sentence said in `scope` in place of what could not be loaded, and its Try again.
  Element line(const std::string& scope) {
    return app().wait_for_text(scope + " .load-failed [role=alert]", kUnreachable);
  }
  Element try_again(const std::string& scope) { return app().find(scope + " .load-failed button"); }

  std::string toast() { return app().eval("document.querySelector('[role=status]').textContent").get<std::string>(); }

 private:
  bool away_ = false;
};

TEST_F(ServiceAway, AFolderAndMyFilesSayTheyCouldNotBeReachedUntilTryAgainFindsTheServiceBack) {
  Session& s = app();
  away();
  ASSERT_TRUE(click(s.find_text(".lrow .fname", "Documents")));
  EXPECT_TRUE(s.wait_for_text(".crumb.here", "Documents"));
  ASSERT_TRUE(line(".listwrap")) << "the list area says nothing";
  EXPECT_EQ(s.eval("document.querySelectorAll('.lrow').length"), 0);
  EXPECT_EQ(toast(), "");  // said where it stays, not in a passing toast
  harness().screenshot("ServiceAway.folder");

  // Try again while the service is still away: the line stays.
  ASSERT_TRUE(click(try_again(".listwrap")));
  ASSERT_TRUE(s.wait_until("!document.querySelector('.listwrap .load-failed button').disabled"));
  EXPECT_TRUE(line(".listwrap"));

  ASSERT_TRUE(click(nav("My files")));
  EXPECT_TRUE(s.wait_for_text(".crumb.here", "My files"));
  EXPECT_TRUE(line(".listwrap"));

  back();
  ASSERT_TRUE(click(try_again(".listwrap")));
  EXPECT_TRUE(s.wait_for_text(".lrow .fname", "Documents"));
  // The other failed loads (the storage meter's) hear the list's answer and load again after it.
  EXPECT_TRUE(s.wait_gone(".load-failed")) << "a failure line stayed after the service came back";
  ASSERT_TRUE(click(s.find_text(".lrow .fname", "Documents")));
  EXPECT_TRUE(s.wait_for_text(".lrow .fname", "Notes.md"));
}

// No Try again pressed: the first request of the page that gets through (the settings dialog asks the
// service for the account's two-factor state) brings the list back behind the dialog.
TEST_F(ServiceAway, TheListComesBackByItselfOnceARequestGetsThrough) {
  Session& s = app();
  away();
  ASSERT_TRUE(click(nav("Recent")));
  ASSERT_TRUE(line(".listwrap"));
  back();
  ASSERT_TRUE(click(nav("Settings")));
  ASSERT_TRUE(s.wait_for("[role=dialog]"));
  EXPECT_TRUE(s.wait_for(".listwrap .lrow", 20s)) << "the list stayed away";
  EXPECT_FALSE(s.find(".load-failed"));
  ASSERT_TRUE(s.press(keys::Escape));
  EXPECT_TRUE(s.wait_gone("[role=dialog]"));
}

TEST_F(ServiceAway, TheDetailsRailSaysWhyItCannotShowTheSelectionAndShowsItAgain) {
  Session& s = app();
  ASSERT_TRUE(click(s.find("[role=row][aria-label=\"Getting started.txt\"] .col-s")));
  ASSERT_TRUE(s.wait_for_text(".drail .drail-name", "Getting started.txt"));
  away();
  ASSERT_TRUE(click(s.find_role("button", "Refresh")));
  ASSERT_TRUE(line(".drail")) << "the rail says nothing";
  EXPECT_TRUE(line(".listwrap"));
  EXPECT_FALSE(s.find(".drail .drail-dl"));  // nothing of a listing that may no longer hold
  EXPECT_FALSE(s.find(".bulkbar"));
  harness().screenshot("ServiceAway.rail");

  back();
  ASSERT_TRUE(click(try_again(".drail")));
  EXPECT_TRUE(s.wait_for_text(".drail .drail-name", "Getting started.txt"));
  EXPECT_TRUE(s.wait_for(".lrow.sel[aria-label=\"Getting started.txt\"]"));
  EXPECT_FALSE(s.find(".load-failed"));
}

TEST_F(ServiceAway, TheStorageMeterSaysItsFiguresCouldNotBeLoaded) {
  Session& s = app();
  ASSERT_TRUE(s.wait_for(".sto .sto-used"));
  away();
  ASSERT_TRUE(click(s.find_role("button", "Refresh")));
  // The meter's own short line where the figures were; the list area says why.
  ASSERT_TRUE(s.wait_for_text(".sto .load-failed [role=alert]", "Could not load usage.")) << "the meter says nothing";
  EXPECT_EQ(s.attribute(s.find(".sto .load-failed"), "title"), std::optional<std::string>(kUnreachable));
  EXPECT_FALSE(s.find(".sto .sto-used"));
  EXPECT_TRUE(line(".listwrap"));
  // As tall as the figures: every navigation entry stays in reach.
  EXPECT_TRUE(
      s.eval("(() => { const n = document.querySelector('.side-nav'); return n.scrollHeight <= n.clientHeight; })()") ==
      true);
  harness().screenshot("ServiceAway.meter");

  back();
  ASSERT_TRUE(click(try_again(".sto")));
  EXPECT_TRUE(s.wait_for(".sto .sto-used"));
  EXPECT_TRUE(s.wait_for_text(".lrow .fname", "Documents"));
  EXPECT_FALSE(s.find(".load-failed"));
}

// Dialogs that load what they show: opened while the service is away, each says so in place of its
// list or link, and Try again there loads it once the service is back.
TEST_F(ServiceAway, DialogsThatLoadSayItInPlaceOfWhatTheyShow) {
  struct Case {
    std::string name;    // of the screenshot
    std::string folder;  // opened first ("" = My files)
    std::string item;
    std::string entry;
    std::string loaded;  // shows once the dialog has loaded
  };
  const Case cases[] = {
      {"versions", "Documents", "Notes.md", "Version history…", ".ver-list"},
      {"members", "", "Documents", "People with access", ".memberlist .empty"},
      {"share", "Projects", "Report.pdf", "Manage sharing", "#share-link"},
      {"move", "", "Documents", "Move to…", ".movelist .moveitem"},
  };
  Session& s = app();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    ASSERT_TRUE(click(nav("My files")));
    if (!c.folder.empty()) {
      ASSERT_TRUE(click(s.wait_for_text(".lrow .fname", c.folder)));
    }
    ASSERT_TRUE(s.wait_for("[role=row][aria-label=" + Json(c.item).dump() + "]"));
    away();
    ASSERT_TRUE(right_click(row(c.item)));
    ASSERT_TRUE(click(s.wait_for_text("[role=menuitem]", c.entry)));
    ASSERT_TRUE(line("[role=dialog]")) << "the dialog says nothing";
    EXPECT_FALSE(s.find("[role=dialog] " + c.loaded));
    harness().screenshot("ServiceAway.dialog-" + c.name);

    back();
    ASSERT_TRUE(click(try_again("[role=dialog]")));
    EXPECT_TRUE(s.wait_for("[role=dialog] " + c.loaded));
    EXPECT_FALSE(s.find("[role=dialog] .load-failed"));
    ASSERT_TRUE(s.press(keys::Escape));
    ASSERT_TRUE(s.wait_gone("[role=dialog]"));
  }
}

}  // namespace

// The main window in the real app against the demo account: signed-out start, browsing (breadcrumbs,
// search and its way back, sort, kind filter, grid and list, selection and the bulk bar), a finished
// upload reloading the list quietly, the update banner with Later, and sign-out clearing the list.
#include "harness/harness.hpp"

namespace {

using namespace kwd_e2e;

constexpr const char* kSignedOutLine = "Sign in to see your Korvane Drive.";

class MainWindow : public AppTest {
 protected:
  // Every test starts from a fresh page load, signed in, at My files; the app itself is shared.
  void SetUp() override {
    ASSERT_TRUE(app().ok());
    ASSERT_TRUE(harness().set_token());
    ASSERT_TRUE(app().wait_for_text(".lrow .fname", "Documents", 20s)) << "the demo account's list did not show";
  }

  // The names of the rows of the list, in the order shown.
  Json row_names() {
    return app().eval("[...document.querySelectorAll('.lrow')].map((r) => r.getAttribute('aria-label'))");
  }

  Element row(const std::string& name) { return app().find("[role=row][aria-label=" + Json(name).dump() + "]"); }

  bool open_folder(const std::string& name) { return app().click(app().wait_for_text(".lrow .fname", name)); }
};

TEST_F(MainWindow, BreadcrumbsFollowTheOpenFolderAndLeadBack) {
  Session& s = app();
  ASSERT_TRUE(open_folder("Photos"));
  ASSERT_TRUE(s.wait_for_text(".lrow .fname", "Trip 2024"));
  ASSERT_TRUE(open_folder("Trip 2024"));
  ASSERT_TRUE(s.wait_for_text(".crumb.here", "Trip 2024"));
  EXPECT_EQ(s.eval("[...document.querySelectorAll('.crumbs .crumb')].map((c) => c.textContent.trim())"),
            (Json{"My files", "Photos", "Trip 2024"}));
  EXPECT_TRUE(s.wait_until("document.querySelectorAll('.lrow').length === 3")) << row_names().dump();

  ASSERT_TRUE(s.click(s.find_text(".crumbs .crumb", "Photos")));
  ASSERT_TRUE(s.wait_for_text(".crumb.here", "Photos"));
  EXPECT_TRUE(s.wait_for_text(".lrow .fname", "Trip 2024"));
  ASSERT_TRUE(s.click(s.find_text(".crumbs .crumb", "My files")));
  EXPECT_TRUE(s.wait_for_text(".lrow .fname", "Projects"));
  EXPECT_EQ(s.eval("document.querySelectorAll('.crumbs .crumb').length"), 1);
}

TEST_F(MainWindow, SearchShowsResultsAndBackReturnsToTheFolder) {
  Session& s = app();
  ASSERT_TRUE(open_folder("Documents"));
  ASSERT_TRUE(s.wait_for_text(".lrow .fname", "Notes.md"));
  ASSERT_TRUE(s.type(s.find("input[type=search]"), "Budget"));
  ASSERT_TRUE(s.wait_for_text(".crumb.here", "Results for \u201cBudget\u201d"));
  ASSERT_TRUE(s.wait_until("document.querySelectorAll('.lrow').length === 2")) << row_names().dump();
  EXPECT_EQ(row_names(), (Json{"Budget copy.csv", "Budget.csv"}));
  EXPECT_FALSE(harness().requests("GET", "/api/storage/search").empty());

  ASSERT_TRUE(s.click(s.find_text(".crumbs button", "Back to Documents")));
  ASSERT_TRUE(s.wait_for_text(".lrow .fname", "Notes.md"));
  EXPECT_EQ(s.eval("document.querySelector('input[type=search]').value"), "");
  EXPECT_TRUE(s.find_text(".crumb.here", "Documents"));
}

TEST_F(MainWindow, SortKindFilterAndGridRearrangeTheSameItems) {
  Session& s = app();
  ASSERT_TRUE(open_folder("Documents"));
  ASSERT_TRUE(s.wait_for_text(".lrow .fname", "Notes.md"));
  const Json ascending = row_names();
  ASSERT_GE(ascending.size(), 3u) << ascending.dump();

  // The name header toggles the order.
  ASSERT_TRUE(s.click(s.find_text("[role=columnheader] .sorth", "Name", false)));
  ASSERT_TRUE(s.wait_until("document.querySelector('[role=columnheader][aria-sort=descending]') !== null"));
  Json reversed = ascending;
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(row_names(), reversed);
  ASSERT_TRUE(s.click(s.find_text("[role=columnheader] .sorth", "Name", false)));
  ASSERT_TRUE(s.wait_until("document.querySelector('[role=columnheader][aria-sort=ascending]') !== null"));
  EXPECT_EQ(row_names(), ascending);

  // Grid and back to the list: the same items.
  ASSERT_TRUE(s.click(s.find_role("button", "Grid view")));
  ASSERT_TRUE(s.wait_for(".gtile"));
  EXPECT_EQ(s.eval("document.querySelectorAll('.gtile').length"), static_cast<int>(ascending.size()));
  EXPECT_FALSE(s.find(".lrow"));
  ASSERT_TRUE(s.click(s.find_role("button", "List view")));
  ASSERT_TRUE(s.wait_for(".lrow"));
  EXPECT_EQ(row_names(), ascending);

  // Kind filter: Docs hides the pictures of Photos; All brings them back.
  ASSERT_TRUE(s.click(s.find_text(".crumbs .crumb", "My files")));
  ASSERT_TRUE(open_folder("Photos"));
  ASSERT_TRUE(s.wait_for_text(".lrow .fname", "Photo 1.png"));
  const Element kind = s.find("select[aria-label='Filter files by type']");
  ASSERT_TRUE(s.click(kind));
  ASSERT_TRUE(s.click(s.find("select[aria-label='Filter files by type'] option[value=doc]")));
  ASSERT_TRUE(s.wait_gone(".lrow[aria-label='Photo 1.png']")) << row_names().dump();
  EXPECT_EQ(s.eval("document.querySelector(\"select[aria-label='Filter files by type']\").value"), "doc");
  ASSERT_TRUE(s.click(s.find("select[aria-label='Filter files by type'] option[value=all]")));
  EXPECT_TRUE(s.wait_for_text(".lrow .fname", "Photo 1.png"));
}

TEST_F(MainWindow, ClickCtrlAndShiftSelectAndTheBulkBarCounts) {
  Session& s = app();
  const Json names = row_names();
  ASSERT_EQ(names.size(), 4u) << names.dump();  // three folders and one file
  const auto selected = [&] {
    return s.eval(
        "[...document.querySelectorAll('.lrow[aria-selected=true]')].map((r) => r.getAttribute('aria-label'))");
  };
  ASSERT_TRUE(s.click(row(names[0])));
  ASSERT_TRUE(s.wait_for_text(".bulkbar .bulk-count", "1 selected"));
  // Shift: the range from the item clicked last.
  ASSERT_TRUE(s.click_with(row(names[2]), {keys::Shift}));
  ASSERT_TRUE(s.wait_for_text(".bulkbar .bulk-count", "3 selected"));
  EXPECT_EQ(selected(), (Json{names[0], names[1], names[2]}));
  // Ctrl: one more, then one less.
  ASSERT_TRUE(s.click_with(row(names[3]), {keys::Control}));
  ASSERT_TRUE(s.wait_for_text(".bulkbar .bulk-count", "4 selected"));
  ASSERT_TRUE(s.click_with(row(names[1]), {keys::Control}));
  ASSERT_TRUE(s.wait_for_text(".bulkbar .bulk-count", "3 selected"));
  EXPECT_EQ(selected(), (Json{names[0], names[2], names[3]}));
  // A plain click selects only the clicked item.
  ASSERT_TRUE(s.click(row(names[1])));
  ASSERT_TRUE(s.wait_for_text(".bulkbar .bulk-count", "1 selected"));
  EXPECT_EQ(selected(), (Json{names[1]}));
  ASSERT_TRUE(s.click(s.find_text(".bulkbar button", "Clear")));
  EXPECT_TRUE(s.wait_gone(".bulkbar"));
  EXPECT_EQ(s.eval("document.querySelectorAll('.lrow[aria-selected=true]').length"), 0);
}

TEST_F(MainWindow, FinishedUploadReloadsTheListQuietly) {
  Session& s = app();
  Harness& h = harness();
  // Into Projects, so the account's top level stays as the other tests expect it.
  const std::string projects = h.folder_id("Projects");
  ASSERT_FALSE(projects.empty());
  ASSERT_TRUE(open_folder("Projects"));
  ASSERT_TRUE(s.wait_for_text(".lrow .fname", "Report.pdf"));
  const fs::path file = h.home() / "Quarterly notes.txt";
  ASSERT_TRUE(write_file(file, "numbers\n"));
  // Any "Loading…" drawn from here on is recorded.
  s.eval(
      "(() => { window.__sawLoading = false; new MutationObserver(() => {"
      " if (document.querySelector('.loading')) window.__sawLoading = true; })"
      ".observe(document.body, {childList: true, subtree: true}); return true; })()");
  const Json started = s.invoke("upload_paths", {{"token", std::string(kwd_test_service::demo_token)},
                                                 {"paths", Json::array({file.string()})},
                                                 {"folderId", projects}});
  ASSERT_EQ(started["ok"], true) << started.dump();
  // The transfers dock shows the row from the first progress event, and marks it done.
  EXPECT_TRUE(s.wait_for_text(".dock .xr .xnm", "Quarterly notes.txt"));
  EXPECT_TRUE(s.wait_for(".dock .xr .ok[aria-label=Done]"));
  EXPECT_TRUE(s.wait_for_text(".lrow .fname", "Quarterly notes.txt", 20s)) << row_names().dump();
  EXPECT_EQ(s.eval("window.__sawLoading"), false);
}

TEST_F(MainWindow, UpdateBannerOffersTheNewVersionAndLaterHidesIt) {
  Session& s = app();
  harness().service().set_update_offer({});
  // The other tests of the suite share the service: no banner for them, however this one ends.
  struct OfferOff {
    Harness& h;
    ~OfferOff() { h.service().set_update_offer({.available = false}); }
  } offer_off{harness()};
  ASSERT_TRUE(harness().set_token());                // a fresh page load checks again
  const Element banner = s.wait_for(".upbar", 15s);  // the first check runs two seconds after start
  ASSERT_TRUE(banner);
  EXPECT_EQ(s.text(s.find(".upbar .upbar-tx")), "Update available \u00b7 version 1.2.0 is ready to install.");
  // This build has no update key: the install fails, and the banner offers the update again, saying why.
  ASSERT_TRUE(s.click(s.find_role("button", "Update now")));
  EXPECT_TRUE(s.wait_until("!!document.querySelector('.upbar:not(.busy)') && !!document.querySelector('.upbar .btn')"));
  const Element reason = s.wait_for(".upbar [role=alert]");
  ASSERT_TRUE(reason);
  EXPECT_EQ(s.text(reason), "The update could not be installed: no update public key is configured.");
  EXPECT_TRUE(s.find_role("button", "Update now"));
  ASSERT_TRUE(s.click(s.find_text(".upbar button", "Later")));
  EXPECT_TRUE(s.wait_gone(".upbar"));
  EXPECT_TRUE(harness().wait_for_request("GET", "/dl/drive/latest.json"));
}

TEST_F(MainWindow, SettingsUpdateThatCannotBeInstalledSaysWhy) {
  Session& s = app();
  harness().service().set_update_offer({});
  struct OfferOff {
    Harness& h;
    ~OfferOff() { h.service().set_update_offer({.available = false}); }
  } offer_off{harness()};
  ASSERT_TRUE(s.click(s.find_text(".side-nav button", "Settings")));
  ASSERT_TRUE(s.click(s.wait_for_role("button", "Check for updates")));
  ASSERT_TRUE(s.click(s.wait_for_role("button", "Update to 1.2.0", 15s)));
  const Element reason = s.wait_for(".set-about [role=alert]", 15s);
  ASSERT_TRUE(reason);
  EXPECT_EQ(s.text(reason), "The update could not be installed: no update public key is configured.");
  EXPECT_TRUE(s.find_role("button", "Update to 1.2.0"));
  s.eval("document.querySelector('.set-about [role=alert]').scrollIntoView({block: 'center'})");
  harness().screenshot("settings-update-failed");
  ASSERT_TRUE(s.press(keys::Escape));
}

TEST_F(MainWindow, SignOutEmptiesTheListAndOpensSignIn) {
  Session& s = app();
  ASSERT_TRUE(open_folder("Documents"));
  ASSERT_TRUE(s.wait_for_text(".lrow .fname", "Notes.md"));
  ASSERT_TRUE(s.click(s.find("button[aria-label=\"Sign out\"]")));
  ASSERT_TRUE(s.wait_for("[role=dialog]"));
  EXPECT_TRUE(s.wait_for_text(".empty", kSignedOutLine));
  EXPECT_EQ(s.eval("document.querySelectorAll('.lrow').length"), 0);
  // Signed out means signed out after a restart too: the token is gone from both stores.
  EXPECT_EQ(s.invoke("token_get"), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(s.eval("localStorage.getItem('kx:token')"), nullptr);
}

TEST_F(MainWindow, UnreachableServiceAtStartKeepsTheTokenAndTryAgainSignsIn) {
  Session& s = app();
  namespace ts = kwd_test_service;
  harness().service().inject({.method = "GET",
                              .path = "/api/auth/me",
                              .action = ts::fault::CloseBeforeReply{},
                              .count = 0,  // every try: the web view retries a reset request once by itself
                              .token = std::string(ts::demo_token)});
  ASSERT_TRUE(s.reload());
  const bool offline = static_cast<bool>(s.wait_for_role("alert"));
  EXPECT_FALSE(s.find("[role=dialog]"));  // no sign-in for a network failure
  EXPECT_EQ(s.invoke("token_get"), (Json{{"ok", true}, {"value", std::string(ts::demo_token)}}));
  harness().service().clear_faults();
  ASSERT_TRUE(offline);
  ASSERT_TRUE(s.click(s.find_role("button", "Try again")));
  EXPECT_TRUE(s.wait_for_text(".lrow .fname", "Documents", 20s));
}

// A fresh app with no stored token.
TEST(MainWindowSignedOut, StartsWithTheSignInDialogAndLoadsNothing) {
  Harness h;
  Session& s = h.app();
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(h.wait_page_ready());
  ASSERT_TRUE(s.wait_for("[role=dialog]"));
  EXPECT_TRUE(s.wait_for_text(".empty", kSignedOutLine));
  sleep_for(500ms);  // past the debounce of a view load
  EXPECT_EQ(s.eval("document.querySelectorAll('.lrow').length"), 0);
  for (const auto& r : h.service().requests()) {
    EXPECT_FALSE(r.path.starts_with("/api/storage/")) << r.target;
    EXPECT_NE(r.path, "/api/auth/desktop/refresh");
  }
  // Closing the dialog leaves the window signed out.
  ASSERT_TRUE(s.press(keys::Escape));
  EXPECT_TRUE(s.wait_gone("[role=dialog]"));
  EXPECT_TRUE(s.find_text(".empty", kSignedOutLine));
  if (HasFailure()) screenshot_current_test(h);
}

}  // namespace

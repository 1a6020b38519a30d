// The feature pages in the real app against the demo account: backing up a folder picked in the GTK
// picker (progress, up to date, the notification, pause, resume, a failed run, remove), an upload
// link made from a folder's menu and revoked, a PDF sent to two signers and followed, memories and
// the photo timeline with Load more, and a folder hidden from memories.
#include <fstream>
#include <thread>

#include "harness/harness.hpp"

namespace {

using namespace kwd_e2e;
namespace ts = kwd_test_service;

// Tests find things by CSS class, accessible name and visible text, so a wording change in the
// window has to be made here as well. The helpers return bool for the tests to wrap in ASSERT or
// EXPECT.
class FeaturePages : public AppTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app().ok());
    // Faults go before the token is set, because one that is still armed could break the list this
    // method waits for.
    harness().service().clear_faults();
    ASSERT_TRUE(harness().set_token());
    ASSERT_TRUE(app().wait_for_text(".lrow .fname", "Documents", 20s)) << "the demo account's list did not show";
  }
  // GoogleTest runs this even after a failed ASSERT, so faults injected by a test that stopped
  // halfway are cleared too.
  void TearDown() override {
    harness().service().clear_faults();
    AppTest::TearDown();
  }

  bool go(const std::string& label) { return app().click(app().wait_for_role("button", label)); }

  // Opens the context menu of a row of the list, as a right click does.
  bool open_menu(const std::string& row_name) {
    Session& s = app();
    if (!s.wait_for_text(".lrow .fname", row_name)) return false;
    // The name is quoted twice: dump() makes it a JavaScript string, and JSON.stringify adds the
    // quotes the attribute selector needs, so Projects ends up as [aria-label="Projects"]. The
    // event bubbles so that a handler on a parent of the row sees it too.
    s.eval(
        "(() => { const r = document.querySelector('[role=row][aria-label=' + JSON.stringify(" + Json(row_name).dump() +
        ") + ']'); const b = r.getBoundingClientRect(); r.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, "
        "cancelable: true, clientX: b.left + 20, clientY: b.top + 5})); })()");
    // The result of the script is not looked at; the menu showing up is what proves the event was
    // handled.
    return static_cast<bool>(s.wait_for(".ctxmenu"));
  }

  // Waits until an element of `css` holds `text` (spaces squashed).
  bool wait_contains(const std::string& css, const std::string& text, std::chrono::milliseconds limit = 10s) {
    // Runs of white space are squashed in the page's text but not in `text`, so callers pass
    // single spaces. One matching element is enough.
    return app().wait_until("[...document.querySelectorAll(" + Json(css).dump() +
                                ")].some((e) => e.textContent.replace(/\\s+/g, ' ').includes(" + Json(text).dump() +
                                "))",
                            limit);
  }

  // Requests of this method whose path starts with `prefix`.
  std::size_t count_requests(const std::string& method, const std::string& prefix) {
    std::size_t n = 0;
    // rfind(prefix, 0) == 0 means "starts with", and the bool adds 0 or 1. A prefix ending in a
    // slash leaves out the bare path: "/api/signatures/" does not count a request to
    // "/api/signatures".
    for (const auto& r : harness().service().requests()) n += r.method == method && r.path.rfind(prefix, 0) == 0;
    return n;
  }

  // Reads the page once without waiting, so a check built on it belongs after a wait that has
  // settled the text. It also serves as the failure message; a result that is not a string becomes
  // "".
  std::string meta_text() {
    auto text = app().eval("[...document.querySelectorAll('.bk-meta')].map((m) => m.textContent).join('|')");
    return text.is_string() ? text.get<std::string>() : "";
  }
};

TEST_F(FeaturePages, BackUpAFolderFollowItsRunsPauseResumeAFailureAndRemove) {
  Session& s = app();
  Harness& h = harness();
  const fs::path folder = h.home() / "Backed up";
  // The sub-folder starts out empty, so the first run counts only a.txt: "0 uploaded of 1", then
  // "1 files". It gets its own file later, for the failing run.
  fs::create_directories(folder / "sub");
  std::ofstream(folder / "a.txt") << "first file";
  // The first upload waits, so the running line shows.
  h.service().inject({.method = "PUT",
                      .path = "/obj/",
                      .match = ts::PathMatch::Prefix,
                      .action = ts::fault::Delay{std::chrono::milliseconds(1500)},
                      .count = 1});

  ASSERT_TRUE(go("Backups"));
  ASSERT_TRUE(s.wait_for_text(".bk-empty-t", "Nothing backed up yet"));
  // The answer is queued before the click, as the click is what opens the picker.
  h.answer_dialog(Json(folder.string()));
  ASSERT_TRUE(s.click(s.find_role("button", "Back up a folder")));
  EXPECT_TRUE(s.wait_for_text(".toast", "Backing up folder…"));
  // This line shows only while the upload is under way; the 1.5 second delay on the first PUT
  // gives the wait time to catch it.
  EXPECT_TRUE(wait_contains(".bk-meta", "Backing up… 0 uploaded of 1")) << meta_text();
  ASSERT_TRUE(wait_contains(".bk-meta", "Up to date · 1 files ·", 20s)) << meta_text();
  EXPECT_NE(meta_text().find("backed up just now"), std::string::npos) << meta_text();
  bool notified = false;
  // The notification does not come through the page, so it is polled for: 100 rounds of 50 ms,
  // about five seconds at most.
  for (int i = 0; i < 100 && !notified; ++i) {
    for (const auto& n : h.notifications())
      notified |= n.summary == "Backup complete" && n.body == "1 file backed up to your Korvane Drive.";
    if (!notified) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(notified);
  const auto asked = h.dialogs_asked();
  // Calling back() on an empty list is undefined, so the test has to stop here if no dialog was
  // recorded.
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back()["directory"], true);
  EXPECT_EQ(asked.back()["multiple"], true);

  ASSERT_TRUE(s.click(s.find_role("button", "Pause")));
  ASSERT_TRUE(wait_contains(".bk-meta", " · paused")) << meta_text();
  // The wait above has already seen the paused text, so this single read checks that it replaced
  // "Up to date" and was not added to it.
  EXPECT_EQ(meta_text().find("Up to date"), std::string::npos) << meta_text();
  ASSERT_TRUE(s.click(s.wait_for_role("button", "Resume")));
  ASSERT_TRUE(wait_contains(".bk-meta", "Up to date")) << meta_text();

  // A file in a new sub-folder whose folder request fails: the run ends in error.
  std::ofstream(folder / "sub" / "b.txt") << "second file";
  // Both faults are armed before the run starts and stay until clear_faults() below. That call
  // comes before the removal, so the removal does not meet the 500 answers.
  h.service().inject({.method = "",
                      .path = "/api/storage/folders",
                      .match = ts::PathMatch::Prefix,
                      .action = ts::fault::Status{500},
                      .count = 0});
  h.service().inject({.method = "GET",
                      .path = "/api/storage/browse",
                      .match = ts::PathMatch::Prefix,
                      .action = ts::fault::Status{500},
                      .count = 0});
  ASSERT_TRUE(s.click(s.find_role("button", "Back up now")));
  EXPECT_TRUE(wait_contains(".bk-meta", " · error", 20s)) << meta_text();
  h.service().clear_faults();

  ASSERT_TRUE(s.click(s.find_role("button", "Remove from backups (keeps the cloud copy)")));
  EXPECT_TRUE(s.wait_for_text(".bk-empty-t", "Nothing backed up yet"));
}

TEST_F(FeaturePages, RequestFilesFromAFolderThenRevokeTheLink) {
  Session& s = app();
  ASSERT_TRUE(open_menu("Projects"));
  ASSERT_TRUE(s.click(s.find_text(".ctxitem", "Request files…")));
  ASSERT_TRUE(s.wait_for_role("dialog", "Request files"));
  ASSERT_TRUE(s.click(s.find_role("button", "Create link")));
  ASSERT_TRUE(s.wait_for_text(".toast", "Upload link created."));
  ASSERT_TRUE(s.click(s.find_role("button", "Done")));
  // An exact count, so a form that submitted twice would fail here.
  ASSERT_EQ(harness().requests("POST", "/api/file-requests").size(), 1u);

  ASSERT_TRUE(go("File requests"));
  ASSERT_TRUE(s.wait_for_text(".bk-meta", "Active · 0 uploads · Projects"));
  EXPECT_TRUE(s.find_text(".bk-name", "Files for Projects"));
  ASSERT_TRUE(s.click(s.find_role("button", "Revoke link")));
  // The empty text can only show if the revoked link was the only one listed.
  EXPECT_TRUE(s.wait_for_text(".bk-empty-t", "No file requests yet"));
  // Counted by prefix because the path of the DELETE goes on after the slash, while the POST that
  // created the link went to the bare path.
  EXPECT_EQ(count_requests("DELETE", "/api/file-requests/"), 1u);
}

TEST_F(FeaturePages, SendAPdfToTwoSignersThenRemindAndCancel) {
  Session& s = app();
  Harness& h = harness();
  // Report.pdf is inside Projects, and open_menu() finds only rows of the list on show, so the
  // folder is opened first.
  ASSERT_TRUE(s.click(s.wait_for_text(".lrow .fname", "Projects")));
  ASSERT_TRUE(open_menu("Report.pdf"));
  ASSERT_TRUE(s.click(s.find_text(".ctxitem", "Send for signature…")));
  ASSERT_TRUE(s.wait_for_role("dialog", "Send for signature"));
  ASSERT_TRUE(s.type(s.find("[aria-label='Signer 1 email']"), "ann@example.com"));
  ASSERT_TRUE(s.click(s.find_role("button", "+ Add another signer")));
  // This field exists only after the click on "+ Add another signer", hence a wait where the first
  // signer's field needed just a find.
  ASSERT_TRUE(s.type(s.wait_for("[aria-label='Signer 2 email']"), "bob@example.com"));
  // The label carries the number of signers, so finding it shows that the form has counted both
  // addresses.
  ASSERT_TRUE(s.click(s.wait_for_role("button", "Send to 2 signers")));
  ASSERT_TRUE(s.wait_for_text(".toast", "Sent for signature."));
  EXPECT_EQ(h.requests("POST", "/api/signatures").size(), 1u);
  EXPECT_EQ(count_requests("PUT", "/api/signatures/"), 1u);
  // The trailing slash keeps the creating POST to "/api/signatures" out of this count, which
  // leaves one request.
  EXPECT_EQ(count_requests("POST", "/api/signatures/"), 1u);  // send

  // The window went to the Signatures page.
  ASSERT_TRUE(wait_contains(".bk-meta", "Awaiting signatures · 0/2 signed"));
  ASSERT_TRUE(s.click(s.find_text(".bk-card .bk-name", "Report")));
  ASSERT_TRUE(s.click(s.wait_for_role("button", "Send reminder")));
  // No message is awaited after the reminder, so the loop watches the service's requests instead,
  // for about five seconds. The exact check below also catches a reminder sent twice.
  for (int i = 0; i < 100 && count_requests("POST", "/api/signatures/") < 2; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count_requests("POST", "/api/signatures/"), 2u);  // send, remind
  ASSERT_TRUE(s.click(s.find_role("button", "Cancel request")));
  EXPECT_TRUE(wait_contains(".modal .sub", "Cancelled"));
  ASSERT_TRUE(s.click(s.find_text(".modal .btn", "Close")));
  EXPECT_TRUE(wait_contains(".bk-meta", "Cancelled"));
}

TEST_F(FeaturePages, MemoriesAndPhotosWithLoadMoreToTheEnd) {
  Session& s = app();
  Harness& h = harness();
  ASSERT_TRUE(go("Memories"));
  ASSERT_TRUE(s.wait_for_text(".mem-head b", "1 year ago"));
  EXPECT_TRUE(s.find_text(".mem-head b", "3 years ago"));
  ASSERT_TRUE(s.click(s.find(".mem-tile")));
  ASSERT_TRUE(s.wait_for(".modal.preview img"));
  ASSERT_TRUE(s.press(keys::Escape));
  // The preview has to be gone before the next click, or it could still lie over the sidebar.
  ASSERT_TRUE(s.wait_gone(".modal.preview"));

  // The first timeline page comes back empty but with a cursor: Load more goes on to the real pages.
  h.service().inject(
      {.method = "GET",
       .path = "/api/storage/memories/photos",
       .action = ts::fault::Status{200, R"({"items":[],"nextCursor":{"ts":"2026-01-01T00:00:00.000Z","id":"none"}})"},
       .count = 1});
  ASSERT_TRUE(go("Photos"));
  // An empty page with a cursor is not the end: the button must still be offered. The fault was
  // for one request only, so this click gets real photos.
  ASSERT_TRUE(s.click(s.wait_for_role("button", "Load more")));
  // Exactly 6, so a photo that is missing or listed twice keeps the wait from succeeding.
  ASSERT_TRUE(s.wait_until("document.querySelectorAll('.mem-tile').length === 6"));
  // Checked only after all tiles are there, since before that the button may rightly still show.
  EXPECT_FALSE(s.find_role("button", "Load more"));
}

TEST_F(FeaturePages, HideAFolderFromMemoriesThenShowItAgain) {
  Session& s = app();
  ASSERT_TRUE(open_menu("Photos"));
  ASSERT_TRUE(s.click(s.find_text(".ctxitem", "Hide from Memories")));
  ASSERT_TRUE(s.wait_for_text(".toast", "“Photos” is now hidden from Memories."));
  ASSERT_TRUE(go("Memories"));
  // Waiting for the group that stays proves the page has loaded; otherwise the missing "1 year
  // ago" below could just mean it was still empty.
  ASSERT_TRUE(s.wait_for_text(".mem-head b", "3 years ago"));
  EXPECT_FALSE(s.find_text(".mem-head b", "1 year ago"));

  ASSERT_TRUE(s.click(s.find_role("button", "Memories settings")));
  // Undoes the hiding through the settings dialog, which also puts the account back as the test
  // found it.
  ASSERT_TRUE(s.click(s.wait_for_role("button", "Show again")));
  ASSERT_TRUE(wait_contains(".mini-hint", "No folders are hidden."));
  ASSERT_TRUE(s.click(s.find_role("button", "Done")));
}

}  // namespace

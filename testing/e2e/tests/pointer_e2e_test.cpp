// The main window under a real pointer (X input through xdotool, not WebDriver's synthesised
// events): a double-click opens what was under the pointer although the first click selects, and
// files dragged in from another program show the drop hint and upload.
#include "harness/harness.hpp"

namespace {

using namespace kwd_e2e;

class Pointer : public AppTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app().ok());
    ASSERT_TRUE(harness().set_token());
    ASSERT_TRUE(app().wait_for_text(".lrow .fname", "Documents", 20s)) << "the demo account's list did not show";
  }

  Element row(const std::string& name) { return app().find("[role=row][aria-label=" + Json(name).dump() + "]"); }
  Element cell(const std::string& name, const std::string& css) {
    return app().find("[role=row][aria-label=" + Json(name).dump() + "] " + css);
  }

  // The top edge of every row, and which row lies under a point of the window.
  Json row_tops() {
    return app().eval("[...document.querySelectorAll('.lrow')].map((r) => Math.round(r.getBoundingClientRect().top))");
  }
  Json row_at(int x, int y) {
    return app().eval(
        "(document.elementFromPoint(arguments[0], arguments[1])?.closest('.lrow') || {}).ariaLabel || null",
        Json::array({x, y}));
  }
};

// With nothing selected, the first click of a double-click selects (the selection bar and the
// details rail appear); the second must still land on the same row, which then opens.
TEST_F(Pointer, DoubleClickOnAFileRowWithNothingSelectedOpensItsPreview) {
  Harness& h = harness();
  Session& s = app();
  ASSERT_EQ(s.eval("document.querySelectorAll('.lrow.sel').length"), 0);
  // On the size cell: the right of the row, where the rail comes in when it shows.
  ASSERT_TRUE(h.pointer_click(cell("Getting started.txt", ".col-s"), 2));
  EXPECT_TRUE(s.wait_for_role("dialog", "Preview of Getting started.txt")) << "the double-click opened nothing";
  ASSERT_TRUE(s.press(keys::Escape));
  ASSERT_TRUE(s.wait_gone(".modal.preview"));
}

TEST_F(Pointer, DoubleClickOnAFolderRowWithNothingSelectedOpensTheFolder) {
  Harness& h = harness();
  Session& s = app();
  // On the kind cell: not the name, which opens with one click.
  ASSERT_TRUE(h.pointer_click(cell("Documents", ".col-k"), 2));
  EXPECT_TRUE(s.wait_for_text(".crumb.here", "Documents")) << "the double-click did not open the folder";
  EXPECT_TRUE(s.wait_for_text(".lrow .fname", "Notes.md"));
}

// Selecting shows the selection bar and the details rail; no row moves up or down, and the row under
// the pointer stays under it (where the rail, which takes the right of the window, does not cover it).
TEST_F(Pointer, SelectingMovesNoRowFromUnderThePointer) {
  Harness& h = harness();
  Session& s = app();
  const Json before = row_tops();
  ASSERT_EQ(before.size(), 4u) << before.dump();
  for (const char* css : {".col-m", ".nm .fi"}) {
    const auto point = h.centre_of(cell("Projects", css));
    ASSERT_TRUE(point);
    ASSERT_TRUE(h.pointer_click_at(point->first, point->second));
    ASSERT_TRUE(s.wait_for(".lrow.sel[aria-label=Projects]"));
    ASSERT_TRUE(s.wait_for(".bulkbar"));
    ASSERT_TRUE(s.wait_for(".drail"));
    EXPECT_EQ(row_tops(), before) << "rows moved when " << css << " was clicked";
    const Json rail_left = s.eval("Math.round(document.querySelector('.drail').getBoundingClientRect().left)");
    if (point->first < rail_left.get<int>()) {
      EXPECT_EQ(row_at(point->first, point->second), Json("Projects")) << css;
    }
    h.screenshot(std::string("Pointer.selected") + css);
    ASSERT_TRUE(s.click(s.find_role("button", "Clear selection")));
    ASSERT_TRUE(s.wait_gone(".drail"));
    EXPECT_EQ(row_tops(), before) << "rows moved when the selection was cleared";
  }
}

// A file dragged from a file manager (another program; X's drag-and-drop protocol): the hint shows
// while it is over My files, and the drop uploads it into the open folder.
TEST_F(Pointer, FilesDraggedInFromAnotherProgramShowTheHintAndUpload) {
  Harness& h = harness();
  Session& s = app();
  ASSERT_TRUE(s.click(s.wait_for_text(".lrow .fname", "Projects")));
  ASSERT_TRUE(s.wait_for_text(".crumb.here", "Projects"));
  const fs::path file = h.home() / "Dropped note.txt";
  ASSERT_TRUE(write_file(file, "dropped from a file manager\n"));
  const std::size_t uploads_before = h.requests("POST", "/api/storage/upload-url").size();
  // Beside the window (1160 wide at the screen's left edge), inside the 1280-wide screen.
  auto source = h.start_drag_source(1170, 20, {file});
  ASSERT_TRUE(source) << "the drag source did not start";

  ASSERT_TRUE(h.xdotool({"mousemove", "--sync", "1215", "60", "mousedown", "1"}));
  for (int x : {1200, 1180, 1150, 1100, 900, 700, 600})
    ASSERT_TRUE(h.xdotool({"mousemove", "--sync", std::to_string(x), "400"}));
  EXPECT_TRUE(s.wait_for_text(".dropzone", "Drop to upload to this folder")) << "no drop hint over My files";
  h.screenshot("Pointer.drop-hint");
  ASSERT_TRUE(h.xdotool({"mouseup", "1"}));
  EXPECT_TRUE(s.wait_gone(".dropzone"));
  ASSERT_TRUE(h.wait_for_request("POST", "/api/storage/upload-url", uploads_before + 1)) << "the drop uploaded nothing";
  const auto uploads = h.requests("POST", "/api/storage/upload-url");
  ASSERT_EQ(uploads.size(), uploads_before + 1);
  EXPECT_NE(uploads.back().body.find(h.folder_id("Projects")), std::string::npos) << uploads.back().body;
  EXPECT_TRUE(s.wait_for_text(".lrow .fname", "Dropped note.txt", 30s))
      << "the dropped file is not in Projects; confirmed: " << h.requests("POST", "/api/storage/confirm").size();
}

}  // namespace

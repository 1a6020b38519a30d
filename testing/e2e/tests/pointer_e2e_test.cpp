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
};

// A file dragged from a file manager (another program; X's drag-and-drop protocol): the hint shows
// while it is over My files, and the drop uploads it into the open folder.
TEST_F(Pointer, FilesDraggedInFromAnotherProgramShowTheHintAndUpload) {
  Harness& h = harness();
  Session& s = app();
  ASSERT_TRUE(s.click(s.wait_for_text(".lrow .fname", "Projects")));
  ASSERT_TRUE(s.wait_for_text(".crumb.here", "Projects"));
  const fs::path file = h.home() / "Dropped note.txt";
  ASSERT_TRUE(write_file(file, "dropped from a file manager\n"));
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
  ASSERT_TRUE(h.wait_for_request("POST", "/api/storage/upload-url")) << "the drop uploaded nothing";
  EXPECT_TRUE(s.wait_for_text(".lrow .fname", "Dropped note.txt", 20s)) << "the dropped file is not in Projects";
  const auto uploads = h.requests("POST", "/api/storage/upload-url");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_NE(uploads[0].body.find(h.folder_id("Projects")), std::string::npos) << uploads[0].body;
}

}  // namespace

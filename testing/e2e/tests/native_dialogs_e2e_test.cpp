// The shell's own GTK dialogs (no scripted answers here), driven by real X input: the pickers say what
// they choose and start in the home folder, where a folder's name or a typed path is what is chosen;
// a confirmation that names a file of 200 characters without spaces fits the screen.
#include <cstdlib>
#include <sstream>

#include "harness/harness.hpp"

namespace {

using namespace kwd_e2e;

class NativeDialogs : public AppTest {
 protected:
  HarnessOptions options() const override {
    HarnessOptions o;
    o.env = {{"KWD_TEST_DIALOGS", ""}};  // GTK's own dialogs, as a user gets them
    return o;
  }

  void SetUp() override {
    ASSERT_TRUE(app().ok());
    ASSERT_TRUE(harness().resize_window(1160, 780));
    ASSERT_TRUE(harness().set_token());
    ASSERT_TRUE(app().wait_for_text(".lrow .fname", "Documents", 20s)) << "the demo account's list did not show";
  }

  // The visible window of exactly this title, once it shows (none after 10 s).
  std::string window_titled(const std::string& title) {
    std::string id;
    eventually(
        [&] {
          const auto found = run_program({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, {},
                                         harness().logs(), 10s);
          if (!found) return false;
          std::istringstream in(*found);
          std::getline(in, id);
          return !id.empty();
        },
        10s);
    return id;
  }

  bool gone(const std::string& title) {
    return eventually(
        [&] {
          return !run_program({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, {}, harness().logs(),
                              10s);
        },
        10s);
  }

  // Keys go to the dialog: the pointer over it and the input focus on it (no window manager runs).
  bool keys_to(const std::string& id, const std::vector<std::string>& args) {
    Harness& h = harness();
    if (!h.xdotool({"mousemove", "--window", id, "200", "200"}) || !h.xdotool({"windowfocus", "--sync", id})) {
      return false;
    }
    return h.xdotool(args);
  }

  std::pair<int, int> size_of(const std::string& id) {
    const auto geometry = run_program({"xdotool", "getwindowgeometry", id}, {}, harness().logs(), 10s);
    int w = 0, h = 0;
    if (geometry) {
      const auto at = geometry->find("Geometry: ");
      if (at != std::string::npos) std::sscanf(geometry->c_str() + at, "Geometry: %dx%d", &w, &h);
    }
    return {w, h};
  }

  // Whether the location field shows a selection: GTK's inline completion appended, selected (its
  // highlight, #3584E4 in the default theme, counted in a band through the field's middle, beside the
  // picker's sidebar; the field's focus ring adds about a hundred pixels there).
  bool completion_shown(const std::string& id) {
    const fs::path file = harness().logs() / "picker-field.png";
    if (!run_program({"import", "-window", id, file.string()}, {}, harness().logs(), 20s)) return false;
    const auto count =
        run_program({"convert", file.string(), "-crop", "2000x16+160+14", "+repage", "-fill", "black", "+opaque",
                     "#3584E4", "-fill", "white", "-opaque", "#3584E4", "-format", "%[fx:round(mean*w*h)]", "info:"},
                    {}, harness().logs(), 20s);
    return count && std::atoi(count->c_str()) > 250;
  }

  // The whole screen: the dialogs are windows of their own.
  void shot(const std::string& name) {
    const fs::path file = Harness::artifact_dir() / ("NativeDialogs." + name + ".png");
    run_program({"import", "-window", "root", file.string()}, {}, harness().logs(), 20s);
  }

  // A dialog a failed test left open is cancelled, so the next test starts on the window.
  void TearDown() override {
    for (const char* title : {"Choose a folder to back up", "Choose files to upload", "Move to Trash"}) {
      if (run_program({"xdotool", "search", "--onlyvisible", "--name", std::string("^") + title + "$"}, {},
                      harness().logs(), 10s)) {
        keys_to(window_titled(title), {"key", "Escape"});
      }
    }
    AppTest::TearDown();
  }
};

// The new backup's folder picker was titled "Open" and started in Recent, where a typed folder path
// left its button disabled; and a path typed into its location field answered the first folder inside
// the typed one (Return after GTK's completion added a "/"). It says what it chooses, opens in the home
// folder, and a typed folder is what is chosen: by name from the home folder, by its whole path, by
// Return or by the Select button, also when it holds folders of its own, and also when GTK's inline
// completion has appended its only subfolder to what was typed ("Documents/" read "Documents/Inner/").
TEST_F(NativeDialogs, TheBackupFolderPickerSaysWhatItChoosesStartsAtHomeAndTakesATypedPath) {
  Harness& h = harness();
  Session& s = app();
  const fs::path pictures = h.home() / "Pictures", music = h.home() / "Music", documents = h.home() / "Documents",
                 letters = h.home() / "Letters";
  fs::create_directories(pictures / "Trip 2024");
  fs::create_directories(music / "Albums");
  // One subfolder: GTK's inline completion appends it, selected, after a typed "Documents/".
  fs::create_directories(documents / "Inner");
  fs::create_directories(letters / "Drafts");
  ASSERT_TRUE(write_file(pictures / "Trip 2024" / "beach.txt", "sand\n"));
  ASSERT_TRUE(write_file(music / "Albums" / "song.txt", "la\n"));
  ASSERT_TRUE(s.click(s.find_text("nav .nav", "Backups")));

  struct Case {
    std::string typed;
    bool press_return;  // else the Select button
    fs::path chosen;
    bool completed = false;  // GTK's completion has appended the only subfolder, selected
  };
  const Case cases[] = {
      {"Pictures", true, pictures},  // a name, taken in the folder the picker opens in
      {music.string(), true, music},         {(pictures / "Trip 2024").string(), false, pictures / "Trip 2024"},
      {"Documents/", true, documents, true},  // the typed folder, not the completion's "Inner/"
      {"Letters/", false, letters, true},
  };
  int shown = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_TRUE(s.click(s.wait_for_text(".btn", "Back up a folder")));
    const std::string picker = window_titled("Choose a folder to back up");
    ASSERT_FALSE(picker.empty()) << "no picker titled \"Choose a folder to back up\"";
    ASSERT_TRUE(keys_to(picker, {"key", "ctrl+l"}));
    ASSERT_TRUE(keys_to(picker, {"type", "--delay", "30", c.typed}));
    if (c.completed) {
      ASSERT_TRUE(eventually([&] { return completion_shown(picker); }, 20s)) << "GTK's completion did not show";
    }
    shot("picker-" + std::to_string(++shown));
    if (c.press_return) {
      ASSERT_TRUE(keys_to(picker, {"key", "Return"}));
    } else {
      // The button at the dialog's bottom right.
      const auto [width, height] = size_of(picker);
      ASSERT_TRUE(h.xdotool(
          {"mousemove", "--window", picker, std::to_string(width - 50), std::to_string(height - 24), "click", "1"}));
    }
    ASSERT_TRUE(gone("Choose a folder to back up"));
    EXPECT_TRUE(s.wait_for_text(".bk-path", c.chosen.string(), 20s)) << "not chosen: " << c.chosen;
  }
  const Json paths = s.eval("[...document.querySelectorAll('.bk-path')].map((p) => p.textContent).sort()");
  EXPECT_EQ(paths, (Json{documents.string(), letters.string(), music.string(), pictures.string(),
                         (pictures / "Trip 2024").string()}));
}

TEST_F(NativeDialogs, TheUploadPickerSaysWhatItChooses) {
  Session& s = app();
  ASSERT_TRUE(s.click(s.find(".new-btn")));
  const std::string picker = window_titled("Choose files to upload");
  ASSERT_FALSE(picker.empty()) << "no picker titled \"Choose files to upload\"";
  ASSERT_TRUE(keys_to(picker, {"key", "Escape"}));
  EXPECT_TRUE(gone("Choose files to upload"));
}

// GTK breaks a message's lines only between words: the question naming a 200-character name without
// spaces was wider than the screen.
TEST_F(NativeDialogs, AConfirmationNamingA200CharacterNameFitsTheScreen) {
  Harness& h = harness();
  Session& s = app();
  const std::string name = "Quarterly-report-" + std::string(179, 'x') + ".pdf";
  ASSERT_EQ(name.size(), 200u);
  h.service().add_file(std::string(kwd_test_service::demo_token), "", name, "figures\n", "application/pdf");
  ASSERT_TRUE(s.reload() && h.wait_page_ready());
  const Element row = s.wait_for("[role=row][aria-label=" + Json(name).dump() + "]", 20s);
  ASSERT_TRUE(row);
  const auto at = h.centre_of(row);
  ASSERT_TRUE(at);
  ASSERT_TRUE(h.xdotool({"mousemove", "--window", h.window_id(), "--sync", std::to_string(at->first - 100),
                         std::to_string(at->second), "click", "3"}));
  ASSERT_TRUE(h.pointer_click(s.wait_for_text("[role=menuitem]", "Move to Trash")));
  const std::string question = window_titled("Move to Trash");
  ASSERT_FALSE(question.empty()) << "no confirmation";
  const auto [width, height] = size_of(question);
  shot("long-name-question");
  EXPECT_GT(width, 0);
  EXPECT_LE(width, 800) << "the question is " << width << " px wide";
  EXPECT_LE(height, 600);
  ASSERT_TRUE(keys_to(question, {"key", "Escape"}));
  EXPECT_TRUE(gone("Move to Trash"));
  EXPECT_TRUE(s.find("[role=row][aria-label=" + Json(name).dump() + "]")) << "No moved the file anyway";
}

}  // namespace

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "shell/core/typed_folder.hpp"

namespace {

namespace fs = std::filesystem;
using korvane_drive_lib::shell::typed_folder;
using korvane_drive_lib::shell::typed_folder_in_field;

class TypedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kwd-typed-folder-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "home" / "Music" / "Albums");
    fs::create_directories(root_ / "home" / "Pictures" / "Trip 2024");
    std::ofstream(root_ / "home" / "notes.txt") << "a file, not a folder\n";
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string at(const std::string& relative) const { return (root_ / relative).lexically_normal().string(); }
  fs::path root_;
};

TEST_F(TypedFolder, NamesTheTypedFolderItselfNeverOneInsideIt) {
  const std::string home = at("home");
  const std::string shown = at("home/Pictures");
  struct Case {
    std::string text;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      // Absolute, also with the "/" GTK's completion adds, and with "." and "..".
      {at("home/Music"), at("home/Music")},
      {at("home/Music") + "/", at("home/Music")},
      {at("home/Music") + "/./Albums/..", at("home/Music")},
      {at("home/Pictures/Trip 2024"), at("home/Pictures/Trip 2024")},
      {"/", "/"},
      // From the home folder.
      {"~", home},
      {"~/", home},
      {"~/Music", at("home/Music")},
      {"~/Music/", at("home/Music")},
      // From the folder the picker shows.
      {"Trip 2024", at("home/Pictures/Trip 2024")},
      {"Trip 2024/", at("home/Pictures/Trip 2024")},
      {"..", home},
      {"../Music/Albums", at("home/Music/Albums")},
      // Nothing to choose.
      {"", std::nullopt},
      {"Music", std::nullopt},  // not in the shown folder
      {at("home/notes.txt"), std::nullopt},
      {at("home/nowhere"), std::nullopt},
      {"~root", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(typed_folder(c.text, shown, home), c.folder) << c.text;
  }
}

TEST_F(TypedFolder, ARelativeNameNeedsAShownFolderAndTildeAHome) {
  EXPECT_EQ(typed_folder("Music", "", at("home")), std::nullopt);  // Recent shows no folder
  EXPECT_EQ(typed_folder(at("home/Music"), "", at("home")), at("home/Music"));
  EXPECT_EQ(typed_folder("~/Music", at("home"), ""), std::nullopt);
}

// GTK's inline completion appends the only subfolder, selected, after a typed "Documents/": what was
// typed is chosen, not the completion's tail; only where the typed part names no folder (a name typed
// in part, "Doc") does the completed text count.
TEST_F(TypedFolder, TheTypedPartCountsNotTheCompletionsSelectedTail) {
  const std::string home = at("home");
  const std::string shown = home;
  struct Case {
    std::string text;
    std::optional<std::size_t> completed_at;
    std::optional<std::string> folder;
  };
  const std::string music = at("home/Music");
  const Case cases[] = {
      {"Music/Albums/", 6, music},  // "Music/" typed, "Albums/" completed
      {"Music/Albums", 6, music},
      {music + "/Albums/", music.size() + 1, music},  // a whole path typed
      {"~/Music/Albums/", 8, music},
      {"Mu" + std::string("sic/"), 2, music},                    // "Mu" names no folder: the completed text
      {"Music/Albums/", std::nullopt, at("home/Music/Albums")},  // completion taken (Tab): all of it
      {"Music/Albums/", 0, at("home/Music/Albums")},             // all selected: nothing was typed after it
      {"Music/Albums/", 13, at("home/Music/Albums")},            // a selection that is empty at the end
      {"Music/nowhere/", 6, music},
      {"Mu/x", 2, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(typed_folder_in_field(c.text, c.completed_at, shown, home), c.folder) << c.text;
  }
}

}  // namespace

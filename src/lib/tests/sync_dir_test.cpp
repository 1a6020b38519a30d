/*
 * Checks the two commands that locate the sync folder, "Korvane Drive" below the user's home.
 * `default_sync_dir` creates the folder and answers its path, while `existing_sync_dir` answers
 * the path only when the folder already holds something that counts, and null otherwise. Both take
 * the home from USERPROFILE before HOME, so each test starts with HOME at a temporary folder and
 * USERPROFILE unset.
 */
#include "lib/sync_dir.hpp"

#include <gtest/gtest.h>

#include "lib/tests/local_commands_fixture.hpp"
#include "platform/tests/temp_dir.hpp"

namespace korvane_drive_lib::testing {
namespace {

struct SyncDir : LocalCommands {
  TempDir home;
  // Built from `home`, so it must be declared after it.
  std::filesystem::path folder = home / "Korvane Drive";
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("USERPROFILE");
  }
};

TEST_F(SyncDir, DefaultIsCreatedInTheHomeFolder) {
  EXPECT_EQ(call("default_sync_dir"), Answer(Json(folder.string())));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(call("default_sync_dir"), Answer(Json(folder.string()))) << "an existing folder is fine";

  // HOME is still set here, so the answer below also shows that USERPROFILE wins.
  TempDir profile;
  ::setenv("USERPROFILE", (profile / "nested/user").c_str(), 1);
  EXPECT_EQ(call("default_sync_dir"), Answer(Json((profile / "nested/user/Korvane Drive").string())));
  EXPECT_TRUE(std::filesystem::is_directory(profile / "nested/user/Korvane Drive")) << "parents are created too";

  ::unsetenv("USERPROFILE");
  ::unsetenv("HOME");
  EXPECT_EQ(call("default_sync_dir"), Answer(std::unexpected(std::string("Could not find your home folder."))));
}

TEST_F(SyncDir, DefaultReportsTheSystemError) {
  // The home is a regular file, so no folder can be created below it, and the system's own text
  // for that is passed on.
  write_file(home / "file-home", "x");
  ::setenv("HOME", (home / "file-home").c_str(), 1);
  auto answer = call("default_sync_dir");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Not a directory");
}

TEST_F(SyncDir, ExistingNeedsRealContent) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool found;
  };
  // Entries are counted, not files: an empty subfolder is enough, and so is a link whose target is
  // gone, since it is not followed. Ignored names alone leave the folder as good as empty.
  const Case cases[] = {
      {"missing", [] {}, false},
      {"empty", [&] { std::filesystem::create_directories(folder); }, false},
      {"only ignored names in any case",
       [&] {
         write_file(folder / "DeskTop.INI", "x");
         write_file(folder / ".KORVANE.ico", "x");
       },
       false},
      {"one empty subfolder", [&] { std::filesystem::create_directories(folder / "Photos"); }, true},
      {"a name that only begins like an ignored one", [&] { write_file(folder / "desktop.ini.bak", "x"); }, true},
      {"a dangling link counts",
       [&] {
         std::filesystem::create_directories(folder);
         std::filesystem::create_symlink(home / "gone", folder / "link");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the folder, so nothing carries over from the one before and
    // "missing" has nothing to arrange.
    std::filesystem::remove_all(folder);
    c.arrange();
    EXPECT_EQ(call("existing_sync_dir"), c.found ? Answer(Json(folder.string())) : Answer(Json(nullptr)));
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "nothing-created"));
}

TEST_F(SyncDir, ExistingPrefersUserProfile) {
  write_file(folder / "in-home.txt", "x");
  TempDir profile;
  ::setenv("USERPROFILE", profile.path().c_str(), 1);
  // HOME's folder has content, yet the answer is null: once USERPROFILE is set there is no falling
  // back to HOME.
  EXPECT_EQ(call("existing_sync_dir"), Answer(Json(nullptr))) << "USERPROFILE's folder is missing";
  write_file(profile / "Korvane Drive/a.txt", "x");
  EXPECT_EQ(call("existing_sync_dir"), Answer(Json((profile / "Korvane Drive").string())));
  ::unsetenv("USERPROFILE");
  ::unsetenv("HOME");
  // With no home at all this command answers null, where default_sync_dir answers an error.
  EXPECT_EQ(call("existing_sync_dir"), Answer(Json(nullptr)));
}

}  // namespace
}  // namespace korvane_drive_lib::testing

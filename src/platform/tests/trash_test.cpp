/*
 * Moves real files to the trash through GIO and looks at what is left on disk. The fixture
 * redirects the home and data folders to a temporary folder, so the expected trash location is
 * known. One test covers files and whole folders, one a missing item, and one a file system that
 * may have no trash, where the item must survive the refusal.
 */
#include "platform/trash.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/tests/temp_dir.hpp"

namespace {

using namespace korvane_drive_lib::platform;
using korvane_drive_lib::testing::read_file;
using korvane_drive_lib::testing::TempDir;
using korvane_drive_lib::testing::write_file;

// The trash can lives under a throwaway HOME (each test runs in its own process, and GIO reads the
// data folder once per process).
struct Trash : ::testing::Test {
  // Must stay ahead of trash_files, whose initializer uses it; members are initialized in order of
  // declaration.
  TempDir home;
  std::filesystem::path trash_files = home / ".local/share/Trash/files";
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  }
};

TEST_F(Trash, MovesFilesAndFoldersIntoTheTrashCan) {
  write_file(home / "docs/report.txt", "content");
  write_file(home / "folder/inner/a.txt", "a");
  ASSERT_TRUE(move_to_trash(home / "docs/report.txt"));
  ASSERT_TRUE(move_to_trash(home / "folder"));
  EXPECT_FALSE(std::filesystem::exists(home / "docs/report.txt"));
  EXPECT_FALSE(std::filesystem::exists(home / "folder"));
  // The can starts out empty, so the items keep their own names there.
  EXPECT_EQ(read_file(trash_files / "report.txt"), "content");
  EXPECT_EQ(read_file(trash_files / "folder/inner/a.txt"), "a");
}

TEST_F(Trash, MissingItemFailsWithText) {
  auto result = move_to_trash(home / "nothing-here");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("No such file or directory"), std::string::npos) << result.error();
}

TEST_F(Trash, FileSystemWithoutTrashKeepsTheItem) {
  if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  // A writable array, because mkdtemp fills in the final name in place.
  char pattern[] = "/dev/shm/kwd-trash-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) GTEST_SKIP() << "cannot write /dev/shm";
  std::filesystem::path dir = pattern;
  write_file(dir / "keep.txt", "still here");
  auto result = move_to_trash(dir / "keep.txt");
  // Outcome and content are saved first and the folder is removed next, because the skip below
  // leaves the test early and would otherwise leave the folder behind.
  bool trashed = result.has_value();
  std::string after = read_file(dir / "keep.txt");
  std::filesystem::remove_all(dir);
  if (trashed) GTEST_SKIP() << "this /dev/shm supports a trash can";
  EXPECT_FALSE(result.error().empty());
  EXPECT_EQ(after, "still here") << "a refused trash must never delete";
}

}  // namespace

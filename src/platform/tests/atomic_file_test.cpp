#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>

#include "platform/tests/temp_dir.hpp"

namespace {

using namespace korvane_drive_lib;
using korvane_drive_lib::testing::mode_of;
using korvane_drive_lib::testing::read_file;
using korvane_drive_lib::testing::TempDir;
using korvane_drive_lib::testing::write_file;

std::size_t entries(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST(AtomicFile, CreatesAndReplacesWithoutLeftovers) {
  TempDir dir;
  auto target = dir / "client.json";
  for (std::string content : {std::string("first"), std::string(""), std::string("{\"a\":1}\n\0x", 10)}) {
    ASSERT_TRUE(platform::write_file_atomic(target, content, 0644));
    EXPECT_EQ(read_file(target), content);
    EXPECT_EQ(entries(dir.path()), 1u);
  }
}

TEST(AtomicFile, FailureKeepsOldContentAndNamesTheError) {
  TempDir dir;
  auto missing_folder = dir / "no/such/file";
  auto result = platform::write_file_atomic(missing_folder, "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory");

  // A folder in the target's place: the rename fails, the temporary file is removed.
  std::filesystem::create_directories(dir / "taken" / "inner");
  result = platform::write_file_atomic(dir / "taken", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, FixedTemporaryNameGetsModeBeforeContent) {
  TempDir dir;
  auto target = dir / "credentials.json";
  auto temp = dir / "credentials.json.tmp";
  write_file(temp, "stale content that is longer");
  std::filesystem::permissions(temp, std::filesystem::perms(0644));
  ASSERT_TRUE(platform::write_file_via(target, temp, "new", 0600));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(std::filesystem::exists(temp));

  // Rename onto a folder fails: the new content stays under the temporary name.
  auto blocked = dir / "blocked";
  std::filesystem::create_directories(blocked / "inner");
  ASSERT_FALSE(platform::write_file_via(blocked, temp, "kept", 0600));
  EXPECT_EQ(read_file(temp), "kept");
  EXPECT_EQ(mode_of(temp), 0600u);
}

}  // namespace

/*
 * Tests the installation id, which is made once, stored in a file and returned from then on. Each
 * test gets its own home folder, prepares the file or its surroundings, calls install_id and
 * compares the answer with what is on disk. An id that can be read is kept as it is, unusable
 * content is replaced, and a failure that may pass must not cost the stored id.
 */
#include "lib/install_id.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "platform/dirs.hpp"
#include "platform/tests/scarce.hpp"
#include "platform/tests/temp_dir.hpp"

namespace korvane_drive_lib::testing {
namespace {

// 8-4-4-4-12 lower-case hexadecimal digits, version 4, RFC 4122 variant.
bool is_uuid_v4(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    // One comparison covers both mistakes: a dash in the wrong place and a missing dash at 8, 13,
    // 18 or 23.
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // Character 14 opens the third group and holds the version. Character 19 opens the fourth, whose
  // top two bits are 10 for this variant, which leaves 8, 9, a or b.
  return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

struct InstallId : ::testing::Test {
  TempDir home;
  std::filesystem::path file = home / ".local/share/Korvane Drive/install-id";
  // Removing XDG_DATA_HOME matters: if it were set outside the test, the id could end up away from
  // the file that is checked here.
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
  }
};

TEST_F(InstallId, MadeOnceThenReused) {
  const std::string first = install_id().value();
  EXPECT_TRUE(is_uuid_v4(first)) << first;
  EXPECT_EQ(read_file(file), first) << "36 characters, no line break";
  EXPECT_EQ(install_id().value(), first);
  EXPECT_NE(new_uuid_v4(), new_uuid_v4());
}

TEST_F(InstallId, StoredTextIsTrimmedOrReplaced) {
  struct Case {
    const char* name;
    std::string stored;
    std::optional<std::string> answer;  // nothing: a new id is made and written
  };
  // White space is trimmed at both ends, including Unicode spaces of two and three bytes such as
  // the no-break space C2 A0. What remains is taken as the id without checking that it is a UUID.
  // Only an empty remainder or invalid UTF-8 leads to a new id.
  const Case cases[] = {
      {"line break and spaces", "0f1e2d3c-aaaa-4bbb-8ccc-000011112222\n  ", "0f1e2d3c-aaaa-4bbb-8ccc-000011112222"},
      {"unicode spaces", "\xC2\xA0\xE3\x80\x80id-1\xE2\x80\xA8\t", "id-1"},
      {"any other text", "  not a uuid at all ", "not a uuid at all"},
      {"inner spaces kept", "a b", "a b"},
      {"only white space", " \t\r\n\xC2\xA0\xE2\x80\x83", std::nullopt},
      {"empty", "", std::nullopt},
      {"not utf-8", "\xff\xfe id", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file, c.stored);
    const std::string id = install_id().value();
    if (c.answer) {
      EXPECT_EQ(id, *c.answer);
      EXPECT_EQ(read_file(file), c.stored) << "a readable id leaves the file unchanged";
    } else {
      EXPECT_TRUE(is_uuid_v4(id)) << id;
      EXPECT_EQ(read_file(file), id);
    }
  }
}

TEST_F(InstallId, WithoutHomeUsesTheTemporaryFolder) {
  TempDir temp;
  ::unsetenv("HOME");
  ::setenv("TMPDIR", temp.path().c_str(), 1);
  // Confirms the starting point: with no data folder to be found, the id has to go to TMPDIR.
  EXPECT_EQ(app_data_dir(), std::nullopt);
  const std::string id = install_id().value();
  EXPECT_EQ(read_file(temp / "install-id"), id);
  EXPECT_EQ(install_id().value(), id);
  ::unsetenv("TMPDIR");  // the folder goes away with this test
}

TEST_F(InstallId, WhatIsNotARegularFileIsSetAsideNeverWaitedOn) {
  namespace fs = std::filesystem;
  write_file(home / "elsewhere", "0f1e2d3c-aaaa-4bbb-8ccc-000011112222");
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }},
      {"link to another file", [&] { fs::create_symlink(home / "elsewhere", file); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    make();
    const std::string id = install_id().value();
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    // The link to another file holds a valid id, so getting that id back would mean the link had
    // been followed.
    EXPECT_NE(id, "0f1e2d3c-aaaa-4bbb-8ccc-000011112222");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(read_file(file), id);
    EXPECT_EQ(install_id().value(), id);
  }
  EXPECT_EQ(read_file(home / "elsewhere"), "0f1e2d3c-aaaa-4bbb-8ccc-000011112222");
}

// An id file that cannot be read for a moment (no descriptor left) is kept: no new id replaces it.
TEST_F(InstallId, AnIdThatCannotBeReadForTheMomentIsKept) {
  const std::string id = "0f1e2d3c-aaaa-4bbb-8ccc-000011112222";
  write_file(file, id);
  std::expected<std::string, std::string> read;
  {
    // Ends before the checks, which need descriptors again to read the file.
    DescriptorsUsedUp used_up;
    read = install_id();
  }
  ASSERT_FALSE(read) << *read;
  EXPECT_EQ(read_file(file), id);
  EXPECT_EQ(install_id(), id);
}

TEST_F(InstallId, UnwritableFolderGivesAFreshIdEachTime) {
  // The data folder can't be created below a regular file. The caller still gets a valid id, but
  // as it can't be stored, the next call makes another.
  write_file(home / ".local/share", "a file where the data folder should go");
  const std::string first = install_id().value();
  const std::string second = install_id().value();
  EXPECT_TRUE(is_uuid_v4(first));
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace korvane_drive_lib::testing

/*
 * Exercises size-limited reading and the treatment of stored files that turn out to be unusable.
 * One table of directory entries drives two tests: the plain read must name the problem, and the
 * stored read must move a damaged entry aside under a new name. A further test keeps passing
 * failures apart from damage, because those must leave the file where it is. The last one checks
 * that repeated set-aside copies do not overwrite each other.
 */
#include "platform/file_read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>

#include "platform/tests/scarce.hpp"
#include "platform/tests/temp_dir.hpp"

namespace {

using namespace korvane_drive_lib;
using korvane_drive_lib::testing::read_file;
using korvane_drive_lib::testing::TempDir;
using korvane_drive_lib::testing::write_file;
using platform::ReadProblem;
namespace fs = std::filesystem;

// Collects bare names in a set, because directory iteration has no fixed order. Links are listed
// as entries and not followed.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// What can stand where a stored file is expected, and how reading it must end. Nothing here may
// block: a FIFO with no writer would hold an ordinary open for ever.
struct Entry {
  const char* name;
  // Receives the folder as well as the path, since one row needs a second file beside the entry
  // under test.
  std::function<void(const TempDir&, const fs::path&)> make;
  std::optional<ReadProblem> problem;  // none: read
};

const Entry ENTRIES[] = {
    {"regular file", [](const TempDir&, const fs::path& p) { write_file(p, "stored"); }, std::nullopt},
    {"missing", [](const TempDir&, const fs::path&) {}, ReadProblem::Missing},
    {"FIFO", [](const TempDir&, const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
     ReadProblem::NotRegular},
    {"link to /dev/zero", [](const TempDir&, const fs::path& p) { fs::create_symlink("/dev/zero", p); },
     ReadProblem::NotRegular},
    {"link to a regular file",
     [](const TempDir& dir, const fs::path& p) {
       // The target is readable and well under the limit, so only the refusal to follow a link can
       // make this row fail.
       write_file(dir / "elsewhere", "not a store");
       fs::create_symlink(dir / "elsewhere", p);
     },
     ReadProblem::NotRegular},
    {"folder", [](const TempDir&, const fs::path& p) { fs::create_directory(p); }, ReadProblem::NotRegular},
    {"over the limit", [](const TempDir&, const fs::path& p) { write_file(p, std::string(65, 'x')); },
     ReadProblem::TooLarge},
};

TEST(FileRead, OnlyRegularFilesWithinTheLimitAreRead) {
  for (const Entry& e : ENTRIES) {
    SCOPED_TRACE(e.name);
    TempDir dir;
    const fs::path path = dir / "store.json";
    e.make(dir, path);
    // The limit fits the table: "stored" has 6 bytes and passes, while the large row has 65, one
    // more than allowed.
    auto read = platform::read_small_file(path, 64);
    // A fatal check, because the branches below dereference either the value or the expected
    // problem.
    ASSERT_EQ(read.has_value(), !e.problem);
    if (read) {
      EXPECT_EQ(*read, "stored");
    } else {
      EXPECT_EQ(read.error().problem, *e.problem);
    }
  }
  // The device itself, named directly.
  auto device = platform::read_small_file("/dev/zero", 64);
  // No link is involved here, so the refusal has to come from the file type of the device.
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().problem, ReadProblem::NotRegular);
}

TEST(FileRead, DamagedStoredFilesAreSetAsideAndKept) {
  for (const Entry& e : ENTRIES) {
    SCOPED_TRACE(e.name);
    TempDir dir;
    const fs::path path = dir / "store.json";
    e.make(dir, path);
    // Taken after make, so the extra target file of the link row is counted too.
    const auto before = names_in(dir.path());
    auto read = platform::read_stored_file(path, "test", 64);
    if (!e.problem) {
      // The result has two layers: the outer one tells whether reading failed, the inner one
      // whether there was a file. A missing file is therefore a success without content, as the
      // next branch checks.
      ASSERT_TRUE(read && *read);
      EXPECT_EQ(**read, "stored");
      continue;
    }
    if (*e.problem == ReadProblem::Missing) {
      ASSERT_TRUE(read);
      EXPECT_FALSE(*read);
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().damaged);
    EXPECT_NE(read.error().text.find("kept it as " + path.string() + ".bad-"), std::string::npos) << read.error().text;
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the name is free for the next save";
    // Setting aside swaps one name for another. In the row with a link to a regular file there are
    // two names before (store.json and elsewhere) and there must be two after.
    EXPECT_EQ(names_in(dir.path()).size(), before.size()) << "moved, nothing removed";
  }
}

// A stored file that cannot be read for a moment is not damaged: it stays as it is, nothing is put
// beside it, and it reads again once it can.
TEST(FileRead, StoredFilesThatCannotBeReadForTheMomentStay) {
  struct Row {
    const char* what;
    // Runs the given read while the shortage lasts, so that the shortage is over before the checks
    // open anything themselves.
    std::function<void(const std::function<void()>&)> during;
  };
  const Row rows[] = {
      {"no descriptor left",
       [](const std::function<void()>& read) {
         // Given back when the lambda returns; names_in and read_file below need descriptors of
         // their own.
         korvane_drive_lib::testing::DescriptorsUsedUp used_up;
         read();
       }},
      {"no permission",
       [](const std::function<void()>& read) {
         korvane_drive_lib::testing::AsNobody nobody;
         read();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const fs::path path = dir / "store.json";
    write_file(path, "stored");
    // No bits for group or others, so a thread acting as another user is refused.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    // decltype takes the result type without making the call, and the optional gives the lambda an
    // empty slot to fill from inside the shortage.
    std::optional<decltype(platform::read_stored_file(path, "test"))> read;
    row.during([&] { read = platform::read_stored_file(path, "test"); });
    // One star unwraps the optional, so this tests the outcome of the read and not whether it ran.
    ASSERT_FALSE(*read);
    EXPECT_FALSE(read->error().damaged);
    EXPECT_NE(read->error().text.find(path.string() + " could not be read: "), std::string::npos) << read->error().text;
    // A set-aside copy would appear here as a second or a different name.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"store.json"});
    EXPECT_EQ(read_file(path), "stored");
    auto again = platform::read_stored_file(path, "test");
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(**again, "stored");
  }
}

TEST(FileRead, SettingAsideNeverReplacesAnEarlierCopy) {
  TempDir dir;
  const fs::path path = dir / "pins.json";
  std::vector<std::string> contents = {"first", "second", "third"};
  // Each round saves under the name the round before has freed. The rounds follow without a pause,
  // so the new names must differ even for calls close together.
  for (const std::string& content : contents) {
    write_file(path, content);
    ASSERT_TRUE(platform::set_aside_damaged(path, "damaged", "test"));
  }
  // Compares contents and not names, since the suffixes are not known here. Had one copy replaced
  // another, this set would hold fewer than three texts.
  std::set<std::string> kept;
  for (const auto& name : names_in(dir.path())) {
    EXPECT_TRUE(name.starts_with("pins.json.bad-")) << name;
    kept.insert(read_file(dir / name));
  }
  EXPECT_EQ(kept, (std::set<std::string>{"first", "second", "third"}));

  // With nothing to move, the call must fail and pass on the system's reason.
  auto stuck = platform::set_aside_damaged(dir / "missing.json", "damaged", "test");
  ASSERT_FALSE(stuck);
  EXPECT_NE(stuck.error().find("could not be moved aside: No such file or directory"), std::string::npos);
}

}  // namespace

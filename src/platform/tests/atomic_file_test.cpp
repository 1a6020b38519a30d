#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "platform/tests/temp_dir.hpp"

namespace {

using namespace korvane_drive_lib;
using korvane_drive_lib::testing::mode_of;
using korvane_drive_lib::testing::read_file;
using korvane_drive_lib::testing::TempDir;
using korvane_drive_lib::testing::write_file;
namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Sets the process umask for one scope.
struct Umask {
  mode_t old;
  explicit Umask(mode_t mask) : old(::umask(mask)) {}
  ~Umask() { ::umask(old); }
};

// The id of a process that has ended.
pid_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(AtomicFile, CreatesAndReplacesWithoutLeftovers) {
  TempDir dir;
  auto target = dir / "client.json";
  for (std::string content : {std::string("first"), std::string(""), std::string("{\"a\":1}\n\0x", 10)}) {
    ASSERT_TRUE(platform::write_file_atomic(target, content, 0644));
    EXPECT_EQ(read_file(target), content);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"client.json"});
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
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"taken"});

  // More than the limit: refused whole, the old content stays, nothing is left beside it.
  write_file(dir / "store.json", "old");
  result = platform::write_file_atomic_streamed(
      dir / "store.json",
      [](const platform::ByteSink& sink) {
        for (int i = 0; i < 4 && sink(std::string(100, 'x')); ++i) {
        }
      },
      0644, 250);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "File too large");
  EXPECT_EQ(read_file(dir / "store.json"), "old");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"store.json", "taken"}));
}

TEST(AtomicFile, AnyTargetNameFitsItsTemporaryName) {
  // The temporary name is longer than the target's: a target near the longest name must still save.
  for (std::size_t length : {1u, 200u, 243u, 250u, 255u}) {
    SCOPED_TRACE(length);
    TempDir dir;
    const fs::path target = dir / std::string(length, 'n');
    ASSERT_TRUE(platform::write_file_atomic(target, "saved"));
    EXPECT_EQ(read_file(target), "saved");
    EXPECT_EQ(names_in(dir.path()).size(), 1u);
  }
}

TEST(AtomicFile, LinksAreReplacedNeverWrittenThrough) {
  TempDir dir;
  write_file(dir / "elsewhere", "not ours");
  struct Case {
    const char* name;
    std::function<std::expected<void, std::string>(const fs::path&)> write;
  };
  const Case cases[] = {
      {"store", [](const fs::path& p) { return platform::write_file_atomic(p, "new"); }},
      {"private", [](const fs::path& p) { return platform::write_private_file_atomic(p, "new"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir / (std::string(c.name) + ".json");
    fs::create_symlink(dir / "elsewhere", target);
    ASSERT_TRUE(c.write(target));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(read_file(dir / "elsewhere"), "not ours");
  }
}

TEST(AtomicFile, PrivateFileIsOwnerOnlyWhateverTheUmask) {
  TempDir dir;
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    const Umask scoped(mask);
    const fs::path target = dir / "credentials.json";
    ASSERT_TRUE(platform::write_private_file_atomic(target, "secret"));
    EXPECT_EQ(read_file(target), "secret");
    EXPECT_EQ(mode_of(target), 0600u);
  }
}

TEST(AtomicFile, TemporariesOfDeadSavesGoLiveOnesStay) {
  TempDir dir;
  const fs::path target = dir / "client.json";
  const std::string earlier_dead = ".client.json." + std::to_string(dead_pid()) + ".3.123456.tmp";
  const std::string earlier_live = ".client.json." + std::to_string(::getpid()) + ".0.42.tmp";
  const std::string killed = ".client.json.0123456789ab.tmp";
  const std::string running = ".client.json.ba9876543210.tmp";
  // Names of another store, of another form, or a folder: never ours to remove.
  const std::set<std::string> unrelated = {".pins.json.0123456789ab.tmp",  ".client.json.0123456789ab.part",
                                           "client.json.0123456789ab.tmp", ".client.json.bad.tmp",
                                           ".client.json.1.2.tmp",         "client.json.bad-1700000000"};
  for (const std::string& name : {earlier_dead, earlier_live, killed, running}) write_file(dir / name, "left");
  for (const std::string& name : unrelated) write_file(dir / name, "other");
  fs::create_directory(dir / ".client.json.fedcba987654.tmp");
  // A save under way holds its file's lock (here through a descriptor of its own, as another
  // process would).
  const int held = ::open((dir / running).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  ASSERT_TRUE(platform::write_file_atomic(target, "{}"));

  std::set<std::string> expected = unrelated;
  expected.insert({"client.json", earlier_live, running, ".client.json.fedcba987654.tmp"});
  EXPECT_EQ(names_in(dir.path()), expected);
  EXPECT_EQ(read_file(dir / running), "left");
  ::close(held);
  // Its lock gone, it is what a killed save left: the next save removes it.
  ASSERT_TRUE(platform::write_file_atomic(target, "{}"));
  EXPECT_FALSE(fs::exists(dir / running));
}

}  // namespace

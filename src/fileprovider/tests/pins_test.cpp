// Cache names, pins.json, the cache size and freeing space, with real files in fresh folders.
#include "fileprovider/pins.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "fileprovider/pin_commands.hpp"
#include "platform/tests/scarce.hpp"
#include "platform/tests/temp_dir.hpp"

namespace korvane_drive_lib {
namespace {

namespace fs = std::filesystem;
using kwd_client_core::config::XferError;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(CacheName, ReplacesEveryOtherCharacterByOne) {
  struct Case {
    std::string id;
    std::string name;
  };
  // In "../.." each of the five characters gives one "_". The euro sign's literal is split before
  // the "1", because a hex escape takes in every hex digit that follows it.
  const std::vector<Case> cases = {
      {"abcXYZ019-", "abcXYZ019-"},
      {"a.b", "a_b"},
      {"a_b", "a_b"},
      {"dir/file.txt", "dir_file_txt"},
      {"../..", "_____"},
      {"caf\xC3\xA9", "caf_"},  // é: two bytes, one character
      {"\xE2\x82\xAC"
       "1",
       "_1"},                                      // €: three bytes
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "__"},  // two four-byte characters
      {"a b\tc", "a_b_c"},
      {"", ""},
      {"\x80x", "_x"},  // a stray continuation byte still becomes one "_"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cache_name(c.id), c.name) << c.id;
    // Freeing space cuts a file name at its first dot to find the download it belongs to. That
    // works only while cache names hold no dot themselves.
    EXPECT_EQ(cache_name(c.id).find('.'), std::string::npos);
  }
}

TEST(Pins, RoundTripIsCompactAndDeduplicated) {
  TempDir dir;
  const fs::path file = dir / "data/pins.json";  // the folder is created by the write
  // The quote has to be escaped in the JSON text, and the two-byte character has to come back
  // unchanged.
  ASSERT_TRUE(write_pins(file, {"b", "a\"quote", "\xC3\xA9"}));
  EXPECT_EQ(read_pins(file), (PinSet{"b", "a\"quote", "\xC3\xA9"}));
  const std::string text = read_file(file);
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // A repeated id in the stored list is not damage: the set simply holds it once.
  write_file(file, R"(["x","y","x"])");
  EXPECT_EQ(read_pins(file), (PinSet{"x", "y"}));
  // White space around the list is allowed, unlike other trailing text, which counts as damage.
  write_file(file, " [\"x\"] \n");
  EXPECT_EQ(read_pins(file), (PinSet{"x"}));
  // No temporary file is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "data")) ++entries;
  EXPECT_EQ(entries, 1u);
}

std::vector<std::string> set_aside_in(const fs::path& folder) {
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(folder)) {
    // Matches on the prefix alone and returns the contents, so that a test can compare them with
    // what it wrote.
    if (e.path().filename().string().starts_with("pins.json.bad-")) kept.push_back(read_file(e.path()));
  }
  return kept;
}

TEST(Pins, DamagedFileIsSetAsideNeverReadAsNoPins) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::optional<PinSet> pins;  // none: reading fails
  };
  // Builds a maker that owns its copy of the content, since it runs later, inside the loop.
  const auto text = [](std::string content) { return [content](const fs::path& p) { write_file(p, content); }; };
  // Opening a FIFO can block and /dev/zero has no end, so a reader that treated them as ordinary
  // files would hang this test. The last text is 16,777,216 letters plus four characters of
  // brackets and quotes, just above 16 MiB.
  const std::vector<Case> cases = {
      // Still a list: its ids stay pinned, an entry of another type is dropped.
      {"a number among the ids", text(R"(["a",1,"b"])"), PinSet{"a", "b"}},
      {"null", text("[null]"), PinSet{}},
      {"an object", text(R"({"a":1})"), std::nullopt},
      {"trailing text", text(R"(["a"] x)"), std::nullopt},
      {"cut short", text(R"(["a")"), std::nullopt},
      {"empty file", text(""), std::nullopt},
      {"a string", text("\"a\""), std::nullopt},
      {"not UTF-8", text("[\"\xFF\"]"), std::nullopt},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, std::nullopt},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, std::nullopt},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, std::nullopt},
      {"larger than 16 MiB", text("[\"" + std::string(16 << 20, 'a') + "\"]"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "pins.json";
    c.make(file);
    auto pins = read_pins(file);
    ASSERT_EQ(pins.has_value(), c.pins.has_value());
    if (c.pins) {
      EXPECT_EQ(*pins, *c.pins);
      // The first read replaced the damaged file with the ids it saved. This second read has to
      // find a valid list, or the count below would be two.
      EXPECT_EQ(read_pins(file), *c.pins) << "written afresh";
    } else {
      EXPECT_NE(pins.error().find("kept it as"), std::string::npos) << pins.error();
      // Looks at the entry itself without following it. For the link to /dev/zero, a check that
      // follows links would find the device and not the link.
      EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    }
    std::size_t aside = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      // Counts names only. The helper above reads contents, which cannot work for the folder and
      // would not end for /dev/zero.
      aside += e.path().filename().string().starts_with("pins.json.bad-") ? 1 : 0;
    }
    EXPECT_EQ(aside, 1u) << "the damaged file is kept";
  }
  TempDir dir;
  EXPECT_EQ(read_pins(dir / "pins.json"), PinSet{}) << "a missing file holds no pins";
}

TEST(Pins, WriteFailureGivesTheSystemText) {
  TempDir dir;
  write_file(dir / "blocker", "a file where a folder should be");
  // Creating the parent folder fails without a word, because a file stands in its place. The write
  // that follows reports the error.
  auto written = write_pins(dir / "blocker/pins.json", {"a"});
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().empty());
  // A list longer than the reader takes is refused, the stored one kept.
  ASSERT_TRUE(write_pins(dir / "pins.json", {"kept"}));
  // The letters alone reach 16 MiB, and the brackets and quotes push the text over it. The size is
  // checked before anything is written, so the stored list survives.
  written = write_pins(dir / "pins.json", {std::string(16 << 20, 'x')});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "File too large");
  EXPECT_EQ(read_pins(dir / "pins.json"), PinSet{"kept"});
}

TEST(CacheSize, CountsRegularFilesDirectlyInside) {
  TempDir dir;
  const fs::path cache = dir / "cache";
  EXPECT_EQ(cache_size(cache), 0u);  // missing
  write_file(cache / "a", std::string(10, 'a'));
  write_file(cache / "b.kxpart", std::string(5, 'b'));
  write_file(cache / "sub/deep", std::string(1000, 'c'));  // not visited
  write_file(dir / "outside", std::string(300, 'd'));
  fs::create_symlink(dir / "outside", cache / "link");  // a link adds nothing
  // Only the 10 and 5 bytes count; a temporary file is a regular file like any other.
  EXPECT_EQ(cache_size(cache), 15u);
}

// A cache with pinned and unpinned copies, a temporary file, a folder, and links.
struct CacheFixture : ::testing::Test {
  TempDir dir;
  // The two paths below are built from this one, and this one from the temporary folder, so the
  // order of these members matters.
  fs::path data = dir / "data";
  fs::path cache = cache_dir_in(data);
  fs::path pins = pins_file_in(data);
};

TEST_F(CacheFixture, FreeSpaceKeepsPinnedCopiesAndCountsBytes) {
  // The id "keep.me" has its copy under "keep_me". Freeing space has to convert ids to cache names
  // before it compares them with the folder's entries.
  ASSERT_TRUE(write_pins(pins, {"keep.me", "also"}));
  write_file(cache / "keep_me", std::string(7, 'k'));
  write_file(cache / "also", std::string(3, 'k'));
  write_file(cache / "gone", std::string(11, 'g'));
  write_file(cache / "keep_me.kxpart", std::string(13, 't'));  // leftover of a failed download
  write_file(cache / "folder/inner", std::string(17, 'f'));
  write_file(dir / "target", "outside the cache");
  fs::create_symlink(dir / "target", cache / "link");
  // The size of a symbolic link is the length of the path it holds, and that is what freeing space
  // adds for it.
  const auto link_size = (dir / "target").native().size();

  // The sum is "gone" with 11 bytes, the leftover with 13, and the link. The leftover goes
  // although its copy is pinned, because a pin protects the exact name only.
  EXPECT_EQ(pin_ledger().free_space(data), 11u + 13u + link_size);
  EXPECT_TRUE(fs::exists(cache / "keep_me"));
  EXPECT_TRUE(fs::exists(cache / "also"));
  EXPECT_FALSE(fs::exists(cache / "gone"));
  EXPECT_FALSE(fs::exists(cache / "keep_me.kxpart"));
  EXPECT_FALSE(fs::is_symlink(cache / "link"));
  EXPECT_EQ(read_file(dir / "target"), "outside the cache");  // the link went, not its target
  EXPECT_TRUE(fs::exists(cache / "folder/inner"));
  EXPECT_EQ(pin_ledger().free_space(data), 0u);  // nothing new: nothing freed
}

TEST_F(CacheFixture, FreeSpaceDoesNotFollowALinkedCacheFolder) {
  write_file(dir / "documents/precious.txt", "keep");
  fs::create_directories(data);
  fs::create_directory_symlink(dir / "documents", cache);
  // There is no pins file, so nothing in the linked folder would count as pinned. Only the refusal
  // to open a link as the cache folder keeps the document.
  EXPECT_EQ(pin_ledger().free_space(data), 0u);
  EXPECT_EQ(read_file(dir / "documents/precious.txt"), "keep");
}

TEST_F(CacheFixture, FreeSpaceLeavesARunningDownloadAlone) {
  write_file(cache / "busy.kxpart", "half");
  write_file(cache / "busy", "done, pin not yet written");
  write_file(cache / "idle", "x");
  {
    PinLedger::Download download(pin_ledger(), "busy");
    // Both busy entries stay, since "busy.kxpart" cut at its first dot is "busy". Only the one
    // byte of "idle" is freed.
    EXPECT_EQ(pin_ledger().free_space(data), 1u);
    EXPECT_TRUE(fs::exists(cache / "busy.kxpart"));
    EXPECT_TRUE(fs::exists(cache / "busy"));
    ASSERT_TRUE(download.commit(pins, "busy"));
  }
  // The commit ended the protection, so the 4 bytes of "half" can go now.
  EXPECT_EQ(pin_ledger().free_space(data), 4u);  // the temporary file; the copy is pinned now
  EXPECT_TRUE(fs::exists(cache / "busy"));
  { PinLedger::Download failed(pin_ledger(), "other"); }  // ended without a pin: no longer protected
  write_file(cache / "other", "y");
  EXPECT_EQ(pin_ledger().free_space(data), 1u);
}

TEST_F(CacheFixture, ConcurrentPinsUnpinsAndFreeingLoseNothing) {
  // Downloads that only write the copy; the ledger must record every pin and keep every copy.
  PinDeps deps;
  deps.data_dir = [this] { return std::optional<fs::path>(data); };
  // Writes a temporary file and renames it, yielding in between so that the freeing thread has a
  // chance to run while the copy is half done.
  deps.download = [](const std::string&, const std::string& id,
                     const fs::path& dest) -> std::expected<void, XferError> {
    fs::path temp = dest;
    temp += ".kxpart";
    write_file(temp, id);
    std::this_thread::yield();
    fs::rename(temp, dest);
    return {};
  };
  // These ids have no copies; they are there to be removed while other threads add pins.
  ASSERT_TRUE(write_pins(pins, {"doomed-0", "doomed-1", "doomed-2", "doomed-3"}));
  constexpr int THREADS = 8;
  constexpr int PER_THREAD = 12;
  std::atomic<bool> stop{false};
  // Frees space without pause while the pinning threads run. A copy that was neither busy nor
  // pinned for an instant could be deleted here.
  std::thread freer([&] {
    while (!stop) (void)vfs_free_space(deps);
  });
  std::vector<std::thread> pinners;
  for (int t = 0; t < THREADS; ++t) {
    pinners.emplace_back([&, t] {
      for (int i = 0; i < PER_THREAD; ++i) {
        // The dot makes id and cache name differ: "f0.1" is stored as "f0_1".
        EXPECT_TRUE(vfs_pin(deps, "tok", "f" + std::to_string(t) + "." + std::to_string(i)));
      }
      // The first four threads each remove one of the four doomed ids, so unpinning overlaps with
      // pinning.
      if (t < 4) {
        EXPECT_TRUE(vfs_unpin(deps, "doomed-" + std::to_string(t)));
      }
    });
  }
  for (auto& p : pinners) p.join();
  // Set only after all pinning threads have ended, so freeing goes on until the last pin is
  // recorded.
  stop = true;
  freer.join();

  auto listed = vfs_list_pins(deps).value();
  // Eight threads with twelve ids each make 96. A lost insertion would give fewer, and a doomed id
  // written back would give more.
  EXPECT_EQ(listed.size(), static_cast<std::size_t>(THREADS * PER_THREAD));
  for (int t = 0; t < THREADS; ++t) {
    for (int i = 0; i < PER_THREAD; ++i) {
      const std::string id = "f" + std::to_string(t) + "." + std::to_string(i);
      EXPECT_NE(std::find(listed.begin(), listed.end(), id), listed.end()) << id;
      // The fake download writes the id as the content, so this also shows that no copy was mixed
      // up with another.
      EXPECT_EQ(read_file(cache / cache_name(id)), id);
    }
  }
  (void)vfs_free_space(deps);
  EXPECT_EQ(vfs_list_pins(deps).value().size(), static_cast<std::size_t>(THREADS * PER_THREAD));
}

TEST(PinCommands, WithoutDataFolder) {
  PinDeps deps;
  deps.data_dir = [] { return std::optional<fs::path>(); };
  deps.download = [](const std::string&, const std::string&, const fs::path&) -> std::expected<void, XferError> {
    // The data folder has to be checked before the download starts, so reaching this line is
    // itself a failure.
    ADD_FAILURE() << "no download without a data folder";
    return {};
  };
  EXPECT_EQ(vfs_pin(deps, "t", "id").error(), "no local app data folder");
  EXPECT_EQ(vfs_unpin(deps, "id").error(), "no local app data folder");
  EXPECT_TRUE(vfs_list_pins(deps).value().empty());
  EXPECT_EQ(vfs_cache_size(deps), 0u);
  EXPECT_EQ(vfs_free_space(deps), 0u);
}

TEST_F(CacheFixture, FailedDownloadLeavesPinsAloneAndItsTemporaryFileCounted) {
  PinDeps deps;
  deps.data_dir = [this] { return std::optional<fs::path>(data); };
  // Leaves its temporary file behind and fails, like a connection that breaks halfway.
  deps.download = [](const std::string&, const std::string&, const fs::path& dest) -> std::expected<void, XferError> {
    fs::path temp = dest;
    temp += ".kxpart";
    write_file(temp, "12345");
    return std::unexpected(XferError::Network);
  };
  ASSERT_TRUE(write_pins(pins, {"old"}));
  auto got = vfs_pin(deps, "t", "new.id");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "network");
  EXPECT_EQ(read_pins(pins), (PinSet{"old"}));
  EXPECT_EQ(vfs_cache_size(deps), 5u);
  // The failed pin ended its protection, so the 5 bytes left behind can be freed.
  EXPECT_EQ(vfs_free_space(deps), 5u);
}

TEST_F(CacheFixture, DamagedPinsNeverCostTheOfflineCopies) {
  PinDeps deps;
  deps.data_dir = [this] { return std::optional<fs::path>(data); };
  write_file(cache / "report", "pinned copy");
  write_file(cache / "photo", "pinned copy");
  write_file(cache / "stale", "unpinned");
  // An entry of the wrong type: the ids beside it stay pinned, the file is kept as it was.
  const std::string damaged = R"(["report",7,"photo"])";
  write_file(pins, damaged);
  // Any command that reads the pins triggers the repair, even one for an id that is not in the
  // list.
  ASSERT_TRUE(vfs_unpin(deps, "other"));
  EXPECT_EQ(read_pins(pins), (PinSet{"report", "photo"}));
  // Only the 8 bytes of "unpinned" go; both copies named in the damaged list stay.
  EXPECT_EQ(vfs_free_space(deps), 8u);
  EXPECT_TRUE(fs::exists(cache / "report"));
  EXPECT_TRUE(fs::exists(cache / "photo"));
  EXPECT_EQ(set_aside_in(data), std::vector<std::string>{damaged});

  // Not a list at all: the command that meets it fails and nothing is written or freed.
  write_file(cache / "stale", "unpinned");
  for (const std::string_view command : {"unpin", "list", "free"}) {
    SCOPED_TRACE(command);
    // Written again for each command, because the one before has moved the damaged file away.
    write_file(pins, "not json");
    if (command == "unpin") {
      auto refused = vfs_unpin(deps, "report");
      ASSERT_FALSE(refused);
      EXPECT_NE(refused.error().find("pins.json is unreadable"), std::string::npos) << refused.error();
    } else if (command == "list") {
      EXPECT_FALSE(vfs_list_pins(deps));
    } else {
      // Zero means that nothing was deleted: a list that cannot be understood is not taken for an
      // empty one.
      EXPECT_EQ(vfs_free_space(deps), 0u);
    }
    EXPECT_FALSE(fs::exists(pins)) << "nothing written in its place";
    EXPECT_TRUE(fs::exists(cache / "stale"));
  }
  // One file from the repaired list and three from this loop, so a later one does not replace an
  // earlier one.
  EXPECT_EQ(set_aside_in(data).size(), 4u);
}

// Pins that cannot be read for a moment (no descriptor left) are neither set aside nor read as none:
// the commands that meet them fail, and freeing space afterwards still keeps the pinned copy.
TEST_F(CacheFixture, PinsThatCannotBeReadForTheMomentKeepTheOfflineCopies) {
  PinDeps deps;
  deps.data_dir = [this] { return std::optional<fs::path>(data); };
  ASSERT_TRUE(write_pins(pins, {"report"}));
  write_file(cache / "report", "pinned copy");
  write_file(cache / "stale", "unpinned");
  {
    // The shortage lasts only for this block. The checks after it open files themselves and have
    // to stand outside.
    testing::DescriptorsUsedUp used_up;
    EXPECT_FALSE(vfs_list_pins(deps));
    EXPECT_FALSE(vfs_unpin(deps, "other"));
    EXPECT_EQ(vfs_free_space(deps), 0u);
  }
  // The text is the same as before, so the failed unpin wrote nothing.
  EXPECT_EQ(read_file(pins), R"(["report"])");
  EXPECT_TRUE(set_aside_in(data).empty());
  EXPECT_EQ(vfs_free_space(deps), 8u);
  EXPECT_TRUE(fs::exists(cache / "report"));
  EXPECT_FALSE(fs::exists(cache / "stale"));
}

TEST_F(CacheFixture, UnpinRewritesEvenWhenNotPinned) {
  PinDeps deps;
  deps.data_dir = [this] { return std::optional<fs::path>(data); };
  // Neither the pins file nor its folder exists yet; unpinning creates both and stores an empty
  // list.
  ASSERT_TRUE(vfs_unpin(deps, "absent"));
  EXPECT_EQ(read_file(pins), "[]");
  write_file(cache / "kept", "copy stays until freed");
  ASSERT_TRUE(write_pins(pins, {"kept", "x"}));
  ASSERT_TRUE(vfs_unpin(deps, "kept"));
  EXPECT_EQ(read_pins(pins), (PinSet{"x"}));
  // Unpinning only drops the id. The copy stays on disk until space is freed.
  EXPECT_TRUE(fs::exists(cache / "kept"));
}

TEST_F(CacheFixture, UnwritablePinsFileFailsWithTheSystemText) {
  // Folder permissions do not hold root back, so the write would succeed and the test would prove
  // nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  PinDeps deps;
  deps.data_dir = [this] { return std::optional<fs::path>(data); };
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
  auto got = vfs_unpin(deps, "x");
  // Restored before the checks, since a failed ASSERT leaves the test at once and the folder would
  // stay read-only.
  fs::permissions(data, fs::perms::owner_all);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Permission denied");
}

// The same failure path where the test runs as root: a file stands where the data folder should be.
TEST_F(CacheFixture, PinsFileThatCannotBeWrittenFailsWithTheSystemText) {
  PinDeps deps;
  deps.data_dir = [this] { return std::optional<fs::path>(data); };
  fs::create_directories(data.parent_path());
  // The temporary stream closes at the end of this statement, so the file is in place before the
  // command runs. A path below a regular file fails for every user, root included.
  std::ofstream(data) << "not a folder";
  auto got = vfs_unpin(deps, "x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Not a directory");
  fs::remove(data);
}

}  // namespace
}  // namespace korvane_drive_lib

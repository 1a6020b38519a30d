#include "kwd_client_core/hash.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../src/blake3.hpp"
#include "syscall_stop.hpp"

extern char** environ;

namespace fs = std::filesystem;
namespace hash = kwd_client_core::hash;

namespace {

// Deterministic bytes that differ at every position of every block (a constant fill would hide
// word-order faults in the message transposition).
std::string pattern_bytes(std::size_t len, std::uint64_t seed) {
  std::string out(len, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (std::size_t i = 0; i < len; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> 32);
  }
  return out;
}

// Runs b3sum over the files with an argument vector; one digest per file, in order.
std::vector<std::string> b3sum_digests(const std::vector<fs::path>& files) {
  std::vector<std::string> args = {"b3sum", "--no-names"};
  for (const auto& f : files) args.push_back(f.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2];
  if (::pipe(out_pipe) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "b3sum", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  std::string text;
  if (rc == 0) {
    char buf[4096];
    for (ssize_t n; (n = ::read(out_pipe[0], buf, sizeof buf)) > 0;) {
      text.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(out_pipe[0]);
  if (rc != 0) return {};
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::vector<std::string> digests;
  for (std::size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    digests.push_back(text.substr(pos, nl - pos));
  }
  return digests;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kwd-hash-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Lengths around every boundary of blocks, chunks, subtrees and the 64 KiB read size, and a few
// random ones up to 64 MiB (the seed is printed; KWD_HASH_SEED repeats a run).
std::vector<std::size_t> test_lengths() {
  std::vector<std::size_t> lengths = {0,    1,    63,    64,    65,    1023,           1024,           1025,      2048,
                                      2049, 3072, 65535, 65536, 65537, (1u << 20) + 1, 31 * 1024 + 17, 257 * 1024};
  std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  if (const char* env = std::getenv("KWD_HASH_SEED")) seed = std::strtoull(env, nullptr, 10);
  std::cout << "[ hash ] random lengths from KWD_HASH_SEED=" << seed << "\n";
  std::mt19937_64 rng(seed);
  lengths.push_back(std::uniform_int_distribution<std::size_t>(1, 4u << 20)(rng));
  lengths.push_back(std::uniform_int_distribution<std::size_t>(4u << 20, 16u << 20)(rng));
  lengths.push_back(std::uniform_int_distribution<std::size_t>(16u << 20, 64u << 20)(rng));
  return lengths;
}

class HashLevels : public ::testing::TestWithParam<hash::SimdLevel> {};

TEST_P(HashLevels, MatchesB3sumOnEveryLength) {
  const hash::SimdLevel level = GetParam();
  const auto supported = hash::supported_simd_levels();
  if (std::find(supported.begin(), supported.end(), level) == supported.end()) {
    GTEST_SKIP() << "processor lacks " << hash::simd_level_name(level);
  }
  ASSERT_TRUE(hash::force_simd_level(level));
  ASSERT_EQ(hash::simd_level(), level);

  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const auto lengths = test_lengths();
  std::vector<fs::path> files;
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    contents.push_back(pattern_bytes(lengths[i], i + 1));
    files.push_back(dir.path() / ("f" + std::to_string(i)));
    std::ofstream(files.back(), std::ios::binary) << contents.back();
  }
  const auto expected = b3sum_digests(files);
  ASSERT_EQ(expected.size(), files.size()) << "b3sum failed";

  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE("length " + std::to_string(lengths[i]));
    const auto got = hash::hash_file(files[i]);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, expected[i]);
    EXPECT_EQ(hash::hash_bytes(contents[i]), expected[i]);  // one update of the whole input
  }
}

INSTANTIATE_TEST_SUITE_P(AllLevels, HashLevels,
                         ::testing::Values(hash::SimdLevel::portable, hash::SimdLevel::sse41, hash::SimdLevel::avx2,
                                           hash::SimdLevel::avx512),
                         [](const auto& param_info) {
                           std::string name(hash::simd_level_name(param_info.param));
                           std::erase(name, '.');
                           return name;
                         });

// Large files are split into aligned segments hashed side by side; the digest must not depend on
// how: segment sizes from 2 KiB (two chunks) up, segments read in one piece or several, more
// readers than segments, and every length of the table plus whole multiples of the segment.
TEST(Hash, SegmentsHashedSideBySideMatchB3sum) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::vector<std::size_t> lengths = test_lengths();
  for (std::size_t extra : {4096u, 6144u, 8192u, 8193u, 3u * 65536u, 5u * 65536u + 1024u}) lengths.push_back(extra);
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    files.push_back(dir.path() / ("p" + std::to_string(i)));
    std::ofstream(files.back(), std::ios::binary) << pattern_bytes(lengths[i], 100 + i);
  }
  const auto expected = b3sum_digests(files);
  ASSERT_EQ(expected.size(), files.size()) << "b3sum failed";

  const hash::HashPlan plans[] = {
      {.parallel_from = 1, .segment_len = 2048, .threads = 4, .read_len = 1024},
      {.parallel_from = 1, .segment_len = 65536, .threads = 3, .read_len = 65536},
      {.parallel_from = 1, .segment_len = 1u << 20, .threads = 64, .read_len = 4096},
      {},  // the default: side by side from 16 MiB
  };
  for (const auto& plan : plans) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE("segment " + std::to_string(plan.segment_len) + ", length " + std::to_string(lengths[i]));
      const auto got = hash::hash_file(files[i], plan);
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, expected[i]);
    }
  }
}

TEST(Hash, KnownDigestOfEmptyInput) {
  EXPECT_EQ(hash::hash_bytes(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(Hash, PiecewiseUpdatesEqualOneUpdate) {
  // Pieces that cross block, chunk and subtree edges at every offset the buffering can meet.
  const std::string data = pattern_bytes(700 * 1024 + 333, 99);
  const std::string whole = hash::hash_bytes(data);
  for (const std::size_t piece :
       {1u, 7u, 63u, 64u, 65u, 1000u, 1024u, 1025u, 4097u, 65536u, 65543u, 196608u, 300000u}) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    kwd_client_core::blake3::Hasher hasher;
    for (std::size_t pos = 0; pos < data.size(); pos += piece) {
      const std::size_t n = std::min(piece, data.size() - pos);
      hasher.update(reinterpret_cast<const std::uint8_t*>(data.data()) + pos, n);
    }
    const auto digest = hasher.finalize();
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t b : digest) hex += {DIGITS[b >> 4], DIGITS[b & 15]};
    EXPECT_EQ(hex, whole);
  }
}

// Only a regular file is hashed: never through a link, and never waited on (a FIFO without a writer
// would hold an ordinary open for ever; if this one does, the watchdog opens its other end after a
// while so that the test fails rather than hangs).
TEST(Hash, WhatIsNotARegularFileGivesTheSystemErrorAtOnce) {
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(dir.path() / "target") << "x";
  fs::create_symlink(dir.path() / "target", dir.path() / "link");
  struct Case {
    fs::path path;
    std::errc error;
  };
  const Case cases[] = {
      {dir.path() / "absent", std::errc::no_such_file_or_directory},
      {dir.path(), std::errc::is_a_directory},
      {fifo, std::errc::invalid_argument},
      {dir.path() / "link", std::errc::too_many_symbolic_link_levels},
  };
  std::atomic<bool> done{false};
  std::atomic<bool> watchdog_opened{false};
  std::thread watchdog([&] {
    for (int i = 0; !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (i < 1000 || done) continue;
      watchdog_opened = true;
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
  });
  for (const Case& c : cases) {
    const auto hashed = hash::hash_file(c.path);
    ASSERT_FALSE(hashed.has_value()) << c.path;
    EXPECT_EQ(hashed.error(), c.error) << c.path;
  }
  done = true;
  watchdog.join();
  EXPECT_FALSE(watchdog_opened) << "the FIFO was waited on";
}

// A file saved while it is hashed (another process writes it between two reads) is hashed again
// from a fresh read: the hash and the stamp are of one version that stood on disk, never of a mix.
// Saved again during that pass, the answer is EAGAIN.
TEST(Hash, AFileSavedWhileItIsHashedIsHashedAgain) {
  TempDir dir;
  const fs::path path = dir.path() / "saved.bin";
  const std::size_t size = 1 << 20;  // read on one thread, 64 KiB at a time
  const std::vector<std::string> versions = {pattern_bytes(size, 1), pattern_bytes(size, 2), pattern_bytes(size, 3)};
  for (const int saves : {1, 2}) {
    SCOPED_TRACE(std::to_string(saves) + " saves");
    std::ofstream(path, std::ios::binary) << versions[0];
    const struct timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    auto run = kwd_test::run_traced(
        [&] {
          auto hashed = hash::hash_file_as_read(path);
          if (!hashed) return "error " + std::to_string(hashed.error().value());
          return hashed->hex + " " + std::to_string(hashed->stamp.size) + " " + std::to_string(hashed->stamp.mtime_sec);
        },
        SYS_pread64,
        // The read of the second 64 KiB of a pass: the first 64 KiB are of the version before.
        [](const kwd_test::SyscallEntry& call) { return call.regs.rdx == 65536 && call.regs.r10 == 65536; },
        [&](int k) {
          std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
          out << versions[static_cast<std::size_t>(k) + 1];
        },
        saves);
    if (!run.traced) GTEST_SKIP() << "this system does not let a test trace its child";
    ASSERT_EQ(run.stops, saves);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    if (saves == 1) {
      EXPECT_EQ(run.output,
                hash::hash_bytes(versions[1]) + " " + std::to_string(size) + " " + std::to_string(st.st_mtim.tv_sec));
    } else {
      EXPECT_EQ(run.output, "error " + std::to_string(EAGAIN));
    }
  }
}

TEST(Hash, ForcingAnUnsupportedLevelChangesNothing) {
  const auto supported = hash::supported_simd_levels();
  ASSERT_FALSE(supported.empty());
  EXPECT_EQ(supported.front(), hash::SimdLevel::portable);
  EXPECT_EQ(hash::simd_level(), supported.back());  // the widest is chosen by default
  if (supported.back() != hash::SimdLevel::avx512) {
    EXPECT_FALSE(hash::force_simd_level(hash::SimdLevel::avx512));
    EXPECT_EQ(hash::simd_level(), supported.back());
  }
}

}  // namespace

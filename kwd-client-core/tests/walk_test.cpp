#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kwd_client_core/backup.hpp"
#include "syscall_stop.hpp"

namespace fs = std::filesystem;
using kwd_client_core::backup::BackupEntry;
using kwd_client_core::backup::FolderScan;
using kwd_client_core::backup::NameIssue;
using kwd_client_core::backup::Renumbered;
using kwd_client_core::backup::renumbered_devices;
using kwd_client_core::backup::scan_folder;
using kwd_client_core::backup::walk;
using kwd_client_core::fs_util::FileIdentity;

namespace {

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kwd-walk-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Creates a file (and its folders) below root with `size` bytes.
  void file(const std::string& rel, std::size_t size = 0) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
  }

  std::vector<std::string> rel_paths(const std::vector<BackupEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.rel_path);
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root_;
};

TEST_F(WalkTest, RootThatIsNoFolderGivesNothing) {
  file("plain.txt", 3);
  fs::create_directory(root_ / "empty");
  for (const fs::path& given : {root_ / "missing", root_ / "plain.txt", fs::path(), root_ / "empty"}) {
    const FolderScan scan = scan_folder(given);
    EXPECT_TRUE(scan.files.empty()) << given;
    EXPECT_TRUE(scan.unreadable.empty()) << given;
  }
}

TEST_F(WalkTest, RecordsSizeTimeAndBothPaths) {
  file("top.bin", 5);
  file("a/b/deep.txt", 1234);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 999999999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "a/b/deep.txt").c_str(), times, 0), 0);

  // The root is joined as given: with or without a trailing separator, never doubled.
  for (const std::string& given : {root_.string(), root_.string() + "/"}) {
    const auto entries = scan_folder(given).files;
    ASSERT_EQ(entries.size(), 2u);
    for (const BackupEntry& e : entries) {
      if (e.rel_path == "top.bin") {
        EXPECT_EQ(e.abs_path, root_.string() + "/top.bin");
        EXPECT_EQ(e.size, 5u);
      } else {
        EXPECT_EQ(e.rel_path, "a/b/deep.txt");
        EXPECT_EQ(e.abs_path, root_.string() + "/a/b/deep.txt");
        EXPECT_EQ(e.size, 1234u);
        EXPECT_EQ(e.mtime, 1700000000u);
        // The temporary folder's file system keeps inodes: the nanoseconds, device and inode too.
        struct stat st {};
        ASSERT_EQ(::stat(e.abs_path.c_str(), &st), 0);
        ASSERT_TRUE(e.identity.has_value());
        EXPECT_EQ(*e.identity, (FileIdentity{999999999u, static_cast<std::uint64_t>(st.st_dev),
                                             static_cast<std::uint64_t>(st.st_ino)}));
      }
    }
  }
}

// A file written anew and renamed over the old one, with the old one's size and time to the
// nanosecond, is told apart by its inode.
TEST_F(WalkTest, AFileRenamedOverAnotherHasItsOwnIdentity) {
  file("doc.txt", 3);
  file(".doc.tmp", 3);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
  for (const char* name : {"doc.txt", ".doc.tmp"}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / name).c_str(), times, 0), 0);
  }
  const auto before = scan_folder(root_).files;
  fs::rename(root_ / ".doc.tmp", root_ / "doc.txt");
  const auto after = scan_folder(root_).files;
  ASSERT_EQ(after.size(), 1u);
  const auto old =
      std::find_if(before.begin(), before.end(), [](const BackupEntry& e) { return e.rel_path == "doc.txt"; });
  ASSERT_NE(old, before.end());
  EXPECT_EQ(old->size, after[0].size);
  EXPECT_EQ(old->mtime, after[0].mtime);
  ASSERT_TRUE(old->identity && after[0].identity);
  EXPECT_EQ(old->identity->mtime_ns, after[0].identity->mtime_ns);
  EXPECT_NE(old->identity->ino, after[0].identity->ino);
}

TEST(Renumbering, DevicesNumberedAnewAreFoundFromTheFilesThatKeptTheirTime) {
  using Pairs = std::vector<std::pair<FileIdentity, FileIdentity>>;
  // n files recorded on device 10, inodes 100.., each now as `now` makes it.
  auto files = [](std::size_t n, auto now) {
    Pairs pairs;
    for (std::size_t i = 0; i < n; ++i) {
      const FileIdentity recorded{7, 10, 100 + i};
      pairs.emplace_back(recorded, now(recorded, i));
    }
    return pairs;
  };
  struct Case {
    const char* label;
    Pairs pairs;
    std::optional<Renumbered> device_10;
  };
  const std::vector<Case> cases = {
      {"nothing moved", files(3, [](FileIdentity r, std::size_t) { return r; }), std::nullopt},
      {"one device number for another (a reboot)",
       files(2,
             [](FileIdentity r, std::size_t) {
               return FileIdentity{r.mtime_ns, 11, r.ino};
             }),
       Renumbered{11, false}},
      {"a reboot, and a file swapped in meanwhile",
       files(3,
             [](FileIdentity r, std::size_t i) {
               return FileIdentity{r.mtime_ns, 11, i == 0 ? r.ino + 50 : r.ino};
             }),
       Renumbered{11, false}},
      {"one file still where it was: no renumbering",
       files(3,
             [](FileIdentity r, std::size_t i) {
               return FileIdentity{r.mtime_ns, i == 0 ? 10u : 11u, r.ino};
             }),
       std::nullopt},
      {"inodes on two other devices: not one renumbering",
       files(9,
             [](FileIdentity r, std::size_t i) {
               return FileIdentity{r.mtime_ns, 11 + i % 2, r.ino};
             }),
       Renumbered{0, true}},
      {"every inode made up anew, 8 files",
       files(8,
             [](FileIdentity r, std::size_t) {
               return FileIdentity{r.mtime_ns, r.dev, r.ino + 1000};
             }),
       Renumbered{0, true}},
      {"every inode made up anew, 7 files: each is looked at",
       files(7,
             [](FileIdentity r, std::size_t) {
               return FileIdentity{r.mtime_ns, r.dev, r.ino + 1000};
             }),
       std::nullopt},
      {"two files swapped: told apart",
       files(2,
             [](FileIdentity r, std::size_t i) {
               return FileIdentity{r.mtime_ns, r.dev, i == 0 ? 101u : 100u};
             }),
       std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = renumbered_devices(c.pairs);
    const auto it = found.find(10);
    if (!c.device_10) {
      EXPECT_EQ(it, found.end()) << c.label;
      continue;
    }
    ASSERT_NE(it, found.end()) << c.label;
    EXPECT_EQ(it->second.to, c.device_10->to) << c.label;
    EXPECT_EQ(it->second.lost, c.device_10->lost) << c.label;
  }
}

TEST_F(WalkTest, TimesBefore1970AreZero) {
  file("old.txt");
  file("just-before.txt");
  const struct timespec old_times[2] = {{0, UTIME_OMIT}, {-86400 * 365, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "old.txt").c_str(), old_times, 0), 0);
  const struct timespec near_times[2] = {{0, UTIME_OMIT}, {-1, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "just-before.txt").c_str(), near_times, 0), 0);
  const auto entries = scan_folder(root_).files;
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) EXPECT_EQ(e.mtime, 0u) << e.rel_path;
}

TEST_F(WalkTest, DepthFirstInListingOrder) {
  // Enough names that the file system's listing order differs from creation and name order.
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    file("f" + n + ".txt");
    file("d" + n + "/inner" + n + ".txt");
    file("d" + n + "/sub/leaf" + n + ".txt");
  }
  // The expected order, from the listing as the operating system gives it.
  std::vector<std::string> expected;
  auto list = [&](auto&& self, const fs::path& dir, const std::string& rel) -> void {
    DIR* d = ::opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* ent = ::readdir(d)) {
      const std::string name = ent->d_name;
      if (name == "." || name == "..") continue;
      if (fs::is_directory(fs::symlink_status(dir / name))) {
        self(self, dir / name, rel + name + "/");
      } else {
        expected.push_back(rel + name);
      }
    }
    ::closedir(d);
  };
  list(list, root_, "");

  std::vector<std::string> got;
  for (const auto& e : scan_folder(root_).files) got.push_back(e.rel_path);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got.size(), 36u);
}

TEST_F(WalkTest, SkipsListedFolderNamesInAnyCaseButOnlyFolders) {
  file("keep.txt");
  file(".Git/config");
  file("src/Node_Modules/pkg/index.js");
  file("deep/er/System Volume Information/x");
  file("$RECYCLE.BIN/gone.txt");
  file("x/.CACHE/gone.txt");
  file(".github/workflow.yml");
  file(".cache-old/kept.txt");
  file("node_modules2/kept.txt");
  file("sub/.git");  // a regular file with a skipped name is listed
  file("sub/node_modules");
  const std::vector<std::string> expected = {
      ".cache-old/kept.txt", ".github/workflow.yml", "keep.txt", "node_modules2/kept.txt", "sub/.git",
      "sub/node_modules"};
  EXPECT_EQ(rel_paths(scan_folder(root_).files), expected);
}

TEST_F(WalkTest, SymbolicLinksAreNeitherListedNorFollowed) {
  file("real/file.txt", 7);
  fs::create_symlink(root_ / "real/file.txt", root_ / "link-to-file");
  fs::create_directory_symlink(root_ / "real", root_ / "link-to-dir");
  fs::create_directory_symlink(root_, root_ / "real/loop");
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  EXPECT_EQ(rel_paths(scan_folder(root_).files), std::vector<std::string>{"real/file.txt"});

  // A link given as the root itself is followed.
  fs::create_directory_symlink(root_ / "real", root_.string() + "-rootlink");
  const auto via_link = scan_folder(root_.string() + "-rootlink").files;
  fs::remove(root_.string() + "-rootlink");
  ASSERT_EQ(via_link.size(), 1u);
  EXPECT_EQ(via_link[0].rel_path, "file.txt");
  EXPECT_EQ(via_link[0].abs_path, root_.string() + "-rootlink/file.txt");
}

TEST_F(WalkTest, PipesAndSocketsAreSkipped) {
  file("f.txt");
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (root_ / "s").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
  EXPECT_EQ(rel_paths(scan_folder(root_).files), std::vector<std::string>{"f.txt"});
}

TEST_F(WalkTest, BackslashesAndInvalidUtf8InNames) {
  file("dir\\name/a\\b.txt");
  file(
      "bad\xff"
      "dir/caf\xe9.txt");
  file("plain/ok.txt");
  const auto entries = scan_folder(root_).files;
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& e : entries) {
    if (e.rel_path == "plain/ok.txt") {
      EXPECT_EQ(e.name_issue, NameIssue::None);
    } else if (e.rel_path == "dir/name/a/b.txt") {
      EXPECT_EQ(e.abs_path, root_.string() + "/dir\\name/a\\b.txt");
      EXPECT_EQ(e.name_issue, NameIssue::Backslash);
    } else {
      // The folder's bad byte marks everything below it.
      EXPECT_EQ(e.name_issue, NameIssue::NotUtf8);
      EXPECT_EQ(e.rel_path,
                "bad\xef\xbf\xbd"
                "dir/caf\xef\xbf\xbd.txt");
      EXPECT_EQ(e.abs_path, root_.string() +
                                "/bad\xef\xbf\xbd"
                                "dir/caf\xef\xbf\xbd.txt");
    }
  }
}

TEST_F(WalkTest, TreesDeeperThanThePathLimit) {
  // 120 levels of 40-byte names: the full path is far beyond PATH_MAX, yet every level is walked.
  const std::string level(40, 'n');
  std::vector<int> fds{::open(root_.c_str(), O_RDONLY | O_DIRECTORY)};
  ASSERT_GE(fds.back(), 0);
  std::string rel;
  for (int i = 0; i < 120; ++i) {
    ASSERT_EQ(::mkdirat(fds.back(), level.c_str(), 0700), 0);
    fds.push_back(::openat(fds.back(), level.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(fds.back(), 0);
    rel += level + "/";
  }
  const int f = ::openat(fds.back(), "leaf.txt", O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(f, 0);
  ASSERT_EQ(::write(f, "abc", 3), 3);
  ::close(f);

  const auto entries = scan_folder(root_).files;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].rel_path, rel + "leaf.txt");
  EXPECT_EQ(entries[0].size, 3u);
  EXPECT_GT(entries[0].abs_path.size(), 4096u);

  // Full paths are too long for removal by name: take the tree down level by level.
  ::unlinkat(fds.back(), "leaf.txt", 0);
  for (std::size_t i = fds.size() - 1; i > 0; --i) {
    ::close(fds[i]);
    ::unlinkat(fds[i - 1], level.c_str(), AT_REMOVEDIR);
  }
  ::close(fds[0]);
}

// How a scan runs in a child process: as "nobody" when the test runs as the superuser (whom
// permissions do not bind), and/or with only `free_descriptors` descriptors left to open (-1: no limit).
struct ChildScan {
  bool unprivileged = false;
  int free_descriptors = -1;
};

// What a scan found as text: "<rel_path>" per file and "unreadable <rel_path> <errno>" per folder
// it could not read, a line each.
std::string text_of(const FolderScan& scan) {
  std::string text;
  for (const auto& e : scan.files) text += e.rel_path + "\n";
  for (const auto& u : scan.unreadable) text += "unreadable " + u.rel_path + " " + std::to_string(u.error) + "\n";
  return text;
}

// The lines of text_of's text, sorted.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    out.push_back(text.substr(pos, nl - pos));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Scans root in a child process; answers what it found, sorted (see text_of).
std::vector<std::string> scan_in_child(const fs::path& root, ChildScan how) {
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only the pipe stays open above the standard three, so that the limit leaves exactly the room asked.
    if (::dup2(fds[1], 3) != 3) ::_exit(4);
    ::close_range(4, ~0U, 0);
    if (how.unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    if (how.free_descriptors >= 0) {
      const rlim_t limit = static_cast<rlim_t>(4 + how.free_descriptors);
      const struct rlimit lowered = {limit, limit};
      if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) ::_exit(5);
    }
    const std::string text = text_of(scan_folder(root));
    const bool ok = ::write(3, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(ok ? 0 : 3);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed"};
  return sorted_lines(text);
}

TEST_F(WalkTest, UnreadableFoldersAreReportedNeverSkippedSilently) {
  file("open/a.txt");
  file("closed/b.txt");
  file("closed-listable/c.txt");
  file("z.txt");
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(root_ / "open", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(root_ / "closed", fs::perms::owner_all);
  // Listable but not searchable: names are seen, their metadata cannot be read.
  fs::permissions(root_ / "closed-listable", fs::perms::owner_all | fs::perms::others_read);
  const std::string denied = std::to_string(EACCES);
  EXPECT_EQ(scan_in_child(root_, {.unprivileged = true}),
            (std::vector<std::string>{"open/a.txt", "unreadable closed " + denied,
                                      "unreadable closed-listable " + denied, "z.txt"}));
}

// A chain of `depth` folders below root with one file at the bottom; answers that file's rel_path.
std::string deep_chain(const fs::path& root, int depth) {
  std::string rel;
  for (int i = 0; i < depth; ++i) rel += "level" + std::to_string(i) + "/";
  fs::create_directories(root / rel);
  std::ofstream(root / rel / "deep.txt") << "deep";
  return rel + "deep.txt";
}

TEST_F(WalkTest, DepthCostsNoDescriptors) {
  const std::string deep = deep_chain(root_, 300);
  file("top.txt");
  struct Row {
    int free_descriptors;
    std::vector<std::string> found;
  };
  const Row rows[] = {
      // Two descriptors walk any depth: the folder the walk is in, and the one it moves to.
      {2, {deep, "top.txt"}},
      {3, {deep, "top.txt"}},
      // None left: the folder itself is reported, never answered as empty.
      {0, {"unreadable  " + std::to_string(EMFILE)}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(scan_in_child(root_, {.free_descriptors = row.free_descriptors}), row.found)
        << row.free_descriptors << " descriptors";
  }
}

TEST_F(WalkTest, AFolderThatCannotBeEnteredForWantOfADescriptorIsReported) {
  // With one descriptor the walk reads the top folder but cannot open a second one to go down.
  file("a/b/inner.txt");
  file("top.txt");
  EXPECT_EQ(scan_in_child(root_, {.free_descriptors = 1}),
            (std::vector<std::string>{"top.txt", "unreadable a " + std::to_string(EMFILE)}));
}

// The walk is inside F/X when X moves out of the tree and F is renamed (another program at work):
// ".." from X leads elsewhere and F cannot be found again by name. What F listed is kept, and the walk
// goes on from the nearest folder it can still reach (here the start folder): every later folder
// is walked, none reported unreadable.
TEST_F(WalkTest, AWalkWhoseWayBackMovedGoesOnFromTheNearestFolderItCanReach) {
  const std::vector<std::string> folders = {"F1", "F2", "F3", "F4"};
  std::vector<std::string> every_file = {"top.txt"};
  for (const std::string& f : folders) {
    file(f + "/X/x.txt");
    file(f + "/f.txt");
    every_file.insert(every_file.end(), {f + "/X/x.txt", f + "/f.txt"});
  }
  file("top.txt");
  std::sort(every_file.begin(), every_file.end());
  // The walk enters folders in listing order: the first listed one is left first, so that all the
  // others come after the moment.
  std::string first;
  for (const auto& e : fs::directory_iterator(root_)) {
    if (e.is_directory()) {
      first = e.path().filename().string();
      break;
    }
  }
  const fs::path outside = root_ / ".." / (root_.filename().string() + "-outside");
  fs::create_directory(outside);
  auto run = kwd_test::run_traced([&] { return text_of(scan_folder(root_)); }, SYS_openat,
                                  [&](const kwd_test::SyscallEntry& call) {
                                    return call.text_at(call.regs.rsi) == ".." &&
                                           call.fd_path(call.regs.rdi) == (root_ / first / "X").string();
                                  },
                                  [&](int) {
                                    fs::rename(root_ / first, root_ / (first + ".renamed"));
                                    fs::rename(root_ / (first + ".renamed") / "X", outside / "X");
                                  });
  fs::remove_all(outside);
  if (!run.traced) GTEST_SKIP() << "this system does not let a test trace its child";
  ASSERT_EQ(run.stops, 1);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  EXPECT_EQ(sorted_lines(run.output), every_file);
}

TEST_F(WalkTest, WalkAppendsFromASubfolderWithPathsBelowRoot) {
  file("a/x.txt");
  file("a/b/y.txt");
  file("other.txt");
  FolderScan out;
  out.files.push_back({"earlier", "earlier", 0, 0});
  walk(root_, root_ / "a", out);
  ASSERT_EQ(out.files.size(), 3u);
  EXPECT_EQ(out.files[0].rel_path, "earlier");
  std::vector<std::string> rels = {out.files[1].rel_path, out.files[2].rel_path};
  std::sort(rels.begin(), rels.end());
  EXPECT_EQ(rels, (std::vector<std::string>{"a/b/y.txt", "a/x.txt"}));
}

}  // namespace

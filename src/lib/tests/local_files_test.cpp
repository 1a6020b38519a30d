/*
 * Runs the local file commands through the fixture's router and checks each twice over: by its
 * answer, and by what it left behind, either the argument lists in `launcher.started` or the files
 * in a temporary folder. A command with nothing to report answers JSON null, and a failed one
 * answers an error text. `is_ignored_name` is called directly, and so is `scan_dir` in the one
 * test that needs a child process. The launcher's `started` and `refuse` last for a whole test, so
 * loops clear the first before each case and the second is set only after the loop.
 */
#include "lib/local_files.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/tests/local_commands_fixture.hpp"
#include "platform/tests/temp_dir.hpp"

namespace korvane_drive_lib::testing {
namespace {

using Argv = std::vector<std::string>;

TEST_F(LocalCommands, OpenUrlAcceptsOnlyWebAddresses) {
  struct Case {
    std::string url;
    bool opens;
  };
  const Case cases[] = {
      {"https://korvane.example/s/abc", true},
      {"http://127.0.0.1:8080/", true},
      {"http://", true},
      {"https://x y", true},
      {"HTTPS://korvane.example", false},
      {"Http://korvane.example", false},
      {"https:/korvane.example", false},
      {"http:korvane.example", false},
      {"mailto:a@korvane.example", false},
      {"", false},
      {" https://korvane.example", false},
      {"file:///etc/passwd", false},
      {"-https://x", false},
      {"javascript:alert(1)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The launcher appends, so without this the second accepted address would find two recorded
    // starts instead of one.
    launcher.started.clear();
    auto answer = call("open_url", {{"url", c.url}});
    if (c.opens) {
      EXPECT_EQ(answer, Answer(Json(nullptr)));
      EXPECT_EQ(launcher.started, (std::vector<Argv>{Argv{"xdg-open", c.url}}));
    } else {
      // A refusal has two halves: the error text, and that the launcher was not reached at all.
      EXPECT_EQ(answer, Answer(std::unexpected(std::string("invalid url"))));
      EXPECT_TRUE(launcher.started.empty());
    }
  }
  // Set after the table because it makes each later launch fail. The launcher's own text is
  // replaced by a fixed sentence here, whereas open_path and reveal pass it on unchanged.
  launcher.refuse = "No such file or directory";
  EXPECT_EQ(call("open_url", {{"url", "https://x"}}), Answer(std::unexpected(std::string("Could not open the link."))));
}

// xdg-open would read an argument that begins with a dash as an option. A relative path of that
// kind therefore gets "./" in front, while "/tmp/-x" already begins with a slash and stays as it
// is.
TEST_F(LocalCommands, OpenPathAndRevealNeverPassAnOption) {
  struct Case {
    std::string path;
    std::string opened;    // argument of open_path
    std::string revealed;  // argument of reveal: the containing folder
  };
  // The containing folder is worked out first and guarded afterwards: "--help/x.txt" gives
  // "--help", which then needs its own "./". A bare name such as "-rf" has no folder part and
  // gives ".", and a trailing slash is not taken for an empty last name, so "/home/a/folder/"
  // gives "/home/a".
  const Case cases[] = {
      {"/home/a/Korvane Drive/report.pdf", "/home/a/Korvane Drive/report.pdf", "/home/a/Korvane Drive"},
      {"-rf", "./-rf", "."},
      {"--help/x.txt", "./--help/x.txt", "./--help"},
      {"/tmp/-x", "/tmp/-x", "/tmp"},
      {"/home/a/folder/", "/home/a/folder/", "/home/a"},
      {"a; rm -rf ~ $(id)", "a; rm -rf ~ $(id)", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    launcher.started.clear();
    EXPECT_EQ(call("open_path", {{"path", c.path}}), Answer(Json(nullptr)));
    EXPECT_EQ(call("reveal", {{"path", c.path}}), Answer(Json(nullptr)));
    // The order follows the two calls above. Each path must arrive as a single element, so spaces,
    // semicolons and `$(id)` stay plain characters that no shell splits or expands.
    EXPECT_EQ(launcher.started, (std::vector<Argv>{{"xdg-open", c.opened}, {"xdg-open", c.revealed}}));
  }
  launcher.refuse = "Permission denied";
  EXPECT_EQ(call("open_path", {{"path", "/x"}}), Answer(std::unexpected(std::string("Permission denied"))));
  EXPECT_EQ(call("reveal", {{"path", "/x"}}), Answer(std::unexpected(std::string("Permission denied"))));
}

// The answer is about the target, so "dangling", whose target "gone" is not created, counts as
// missing. A path that runs through a regular file ("file/below") and the empty path answer false
// too, not an error.
TEST_F(LocalCommands, PathExistsFollowsLinks) {
  TempDir dir;
  write_file(dir / "file", "x");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  const std::pair<std::filesystem::path, bool> cases[] = {
      {dir / "file", true},        {dir / "folder", true},   {dir / "link", true},
      {dir / "dangling", false},   {dir / "missing", false}, {"", false},
      {dir / "file/below", false},
  };
  for (const auto& [path, exists] : cases) {
    EXPECT_EQ(call("path_exists", {{"path", path.string()}}), Answer(Json(exists))) << path;
  }
}

// Removing something that is already absent counts as success, so a caller may repeat the command.
// A folder is refused and left in place.
TEST_F(LocalCommands, RemoveFile) {
  TempDir dir;
  write_file(dir / "file", "x");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  EXPECT_EQ(call("remove_file", {{"path", (dir / "missing").string()}}), Answer(Json(nullptr)));
  EXPECT_EQ(call("remove_file", {{"path", (dir / "folder").string()}}),
            Answer(std::unexpected(std::string("Is a directory"))));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  // The link goes before the file, because only then can the next check show that the target
  // outlived it.
  EXPECT_EQ(call("remove_file", {{"path", (dir / "link").string()}}), Answer(Json(nullptr)));
  EXPECT_TRUE(std::filesystem::exists(dir / "file")) << "a link is removed, not its target";
  EXPECT_EQ(call("remove_file", {{"path", (dir / "file").string()}}), Answer(Json(nullptr)));
  EXPECT_FALSE(std::filesystem::exists(dir / "file"));
  // Here the parent folder is absent as well, and that is still success.
  EXPECT_EQ(call("remove_file", {{"path", (dir / "missing/below").string()}}), Answer(Json(nullptr)));
}

// Both variables point below the temporary home, so the trash can that receives the file is in
// there and not in the account of whoever runs the test.
TEST_F(LocalCommands, TrashLocalMovesIntoTheTrashCan) {
  TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  write_file(home / "Korvane Drive/old.txt", "x");
  EXPECT_EQ(call("trash_local", {{"path", (home / "Korvane Drive/old.txt").string()}}), Answer(Json(nullptr)));
  EXPECT_FALSE(std::filesystem::exists(home / "Korvane Drive/old.txt"));
  EXPECT_EQ(read_file(home / ".local/share/Trash/files/old.txt"), "x");
  // The error text comes from further down and is not pinned; the test asks only that there is one
  // to show.
  auto missing = call("trash_local", {{"path", (home / "nothing").string()}});
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

// The whole name is compared after Unicode lower-casing, not only A to Z. One extra character at
// either end, even a space, makes it a different name.
TEST(IgnoredNames, AnyLetterCaseButExactName) {
  const std::pair<std::string, bool> cases[] = {
      {"desktop.ini", true},
      {"DESKTOP.INI", true},
      {"Desktop.Ini", true},
      {".korvane.ico", true},
      {".KORVANE.ICO", true},
      {".\xE2\x84\xAAorvane.ico", true},  // KELVIN SIGN lower-cases to "k"
      {"desktop.ini.bak", false},
      {"desktop.ini ", false},
      {"xdesktop.ini", false},
      {"korvane.ico", false},
      {"", false},
      {"d\xC3\xA9sktop.ini", false},
      {"desktop.\xC4\xB0ni", false},  // U+0130 lower-cases to "i̇"
  };
  for (const auto& [name, ignored] : cases) EXPECT_EQ(is_ignored_name(name), ignored) << name;
}

// Six files are written and three come back: two are dropped for their ignored names and one
// because it lies in node_modules. "desktop.ini.txt" stays, as only the full name counts.
TEST_F(LocalCommands, ScanDirDropsIgnoredNamesAtAnyDepth) {
  TempDir dir;
  write_file(dir / "a.txt", "12345");
  write_file(dir / "Desktop.INI", "x");
  write_file(dir / "sub/deeper/.korvane.ICO", "x");
  write_file(dir / "sub/deeper/desktop.ini.txt", "kept");
  write_file(dir / "sub/b.bin", "");
  write_file(dir / "node_modules/skipped.js", "x");
  auto answer = call("scan_dir", {{"path", dir.path().string()}});
  ASSERT_TRUE(answer);
  std::map<std::string, Json> by_path;
  for (const Json& entry : *answer) {
    std::vector<std::string> keys;
    // The keys are compared in order, and "relPath" before "absPath" is not alphabetical, so the
    // JSON must keep the order of insertion. The exact list also shows that a plain entry carries
    // no "issue" key.
    for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
    // A temporary folder's file system keeps inodes: each file tells its identity too.
    EXPECT_EQ(keys, (std::vector<std::string>{"relPath", "absPath", "size", "mtime", "mtimeNs", "dev", "ino"}));
    by_path[entry["relPath"].get<std::string>()] = entry;
  }
  ASSERT_EQ(by_path.size(), 3u) << answer->dump();
  EXPECT_EQ(by_path.at("a.txt")["size"], 5);
  EXPECT_EQ(by_path.at("a.txt")["absPath"], (dir / "a.txt").string());
  EXPECT_GT(by_path.at("a.txt")["mtime"].get<std::uint64_t>(), 0u);
  // The expected values come from the system itself. "mtime" holds whole seconds and "mtimeNs"
  // only the nanoseconds within that second, not the full time in nanoseconds.
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(by_path.at("a.txt")["mtime"], st.st_mtim.tv_sec);
  EXPECT_EQ(by_path.at("a.txt")["mtimeNs"], st.st_mtim.tv_nsec);
  EXPECT_EQ(by_path.at("a.txt")["dev"], st.st_dev);
  EXPECT_EQ(by_path.at("a.txt")["ino"], st.st_ino);
  EXPECT_EQ(by_path.at("sub/deeper/desktop.ini.txt")["size"], 4);
  EXPECT_TRUE(by_path.contains("sub/b.bin"));

  // A root that is a file or is missing gives an empty list, so a caller cannot tell either from
  // an empty folder by this answer.
  EXPECT_EQ(call("scan_dir", {{"path", (dir / "a.txt").string()}}), Answer(Json::array()));
  EXPECT_EQ(call("scan_dir", {{"path", (dir / "missing").string()}}), Answer(Json::array()));
}

TEST_F(LocalCommands, ScanDirMarksNamesTheAccountCannotHoldAsTheyAre) {
  TempDir dir;
  write_file(dir / "plain.txt", "p");
  write_file(dir / "a\\b.txt", "ab");
  // The byte 0xFF cannot occur in UTF-8, so relPath shows U+FFFD in its place and the entry is
  // marked. The replaced text no longer names the file on disk.
  write_file(dir / "bad\xff.txt", "bad");
  write_file(dir / "real\xef\xbf\xbd.txt", "real");  // a name that holds U+FFFD itself is a plain name
  // The file's own name is plain; the backslash in its folder's name is enough to mark it.
  write_file(dir / "dir\\x/inner.txt", "in");
  // The slash at the end checks that the relative paths still come out without a leading slash.
  auto answer = call("scan_dir", {{"path", dir.path().string() + "/"}});
  ASSERT_TRUE(answer);
  std::map<std::string, std::string> issues;
  // A missing "issue" key is read as empty text, so "" in the table means the entry was not
  // marked.
  for (const Json& entry : *answer) issues[entry["relPath"].get<std::string>()] = entry.value("issue", "");
  const std::map<std::string, std::string> expected = {
      {"plain.txt", ""},
      {"a\\b.txt", "name"},
      {"bad\xef\xbf\xbd.txt", "name"},
      {"real\xef\xbf\xbd.txt", ""},
      {"dir\\x/inner.txt", "name"},
  };
  EXPECT_EQ(issues, expected) << answer->dump();
}

TEST_F(LocalCommands, ScanDirNamesAFolderItCouldNotRead) {
  TempDir dir;
  write_file(dir / "top.txt", "t");
  write_file(dir / "a/b/inner.txt", "i");
  // In a child process with one descriptor to spare: the top folder is read, "a" cannot be opened.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  // The child leaves only through _exit, so the copied test objects are not destroyed a second
  // time and the test runner does not go on in two processes.
  if (pid == 0) {
    // Puts the pipe's write end at number 3; the next line closes everything above it. That leaves
    // the same few descriptors in use no matter what the test runner had open.
    if (::dup2(fds[1], 3) != 3) ::_exit(4);
    ::close_range(4, ~0U, 0);
    const std::string path = dir.path().string();
    struct rlimit before {};
    if (::getrlimit(RLIMIT_NOFILE, &before) != 0) ::_exit(5);
    // The limit is one more than the highest number allowed: 5 permits 0 to 4, and with 0 to 3
    // taken only 4 can still be opened. The hard limit is kept, so the old value can be restored
    // below.
    const struct rlimit lowered = {5, before.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) ::_exit(5);
    const std::vector<ScanEntry> entries = scan_dir(path);
    if (::setrlimit(RLIMIT_NOFILE, &before) != 0) ::_exit(5);
    // A failed expectation in the child would not reach the parent, so the result travels as JSON
    // through the pipe and is checked there.
    Json list = Json::array();
    for (const ScanEntry& entry : entries) list.push_back(to_json(entry));
    const std::string text = list.dump();
    ::_exit(::write(3, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  // Reading ends when no write end is open any more, which is why the parent closes its own first.
  // Reading before waitpid also keeps a child with much output from blocking on a full pipe.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit code 3 means a short write, 4 a failed dup2 and 5 a failed limit call.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const Json list = Json::parse(text);
  // The unreadable folder is reported as one entry of its own in place of its contents, so
  // "a/b/inner.txt" is absent and the caller can tell that something was left out.
  ASSERT_EQ(list.size(), 2u) << text;
  EXPECT_EQ(list[0]["relPath"], "top.txt");
  EXPECT_FALSE(list[0].contains("issue"));
  EXPECT_EQ(list[1]["relPath"], "a");
  EXPECT_EQ(list[1]["absPath"], (dir / "a").string());
  EXPECT_EQ(list[1]["issue"], "unreadable");
}

}  // namespace
}  // namespace korvane_drive_lib::testing

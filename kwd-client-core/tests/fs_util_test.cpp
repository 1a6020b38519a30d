/*
 * Checks the helpers that turn arbitrary file names into usable ones and that create new files
 * next to a destination. The name helpers are driven by tables of input and expected output and
 * need no disk: extension and media type, repair of invalid UTF-8, and shortening to the file
 * system's limit in bytes. File creation is tried in a temporary directory, where the names made
 * must keep to that same limit, never repeat and never lead into an existing file.
 */
#include "kwd_client_core/fs_util.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

namespace fs_util = kwd_client_core::fs_util;

namespace {

// An empty ext means the name has no extension; mime is then the general binary type.
struct NameCase {
  std::string_view name;
  std::string_view ext;
  std::string_view mime;
};

TEST(FsUtil, ExtensionAndMimeByName) {
  // Only the last path component counts, after trailing "/" and "/." are ignored. A leading dot
  // starts a hidden name, not an extension, so ".md" has none while ".hidden.PNG" has "png". An
  // extension may also be found without a known type, as "htm" shows.
  const NameCase cases[] = {
      {"Photo.JPG", "jpg", "image/jpeg"},
      {"notes.MD", "md", "text/plain"},
      {"clip.M4V", "m4v", "video/mp4"},
      {"archive.tar.gz", "gz", "application/octet-stream"},
      {"Makefile", "", "application/octet-stream"},
      {"a.", "", "application/octet-stream"},
      {".md", "", "application/octet-stream"},
      {".profile", "", "application/octet-stream"},
      {"..", "", "application/octet-stream"},
      {".", "", "application/octet-stream"},
      {"", "", "application/octet-stream"},
      {"...", "", "application/octet-stream"},
      {".hidden.PNG", "png", "image/png"},
      {"dir.d/file", "", "application/octet-stream"},
      {"dir/report.PDF", "pdf", "application/pdf"},
      {"dir/sheet.xlsx/", "xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"dir/movie.mkv/.", "mkv", "video/x-matroska"},
      {"/abs/path/song.Mp3", "mp3", "audio/mpeg"},
      {"x.ÉTÉ", "Ét\xc3\x89", "application/octet-stream"},  // only ASCII letters are lowered
      {"bad.\xff"
       "txt",
       "", "application/octet-stream"},  // not UTF-8: no extension
      {"data.json", "json", "application/json"},
      {"t.txt", "txt", "text/plain"},
      {"t.csv", "csv", "text/csv"},
      {"t.jpeg", "jpeg", "image/jpeg"},
      {"t.gif", "gif", "image/gif"},
      {"t.webp", "webp", "image/webp"},
      {"t.svg", "svg", "image/svg+xml"},
      {"t.mp4", "mp4", "video/mp4"},
      {"t.mov", "mov", "video/quicktime"},
      {"t.wav", "wav", "audio/wav"},
      {"t.zip", "zip", "application/zip"},
      {"t.doc", "doc", "application/msword"},
      {"t.docx", "docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"t.xls", "xls", "application/vnd.ms-excel"},
      {"t.htm", "htm", "application/octet-stream"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(fs_util::ext_of(c.name), c.ext);
    EXPECT_EQ(fs_util::mime_for(c.name), c.mime);
  }
}

// Each replacement in out is U+FFFD, written as its three bytes EF BF BD.
struct LossyCase {
  std::string_view in;
  std::string_view out;
};

TEST(FsUtil, Utf8LossyReplacesEachMaximalInvalidSubsequence) {
  // Some literals are split because a hex escape swallows every hex digit after it: "\xff"
  // followed directly by "b" would be read as one escape. In the worked example F1 80 80, E1 80
  // and C2 give one mark each, then the lone 80, 80 and BF one each. The NUL row states its length
  // of 8, or the view would end at the NUL.
  const LossyCase cases[] = {
      {"", ""},
      {"plain ascii/path.txt", "plain ascii/path.txt"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      // Unicode's worked example: truncated sequences count once, stray continuations each.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
       "b\xef\xbf\xbd"
       "c\xef\xbf\xbd\xef\xbf\xbd"
       "d"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                                  // overlong "/"
      {"\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong, 3 bytes
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                  // surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // > U+10FFFF
      {"end\xe2\x82", "end\xef\xbf\xbd"},                                        // cut at the end
      {"\xf0\x9f\x98", "\xef\xbf\xbd"},
      {"\xf8\x88\x80\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {std::string_view("nul\0byte", 8), std::string_view("nul\0byte", 8)},
  };
  for (const LossyCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(fs_util::utf8_lossy(c.in), c.out);
    // Text is valid exactly when the repair leaves it unchanged, so one table serves both
    // functions.
    EXPECT_EQ(fs_util::is_valid_utf8(c.in), c.in == c.out);
    // The in-place form must cope with growth, since a single bad byte becomes three.
    std::string in_place(c.in);
    fs_util::make_utf8_lossy(in_place);
    EXPECT_EQ(in_place, c.out);
    EXPECT_TRUE(fs_util::is_valid_utf8(fs_util::utf8_lossy(c.in)));
  }
}

// The reserve is the number of bytes the caller still wants to append, so name and reserve
// together must fit the limit.
struct FitCase {
  std::string name;
  std::size_t reserve;
  std::string fitted;
};

TEST(FsUtil, FitNameKeepsTheExtensionAndWholeCharacters) {
  const std::string e_acute = "\xc3\xa9";
  // For 251 letters plus ".txt" and a reserve of 7, 255 - 7 leaves 248 bytes; the extension takes
  // 4, so 244 letters stay. In the accented row 252 bytes are left, 249 of them before ".md": 248
  // letters fit, but only half of the next character would, so it is dropped.
  const FitCase cases[] = {
      {"short.txt", 10, "short.txt"},
      {std::string(255, 'a'), 0, std::string(255, 'a')},
      {std::string(251, 'a') + ".txt", 7, std::string(244, 'a') + ".txt"},
      {std::string(260, 'b'), 0, std::string(255, 'b')},
      // A two-byte character that would be split at the cut goes whole.
      {std::string(248, 'c') + e_acute + e_acute + ".md", 3, std::string(248, 'c') + ".md"},
      // An extension too long to be one is cut like the rest of the name.
      {"x." + std::string(300, 'y'), 0, "x." + std::string(253, 'y')},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name.size());
    const std::string fitted = fs_util::fit_name(c.name, c.reserve);
    EXPECT_EQ(fitted, c.fitted);
    // The sum may fall short of the limit: the accented row ends at 251 + 3 = 254.
    EXPECT_LE(fitted.size() + c.reserve, fs_util::NAME_MAX_BYTES);
    EXPECT_TRUE(fs_util::is_valid_utf8(fitted));
  }
}

TEST(FsUtil, CreateNewBesideNeverOpensAnExistingEntry) {
  namespace fs = std::filesystem;
  // mkdtemp writes the chosen name over the X characters, so it needs a string it may modify.
  std::string dir_template = (fs::temp_directory_path() / "kwd-newfile-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir_template.data()), nullptr);
  const fs::path dir(dir_template);
  const fs::path outside = dir / "outside.txt";
  { std::ofstream(outside) << "keep"; }

  std::set<std::string> made;
  // The second name already fills the limit, so it has to be shortened to make room for the
  // suffix.
  for (const std::string& name : {std::string("report.pdf"), std::string(255, 'n')}) {
    const std::string dest = (dir / name).string();
    for (int i = 0; i < 20; ++i) {
      auto file = fs_util::create_new_beside(dest, "kxpart", 0600);
      ASSERT_TRUE(file.has_value()) << file.error();
      EXPECT_LE(fs::path(file->path).filename().string().size(), fs_util::NAME_MAX_BYTES);
      EXPECT_TRUE(file->path.ends_with(".kxpart"));
      EXPECT_EQ(fs::path(file->path).parent_path(), dir);
      // insert reports false for a path seen before, which makes any repeated name fail here.
      EXPECT_TRUE(made.insert(file->path).second);
      struct stat st {};
      // Asking the descriptor rather than the path examines the very file that was opened.
      ASSERT_EQ(::fstat(file->fd.get(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(st.st_size, 0);
    }
  }
  // A made name taken over by a link is never reused: every later file is new and the link's
  // target keeps its content.
  const std::string taken = *made.begin();
  // The name must be free first, as create_symlink fails on an existing entry.
  fs::remove(taken);
  fs::create_symlink(outside, taken);
  for (int i = 0; i < 50; ++i) {
    auto file = fs_util::create_new_beside((dir / "report.pdf").string(), "kxpart");
    ASSERT_TRUE(file.has_value());
    EXPECT_NE(file->path, taken);
  }
  // Opening the link for writing with truncation would have left this file empty.
  std::ifstream in(outside);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");

  // A missing parent folder is not created; the caller gets the errno value.
  auto missing = fs_util::create_new_beside((dir / "no-such-folder" / "x").string(), "part");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), ENOENT);
  fs::remove_all(dir);
}

}  // namespace

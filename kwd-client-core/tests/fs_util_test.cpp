#include "kwd_client_core/fs_util.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace fs_util = kwd_client_core::fs_util;

namespace {

struct NameCase {
  std::string_view name;
  std::string_view ext;
  std::string_view mime;
};

TEST(FsUtil, ExtensionAndMimeByName) {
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

struct LossyCase {
  std::string_view in;
  std::string_view out;
};

TEST(FsUtil, Utf8LossyReplacesEachMaximalInvalidSubsequence) {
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
    EXPECT_EQ(fs_util::is_valid_utf8(c.in), c.in == c.out);
    std::string in_place(c.in);
    fs_util::make_utf8_lossy(in_place);
    EXPECT_EQ(in_place, c.out);
    EXPECT_TRUE(fs_util::is_valid_utf8(fs_util::utf8_lossy(c.in)));
  }
}

}  // namespace

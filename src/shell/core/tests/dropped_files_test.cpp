#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <vector>

#include "shell/core/dropped_files.hpp"

namespace {

using namespace korvane_drive_lib::shell;

// The paths of a text/uri-list, split as GTK splits a drop's.
std::vector<std::string> paths_of(const std::string& uri_list) {
  gchar** uris = g_uri_list_extract_uris(uri_list.c_str());
  auto paths = dropped_paths(uris);
  g_strfreev(uris);
  return paths;
}

TEST(DroppedFiles, LocalFilesOnlyInTheirOrder) {
  using Paths = std::vector<std::string>;
  const std::string here = g_get_host_name();
  struct Case {
    std::string uri_list;
    Paths paths;
  };
  const Case cases[] = {
      {"file:///home/u/a.txt\r\nfile:///home/u/b%20c.pdf\r\n", {"/home/u/a.txt", "/home/u/b c.pdf"}},
      {"# a comment\r\nfile:///tmp/x\r\n", {"/tmp/x"}},
      {"file:///tmp/x\nfile:///tmp/y", {"/tmp/x", "/tmp/y"}},
      {"file://localhost/tmp/x\r\n", {"/tmp/x"}},
      {"file://" + here + "/tmp/x\r\n", {"/tmp/x"}},
      {"file:///tmp/%C3%A9t%C3%A9.txt\r\n", {"/tmp/\xC3\xA9t\xC3\xA9.txt"}},
      {"file:///tmp/%FF\r\n", {"/tmp/\xFF"}},  // names need not be UTF-8
      // A file of another computer has no local path here.
      {"file://files.example/etc/passwd\r\n", {}},
      {"file://files.example/tmp/a\r\nfile:///tmp/b\r\n", {"/tmp/b"}},
      {"https://korvane.example/a.txt\r\n", {}},
      {"file:relative/path\r\n", {}},
      {"file:///tmp/a%00.txt\r\n", {}},  // a NUL would cut the path short
      {"file:///tmp/a%2Fb\r\n", {}},
      {"file:///tmp/%zz\r\n", {}},
      {"", {}},
      {"\r\n\r\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(paths_of(c.uri_list), c.paths) << c.uri_list;
  EXPECT_TRUE(dropped_paths(nullptr).empty());
}

}  // namespace

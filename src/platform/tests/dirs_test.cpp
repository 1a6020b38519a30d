/*
 * Checks how the config, data, container and sync folders follow from HOME, XDG_CONFIG_HOME,
 * XDG_DATA_HOME and USERPROFILE. A table pairs each environment with the four expected paths, and
 * one loop puts a row into the process environment before it calls the four lookups. Results are
 * flattened to optional strings, so a failed lookup and a wrong path are compared in the same way.
 * A second test pins the exact error text for a container that cannot be located.
 */
#include "platform/dirs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using namespace korvane_drive_lib;

struct EnvCase {
  const char* name;
  // Inputs: nullopt means the variable is unset, which is not the same as set to an empty string.
  std::optional<std::string> home, xdg_config, xdg_data, userprofile;
  // Expected results: nullopt means the lookup must fail.
  std::optional<std::string> config, data, container, sync_home;
};

void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// Drops the error text, so this suits only comparisons where the fact of failure is enough.
template <class Result>
std::optional<std::string> text(const Result& result) {
  if (!result) return std::nullopt;
  return result->string();
}

// Each test binary case runs in its own process (gtest_discover_tests), so changing the environment
// here does not leak into other tests.
TEST(Dirs, FoldersFollowEnvironment) {
  const EnvCase cases[] = {
      {"home only",
       "/h",
       {},
       {},
       {},
       "/h/.config/com.korvane.drive",
       "/h/.local/share/Korvane Drive",
       "/h/.local/share/group.com.korvane.drive",
       "/h"},
      {"xdg set", "/h", "/c", "/d", {}, "/c/com.korvane.drive", "/d/Korvane Drive", "/d/group.com.korvane.drive", "/h"},
      {"relative xdg ignored",
       "/h",
       "rel",
       "rel",
       {},
       "/h/.config/com.korvane.drive",
       "/h/.local/share/Korvane Drive",
       "/h/.local/share/group.com.korvane.drive",
       "/h"},
      {"nothing set", {}, {}, {}, {}, {}, {}, {}, {}},
      {"empty home counts as unset", "", "", "", "", {}, {}, {}, {}},
      {"xdg without home",
       {},
       "/c",
       "/d",
       {},
       "/c/com.korvane.drive",
       "/d/Korvane Drive",
       "/d/group.com.korvane.drive",
       {}},
      {"userprofile first",
       "/h",
       {},
       {},
       "/u",
       "/h/.config/com.korvane.drive",
       "/h/.local/share/Korvane Drive",
       "/h/.local/share/group.com.korvane.drive",
       "/u"},
      {"userprofile not utf-8",
       "/h",
       {},
       {},
       "/u\xff",
       "/h/.config/com.korvane.drive",
       "/h/.local/share/Korvane Drive",
       "/h/.local/share/group.com.korvane.drive",
       "/h"},
      {"home not utf-8 still a data folder",
       "/h\xc3",
       {},
       {},
       {},
       "/h\xc3/.config/com.korvane.drive",
       "/h\xc3/.local/share/Korvane Drive",
       "/h\xc3/.local/share/group.com.korvane.drive",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one process environment, so all four variables are written or removed on each
    // pass; a value left from the row before would otherwise decide this one.
    set_or_unset("HOME", c.home);
    set_or_unset("XDG_CONFIG_HOME", c.xdg_config);
    set_or_unset("XDG_DATA_HOME", c.xdg_data);
    set_or_unset("USERPROFILE", c.userprofile);
    EXPECT_EQ(text(platform::config_dir()), c.config);
    EXPECT_EQ(text(app_data_dir()), c.data);
    EXPECT_EQ(text(fileprovider::group_container()), c.container);
    EXPECT_EQ(text(platform::sync_home_dir()), c.sync_home);
  }
}

TEST(Dirs, MissingContainerGivesEntitlementText) {
  unsetenv("HOME");
  // HOME alone is not enough: the "xdg without home" row shows that XDG_DATA_HOME by itself still
  // yields a container.
  unsetenv("XDG_DATA_HOME");
  auto container = fileprovider::group_container();
  ASSERT_FALSE(container);
  EXPECT_EQ(container.error(), "This copy of Korvane Drive is missing its App Group entitlement.");
}

}  // namespace

/*
 * Checks the shape of the text that app_build returns: version, middle dot, commit, then a date in
 * brackets.
 */
#include "lib/build_info.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace korvane_drive_lib {
namespace {

TEST(BuildInfo, VersionCommitAndDate) {
  const std::string text = app_build();
  EXPECT_TRUE(text.starts_with("v1.1.7 \xC2\xB7 ")) << text;
  const std::string rest = text.substr(std::string("v1.1.7 \xC2\xB7 ").size());
  const auto open = rest.find(" (");
  ASSERT_NE(open, std::string::npos) << text;
  const std::string commit = rest.substr(0, open);
  EXPECT_TRUE(commit == "unknown" ||
              (commit.size() >= 7 && commit.find_first_not_of("0123456789abcdef") == std::string::npos))
      << commit;
  // Skipping the two characters of " (" leaves ten for the date and one for the bracket, hence 11.
  // The size is asserted first because the loop indexes into the text.
  const std::string date = rest.substr(open + 2);
  ASSERT_EQ(date.size(), 11u) << date;  // "YYYY-MM-DD)"
  for (std::size_t i = 0; i < 10; ++i)
    EXPECT_TRUE(i == 4 || i == 7 ? date[i] == '-' : std::isdigit(static_cast<unsigned char>(date[i]))) << date;
  EXPECT_EQ(date.back(), ')');
}

}  // namespace
}  // namespace korvane_drive_lib

/*
 * Checks the commands whose answers on this platform are fixed, by sending a table of names and
 * arguments through a Router. Each row expects either an exact JSON value or a piece of the error
 * text.
 */
#include "lib/fixed_commands.hpp"

#include <gtest/gtest.h>

#include "lib/tests/test_doubles.hpp"

namespace korvane_drive_lib {
namespace {

using testing::NullSink;

// Throws away the work it is given. A command that handed its answer to the executor would leave
// the count of answers at 0.
struct NoExecutor : Executor {
  void post_main(std::function<void()>) override {}
  void run_blocking(std::function<void()>) override {}
};

TEST(FixedCommands, AnswersOnThisDesktop) {
  NoExecutor exec;
  NullSink sink;
  StateRegistry states;
  App app{exec, sink, states};
  Router router{app};
  register_fixed_commands(router);

  struct Case {
    const char* name;
    Json args;
    std::optional<Json> ok;    // expected value, or
    std::string err_contains;  // a piece of the expected error text
  };
  const std::string drive = std::string(DRIVE_LETTER_TEXT);
  // Unknown arguments are ignored, but a missing or null required one gives an error that names
  // it, even for a command that can't succeed here anyway.
  const std::vector<Case> cases = {
      {"free_drive_letters", Json::object(), Json::array(), ""},
      {"free_drive_letters", {{"letter", "Z"}, {"x", {1, 2}}}, Json::array(), ""},
      {"mount_drive", {{"letter", "Z"}, {"path", "/p"}, {"extra", true}}, std::nullopt, drive},
      {"mount_drive", {{"letter", "Z"}}, std::nullopt, "`path`"},
      {"mount_drive", {{"path", "/p"}}, std::nullopt, "`letter`"},
      {"unmount_drive", {{"letter", "Q:"}}, Json(nullptr), ""},
      {"unmount_drive", Json::object(), std::nullopt, "`letter`"},
      {"unmount_drive", {{"letter", nullptr}}, std::nullopt, "`letter`"},
      {"scan_documents", {{"any", 1}}, std::nullopt, "Scanning is only available on Windows."},
      {"vdrive_available", Json::object(), Json(false), ""},
  };
  for (const auto& c : cases) {
    int answers = 0;
    ASSERT_TRUE(router.dispatch(c.name, c.args, [&](Answer a) {
      ++answers;
      if (c.ok) {
        ASSERT_TRUE(a) << c.name << " " << c.args.dump() << ": " << a.error();
        EXPECT_EQ(*a, *c.ok) << c.name;
      } else {
        ASSERT_FALSE(a) << c.name << " " << c.args.dump();
        EXPECT_NE(a.error().find(c.err_contains), std::string::npos) << a.error();
      }
    }));
    // Checked straight after dispatch, so the answer must have come during the call, and exactly
    // once.
    EXPECT_EQ(answers, 1) << c.name;
  }
  // The table compares with the constant itself, so the wording is pinned separately here.
  EXPECT_EQ(drive, "Drive letters are a Windows feature. On this Mac your files live in the Korvane folder instead.");
}

}  // namespace
}  // namespace korvane_drive_lib

// mount_vfs, mount_vdrive, unmount_vfs and unmount_vdrive through the router with real states.
#include "fileprovider/drive_commands.hpp"

#include <gtest/gtest.h>

#include "lib/tests/test_doubles.hpp"

namespace korvane_drive_lib {
namespace {

using testing::InlineExecutor;
using testing::NullSink;

// The tests compare this text whole, so a change of wording in the commands has to be made here
// too.
constexpr const char* REFUSAL =
    "Drive letters are a Windows feature. On this Mac your files live in the Korvane folder instead.";

struct DriveFixture : ::testing::Test {
  InlineExecutor exec;
  NullSink sink;
  StateRegistry states;
  App app{exec, sink, states};
  Router router{app};
  // The fixture and the registry hold the same three objects, so a test can prepare a state and
  // then look at what a command did to it.
  std::shared_ptr<VfsState> vfs = std::make_shared<VfsState>();
  std::shared_ptr<VdriveState> vdrive = std::make_shared<VdriveState>();
  std::shared_ptr<TokenState> token = std::make_shared<TokenState>();

  void SetUp() override {
    states.manage(vdrive);
    states.manage(vfs);
    states.manage(token);
    // Registering does not need the states to be present; a command without its state fails only
    // when it is called.
    register_drive_commands(router);
  }

  Answer call(const std::string& name, Json args = Json::object()) {
    std::optional<Answer> got;
    EXPECT_TRUE(router.dispatch(name, std::move(args), [&](Answer a) { got = std::move(a); }));
    return got.value_or(std::unexpected(std::string("no answer")));
  }
  std::string held_token() {
    // A poisoned lock yields this marker, which then shows up in a failed comparison.
    return token->token.with([](std::string& t) { return t; }).value_or("<poisoned>");
  }
  bool flag(Guarded<bool>& g) {
    // Here value() throws when the lock is poisoned, so this helper suits only flags that a test
    // has left usable.
    return g.with([](bool& b) { return b; }).value();
  }
};

TEST_F(DriveFixture, MountVfsRefusesAndKeepsTheToken) {
  // The sizes may be given, left out or null, and an empty letter is accepted too. Each row has
  // its own token, so one left over from the row before would be noticed.
  const std::vector<Json> args = {
      {{"token", "t1"}, {"letter", "K"}, {"totalBytes", 100}, {"usedBytes", 5}},
      {{"token", "t2"}, {"letter", " e: "}},
      {{"token", "t3"}, {"letter", ""}, {"totalBytes", nullptr}, {"usedBytes", nullptr}},
  };
  for (const auto& a : args) {
    auto got = call("mount_vfs", a);
    ASSERT_FALSE(got) << a.dump();
    EXPECT_EQ(got.error(), REFUSAL);
    // The token is stored although the mount itself is refused.
    EXPECT_EQ(held_token(), a["token"].get<std::string>());
    EXPECT_FALSE(flag(vfs->mounted));
  }
}

TEST_F(DriveFixture, MountVfsWithBadArgumentsStoresNothing) {
  // A known value is put in first, so that a token stored by mistake would be seen.
  token->token.with([](std::string& t) { t = "before"; }).value();
  const std::vector<Json> args = {
      {{"token", "x"}, {"letter", "K"}, {"totalBytes", -1}},
      {{"token", "x"}, {"letter", "K"}, {"totalBytes", 1.5}},
      {{"token", "x"}, {"letter", "K"}, {"usedBytes", "12"}},
      {{"token", "x"}},
      {{"letter", "K"}},
  };
  for (const auto& a : args) {
    auto got = call("mount_vfs", a);
    ASSERT_FALSE(got) << a.dump();
    // The failure has to come from reading the arguments, before the refusal is reached, and its
    // text names the command.
    EXPECT_NE(got.error(), REFUSAL) << a.dump();
    EXPECT_NE(got.error().find("mount_vfs"), std::string::npos) << got.error();
    EXPECT_EQ(held_token(), "before");
  }
}

TEST_F(DriveFixture, MountVfsWithPoisonedTokenStillRefuses) {
  // The token can no longer be stored, yet the caller still gets the refusal and not the lock's
  // error.
  token->token.poison_for_test();
  auto got = call("mount_vfs", {{"token", "t"}, {"letter", "K"}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), REFUSAL);
}

TEST_F(DriveFixture, MountVdriveRefusesAndTouchesNothing) {
  token->token.with([](std::string& t) { t = "kept"; }).value();
  auto got = call("mount_vdrive", {{"letter", "Z:"}, {"path", "/x"}, {"totalBytes", 1}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), REFUSAL);
  EXPECT_EQ(held_token(), "kept");
  EXPECT_FALSE(flag(vdrive->mounted));
  // The path is required even though the mount would be refused anyway, and the error names the
  // missing argument.
  auto no_path = call("mount_vdrive", {{"letter", "Z:"}});
  ASSERT_FALSE(no_path);
  EXPECT_NE(no_path.error().find("path"), std::string::npos);
}

TEST_F(DriveFixture, UnmountAnswersNullEveryTime) {
  // Set by hand, because the mount commands refuse and leave the flag false.
  vfs->mounted.with([](bool& b) { b = true; }).value();
  // The first round clears the flag and the second finds it already false; both have to succeed.
  for (int i = 0; i < 2; ++i) {
    for (const char* name : {"unmount_vfs", "unmount_vdrive"}) {
      auto got = call(name);
      ASSERT_TRUE(got) << name;
      EXPECT_TRUE(got->is_null());
    }
  }
  EXPECT_FALSE(flag(vfs->mounted));
  EXPECT_FALSE(flag(vdrive->mounted));
}

TEST_F(DriveFixture, UnmountWithPoisonedFlagFailsAndOnlyThatOne) {
  vfs->mounted.poison_for_test();
  auto failed = call("unmount_vfs");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "poisoned lock: another task failed inside");
  // Each drive has its own lock, so the poisoned one does not stop the other from unmounting.
  auto other = call("unmount_vdrive");
  ASSERT_TRUE(other);
  vdrive->mounted.poison_for_test();
  auto both = call("unmount_vdrive");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), "poisoned lock: another task failed inside");
}

TEST(DriveCommands, UnregisteredStateIsAnErrorNotACrash) {
  InlineExecutor exec;
  NullSink sink;
  StateRegistry states;
  App app{exec, sink, states};
  Router router{app};
  register_drive_commands(router);
  for (const char* name : {"mount_vfs", "mount_vdrive", "unmount_vfs", "unmount_vdrive"}) {
    std::optional<Answer> got;
    // These arguments satisfy all four commands, so the error comes from the absent state and not
    // from a missing argument.
    router.dispatch(name, {{"token", "t"}, {"letter", "K"}, {"path", "/"}}, [&](Answer a) { got = std::move(a); });
    ASSERT_TRUE(got) << name;
    ASSERT_FALSE(*got) << name;
    EXPECT_NE(got->error().find(name), std::string::npos) << got->error();
  }
}

TEST(DriveLetter, Normalised) {
  // White space at both ends and repeated colons go, and the letter becomes upper case.
  EXPECT_EQ(normalize_drive_letter("  k:: \t"), "K");
  EXPECT_EQ(normalize_drive_letter(" e: "), "E");
  EXPECT_EQ(normalize_drive_letter("z"), "Z");
  EXPECT_EQ(normalize_drive_letter(""), "");
}

}  // namespace
}  // namespace korvane_drive_lib

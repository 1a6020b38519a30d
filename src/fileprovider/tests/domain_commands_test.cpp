// fp_status, fp_register, fp_unregister and fp_open_settings through the router, with a fake
// domain manager and launcher.
#include "fileprovider/domain_commands.hpp"

#include <gtest/gtest.h>

#include "lib/tests/test_doubles.hpp"

#include <atomic>
#include <thread>

#include "platform/tests/temp_dir.hpp"

namespace korvane_drive_lib {
namespace {

using testing::InlineExecutor;
using testing::NullSink;

using namespace std::chrono_literals;
using platform::DomainInfo;
using platform::SystemError;

// Answers on a thread of its own, or not at all when silent.
struct FakeManager : platform::DomainManager {
  // The answering thread copies these two values when it starts, so a test may change them between
  // calls.
  std::vector<DomainInfo> domains;
  std::optional<SystemError> error;
  bool silent = false;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  // Callbacks of a silent manager are stored here uncalled, so the caller has to run into its own
  // time-out.
  std::vector<platform::DomainDone> held;
  ~FakeManager() override {
    // A std::thread destroyed while still joinable ends the program, so each one is joined first.
    for (auto& t : threads) t.join();
  }
  void add_domain(const platform::FileProviderDomain&, platform::DomainDone done) override { answer(std::move(done)); }
  void remove_domain(const platform::FileProviderDomain&, platform::DomainDone done) override {
    answer(std::move(done));
  }
  void get_domains(platform::DomainsDone done) override {
    ++calls;
    // The held list takes callbacks of another signature, so this one is wrapped in a lambda that
    // keeps it alive and never calls it.
    if (silent) return held.push_back([done](std::optional<SystemError>) {});
    threads.emplace_back([done, l = domains, e = error] { done(l, e); });
  }
  void answer(platform::DomainDone done) {
    // Adding and removing raise the same counter as listing, so a test sees the total number of
    // requests made to the system.
    ++calls;
    if (silent) return held.push_back(std::move(done));
    threads.emplace_back([done, e = error] { done(e); });
  }
};

struct FakeLauncher : platform::Launcher {
  std::vector<std::vector<std::string>> started;
  int refuse_first = 0;  // how many launches fail to start
  std::expected<void, std::string> launch(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    // The attempt is recorded before this check, so the size includes the current launch. With
    // refuse_first at 1, the first launch has size 1 and fails, and the second has size 2 and
    // starts.
    if (static_cast<int>(started.size()) <= refuse_first)
      return std::unexpected(std::string("No such file or directory"));
    return {};
  }
};

struct FpFixture : ::testing::Test {
  InlineExecutor exec;
  NullSink sink;
  StateRegistry states;
  // Members are built in the order they are declared, so what the app refers to has to stand above
  // it, and the app above the router.
  App app{exec, sink, states};
  Router router{app};
  std::shared_ptr<FakeManager> manager = std::make_shared<FakeManager>();
  FakeLauncher launcher;
  bool present = true;

  void SetUp() override {
    FileProviderDeps deps;
    deps.manager = manager;
    // The fake manager answers at once, so this long limit only keeps a slow machine from turning
    // an answer into a time-out.
    deps.reply_timeout = 30s;
    // Reads the flag at each call, which lets a test change it after the commands are registered.
    deps.extension_present = [this] { return present; };
    deps.launcher = &launcher;
    register_fp_commands(router, std::move(deps));
  }

  Answer call(const std::string& name) {
    std::optional<Answer> got;
    EXPECT_TRUE(router.dispatch(name, Json::object(), [&](Answer a) { got = std::move(a); }));
    // The result is read as soon as dispatch returns, so the answer has to arrive before that.
    // Otherwise the text "no answer" shows up in the failed check.
    return got.value_or(std::unexpected(std::string("no answer")));
  }
};

TEST_F(FpFixture, StatusWithoutExtensionIsAllFalseWithoutAskingTheSystem) {
  present = false;
  auto got = call("fp_status");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dump(), R"({"registered":false,"user_enabled":false,"disconnected":false,"supported":false})");
  EXPECT_EQ(manager->calls, 0);
}

TEST_F(FpFixture, StatusWithExtensionReportsTheDomain) {
  auto none = call("fp_status");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->dump(), R"({"registered":false,"user_enabled":false,"disconnected":false,"supported":true})");
  // Two entries share one id but carry opposite flags. The command still gives a single status,
  // and the text expected below fixes which flags it shows.
  manager->domains = {{"korvane-drive", "Korvane Drive", true, false}, {"korvane-drive", "Korvane Drive", false, true}};
  auto two = call("fp_status");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->dump(), R"({"registered":true,"user_enabled":false,"disconnected":true,"supported":true})");
  // The domain list is still filled here, so this also checks that an error wins over entries
  // delivered with it.
  manager->error = SystemError{"The application cannot be used right now."};
  auto failed = call("fp_status");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The application cannot be used right now.");
}

TEST_F(FpFixture, RegisterRefusesWithoutExtension) {
  present = false;
  auto got = call("fp_register");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "This build of Korvane Drive does not include files on demand.");
  EXPECT_EQ(manager->calls, 0);
}

TEST_F(FpFixture, RegisterAndUnregisterAnswerNullOrTheSystemText) {
  auto reg = call("fp_register");
  ASSERT_TRUE(reg);
  EXPECT_TRUE(reg->is_null());
  present = false;  // removing never looks for the extension
  auto unreg = call("fp_unregister");
  ASSERT_TRUE(unreg);
  EXPECT_TRUE(unreg->is_null());
  // One add and one removal make two requests, so neither command asks for the domain list first.
  EXPECT_EQ(manager->calls, 2);
  manager->error = SystemError{"The domain could not be removed."};
  auto failed = call("fp_unregister");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The domain could not be removed.");
}

TEST(FpCommands, SilentManagerGivesTheTimeOutText) {
  auto manager = std::make_shared<FakeManager>();
  manager->silent = true;
  FileProviderDeps deps;
  deps.manager = manager;
  deps.reply_timeout = 20ms;
  deps.extension_present = [] { return true; };
  // The leading plus turns each lambda into a plain function pointer. Two lambdas have different
  // types, and a braced list in a loop needs one type.
  for (auto* op :
       {+[](FileProviderDeps& d) { return fp_register(d); }, +[](FileProviderDeps& d) { return fp_unregister(d); }}) {
    auto got = op(deps);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "macOS did not answer in time.");
  }
  // Status waits on the list request, a different callback type from the two above, so its
  // time-out needs a check of its own.
  auto s = fp_status(deps);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "macOS did not answer in time.");
}

TEST_F(FpFixture, OpenSettingsTriesTheSecondPaneOnlyWhenTheToolCannotStart) {
  const std::vector<std::string> first = {"xdg-open",
                                          "x-apple.systempreferences:com.apple.LoginItems-Settings.extension"};
  const std::vector<std::string> second = {"xdg-open", "x-apple.systempreferences:com.apple.ExtensionsPreferences"};
  struct Case {
    int refuse_first;
    std::vector<std::vector<std::string>> started;
    bool ok;
  };
  // With no refusal only the first pane is tried. One refusal leads to the second pane, which
  // opens. Two refusals use up both, and the command fails without a third attempt.
  for (const auto& c : std::vector<Case>{{0, {first}, true}, {1, {first, second}, true}, {2, {first, second}, false}}) {
    // The launcher compares refuse_first with the number of recorded launches, so the record has
    // to start empty for each case.
    launcher.started.clear();
    launcher.refuse_first = c.refuse_first;
    auto got = call("fp_open_settings");
    EXPECT_EQ(launcher.started, c.started) << c.refuse_first;
    ASSERT_EQ(got.has_value(), c.ok) << c.refuse_first;
    if (c.ok) {
      EXPECT_TRUE(got->is_null());
    } else {
      EXPECT_EQ(got.error(), "Could not open System Settings.");
    }
  }
}

TEST(FpCommands, RealDomainListRoundTrip) {
  testing::TempDir dir;
  FileProviderDeps deps;
  // The file does not exist yet, and the first status call has to read that as no domain
  // registered rather than as a failure.
  deps.manager = std::make_shared<platform::JsonFileDomainManager>(dir / "file-provider-domains.json");
  deps.extension_present = [] { return true; };
  auto before = fp_status(deps);
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->registered);
  EXPECT_TRUE(before->supported);
  ASSERT_TRUE(fp_register(deps));
  auto after = fp_status(deps);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->registered);
  ASSERT_TRUE(fp_unregister(deps));
  ASSERT_TRUE(fp_unregister(deps));  // removing a missing domain succeeds
  EXPECT_FALSE(fp_status(deps)->registered);
}

}  // namespace
}  // namespace korvane_drive_lib

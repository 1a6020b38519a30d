// The bounded wait for a completion function, the status mapping and the extension look-up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fileprovider/domain.hpp"
#include "platform/tests/temp_dir.hpp"

namespace korvane_drive_lib::fileprovider {
namespace {

using namespace std::chrono_literals;
using platform::DomainInfo;
using platform::SystemError;
using testing::TempDir;
namespace fs = std::filesystem;

// A generous time-out for waits that must end by an answer, never by the clock.
constexpr auto LONG = 60s;

// The answer is given inside the start function, before wait_for begins to wait, and must be kept
// until it does.
TEST(WaitFor, ValueSentBeforeTheWaitIsTheResult) {
  auto got = wait_for<int>([](std::function<void(int)> complete) { complete(7); }, LONG);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 7);
}

TEST(WaitFor, ValueFromAnotherThreadIsTheResult) {
  std::thread answering;
  auto got = wait_for<std::string>(
      [&](std::function<void(std::string)> complete) {
        answering = std::thread([complete] { complete("from afar"); });
      },
      LONG);
  // Joined before the assertion, because a failing ASSERT leaves the test and would destroy a
  // joinable thread.
  answering.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "from afar");
}

TEST(WaitFor, SilentCompletionTimesOut) {
  std::function<void(int)> kept;  // held, never called
  const auto started = std::chrono::steady_clock::now();
  // Keeping the function alive is what makes this a time-out: if the last copy were released, the
  // wait would end early with the same error.
  auto got = wait_for<int>([&](std::function<void(int)> complete) { kept = std::move(complete); }, 50ms);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "macOS did not answer in time.");
  // The lower bound shows that the full time-out ran, which the error text alone cannot tell.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
}

TEST(WaitFor, LateAnswerIsDroppedQuietly) {
  std::function<void(int)> kept;
  // The wait gives up after 20 ms while kept still holds the function, so it can be called once
  // wait_for has returned.
  auto got = wait_for<int>([&](std::function<void(int)> complete) { kept = std::move(complete); }, 20ms);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), NO_ANSWER_TEXT);
  kept(5);  // after the wait ended: no receiver, nothing happens
  kept = nullptr;
}

TEST(WaitFor, CompletionReleasedUnansweredEndsTheWaitAtOnce) {
  // The manager drops the function on another thread; the long time-out must not be reached.
  std::thread dropping;
  const auto started = std::chrono::steady_clock::now();
  auto got = wait_for<int>(
      [&](std::function<void(int)> complete) {
        // The lambda holds the function and clears it, so it is released without ever being
        // called. It is mutable because a captured value is const otherwise.
        dropping = std::thread([c = std::move(complete)]() mutable { c = nullptr; });
      },
      LONG);
  dropping.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), NO_ANSWER_TEXT);
  // Time-out and release give the same text, so only the elapsed time tells them apart: under 30 s
  // means that the 60 s limit was not reached.
  EXPECT_LT(std::chrono::steady_clock::now() - started, LONG / 2);
}

TEST(WaitFor, ReleasedCopiesCloseOnlyWhenTheLastGoes) {
  std::function<void(int)> second;
  auto got = wait_for<int>(
      [&](std::function<void(int)> complete) {
        // The parameter is destroyed when this lambda returns, which leaves second as a live copy
        // that could still answer.
        second = complete;  // one copy kept, the original dropped
      },
      30ms);
  EXPECT_FALSE(got);  // ended by the clock, not by the dropped original
  second = nullptr;
}

// Both calls happen before the wait starts, so the second value must neither replace the first nor
// disturb it.
TEST(WaitFor, DoubledAnswerKeepsTheFirst) {
  auto got = wait_for<int>(
      [](std::function<void(int)> complete) {
        complete(1);
        complete(2);
      },
      LONG);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 1);
}

// A domain counts only when its identifier is exactly "korvane-drive"; the display name plays no
// part. An error is returned as it is, whatever the list holds.
TEST(StatusFrom, MapsTheDomainList) {
  struct Case {
    const char* what;
    std::vector<DomainInfo> domains;
    std::optional<SystemError> error;
    std::optional<FpStatus> expected;  // none: the error text
  };
  // The expected flags are registered, user_enabled and disconnected. In "later match wins" the
  // first match carries true, true and the last false, true; the result is {true, false, true}, so
  // the last entry replaces the earlier one and the flags are not merged.
  const std::vector<Case> cases = {
      {"empty list", {}, std::nullopt, FpStatus{false, false, false}},
      {"other domains only", {{"other", "Other", true, true}}, std::nullopt, FpStatus{}},
      {"letter case counts", {{"Korvane-Drive", "X", true, true}}, std::nullopt, FpStatus{}},
      {"one match",
       {{"x", "", true, true}, {"korvane-drive", "Korvane Drive", true, false}},
       std::nullopt,
       FpStatus{true, true, false}},
      {"later match wins",
       {{"korvane-drive", "", true, true}, {"other", "", false, false}, {"korvane-drive", "", false, true}},
       std::nullopt,
       FpStatus{true, false, true}},
      {"error wins over a list",
       {{"korvane-drive", "", true, false}},
       SystemError{"The operation failed."},
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = status_from(c.domains, c.error);
    if (!c.expected) {
      // Rows without an expected status all use the same error text. The continue below keeps the
      // flag checks away from a result that holds no value.
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), "The operation failed.") << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->registered, c.expected->registered) << c.what;
    EXPECT_EQ(got->user_enabled, c.expected->user_enabled) << c.what;
    EXPECT_EQ(got->disconnected, c.expected->disconnected) << c.what;
  }
}

// A manager that answers the way a test tells it, on a thread of its own.
struct ScriptedManager : platform::DomainManager {
  std::vector<DomainInfo> domains;
  std::optional<SystemError> error;
  // Filled on the calling thread before the answering thread starts, so it needs no lock and keeps
  // the order of the calls.
  std::vector<std::string> calls;
  std::vector<std::thread> threads;
  ~ScriptedManager() override {
    // Joining here means that no answering thread outlives the manager that started it.
    for (auto& t : threads) t.join();
  }
  void add_domain(const platform::FileProviderDomain& d, platform::DomainDone done) override {
    calls.push_back("add " + d.identifier + " " + d.display_name);
    // The error is copied into the thread, so a test may set a new one for the next call while
    // this answer is still under way.
    threads.emplace_back([done, e = error] { done(e); });
  }
  void remove_domain(const platform::FileProviderDomain& d, platform::DomainDone done) override {
    calls.push_back("remove " + d.identifier);
    threads.emplace_back([done, e = error] { done(e); });
  }
  void get_domains(platform::DomainsDone done) override {
    calls.push_back("list");
    // List and error are both handed over, as copies taken at the time of the call; choosing
    // between them is left to the receiver.
    threads.emplace_back([done, l = domains, e = error] { done(l, e); });
  }
};

TEST(DomainOperations, PassTheDomainAndTheAnswer) {
  ScriptedManager manager;
  // With no error set, the manager answers with an empty optional, which counts as success.
  EXPECT_TRUE(register_domain(manager, LONG));
  EXPECT_TRUE(unregister_domain(manager, LONG));
  manager.domains = {{"korvane-drive", "Korvane Drive", true, false}};
  auto s = status(manager, LONG);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->registered);
  EXPECT_TRUE(s->user_enabled);
  // Applies to calls made from here on; the text must reach the caller unchanged.
  manager.error = SystemError{"Permission denied by the system."};
  auto failed = register_domain(manager, LONG);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Permission denied by the system.");
  // The failed registration is recorded too, as the fourth entry, since the manager notes a call
  // before it answers. This also shows that each operation makes exactly one call.
  EXPECT_EQ(manager.calls, (std::vector<std::string>{"add korvane-drive Korvane Drive", "remove korvane-drive", "list",
                                                     "add korvane-drive Korvane Drive"}));
}

TEST(ExtensionBundle, PathIsBesideTheProgramFolder) {
  // Two steps up from the program, then down: /opt/kd/bin/korvane-drive loses its file name and
  // "bin", and PlugIns is added to /opt/kd.
  EXPECT_EQ(extension_bundle_path("/opt/kd/bin/korvane-drive"), fs::path("/opt/kd/PlugIns/KWDDriveFileProvider.appex"));
  EXPECT_EQ(extension_bundle_path("/bin/korvane-drive"), fs::path("/PlugIns/KWDDriveFileProvider.appex"));
  // The program's folder is the root itself, which has no folder above it. The bare name in the
  // next check has no folder at all, so neither gives a path.
  EXPECT_EQ(extension_bundle_path("/korvane-drive"), std::nullopt);
  EXPECT_EQ(extension_bundle_path("korvane-drive"), std::nullopt);
}

TEST(ExtensionBundle, PresentOnlyAsAFolder) {
  enum class Layout { Missing, Folder, File, LinkToFolder, DanglingLink, BesideTheProgram };
  struct Case {
    Layout layout;
    bool present;
  };
  for (const auto& c : std::vector<Case>{{Layout::Missing, false},
                                         {Layout::Folder, true},
                                         {Layout::File, false},
                                         {Layout::LinkToFolder, true},
                                         {Layout::DanglingLink, false},
                                         {Layout::BesideTheProgram, false}}) {
    // A fresh root for each row, so that one layout leaves nothing behind for the next.
    TempDir root;
    const fs::path exe = root / "bin/korvane-drive";
    testing::write_file(exe, "#!");
    const fs::path plugins = root / "PlugIns";
    const fs::path bundle = plugins / "KWDDriveFileProvider.appex";
    switch (c.layout) {
      case Layout::Missing:
        break;
      case Layout::Folder:
        fs::create_directories(bundle / "Contents");
        break;
      case Layout::File:
        testing::write_file(bundle, "not a bundle");
        break;
      case Layout::LinkToFolder:
        fs::create_directories(root / "elsewhere/ext");
        fs::create_directories(plugins);
        // Links are followed: one that leads to a folder counts as present, while the dangling one
        // below does not.
        fs::create_directory_symlink(root / "elsewhere/ext", bundle);
        break;
      case Layout::DanglingLink:
        // Creating a link does not create its parent folder, so PlugIns has to be there first.
        fs::create_directories(plugins);
        fs::create_directory_symlink(root / "nowhere", bundle);
        break;
      case Layout::BesideTheProgram:  // bin/PlugIns is not the bundle's place
        fs::create_directories(root / "bin/PlugIns/KWDDriveFileProvider.appex");
        break;
    }
    // On failure the layout is printed as its number, from 0 for Missing to 5 for
    // BesideTheProgram.
    EXPECT_EQ(extension_present_at(exe), c.present) << static_cast<int>(c.layout);
  }
}

TEST(ExtensionBundle, NormalInstallHasNone) {
  // The test program's own tree has no PlugIns folder beside it.
  EXPECT_FALSE(extension_present());
}

}  // namespace
}  // namespace korvane_drive_lib::fileprovider

/*
 * Checks the way from a command name and JSON arguments to one answer. `dispatch` looks the name
 * up, runs a Sync handler before it returns or hands an Async one to the executor, and passes the
 * result to the callback. The argument readers of `Args` are tested on their own, without a
 * router. Most router tests use an executor that only queues blocking work, so they decide when it
 * runs; the last one uses `LoopExecutor` to show calls overlapping on other threads.
 */
#include "lib/router.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <thread>

#include "lib/executor.hpp"

namespace korvane_drive_lib {
namespace {

// Main-thread work runs on the spot, but blocking work waits in the queue until a test takes it
// out. A test can therefore look at the state between dispatch and the handler's run.
struct InlineExecutor : Executor {
  std::deque<std::function<void()>> blocking;
  void post_main(std::function<void()> fn) override { fn(); }
  void run_blocking(std::function<void()> fn) override { blocking.push_back(std::move(fn)); }
};
struct NullSink : EventSink {
  void emit(std::string_view, const Json&) override {}
};

// The order of the members matters: they are built from top to bottom, and App needs the three
// above it just as Router needs App.
struct RouterFixture : ::testing::Test {
  InlineExecutor exec;
  NullSink sink;
  StateRegistry states;
  App app{exec, sink, states};
  Router router{app};
};

TEST_F(RouterFixture, NamesMatchExactly) {
  router.add({"path_exists", Mode::Sync, [](App&, const Args&) -> Answer { return true; }});
  int answers = 0;
  // For an unknown name dispatch returns false and leaves the callback alone, so the caller must
  // produce the answer itself. Case, a trailing space and a missing letter each make the name
  // unknown.
  for (const char* name : {"Path_exists", "path_exists ", "path_exist"}) {
    EXPECT_FALSE(router.dispatch(name, Json::object(), [&](Answer) { ++answers; })) << name;
  }
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(not_found_text("x y"), "Command x y not found");
  EXPECT_TRUE(router.dispatch("path_exists", Json::object(), [&](Answer a) {
    ++answers;
    EXPECT_EQ(*a, true);
  }));
  EXPECT_EQ(answers, 1);
}

TEST_F(RouterFixture, ArgumentReadersAcceptAndRefuse) {
  struct Case {
    Json args;
    bool ok;
  };
  // A missing key and null both count as "no number" and are accepted. The last case is 2^64 - 1,
  // the largest value that fits.
  const std::vector<Case> u64_cases = {{Json::object(), true},
                                       {{{"n", nullptr}}, true},
                                       {{{"n", 5}}, true},
                                       {{{"n", -1}}, false},
                                       {{{"n", 1.5}}, false},
                                       {{{"n", "5"}}, false},
                                       {{{"n", 18446744073709551615ULL}}, true}};
  for (const auto& c : u64_cases) {
    Args a("cmd", c.args);
    // has_value tells here whether the reader accepted the argument, not whether a number was
    // present.
    EXPECT_EQ(a.u64_or_null("n").has_value(), c.ok) << c.args.dump();
  }
  // Text is not converted, so "true" is refused as a boolean. The error must name both the
  // argument and the command, as the caller sees nothing else.
  Json bad = {{"paused", "true"}};
  auto b = Args("set_backup_paused", bad).boolean("paused");
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().find("paused"), std::string::npos);
  EXPECT_NE(b.error().find("set_backup_paused"), std::string::npos);
}

TEST_F(RouterFixture, AsyncAnswersFromTheTaskWithItsOwnArguments) {
  router.add({"echo", Mode::Async, [](App&, const Args& a) -> Answer {
                auto t = a.text("v");
                if (!t) return std::unexpected(t.error());
                return *t;
              }});
  // Both argument objects are temporaries that are gone once dispatch returns, so each queued task
  // must own its arguments. The second call lacks "v", yet its rejection waits for the task as
  // well, which is why the list is still empty afterwards.
  std::vector<Answer> answers;
  EXPECT_TRUE(router.dispatch("echo", Json{{"v", "hi"}}, [&](Answer a) { answers.push_back(a); }));
  EXPECT_TRUE(router.dispatch("echo", Json::object(), [&](Answer a) { answers.push_back(a); }));
  EXPECT_TRUE(answers.empty());
  while (!exec.blocking.empty()) {
    // Each task leaves the queue before it runs, so one that queued further work would not disturb
    // the loop. Taking from the front keeps the answers in the order of the calls.
    auto fn = std::move(exec.blocking.front());
    exec.blocking.pop_front();
    fn();
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(*answers[0], "hi");
  EXPECT_FALSE(answers[1].has_value());
}

}  // namespace
}  // namespace korvane_drive_lib

namespace korvane_drive_lib {
namespace {

TEST(RouterArgs, ReadersTable) {
  struct Case {
    const char* what;
    Json args;
    std::function<bool(const Args&)> read;  // true when the reader accepted
    bool ok;
  };
  // Each of these reduces a reader to accepted or refused, so that readers with different result
  // types fit in one table.
  auto text = [](const Args& a) { return a.text("k").has_value(); };
  auto text_or_null = [](const Args& a) { return a.text_or_null("k").has_value(); };
  auto array = [](const Args& a) { return a.text_array("k").has_value(); };
  auto map = [](const Args& a) { return a.text_map("k").has_value(); };
  auto boolean = [](const Args& a) { return a.boolean("k").has_value(); };
  // In the braces, a list made only of pairs that begin with text becomes an object, and other
  // lists become arrays: {"a", "b"} is an array, while {{"X-A", "1"}} is a map with one key.
  const std::vector<Case> cases = {
      {"text missing", Json::object(), text, false},
      {"text null", {{"k", nullptr}}, text, false},
      {"text number", {{"k", 1}}, text, false},
      {"text empty", {{"k", ""}}, text, true},
      {"text or null missing", Json::object(), text_or_null, true},
      {"text or null null", {{"k", nullptr}}, text_or_null, true},
      {"text or null bool", {{"k", false}}, text_or_null, false},
      {"array empty", {{"k", Json::array()}}, array, true},
      {"array of text", {{"k", {"a", "b"}}}, array, true},
      {"array with a number", {{"k", {"a", 1}}}, array, false},
      {"array given as text", {{"k", "a"}}, array, false},
      {"array null", {{"k", nullptr}}, array, false},
      {"map of text", {{"k", {{"X-A", "1"}}}}, map, true},
      {"map with a number", {{"k", {{"X-A", 1}}}}, map, false},
      {"map given as array", {{"k", Json::array()}}, map, false},
      {"bool as text", {{"k", "true"}}, boolean, false},
      {"bool as number", {{"k", 1}}, boolean, false},
      {"bool", {{"k", true}}, boolean, true},
      {"arguments not an object", Json::array(), text, false},
      // A NUL would cut a path short at the system call: refused in every string.
      {"text holding NUL", {{"k", std::string("keep.txt\0.kxpart", 17)}}, text, false},
      {"text ending in NUL", {{"k", std::string("a\0", 2)}}, text, false},
      {"text or null holding NUL", {{"k", std::string("/etc/passwd\0/x", 14)}}, text_or_null, false},
      {"array element holding NUL", {{"k", {"a", std::string("b\0", 2)}}}, array, false},
      {"map value holding NUL", {{"k", {{"X-A", std::string("1\0", 2)}}}}, map, false},
      {"map key holding NUL", {{"k", {{std::string("X\0A", 3), "1"}}}}, map, false},
  };
  for (const auto& c : cases) {
    Args a("cmd", c.args);
    EXPECT_EQ(c.read(a), c.ok) << c.what;
  }
  auto map_value = Args("cmd", Json{{"k", {{"B", "2"}, {"A", "1"}}}}).text_map("k");
  ASSERT_TRUE(map_value);
  EXPECT_EQ(map_value->size(), 2u);
  // The length is given because a string built from the literal alone would end at the first NUL.
  // The 22 characters are the 13 of "/tmp/keep.txt", the NUL, the 7 of ".kxpart" and the literal's
  // closing NUL.
  auto nul = Args("remove_file", Json{{"path", std::string("/tmp/keep.txt\0.kxpart", 22)}}).text("path");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(),
            "invalid args `path` for command `remove_file`: the string holds a NUL character (U+0000), which no "
            "argument may contain");
  auto missing = Args("upload_paths", Json::object()).text_array("paths");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("`paths`"), std::string::npos);
  EXPECT_NE(missing.error().find("upload_paths"), std::string::npos);
}

TEST(RouterArgs, U64OrNullValues) {
  auto read = [](Json args) { return Args("mount_vfs", args).u64_or_null("totalBytes"); };
  // The outer value means the argument was accepted; the inner nullopt means no number was given.
  EXPECT_EQ(read(Json::object()).value(), std::nullopt);
  EXPECT_EQ(read({{"totalBytes", nullptr}}).value(), std::nullopt);
  EXPECT_EQ(read({{"totalBytes", 0}}).value(), std::optional<std::uint64_t>{0});
  EXPECT_EQ(read(Json::parse(R"({"totalBytes":18446744073709551615})")).value(),
            std::optional<std::uint64_t>{18446744073709551615ULL});
  // The kind of number decides, not its value, so 2.0 is refused although it is whole.
  // 18446744073709551616 is 2^64, one more than fits, and must be refused rather than wrapped to
  // 0.
  for (const char* bad :
       {R"({"totalBytes":-1})", R"({"totalBytes":1.5})", R"({"totalBytes":2.0})",
        R"({"totalBytes":18446744073709551616})", R"({"totalBytes":"5"})", R"({"totalBytes":true})"}) {
    auto r = read(Json::parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find("totalBytes"), std::string::npos);
    EXPECT_NE(r.error().find("mount_vfs"), std::string::npos);
  }
}

TEST(RouterArgs, UnregisteredStateIsAnErrorNotACrash) {
  // A type local to this test cannot have been registered elsewhere, so the first lookup must
  // fail. After manage, the same lookup succeeds.
  struct Unregistered {};
  InlineExecutor exec;
  NullSink sink;
  StateRegistry states;
  App app{exec, sink, states};
  auto s = Args("token_get", Json::object()).state<Unregistered>(app);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("token_get"), std::string::npos);
  states.manage(std::make_shared<Unregistered>());
  EXPECT_TRUE(Args("token_get", Json::object()).state<Unregistered>(app));
}

// An exception thrown by a handler must not leave dispatch. It becomes an error answer, and the
// counter shows that the callback is not called a second time.
TEST_F(RouterFixture, HandlerExceptionIsAnsweredOnce) {
  router.add({"boom", Mode::Sync, [](App&, const Args&) -> Answer { throw std::runtime_error("x"); }});
  int answers = 0;
  EXPECT_TRUE(router.dispatch("boom", Json::object(), [&](Answer a) {
    ++answers;
    EXPECT_FALSE(a.has_value());
  }));
  EXPECT_EQ(answers, 1);
}

TEST(RouterAsync, RejectionComesFromTheTaskWhileOtherCallsProceed) {
  LoopExecutor exec;
  NullSink sink;
  StateRegistry states;
  App app{exec, sink, states};
  Router router{app};
  // Holds the "slow" handler back until the test lets it go. The future is shared because the
  // handler is stored in a std::function, which needs a copyable capture, and a plain future
  // cannot be copied.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  router.add({"slow", Mode::Async, [gate](App&, const Args&) -> Answer {
                gate.wait();
                return "slow";
              }});
  router.add({"echo", Mode::Async, [](App&, const Args& a) -> Answer {
                auto v = a.text("v");
                if (!v) return std::unexpected(v.error());
                return *v;
              }});
  router.add({"ping", Mode::Sync, [](App&, const Args&) -> Answer { return true; }});

  std::promise<Answer> slow, echo;
  std::promise<std::thread::id> echo_thread;
  Answer ping = std::unexpected(std::string("unanswered"));
  ASSERT_TRUE(router.dispatch("slow", Json::object(), [&](Answer a) { slow.set_value(a); }));
  // The argument is called "w", not "v", so the handler's reader refuses it. The thread id is
  // stored before the answer, so it is ready once the answer has been received.
  ASSERT_TRUE(router.dispatch("echo", Json{{"w", "x"}}, [&](Answer a) {
    echo_thread.set_value(std::this_thread::get_id());
    echo.set_value(a);
  }));
  ASSERT_TRUE(router.dispatch("ping", Json::object(), [&](Answer a) { ping = a; }));
  EXPECT_EQ(ping.value(), true);  // sync: answered inside dispatch

  // This returns only if "echo" can run while "slow" still waits; an executor that ran one
  // blocking task at a time would hang here.
  Answer rejected = echo.get_future().get();
  ASSERT_FALSE(rejected);
  EXPECT_NE(rejected.error().find("`v`"), std::string::npos);
  EXPECT_NE(echo_thread.get_future().get(), std::this_thread::get_id());
  auto slow_answer = slow.get_future();
  // A wait of zero only looks: the timeout shows that "slow" was still held when the other two had
  // been answered.
  EXPECT_EQ(slow_answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(slow_answer.get().value(), "slow");
}

}  // namespace
}  // namespace korvane_drive_lib

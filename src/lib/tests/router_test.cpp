#include "lib/router.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace korvane_drive_lib {
namespace {

struct InlineExecutor : Executor {
  std::deque<std::function<void()>> blocking;
  void post_main(std::function<void()> fn) override { fn(); }
  void run_blocking(std::function<void()> fn) override { blocking.push_back(std::move(fn)); }
};
struct NullSink : EventSink {
  void emit(std::string_view, const Json&) override {}
};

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
  for (const char* name : {"Path_exists", "path_exists ", "path_exist"}) {
    EXPECT_FALSE(router.dispatch(name, Json::object(), [&](Answer) { ++answers; })) << name;
  }
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(not_found_text("x y"), "Command x y not found");
  EXPECT_TRUE(router.dispatch("path_exists", Json::object(), [&](Answer a) { ++answers; EXPECT_EQ(*a, true); }));
  EXPECT_EQ(answers, 1);
}

TEST_F(RouterFixture, ArgumentReadersAcceptAndRefuse) {
  struct Case { Json args; bool ok; };
  const std::vector<Case> u64_cases = {
      {Json::object(), true}, {{{"n", nullptr}}, true}, {{{"n", 5}}, true},
      {{{"n", -1}}, false}, {{{"n", 1.5}}, false}, {{{"n", "5"}}, false},
      {{{"n", 18446744073709551615ULL}}, true}};
  for (const auto& c : u64_cases) {
    Args a("cmd", c.args);
    EXPECT_EQ(a.u64_or_null("n").has_value(), c.ok) << c.args.dump();
  }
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
  std::vector<Answer> answers;
  EXPECT_TRUE(router.dispatch("echo", Json{{"v", "hi"}}, [&](Answer a) { answers.push_back(a); }));
  EXPECT_TRUE(router.dispatch("echo", Json::object(), [&](Answer a) { answers.push_back(a); }));
  EXPECT_TRUE(answers.empty());
  while (!exec.blocking.empty()) {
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

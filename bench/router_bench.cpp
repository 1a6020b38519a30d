// Cost of the command router: the time one page call spends in dispatch for a sync command (name
// lookup, argument reading, handler, answer), and the round trip of an async command through the
// blocking pool. Run: build/release/bench/router_bench
#include <benchmark/benchmark.h>

#include <future>

#include "app/commands.hpp"
#include "lib/executor.hpp"
#include "lib/router.hpp"

namespace {

using namespace korvane_drive_lib;

struct NullSink : EventSink {
  void emit(std::string_view, const Json&) override {}
};

struct Setup {
  LoopExecutor exec;
  NullSink sink;
  StateRegistry states;
  App app{exec, sink, states};
  Router router{app};
  Setup() { register_all_commands(router); }
};

// A sync command without arguments: lookup, handler, answer.
void BM_SyncDispatchNoArgs(benchmark::State& state) {
  Setup s;
  Json args = Json::object();
  int answers = 0;
  for (auto _ : state) {
    s.router.dispatch("vdrive_available", args, [&](Answer a) { answers += a.has_value(); });
  }
  benchmark::DoNotOptimize(answers);
}
BENCHMARK(BM_SyncDispatchNoArgs);

// A sync command that reads two text arguments and answers an error text.
void BM_SyncDispatchTwoArgs(benchmark::State& state) {
  Setup s;
  Json args = {{"letter", "Z"}, {"path", "/home/user/Korvane Drive"}, {"extra", 1}};
  int answers = 0;
  for (auto _ : state) {
    s.router.dispatch("mount_drive", args, [&](Answer a) { answers += !a.has_value(); });
  }
  benchmark::DoNotOptimize(answers);
}
BENCHMARK(BM_SyncDispatchTwoArgs);

// An unknown name: the lookup alone.
void BM_UnknownName(benchmark::State& state) {
  Setup s;
  Json args = Json::object();
  for (auto _ : state) benchmark::DoNotOptimize(s.router.dispatch("no_such_command", args, [](Answer) {}));
}
BENCHMARK(BM_UnknownName);

// A call posted to the event loop, dispatched there and answered back to this thread.
void BM_SyncCallThroughTheLoop(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    std::promise<Answer> answered;
    s.exec.post_main(
        [&] { s.router.dispatch("vdrive_available", Json::object(), [&](Answer a) { answered.set_value(a); }); });
    benchmark::DoNotOptimize(answered.get_future().get());
  }
}
BENCHMARK(BM_SyncCallThroughTheLoop)->UseRealTime();

}  // namespace

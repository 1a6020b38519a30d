// A backup re-run over unchanged files against the walk alone. The index is filled from a walk, so
// the re-run finds every file unchanged: it must make no request (the API base points at a closed
// port, so any request would show up as a failure event) and cost little beyond the walk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "backups/run.hpp"
#include "backups/store.hpp"
#include "kwd_client_core/backup.hpp"
#include "lib/executor.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvane_drive_lib;

struct CountingSink : EventSink {
  std::atomic<int> xfers{0};
  void emit(std::string_view name, const Json&) override {
    if (name == "xfer-progress") ++xfers;
  }
};

const fs::path& tree() {
  static fs::path root = [] {
    const char* env = std::getenv("KWD_BENCH_TREE");
    fs::path dir = env ? fs::path(env) : fs::temp_directory_path() / "kwd-backup-bench-tree";
    if (!fs::exists(dir / ".complete")) {
      // 100,000 files in 1,000 folders.
      for (int d = 0; d < 1000; ++d) {
        // Appended rather than "d" + ...: GCC 12 warns falsely (-Wrestrict) on that form.
        std::string folder = "d";
        folder += std::to_string(d);
        fs::path sub = dir / folder;
        fs::create_directories(sub);
        for (int f = 0; f < 100; ++f) {
          std::string file = "f";
          file += std::to_string(f);
          file += ".txt";
          std::ofstream(sub / file) << d << ':' << f;
        }
      }
      std::ofstream(dir / ".complete") << "";
    }
    return dir;
  }();
  return root;
}

void BM_Walk(benchmark::State& state) {
  const fs::path& root = tree();  // made before timing starts
  for (auto _ : state) benchmark::DoNotOptimize(kwd_client_core::backup::scan_folder(root).files);
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond)->MinTime(2.0);

struct RerunFixture {
  LoopExecutor exec;
  CountingSink sink;
  StateRegistry states;
  App app{exec, sink, states};
  backups::BackupSource source{"bench", tree().string(), "tree", "root", false, 0, 0, 0};

  RerunFixture() {
    app.settings.api_base = "http://127.0.0.1:9/api";
    setenv("XDG_CONFIG_HOME", (fs::temp_directory_path() / "kwd-backup-bench-config").c_str(), 1);
    backups::Store store;
    store.sources.push_back(source);
    auto& index = store.index[source.id];
    for (const auto& e : kwd_client_core::backup::scan_folder(tree()).files)
      index[e.rel_path] = {e.size, e.mtime, "id"};
    states.manage(std::make_shared<backups::BackupState>(std::move(store)));
  }
};

void BM_BackupRerun(benchmark::State& state) {
  RerunFixture f;
  for (auto _ : state) backups::run_backup(f.app, "token", f.source);
  if (f.sink.xfers != 0) state.SkipWithError("the re-run sent transfer events");
}
BENCHMARK(BM_BackupRerun)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same two side by side: each iteration times one walk and one re-run, so both see the same
// state of the machine (the walk's time moves a lot with the kernel's caches). Reports the re-run's
// time and the ratio of the totals.
void BM_RerunOverWalk(benchmark::State& state) {
  RerunFixture f;
  double walk_s = 0;
  double rerun_s = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(kwd_client_core::backup::scan_folder(tree()).files);
    auto t1 = std::chrono::steady_clock::now();
    backups::run_backup(f.app, "token", f.source);
    auto t2 = std::chrono::steady_clock::now();
    walk_s += std::chrono::duration<double>(t1 - t0).count();
    rerun_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  if (f.sink.xfers != 0) state.SkipWithError("the re-run sent transfer events");
  state.counters["walk_ms"] = 1000 * walk_s / static_cast<double>(state.iterations());
  state.counters["rerun_over_walk"] = rerun_s / walk_s;
}
BENCHMARK(BM_RerunOverWalk)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(4.0);

}  // namespace

// A backup re-run over unchanged files against the walk alone. The index is filled from a walk, so
// the re-run finds every file unchanged: it must make no request (the API base points at a closed
// port, so any request would show up as a failure event) and cost little beyond the walk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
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
        fs::path sub = dir / ("d" + std::to_string(d));
        fs::create_directories(sub);
        for (int f = 0; f < 100; ++f) std::ofstream(sub / ("f" + std::to_string(f) + ".txt")) << d << ':' << f;
      }
      std::ofstream(dir / ".complete") << "";
    }
    return dir;
  }();
  return root;
}

void BM_Walk(benchmark::State& state) {
  const fs::path& root = tree();  // made before timing starts
  for (auto _ : state) benchmark::DoNotOptimize(kwd_client_core::backup::scan_folder(root));
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BackupRerun(benchmark::State& state) {
  setenv("KORVANE_API_BASE", "http://127.0.0.1:9/api", 1);
  setenv("XDG_CONFIG_HOME", (fs::temp_directory_path() / "kwd-backup-bench-config").c_str(), 1);
  backups::BackupSource source{"bench", tree().string(), "tree", "root", false, 0, 0, 0};
  backups::Store store;
  store.sources.push_back(source);
  auto& index = store.index[source.id];
  for (const auto& e : kwd_client_core::backup::scan_folder(tree())) index[e.rel_path] = {e.size, e.mtime, "id"};
  LoopExecutor exec;
  CountingSink sink;
  StateRegistry states;
  states.manage(std::make_shared<backups::BackupState>(std::move(store)));
  App app{exec, sink, states};
  for (auto _ : state) backups::run_backup(app, "token", source);
  if (sink.xfers != 0) state.SkipWithError("the re-run sent transfer events");
}
BENCHMARK(BM_BackupRerun)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

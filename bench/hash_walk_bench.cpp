// Throughput of the content hash (in memory per SIMD level, and of a cached file) and of the folder
// walker over a generated tree. Data lives in a temporary folder that is removed at exit.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kwd_client_core/backup.hpp"
#include "kwd_client_core/hash.hpp"

namespace fs = std::filesystem;
namespace hash = kwd_client_core::hash;

namespace {

// Fills the buffer from a xorshift generator with a fixed seed, one step per byte, so each run
// hashes the same data and a shorter buffer is a prefix of a longer one.
std::string pattern_bytes(std::size_t len) {
  std::string out(len, '\0');
  std::uint64_t x = 0x243F6A8885A308D3ULL;
  for (std::size_t i = 0; i < len; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> 32);
  }
  return out;
}

// One temporary folder for the whole run.
struct Scratch {
  fs::path dir;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "kwd-bench-XXXXXX").string();
    // mkdtemp writes the real name over the X's in tmpl, so dir is taken from it afterwards. On
    // failure dir stays empty and the destructor removes nothing.
    if (::mkdtemp(tmpl.data()) != nullptr) dir = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// Created on first use and destroyed at exit, so the inputs made below survive from one benchmark
// call to the next.
Scratch& scratch() {
  static Scratch s;
  return s;
}

void BM_HashBytes(benchmark::State& state) {
  const auto level = static_cast<hash::SimdLevel>(state.range(0));
  if (!hash::force_simd_level(level)) {
    state.SkipWithError("level not supported here");
    return;
  }
  state.SetLabel(std::string(hash::simd_level_name(level)));
  const std::string data = pattern_bytes(static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(hash::hash_bytes(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(1));
  // The forced level outlasts this function, so the last supported level is put back for the
  // benchmarks that follow.
  hash::force_simd_level(hash::supported_simd_levels().back());
}
BENCHMARK(BM_HashBytes)->ArgsProduct({{0, 1, 2, 3}, {1024, 65536, 1 << 20, 16 << 20}});

void BM_HashFile(benchmark::State& state) {
  const fs::path file = scratch().dir / "hash-input.bin";
  // The library may call this function several times while it settles the iteration count; the
  // file is written only once.
  if (!fs::exists(file)) {
    const std::string chunk = pattern_bytes(1 << 20);
    std::ofstream out(file, std::ios::binary);
    // 256 chunks of 1 MiB make 256 MiB, the 256 << 20 bytes counted per iteration below; change
    // both together.
    for (int i = 0; i < 256; ++i) out << chunk;
  }
  for (auto _ : state) {
    const auto digest = hash::hash_file(file);
    if (!digest) state.SkipWithError("hash_file failed");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (256 << 20));
}
BENCHMARK(BM_HashFile)->Unit(benchmark::kMillisecond);

void BM_ScanFolder(benchmark::State& state) {
  const auto folders = state.range(0);
  const auto files = state.range(1);
  // Both counts are in the name, so each argument pair gets its own tree: {1000, 100} uses
  // tree-1000x100.
  const fs::path root = scratch().dir / ("tree-" + std::to_string(folders) + "x" + std::to_string(files));
  if (!fs::exists(root)) {
    for (std::int64_t d = 0; d < folders; ++d) {
      const fs::path folder = root / ("folder-" + std::to_string(d));
      fs::create_directories(folder);
      for (std::int64_t f = 0; f < files; ++f) std::ofstream(folder / ("file-" + std::to_string(f)));
    }
  }
  std::size_t found = 0;
  for (auto _ : state) {
    const auto entries = kwd_client_core::backup::scan_folder(root).files;
    found = entries.size();
    benchmark::DoNotOptimize(entries.data());
  }
  // Checked after the timed loop, against the last walk only: {100, 100} must give 10,000 entries.
  if (found != static_cast<std::size_t>(folders * files)) state.SkipWithError("wrong file count");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * folders * files);
}
BENCHMARK(BM_ScanFolder)->Args({100, 100})->Args({1000, 100})->Unit(benchmark::kMillisecond);

}  // namespace

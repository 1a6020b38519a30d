// Chooses the widest kernel the processor supports, once, and splits many-input work across them.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "blake3.hpp"
#include "kwd_client_core/hash.hpp"

namespace kwd_client_core {
namespace {

hash::SimdLevel detect_level() {
  __builtin_cpu_init();
  // The processor checks include the operating system's support for the wider register state.
  if (__builtin_cpu_supports("avx512f")) return hash::SimdLevel::avx512;
  if (__builtin_cpu_supports("avx2")) return hash::SimdLevel::avx2;
  if (__builtin_cpu_supports("sse4.1")) return hash::SimdLevel::sse41;
  return hash::SimdLevel::portable;
}

hash::SimdLevel detected_level() {
  static const hash::SimdLevel level = detect_level();
  return level;
}

// -1 until first use; constant-initialised so that hashing from any static initialiser is safe.
std::atomic<int> g_level{-1};

hash::SimdLevel active_level() {
  int level = g_level.load(std::memory_order_relaxed);
  if (level < 0) {
    level = static_cast<int>(detected_level());
    int expected = -1;
    if (!g_level.compare_exchange_strong(expected, level, std::memory_order_relaxed)) level = expected;
  }
  return static_cast<hash::SimdLevel>(level);
}

}  // namespace

namespace hash {

std::vector<SimdLevel> supported_simd_levels() {
  std::vector<SimdLevel> levels;
  for (int l = 0; l <= static_cast<int>(detected_level()); ++l) levels.push_back(static_cast<SimdLevel>(l));
  return levels;
}

SimdLevel simd_level() { return active_level(); }

std::string_view simd_level_name(SimdLevel level) {
  switch (level) {
    case SimdLevel::portable:
      return "portable";
    case SimdLevel::sse41:
      return "sse4.1";
    case SimdLevel::avx2:
      return "avx2";
    case SimdLevel::avx512:
      return "avx512";
  }
  return "portable";
}

bool force_simd_level(SimdLevel level) {
  if (static_cast<int>(level) > static_cast<int>(detected_level())) return false;
  g_level.store(static_cast<int>(level), std::memory_order_relaxed);
  return true;
}

}  // namespace hash

namespace blake3 {

void compress_in_place(std::uint32_t cv[8], const std::uint8_t block[BLOCK_LEN], std::uint8_t block_len,
                       std::uint64_t counter, std::uint8_t flags) {
  if (active_level() == hash::SimdLevel::portable) {
    compress_in_place_portable(cv, block, block_len, counter, flags);
  } else {
    compress_in_place_sse41(cv, block, block_len, counter, flags);
  }
}

void hash_many(const ManyJob& job) {
  const hash::SimdLevel level = active_level();
  ManyJob rest = job;
  // Takes `lanes` inputs off the front of `rest` for one kernel call.
  auto run = [&rest](std::size_t lanes, void (*kernel)(const ManyJob&)) {
    while (rest.count >= lanes) {
      ManyJob part = rest;
      part.count = lanes;
      kernel(part);
      rest.input += lanes * rest.stride;
      rest.out += lanes * OUT_LEN;
      if (rest.increment_counter) rest.counter += lanes;
      rest.count -= lanes;
    }
  };
  switch (level) {
    case hash::SimdLevel::avx512:
      run(16, hash16_avx512);
      [[fallthrough]];
    case hash::SimdLevel::avx2:
      run(8, hash8_avx2);
      [[fallthrough]];
    case hash::SimdLevel::sse41:
      run(4, hash4_sse41);
      [[fallthrough]];
    case hash::SimdLevel::portable:
      break;
  }
  if (rest.count == 0) return;
  if (level == hash::SimdLevel::portable) {
    hash_many_portable(rest);
    return;
  }
  // Fewer inputs than the narrowest kernel's lanes: one block at a time, still vectorised.
  for (std::size_t i = 0; i < rest.count; ++i) {
    std::uint32_t cv[8];
    std::copy(rest.key, rest.key + 8, cv);
    const std::uint8_t* in = rest.input + i * rest.stride;
    const std::uint64_t counter = rest.counter + (rest.increment_counter ? i : 0);
    std::uint8_t flags = rest.flags | rest.flags_start;
    for (std::size_t b = 0; b < rest.blocks; ++b) {
      if (b + 1 == rest.blocks) flags |= rest.flags_end;
      compress_in_place_sse41(cv, in + b * BLOCK_LEN, BLOCK_LEN, counter, flags);
      flags = rest.flags;
    }
    std::memcpy(rest.out + i * OUT_LEN, cv, OUT_LEN);  // little-endian host
  }
}

}  // namespace blake3
}  // namespace kwd_client_core

// The compression function in plain C++: single blocks, and inputs one after another.
#include <cstring>

#include "blake3.hpp"

namespace kwd_client_core::blake3 {
namespace {

// n has to stay between 1 and 31, since n = 0 would shift left by the full 32 bits, which is
// undefined in C++.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Builds the word from single bytes, so the result does not depend on the host's byte order and p
// needs no alignment.
inline std::uint32_t load_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void store_le32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// One mixing step on four state words. The additions rely on unsigned wrap-around modulo 2^32, and
// each line uses the word the line before it changed, so the order is fixed.
inline void g(std::uint32_t* v, int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 12);
  v[a] = v[a] + v[b] + y;
  v[d] = rotr(v[d] ^ v[a], 8);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 7);
}

// The seven rounds over the 16-word state; leaves the full state in v.
void permute_state(std::uint32_t v[16], const std::uint32_t cv[8], const std::uint8_t block[BLOCK_LEN],
                   std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load_le32(block + 4 * i);
  for (int i = 0; i < 8; ++i) v[i] = cv[i];
  v[8] = IV[0];
  v[9] = IV[1];
  v[10] = IV[2];
  v[11] = IV[3];
  // The counter takes two state words, low half first.
  v[12] = static_cast<std::uint32_t>(counter);
  v[13] = static_cast<std::uint32_t>(counter >> 32);
  v[14] = block_len;
  v[15] = flags;
  // Unrolled, so that every message index is a constant.
#pragma GCC unroll 7
  for (const auto& s : SCHEDULE) {
    // These four calls mix the columns of the state seen as a 4x4 matrix; the next four mix its
    // diagonals.
    g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
}

}  // namespace

void compress_in_place_portable(std::uint32_t cv[8], const std::uint8_t block[BLOCK_LEN], std::uint8_t block_len,
                                std::uint64_t counter, std::uint8_t flags) {
  std::uint32_t v[16];
  permute_state(v, cv, block, block_len, counter, flags);
  // Folding the upper half of the state into the lower gives the new chaining value, which
  // overwrites the input one.
  for (int i = 0; i < 8; ++i) cv[i] = v[i] ^ v[i + 8];
}

void hash_many_portable(const ManyJob& job) {
  for (std::size_t i = 0; i < job.count; ++i) {
    const std::uint8_t* in = job.input + i * job.stride;
    // With increment_counter set, input i gets counter + i; otherwise all inputs share one
    // counter, as parent nodes do with 0.
    const std::uint64_t counter = job.counter + (job.increment_counter ? i : 0);
    std::uint32_t cv[8];
    std::memcpy(cv, job.key, sizeof cv);
    std::uint8_t flags = job.flags | job.flags_start;
    for (std::size_t b = 0; b < job.blocks; ++b) {
      // With a single block, start and end flags both land on it.
      if (b + 1 == job.blocks) flags |= job.flags_end;
      compress_in_place_portable(cv, in + b * BLOCK_LEN, BLOCK_LEN, counter, flags);
      // Drops the start flags after the first block.
      flags = job.flags;
    }
    for (int w = 0; w < 8; ++w) store_le32(job.out + i * OUT_LEN + 4 * w, cv[w]);
  }
}

}  // namespace kwd_client_core::blake3

// Four inputs side by side in 128-bit registers: lane l of state word i holds word i of input l.
#include <immintrin.h>

#include "blake3.hpp"

// The target attribute enables SSE4.1 per function, so the file needs no special compiler flag. A
// helper forced inline must go into a function whose target allows it, which is why the two
// exported functions carry the same target.
#define KWD_SSE41 __attribute__((target("sse4.1"), always_inline)) inline

namespace kwd_client_core::blake3 {
namespace {

KWD_SSE41 __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
KWD_SSE41 __m128i xorv(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
KWD_SSE41 __m128i set1(std::uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }

// Rotations by 16 and 8 move whole bytes, so one byte shuffle does each. Lanes are little-endian:
// putting byte 2 lowest turns 0x11223344 into 0x33441122, a right rotation by 16.
KWD_SSE41 __m128i rot16(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
KWD_SSE41 __m128i rot8(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
}
// 12 and 7 are not whole bytes, so these rotations need two shifts and an OR.
KWD_SSE41 __m128i rot12(__m128i x) { return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20)); }
KWD_SSE41 __m128i rot7(__m128i x) { return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25)); }

// The same steps as the portable g, done on four independent lanes at once. It serves both
// layouts: one word of four inputs, or one row of a single state.
KWD_SSE41 void g(__m128i& a, __m128i& b, __m128i& c, __m128i& d, __m128i x, __m128i y) {
  a = add(add(a, b), x);
  d = rot16(xorv(d, a));
  c = add(c, d);
  b = rot12(xorv(b, c));
  a = add(add(a, b), y);
  d = rot8(xorv(d, a));
  c = add(c, d);
  b = rot7(xorv(b, c));
}

KWD_SSE41 void rounds(__m128i v[16], const __m128i m[16]) {
  // Unrolled, so that every message index is a constant.
#pragma GCC unroll 7
  for (const auto& s : SCHEDULE) {
    g(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
    g(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
    g(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
    g(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
    g(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
    g(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
    g(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
    g(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
  }
}

// Transposes a 4x4 matrix of 32-bit words held as 4 rows (its own inverse).
KWD_SSE41 void transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  // The 32-bit unpacks pair up words of two rows (t0 = r0[0], r1[0], r0[1], r1[1]); the 64-bit
  // unpacks then join the pairs into columns. All four temporaries must be read before any row is
  // overwritten.
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
  const __m128i t1 = _mm_unpackhi_epi32(r0, r1);
  const __m128i t2 = _mm_unpacklo_epi32(r2, r3);
  const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t2);
  r1 = _mm_unpackhi_epi64(t0, t2);
  r2 = _mm_unpacklo_epi64(t1, t3);
  r3 = _mm_unpackhi_epi64(t1, t3);
}

// Loads four message words, chosen at compile time once the rounds are unrolled.
KWD_SSE41 __m128i gather4(const std::uint32_t m[16], int a, int b, int c, int d) {
  return _mm_setr_epi32(static_cast<int>(m[a]), static_cast<int>(m[b]), static_cast<int>(m[c]), static_cast<int>(m[d]));
}

}  // namespace

// One block with the state held as four rows of four words; the diagonal step rotates rows 1-3 so
// that each diagonal lines up in one lane.
__attribute__((target("sse4.1"))) void compress_in_place_sse41(std::uint32_t cv[8], const std::uint8_t block[BLOCK_LEN],
                                                               std::uint8_t block_len, std::uint64_t counter,
                                                               std::uint8_t flags) {
  std::uint32_t m[16];
  __builtin_memcpy(m, block, sizeof m);  // little-endian host
  __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv));
  __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv + 4));
  __m128i r2 = _mm_setr_epi32(static_cast<int>(IV[0]), static_cast<int>(IV[1]), static_cast<int>(IV[2]),
                              static_cast<int>(IV[3]));
  // Row 3 holds state words 12 to 15: counter low, counter high, block length, flags.
  __m128i r3 = _mm_setr_epi32(static_cast<int>(static_cast<std::uint32_t>(counter)),
                              static_cast<int>(static_cast<std::uint32_t>(counter >> 32)), static_cast<int>(block_len),
                              static_cast<int>(flags));
#pragma GCC unroll 7
  for (const auto& s : SCHEDULE) {
    // Column step: lane i takes schedule entries 2i and 2i + 1 as its x and y words, hence the
    // even entries in one vector and the odd ones in the other.
    g(r0, r1, r2, r3, gather4(m, s[0], s[2], s[4], s[6]), gather4(m, s[1], s[3], s[5], s[7]));
    // Rotates rows 1, 2 and 3 left by one, two and three lanes, so lane 0 now holds words 0, 5, 10
    // and 15, the first diagonal.
    r1 = _mm_shuffle_epi32(r1, _MM_SHUFFLE(0, 3, 2, 1));
    r2 = _mm_shuffle_epi32(r2, _MM_SHUFFLE(1, 0, 3, 2));
    r3 = _mm_shuffle_epi32(r3, _MM_SHUFFLE(2, 1, 0, 3));
    g(r0, r1, r2, r3, gather4(m, s[8], s[10], s[12], s[14]), gather4(m, s[9], s[11], s[13], s[15]));
    // Undoes the rotation, so that the next round, and the final XOR, find the words back in their
    // columns.
    r1 = _mm_shuffle_epi32(r1, _MM_SHUFFLE(2, 1, 0, 3));
    r2 = _mm_shuffle_epi32(r2, _MM_SHUFFLE(1, 0, 3, 2));
    r3 = _mm_shuffle_epi32(r3, _MM_SHUFFLE(0, 3, 2, 1));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cv), _mm_xor_si128(r0, r2));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cv + 4), _mm_xor_si128(r1, r3));
}

// Hashes exactly four inputs and does not read job.count, so the caller must supply four inputs at
// job.stride and room for four chaining values at job.out.
__attribute__((target("sse4.1"))) void hash4_sse41(const ManyJob& job) {
  constexpr int LANES = 4;
  alignas(16) std::uint32_t counter_lo[LANES];
  alignas(16) std::uint32_t counter_hi[LANES];
  for (int l = 0; l < LANES; ++l) {
    // Adding in 64 bits before the split carries into the high word: from 0xFFFFFFFF, lane 1 gets
    // low 0 and high 1.
    const std::uint64_t c = job.counter + (job.increment_counter ? static_cast<std::uint64_t>(l) : 0);
    counter_lo[l] = static_cast<std::uint32_t>(c);
    counter_hi[l] = static_cast<std::uint32_t>(c >> 32);
  }
  __m128i h[8];
  for (int i = 0; i < 8; ++i) h[i] = set1(job.key[i]);
  const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(counter_lo));
  const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(counter_hi));

  // One flags value serves all lanes, because the four inputs have the same number of blocks and
  // reach their first and last block together.
  std::uint8_t flags = job.flags | job.flags_start;
  for (std::size_t b = 0; b < job.blocks; ++b) {
    if (b + 1 == job.blocks) flags |= job.flags_end;
    __m128i m[16];
    const std::uint8_t* block = job.input + b * BLOCK_LEN;
    // m[4k + l] first holds bytes 16k..16k+15 of lane l; each 4x4 transpose then turns that group
    // into words 4k..4k+3 of all four lanes.
    for (int l = 0; l < LANES; ++l) {
      const auto* p = reinterpret_cast<const __m128i*>(block + static_cast<std::size_t>(l) * job.stride);
      for (int k = 0; k < 4; ++k) m[4 * k + l] = _mm_loadu_si128(p + k);
    }
    for (int k = 0; k < 4; ++k) transpose4(m[4 * k], m[4 * k + 1], m[4 * k + 2], m[4 * k + 3]);
    __m128i v[16] = {h[0],        h[1],        h[2], h[3],        h[4],
                     h[5],        h[6],        h[7], set1(IV[0]), set1(IV[1]),
                     set1(IV[2]), set1(IV[3]), lo,   hi,          set1(BLOCK_LEN),
                     set1(flags)};
    rounds(v, m);
    // The new chaining values stay in word-per-register form between blocks; they are transposed
    // once, after the last block.
    for (int i = 0; i < 8; ++i) h[i] = xorv(v[i], v[i + 8]);
    flags = job.flags;
  }
  // Afterwards h[l] holds words 0 to 3 of lane l and h[4 + l] holds words 4 to 7, ready to be
  // stored as that lane's 32 bytes.
  transpose4(h[0], h[1], h[2], h[3]);
  transpose4(h[4], h[5], h[6], h[7]);
  for (int l = 0; l < LANES; ++l) {
    auto* out = reinterpret_cast<__m128i*>(job.out + OUT_LEN * static_cast<std::size_t>(l));
    _mm_storeu_si128(out, h[l]);
    _mm_storeu_si128(out + 1, h[4 + l]);
  }
}

}  // namespace kwd_client_core::blake3

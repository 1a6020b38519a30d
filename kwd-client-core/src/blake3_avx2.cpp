// Eight inputs side by side in 256-bit registers: lane l of state word i holds word i of input l.
#include <immintrin.h>

#include "blake3.hpp"

// The target attribute lets these helpers use AVX2 whatever instruction set the rest of the build
// assumes. Forced inlining puts them inside hash8_avx2, which carries the same target, so no
// operation costs a call.
#define KWD_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace kwd_client_core::blake3 {
namespace {

KWD_AVX2 __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
KWD_AVX2 __m256i xorv(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
KWD_AVX2 __m256i set1(std::uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }

// Rotations by whole bytes are byte shuffles; the others are two shifts.
KWD_AVX2 __m256i rot16(__m256i x) {
  // Each index names the source byte, so 2, 3, 0, 1 swaps the halves of a little-endian word:
  // 0x11223344 becomes 0x33441122. The shuffle cannot cross 128-bit lanes, hence the same sixteen
  // indices twice.
  const __m256i mask = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5,
                                        10, 11, 8, 9, 14, 15, 12, 13);
  return _mm256_shuffle_epi8(x, mask);
}
KWD_AVX2 __m256i rot8(__m256i x) {
  // Rotates right by one byte: 0x11223344 becomes 0x44112233.
  const __m256i mask = _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1, 2, 3, 0, 5, 6, 7, 4, 9,
                                        10, 11, 8, 13, 14, 15, 12);
  return _mm256_shuffle_epi8(x, mask);
}
KWD_AVX2 __m256i rot12(__m256i x) { return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20)); }
KWD_AVX2 __m256i rot7(__m256i x) { return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)); }

// Updates a, b, c and d in place for eight inputs at once. Each line reads what the one before it
// wrote, so the order is fixed.
KWD_AVX2 void g(__m256i& a, __m256i& b, __m256i& c, __m256i& d, __m256i x, __m256i y) {
  a = add(add(a, b), x);
  d = rot16(xorv(d, a));
  c = add(c, d);
  b = rot12(xorv(b, c));
  a = add(add(a, b), y);
  d = rot8(xorv(d, a));
  c = add(c, d);
  b = rot7(xorv(b, c));
}

KWD_AVX2 void rounds(__m256i v[16], const __m256i m[16]) {
  // Unrolled, so that every message index is a constant.
#pragma GCC unroll 7
  for (const auto& s : SCHEDULE) {
    // These four calls mix the columns and touch disjoint state words.
    g(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
    g(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
    g(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
    g(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
    // The diagonals mix words from different columns, so they must come after all four column
    // calls.
    g(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
    g(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
    g(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
    g(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
  }
}

// Transposes an 8x8 matrix of 32-bit words held as 8 rows (its own inverse).
KWD_AVX2 void transpose8(__m256i r[8]) {
  // Unpacking works within each 128-bit lane: t0 holds words 0 and 1 of rows 0 and 1 in its low
  // lane, words 4 and 5 in its high lane.
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
  const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
  const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  // uN: rows 0-3 (or 4-7), word 4k + j in 128-bit lane k.
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
  const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
  const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
  const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
  const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
  // 0x20 joins the two low lanes, 0x31 the two high ones. So r[0] gets word 0 of rows 0-3 from u0
  // and of rows 4-7 from u4, and r[4] gets word 4 likewise.
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

}  // namespace

// Reads eight inputs and writes 256 bytes without consulting job.count, so the caller must pass
// exactly eight, as hash_many does.
__attribute__((target("avx2"))) void hash8_avx2(const ManyJob& job) {
  constexpr int LANES = 8;
  alignas(32) std::uint32_t counter_lo[LANES];
  alignas(32) std::uint32_t counter_hi[LANES];
  for (int l = 0; l < LANES; ++l) {
    // Adding in 64 bits before the split carries into the high word: from counter 0xFFFFFFFE, lane
    // 2 gets low 0 and high 1.
    const std::uint64_t c = job.counter + (job.increment_counter ? static_cast<std::uint64_t>(l) : 0);
    counter_lo[l] = static_cast<std::uint32_t>(c);
    counter_hi[l] = static_cast<std::uint32_t>(c >> 32);
  }
  __m256i h[8];
  for (int i = 0; i < 8; ++i) h[i] = set1(job.key[i]);
  const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(counter_lo));
  const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(counter_hi));

  std::uint8_t flags = job.flags | job.flags_start;
  for (std::size_t b = 0; b < job.blocks; ++b) {
    // An input of a single block carries both the start and the end flags.
    if (b + 1 == job.blocks) flags |= job.flags_end;
    __m256i m[16];
    const std::uint8_t* block = job.input + b * BLOCK_LEN;
    for (int l = 0; l < LANES; ++l) {
      const auto* p = reinterpret_cast<const __m256i*>(block + static_cast<std::size_t>(l) * job.stride);
      // Row l takes words 0-7 of input l and row 8 + l words 8-15; after the two transposes, m[w]
      // holds word w of all eight inputs.
      m[l] = _mm256_loadu_si256(p);
      m[8 + l] = _mm256_loadu_si256(p + 1);
    }
    transpose8(m);
    transpose8(m + 8);
    __m256i v[16] = {h[0],        h[1],        h[2], h[3],        h[4],
                     h[5],        h[6],        h[7], set1(IV[0]), set1(IV[1]),
                     set1(IV[2]), set1(IV[3]), lo,   hi,          set1(BLOCK_LEN),
                     set1(flags)};
    rounds(v, m);
    // The folded halves become the chaining value that the next block starts from.
    for (int i = 0; i < 8; ++i) h[i] = xorv(v[i], v[i + 8]);
    // Drops flags_start after the first block.
    flags = job.flags;
  }
  // Turns word-per-register back into one whole chaining value per register, h[l] for input l.
  transpose8(h);
  for (int l = 0; l < LANES; ++l) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(job.out + OUT_LEN * static_cast<std::size_t>(l)), h[l]);
  }
}

}  // namespace kwd_client_core::blake3

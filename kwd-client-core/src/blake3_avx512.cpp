// Sixteen inputs side by side in 512-bit registers: lane l of state word i holds word i of input l.
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start from deliberately undefined registers, which its
// uninitialised-use analysis reports once they are inlined here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "blake3.hpp"

#define KWD_AVX512 __attribute__((target("avx512f"), always_inline)) inline

namespace kwd_client_core::blake3 {
namespace {

KWD_AVX512 __m512i add(__m512i a, __m512i b) { return _mm512_add_epi32(a, b); }
KWD_AVX512 __m512i xorv(__m512i a, __m512i b) { return _mm512_xor_si512(a, b); }
KWD_AVX512 __m512i set1(std::uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }

KWD_AVX512 void g(__m512i& a, __m512i& b, __m512i& c, __m512i& d, __m512i x, __m512i y) {
  a = add(add(a, b), x);
  d = _mm512_ror_epi32(xorv(d, a), 16);
  c = add(c, d);
  b = _mm512_ror_epi32(xorv(b, c), 12);
  a = add(add(a, b), y);
  d = _mm512_ror_epi32(xorv(d, a), 8);
  c = add(c, d);
  b = _mm512_ror_epi32(xorv(b, c), 7);
}

KWD_AVX512 void half_round(__m512i v[16], const __m512i m[16], const std::uint8_t* s, int a0, int a1, int a2, int a3,
                           int b0, int b1, int b2, int b3, int c0, int c1, int c2, int c3, int d0, int d1, int d2,
                           int d3) {
  // The four G functions of a half round step by step side by side.
  v[a0] = add(add(v[a0], v[b0]), m[s[0]]);
  v[a1] = add(add(v[a1], v[b1]), m[s[2]]);
  v[a2] = add(add(v[a2], v[b2]), m[s[4]]);
  v[a3] = add(add(v[a3], v[b3]), m[s[6]]);
  v[d0] = _mm512_ror_epi32(xorv(v[d0], v[a0]), 16);
  v[d1] = _mm512_ror_epi32(xorv(v[d1], v[a1]), 16);
  v[d2] = _mm512_ror_epi32(xorv(v[d2], v[a2]), 16);
  v[d3] = _mm512_ror_epi32(xorv(v[d3], v[a3]), 16);
  v[c0] = add(v[c0], v[d0]);
  v[c1] = add(v[c1], v[d1]);
  v[c2] = add(v[c2], v[d2]);
  v[c3] = add(v[c3], v[d3]);
  v[b0] = _mm512_ror_epi32(xorv(v[b0], v[c0]), 12);
  v[b1] = _mm512_ror_epi32(xorv(v[b1], v[c1]), 12);
  v[b2] = _mm512_ror_epi32(xorv(v[b2], v[c2]), 12);
  v[b3] = _mm512_ror_epi32(xorv(v[b3], v[c3]), 12);
  v[a0] = add(add(v[a0], v[b0]), m[s[1]]);
  v[a1] = add(add(v[a1], v[b1]), m[s[3]]);
  v[a2] = add(add(v[a2], v[b2]), m[s[5]]);
  v[a3] = add(add(v[a3], v[b3]), m[s[7]]);
  v[d0] = _mm512_ror_epi32(xorv(v[d0], v[a0]), 8);
  v[d1] = _mm512_ror_epi32(xorv(v[d1], v[a1]), 8);
  v[d2] = _mm512_ror_epi32(xorv(v[d2], v[a2]), 8);
  v[d3] = _mm512_ror_epi32(xorv(v[d3], v[a3]), 8);
  v[c0] = add(v[c0], v[d0]);
  v[c1] = add(v[c1], v[d1]);
  v[c2] = add(v[c2], v[d2]);
  v[c3] = add(v[c3], v[d3]);
  v[b0] = _mm512_ror_epi32(xorv(v[b0], v[c0]), 7);
  v[b1] = _mm512_ror_epi32(xorv(v[b1], v[c1]), 7);
  v[b2] = _mm512_ror_epi32(xorv(v[b2], v[c2]), 7);
  v[b3] = _mm512_ror_epi32(xorv(v[b3], v[c3]), 7);
}

KWD_AVX512 void rounds(__m512i v[16], const __m512i m[16]) {
  // Unrolled, so that every message index is a constant.
#pragma GCC unroll 7
  for (const auto& s : SCHEDULE) {
    half_round(v, m, s.data(), 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    half_round(v, m, s.data() + 8, 0, 1, 2, 3, 5, 6, 7, 4, 10, 11, 8, 9, 15, 12, 13, 14);
  }
}

// Transposes a 16x16 matrix of 32-bit words held as 16 rows: afterwards r[w] holds word w of every
// former row, row l in lane l.
KWD_AVX512 void transpose16(__m512i r[16]) {
  __m512i t[16];
  for (int p = 0; p < 8; ++p) {  // pairs of rows, interleaved per 128-bit lane
    t[2 * p] = _mm512_unpacklo_epi32(r[2 * p], r[2 * p + 1]);
    t[2 * p + 1] = _mm512_unpackhi_epi32(r[2 * p], r[2 * p + 1]);
  }
  // u[4g + j]: rows 4g..4g+3, word 4k + j in 128-bit lane k.
  __m512i u[16];
  for (int grp = 0; grp < 4; ++grp) {
    const __m512i* q = t + 4 * grp;
    u[4 * grp + 0] = _mm512_unpacklo_epi64(q[0], q[2]);
    u[4 * grp + 1] = _mm512_unpackhi_epi64(q[0], q[2]);
    u[4 * grp + 2] = _mm512_unpacklo_epi64(q[1], q[3]);
    u[4 * grp + 3] = _mm512_unpackhi_epi64(q[1], q[3]);
  }
  for (int j = 0; j < 4; ++j) {
    // Gather 128-bit lane k of the four row groups into word 4k + j of all sixteen rows.
    const __m512i ab_lo = _mm512_shuffle_i32x4(u[j], u[4 + j], 0x44);
    const __m512i ab_hi = _mm512_shuffle_i32x4(u[j], u[4 + j], 0xEE);
    const __m512i cd_lo = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0x44);
    const __m512i cd_hi = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0xEE);
    r[j] = _mm512_shuffle_i32x4(ab_lo, cd_lo, 0x88);
    r[4 + j] = _mm512_shuffle_i32x4(ab_lo, cd_lo, 0xDD);
    r[8 + j] = _mm512_shuffle_i32x4(ab_hi, cd_hi, 0x88);
    r[12 + j] = _mm512_shuffle_i32x4(ab_hi, cd_hi, 0xDD);
  }
}

// Word-sliced message of one block of sixteen inputs: m[w] lane l = word w of input l. Each register
// is loaded as two half-rows (words 0-7 or 8-15 of two inputs), which does the first step of the
// transpose in the load unit; the half-rows are paired so that the final lane order comes out right.
KWD_AVX512 void load_message(__m512i m[16], const std::uint8_t* block, std::size_t stride) {
  for (int half = 0; half < 2; ++half) {
    const std::uint8_t* base = block + 32 * half;
    __m512i r[8];
    for (int i = 0; i < 8; ++i) {
      // Registers 0-3 pair inputs i and i+4; registers 4-7 pair inputs i+4 and i+8.
      const std::size_t lo_row = i < 4 ? static_cast<std::size_t>(i) : static_cast<std::size_t>(i + 4);
      const std::uint8_t* lo = base + lo_row * stride;
      const std::uint8_t* hi = base + (lo_row + 4) * stride;
      r[i] = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo))),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi)), 1);
      if (half == 0) {
        // Sixteen interleaved streams are more than the hardware prefetcher follows well.
        _mm_prefetch(reinterpret_cast<const char*>(lo + 2 * BLOCK_LEN), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(hi + 2 * BLOCK_LEN), _MM_HINT_T0);
      }
    }
    __m512i t[8];
    for (int p = 0; p < 4; ++p) {
      t[2 * p] = _mm512_unpacklo_epi32(r[2 * p], r[2 * p + 1]);
      t[2 * p + 1] = _mm512_unpackhi_epi32(r[2 * p], r[2 * p + 1]);
    }
    // u[4g + j], 128-bit lane k: inputs of register group g (k: 0 low rows words 0-3, 1 low rows
    // words 4-7, 2 high rows words 0-3, 3 high rows words 4-7), word j of each four.
    __m512i u[8];
    for (int grp = 0; grp < 2; ++grp) {
      const __m512i* q = t + 4 * grp;
      u[4 * grp + 0] = _mm512_unpacklo_epi64(q[0], q[2]);
      u[4 * grp + 1] = _mm512_unpackhi_epi64(q[0], q[2]);
      u[4 * grp + 2] = _mm512_unpacklo_epi64(q[1], q[3]);
      u[4 * grp + 3] = _mm512_unpackhi_epi64(q[1], q[3]);
    }
    __m512i* out = m + 8 * half;
    for (int j = 0; j < 4; ++j) {
      out[j] = _mm512_shuffle_i32x4(u[j], u[4 + j], 0x88);      // lanes 0, 2 of each: words j
      out[4 + j] = _mm512_shuffle_i32x4(u[j], u[4 + j], 0xDD);  // lanes 1, 3 of each: words 4 + j
    }
  }
}

}  // namespace

__attribute__((target("avx512f"))) void hash16_avx512(const ManyJob& job) {
  constexpr int LANES = 16;
  alignas(64) std::uint32_t counter_lo[LANES];
  alignas(64) std::uint32_t counter_hi[LANES];
  for (int l = 0; l < LANES; ++l) {
    const std::uint64_t c = job.counter + (job.increment_counter ? static_cast<std::uint64_t>(l) : 0);
    counter_lo[l] = static_cast<std::uint32_t>(c);
    counter_hi[l] = static_cast<std::uint32_t>(c >> 32);
  }
  __m512i h[8];
  for (int i = 0; i < 8; ++i) h[i] = set1(job.key[i]);
  const __m512i lo = _mm512_load_si512(counter_lo);
  const __m512i hi = _mm512_load_si512(counter_hi);
  const __m512i block_len = set1(BLOCK_LEN);

  std::uint8_t flags = job.flags | job.flags_start;
  for (std::size_t b = 0; b < job.blocks; ++b) {
    if (b + 1 == job.blocks) flags |= job.flags_end;
    __m512i m[16];
    load_message(m, job.input + b * BLOCK_LEN, job.stride);
    __m512i v[16] = {h[0],        h[1],        h[2],        h[3],        h[4], h[5], h[6],      h[7],
                     set1(IV[0]), set1(IV[1]), set1(IV[2]), set1(IV[3]), lo,   hi,   block_len, set1(flags)};
    rounds(v, m);
    for (int i = 0; i < 8; ++i) h[i] = xorv(v[i], v[i + 8]);
    flags = job.flags;
  }
  // Back to one chaining value per input: transpose with eight unused rows.
  __m512i rows[16];
  for (int i = 0; i < 8; ++i) {
    rows[i] = h[i];
    rows[i + 8] = _mm512_setzero_si512();
  }
  transpose16(rows);
  for (int l = 0; l < LANES; ++l) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(job.out + OUT_LEN * static_cast<std::size_t>(l)),
                        _mm512_castsi512_si256(rows[l]));
  }
}

}  // namespace kwd_client_core::blake3

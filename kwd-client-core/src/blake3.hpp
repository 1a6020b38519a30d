#pragma once
// BLAKE3 (unkeyed hashing, 32-byte digests): the incremental hasher and the compression kernels.
// Private to the library; hash.hpp has the public face.
#include <array>
#include <cstddef>
#include <cstdint>

namespace kwd_client_core::blake3 {

inline constexpr std::size_t BLOCK_LEN = 64;
inline constexpr std::size_t CHUNK_LEN = 1024;
inline constexpr std::size_t OUT_LEN = 32;
inline constexpr std::size_t BLOCKS_PER_CHUNK = CHUNK_LEN / BLOCK_LEN;

// Domain flags of the compression function.
inline constexpr std::uint8_t CHUNK_START = 1;
inline constexpr std::uint8_t CHUNK_END = 2;
inline constexpr std::uint8_t PARENT = 4;
inline constexpr std::uint8_t ROOT = 8;

inline constexpr std::array<std::uint32_t, 8> IV{0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                                 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Message word order of each of the seven rounds: round r+1 reads word PERMUTATION[i] of round
// r's order at position i.
inline constexpr std::array<std::array<std::uint8_t, 16>, 7> SCHEDULE = [] {
  constexpr std::array<std::uint8_t, 16> PERMUTATION{2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  std::array<std::array<std::uint8_t, 16>, 7> s{};
  for (std::uint8_t i = 0; i < 16; ++i) s[0][i] = i;
  for (std::size_t r = 1; r < 7; ++r) {
    for (std::size_t i = 0; i < 16; ++i) s[r][i] = s[r - 1][PERMUTATION[i]];
  }
  return s;
}();

// Compresses one block into the chaining value `cv` (the first half of the output), with the
// active SIMD level's single-block code.
void compress_in_place(std::uint32_t cv[8], const std::uint8_t block[BLOCK_LEN], std::uint8_t block_len,
                       std::uint64_t counter, std::uint8_t flags);
void compress_in_place_sse41(std::uint32_t cv[8], const std::uint8_t block[BLOCK_LEN], std::uint8_t block_len,
                             std::uint64_t counter, std::uint8_t flags);
void compress_in_place_portable(std::uint32_t cv[8], const std::uint8_t block[BLOCK_LEN], std::uint8_t block_len,
                                std::uint64_t counter, std::uint8_t flags);

// Work order for the many-input kernels: `count` inputs, input i at input + i * stride, each of
// `blocks` whole blocks hashed in sequence from `key`. Input i uses counter + i when
// increment_counter is set, else counter. The first block adds flags_start, the last flags_end.
// The 32-byte chaining value of input i goes to out + 32 * i.
struct ManyJob {
  const std::uint8_t* input;
  std::size_t stride;
  std::size_t count;
  std::size_t blocks;
  const std::uint32_t* key;
  std::uint64_t counter;
  bool increment_counter;
  std::uint8_t flags;
  std::uint8_t flags_start;
  std::uint8_t flags_end;
  std::uint8_t* out;
};

// Kernels: each hashes exactly its lane count of inputs (portable: any count).
void hash_many_portable(const ManyJob& job);
void hash4_sse41(const ManyJob& job);
void hash8_avx2(const ManyJob& job);
void hash16_avx512(const ManyJob& job);

// Hashes any number of inputs with the widest kernels of the active SIMD level.
void hash_many(const ManyJob& job);

// Incremental hasher.
class Hasher {
 public:
  Hasher();
  void update(const std::uint8_t* data, std::size_t len);
  std::array<std::uint8_t, OUT_LEN> finalize() const;

  // Large inputs split into aligned pieces hashed apart (on other threads) and joined in order.
  // A hasher for the complete subtree that starts at chunk `first_chunk` (a multiple of its chunk
  // count): fed exactly its whole chunks (at least two, a power of two), it gives the chaining
  // values of the subtree's two halves.
  static Hasher for_subtree(std::uint64_t first_chunk);
  std::array<std::uint8_t, 2 * OUT_LEN> subtree_halves();
  // Appends such a subtree of `chunks` chunks at the current position, which must be at a chunk
  // boundary aligned to it (nothing fed since the last whole subtree).
  void push_subtree_halves(const std::array<std::uint8_t, 2 * OUT_LEN>& halves, std::uint64_t chunks);

 private:
  struct Output {
    std::uint32_t cv[8];
    std::uint8_t block[BLOCK_LEN];
    std::uint8_t block_len;
    std::uint64_t counter;
    std::uint8_t flags;
  };

  std::size_t chunk_len() const { return chunk_blocks_done_ * BLOCK_LEN + buf_len_; }
  void chunk_reset(std::uint64_t chunk_counter);
  void chunk_update(const std::uint8_t* data, std::size_t len);
  Output chunk_output() const;
  Output parent_output(const std::uint8_t* left_right) const;
  void push_cv(const std::uint8_t cv[OUT_LEN], std::uint64_t chunk_counter);
  void merge_top_two();
  void merge_cv_stack(std::uint64_t total_chunks);
  void push_full_chunk();
  void hash_subtree_halves(const std::uint8_t* data, std::size_t chunks, std::uint8_t* two_cvs) const;
  void reduce_to_halves(std::uint8_t* cvs, std::size_t nodes, std::uint8_t* scratch, std::uint8_t* two_cvs) const;
  void flush_pending();

  // Largest run of whole chunks hashed before its parents are; bounds the buffers. Any aligned
  // power-of-two split gives the same tree, since the stack merges lazily.
  static constexpr std::size_t MAX_SUBTREE_CHUNKS = 256;

  std::uint32_t key_[8];
  // The chunk being filled.
  std::uint32_t chunk_cv_[8];
  std::uint64_t chunk_counter_ = 0;
  std::uint8_t buf_[BLOCK_LEN];
  std::size_t buf_len_ = 0;
  std::size_t chunk_blocks_done_ = 0;
  // Chaining values of complete subtrees not yet merged; merged lazily, because the last one could
  // turn out to be the root. 54 levels cover 2^64 bytes.
  std::uint8_t cv_stack_[54 * OUT_LEN];
  std::size_t cv_stack_len_ = 0;
  // Where the tree of the stack starts: 0 for a whole input, the first chunk of a subtree.
  std::uint64_t stack_base_ = 0;
  // Chaining values of whole chunks from pending_start_ on whose parents are not computed yet;
  // pending_start_ is a multiple of MAX_SUBTREE_CHUNKS and every run appended is aligned.
  alignas(64) std::uint8_t pending_cvs_[MAX_SUBTREE_CHUNKS * OUT_LEN];
  alignas(64) std::uint8_t pending_scratch_[MAX_SUBTREE_CHUNKS / 2 * OUT_LEN];
  std::size_t pending_chunks_ = 0;
  std::uint64_t pending_start_ = 0;
};

}  // namespace kwd_client_core::blake3

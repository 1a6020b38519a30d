// The incremental hasher: chunks, the tree of chaining values, and the wide path that hashes many
// whole chunks (and then their parent nodes) side by side.
#include <algorithm>
#include <bit>
#include <cstring>

#include "blake3.hpp"

namespace kwd_client_core::blake3 {
namespace {

void store_cv(std::uint8_t* out, const std::uint32_t cv[8]) {
  for (int w = 0; w < 8; ++w) {
    for (int b = 0; b < 4; ++b) out[4 * w + b] = static_cast<std::uint8_t>(cv[w] >> (8 * b));
  }
}

}  // namespace

Hasher::Hasher() {
  std::copy(IV.begin(), IV.end(), key_);
  chunk_reset(0);
}

void Hasher::chunk_reset(std::uint64_t chunk_counter) {
  std::memcpy(chunk_cv_, key_, sizeof chunk_cv_);
  chunk_counter_ = chunk_counter;
  buf_len_ = 0;
  chunk_blocks_done_ = 0;
}

void Hasher::chunk_update(const std::uint8_t* data, std::size_t len) {
  while (len > 0) {
    // A full block is compressed only once more input shows it is not the chunk's last.
    if (buf_len_ == BLOCK_LEN) {
      const std::uint8_t start = chunk_blocks_done_ == 0 ? CHUNK_START : 0;
      compress_in_place(chunk_cv_, buf_, BLOCK_LEN, chunk_counter_, start);
      ++chunk_blocks_done_;
      buf_len_ = 0;
    }
    const std::size_t take = std::min(BLOCK_LEN - buf_len_, len);
    std::memcpy(buf_ + buf_len_, data, take);
    buf_len_ += take;
    data += take;
    len -= take;
  }
}

Hasher::Output Hasher::chunk_output() const {
  Output out{};
  std::memcpy(out.cv, chunk_cv_, sizeof out.cv);
  std::memcpy(out.block, buf_, buf_len_);
  out.block_len = static_cast<std::uint8_t>(buf_len_);
  out.counter = chunk_counter_;
  out.flags = static_cast<std::uint8_t>((chunk_blocks_done_ == 0 ? CHUNK_START : 0) | CHUNK_END);
  return out;
}

Hasher::Output Hasher::parent_output(const std::uint8_t* left_right) const {
  Output out{};
  std::memcpy(out.cv, key_, sizeof out.cv);
  std::memcpy(out.block, left_right, BLOCK_LEN);
  out.block_len = BLOCK_LEN;
  out.counter = 0;
  out.flags = PARENT;
  return out;
}

void Hasher::merge_top_two() {
  std::uint8_t* left = cv_stack_ + (cv_stack_len_ - 2) * OUT_LEN;
  std::uint32_t cv[8];
  std::memcpy(cv, key_, sizeof cv);
  compress_in_place(cv, left, BLOCK_LEN, 0, PARENT);
  store_cv(left, cv);
  --cv_stack_len_;
}

void Hasher::merge_cv_stack(std::uint64_t total_chunks) {
  // A complete tree of total_chunks chunks has one pending subtree per set bit.
  const auto keep = static_cast<std::size_t>(std::popcount(total_chunks - stack_base_));
  while (cv_stack_len_ > keep) merge_top_two();
}

void Hasher::push_cv(const std::uint8_t cv[OUT_LEN], std::uint64_t chunk_counter) {
  merge_cv_stack(chunk_counter);
  std::memcpy(cv_stack_ + cv_stack_len_ * OUT_LEN, cv, OUT_LEN);
  ++cv_stack_len_;
}

// Reduces `nodes` (a power of two, >= 2) adjacent chaining values of one complete subtree, level by
// level with all parents of a level side by side, to the two values of its halves. `cvs` and
// `scratch` (nodes / 2 values) are both overwritten.
void Hasher::reduce_to_halves(std::uint8_t* cvs, std::size_t nodes, std::uint8_t* scratch,
                              std::uint8_t* two_cvs) const {
  std::uint8_t* from = cvs;
  std::uint8_t* to = scratch;
  for (; nodes > 2; nodes /= 2) {
    // Two adjacent chaining values are exactly one parent block.
    hash_many(ManyJob{from, BLOCK_LEN, nodes / 2, 1, key_, 0, false, PARENT, 0, 0, to});
    std::swap(from, to);
  }
  std::memcpy(two_cvs, from, 2 * OUT_LEN);
}

// Chaining values of the two halves of a complete subtree of `chunks` (a power of two, >= 2) whole
// chunks: all chunks side by side, then each level of parents side by side, down to two nodes.
void Hasher::hash_subtree_halves(const std::uint8_t* data, std::size_t chunks, std::uint8_t* two_cvs) const {
  alignas(64) std::uint8_t level_a[MAX_SUBTREE_CHUNKS * OUT_LEN];
  alignas(64) std::uint8_t level_b[MAX_SUBTREE_CHUNKS / 2 * OUT_LEN];
  hash_many(ManyJob{data, CHUNK_LEN, chunks, BLOCKS_PER_CHUNK, key_, chunk_counter_, true, 0, CHUNK_START, CHUNK_END,
                    level_a});
  reduce_to_halves(level_a, chunks, level_b, two_cvs);
}

// Pushes the pending chunk values as complete subtrees: their count, read in binary from the
// highest bit, splits them into aligned power-of-two runs, because each run was appended aligned.
void Hasher::flush_pending() {
  std::size_t done = 0;
  while (done < pending_chunks_) {
    const std::size_t piece = std::bit_floor(pending_chunks_ - done);
    std::uint8_t halves[2 * OUT_LEN];
    reduce_to_halves(pending_cvs_ + done * OUT_LEN, piece, pending_scratch_, halves);
    push_cv(halves, pending_start_ + done);
    push_cv(halves + OUT_LEN, pending_start_ + done + piece / 2);
    done += piece;
  }
  pending_chunks_ = 0;
}

void Hasher::update(const std::uint8_t* data, std::size_t len) {
  if (chunk_len() > 0) {
    const std::size_t take = std::min(CHUNK_LEN - chunk_len(), len);
    chunk_update(data, take);
    data += take;
    len -= take;
    if (len == 0) return;
    flush_pending();
    // The chunk is full and more input follows, so it is not the root.
    push_full_chunk();
  }
  // Whole aligned subtrees straight from the input, keeping at least one byte back unless the
  // subtree ends exactly at the input's end (then its two halves wait on the stack).
  while (len > CHUNK_LEN) {
    std::size_t subtree_len = std::bit_floor(std::min(len, MAX_SUBTREE_CHUNKS * CHUNK_LEN));
    const std::uint64_t done_bytes = chunk_counter_ * CHUNK_LEN;
    while (((subtree_len - 1) & done_bytes) != 0) subtree_len /= 2;
    const std::size_t subtree_chunks = subtree_len / CHUNK_LEN;
    if (subtree_chunks == 1) {
      flush_pending();
      chunk_update(data, CHUNK_LEN);
      Output out = chunk_output();
      compress_in_place(out.cv, out.block, out.block_len, out.counter, out.flags);
      std::uint8_t cv[OUT_LEN];
      store_cv(cv, out.cv);
      push_cv(cv, chunk_counter_);
    } else {
      if (pending_chunks_ == MAX_SUBTREE_CHUNKS) flush_pending();
      // Chunk values wait until a whole aligned run of MAX_SUBTREE_CHUNKS is hashed (or the input
      // ends), so that the narrow top levels of the parent tree are computed once per run rather
      // than once per call: this is what makes 64 KiB reads as fast as one big update.
      const bool joins = pending_chunks_ > 0 ? chunk_counter_ == pending_start_ + pending_chunks_
                                             : chunk_counter_ % MAX_SUBTREE_CHUNKS == 0;
      if (joins) {
        if (pending_chunks_ == 0) pending_start_ = chunk_counter_;
        hash_many(ManyJob{data, CHUNK_LEN, subtree_chunks, BLOCKS_PER_CHUNK, key_, chunk_counter_, true, 0, CHUNK_START,
                          CHUNK_END, pending_cvs_ + pending_chunks_ * OUT_LEN});
        pending_chunks_ += subtree_chunks;
      } else {
        flush_pending();
        std::uint8_t halves[2 * OUT_LEN];
        hash_subtree_halves(data, subtree_chunks, halves);
        push_cv(halves, chunk_counter_);
        push_cv(halves + OUT_LEN, chunk_counter_ + subtree_chunks / 2);
      }
    }
    chunk_reset(chunk_counter_ + subtree_chunks);
    data += subtree_len;
    len -= subtree_len;
  }
  if (len > 0) {
    flush_pending();
    chunk_update(data, len);
    merge_cv_stack(chunk_counter_);
  }
}

// The chunk being filled, known not to be the root, goes onto the stack.
void Hasher::push_full_chunk() {
  Output out = chunk_output();
  compress_in_place(out.cv, out.block, out.block_len, out.counter, out.flags);
  std::uint8_t cv[OUT_LEN];
  store_cv(cv, out.cv);
  push_cv(cv, chunk_counter_);
  chunk_reset(chunk_counter_ + 1);
}

Hasher Hasher::for_subtree(std::uint64_t first_chunk) {
  Hasher hasher;
  hasher.chunk_reset(first_chunk);
  hasher.stack_base_ = first_chunk;
  return hasher;
}

std::array<std::uint8_t, 2 * OUT_LEN> Hasher::subtree_halves() {
  flush_pending();
  // A subtree of two or more chunks is never the root of its own: its last chunk is a plain one.
  if (chunk_len() > 0) push_full_chunk();
  while (cv_stack_len_ > 2) merge_top_two();
  std::array<std::uint8_t, 2 * OUT_LEN> halves{};
  std::memcpy(halves.data(), cv_stack_, 2 * OUT_LEN);
  return halves;
}

void Hasher::push_subtree_halves(const std::array<std::uint8_t, 2 * OUT_LEN>& halves, std::uint64_t chunks) {
  flush_pending();
  push_cv(halves.data(), chunk_counter_);
  push_cv(halves.data() + OUT_LEN, chunk_counter_ + chunks / 2);
  chunk_reset(chunk_counter_ + chunks);
}

std::array<std::uint8_t, OUT_LEN> Hasher::finalize() const {
  if (pending_chunks_ > 0) {
    Hasher flushed = *this;
    flushed.flush_pending();
    return flushed.finalize();
  }
  Output out{};
  std::size_t remaining = cv_stack_len_;
  if (cv_stack_len_ == 0 || chunk_len() > 0) {
    out = chunk_output();
  } else {
    out = parent_output(cv_stack_ + (cv_stack_len_ - 2) * OUT_LEN);
    remaining -= 2;
  }
  while (remaining > 0) {
    std::uint8_t block[BLOCK_LEN];
    std::memcpy(block, cv_stack_ + (remaining - 1) * OUT_LEN, OUT_LEN);
    compress_in_place(out.cv, out.block, out.block_len, out.counter, out.flags);
    store_cv(block + OUT_LEN, out.cv);
    out = parent_output(block);
    --remaining;
  }
  // The root node: one output block, counter 0.
  compress_in_place(out.cv, out.block, out.block_len, 0, static_cast<std::uint8_t>(out.flags | ROOT));
  std::array<std::uint8_t, OUT_LEN> digest{};
  store_cv(digest.data(), out.cv);
  return digest;
}

}  // namespace kwd_client_core::blake3

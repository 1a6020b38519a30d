#include "kwd_client_core/hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "blake3.hpp"
#include "kwd_client_core/fs_util.hpp"

namespace kwd_client_core::hash {
namespace {

constexpr std::size_t READ_BUFFER_LEN = 65536;
constexpr std::uint64_t PARALLEL_FROM = 16ull << 20;
constexpr std::uint64_t MIN_SEGMENT_LEN = 1ull << 20;
constexpr std::uint64_t MAX_SEGMENT_LEN = 64ull << 20;
constexpr std::size_t SEGMENT_READ_LEN = 256 * 1024;
// Segments hashed ahead of the one joined next, per reader: bounds the memory of the results.
constexpr std::uint64_t WINDOW_PER_THREAD = 4;

using Digest = std::array<std::uint8_t, blake3::OUT_LEN>;
using Halves = std::array<std::uint8_t, 2 * blake3::OUT_LEN>;

std::string to_hex(const Digest& digest) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex(2 * digest.size(), '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    hex[2 * i] = DIGITS[digest[i] >> 4];
    hex[2 * i + 1] = DIGITS[digest[i] & 0xF];
  }
  return hex;
}

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

using AlignedBuffer = std::unique_ptr<std::uint8_t, decltype(&std::free)>;

// Page-aligned: the kernel copies into it faster than into an arbitrary heap address. Room for at
// least len bytes (whole pages).
AlignedBuffer aligned_buffer(std::size_t len) {
  constexpr std::size_t PAGE = 4096;
  const std::size_t pages = (len + PAGE - 1) / PAGE;
  return AlignedBuffer(static_cast<std::uint8_t*>(std::aligned_alloc(PAGE, std::max<std::size_t>(pages, 1) * PAGE)),
                       &std::free);
}

// The whole file from its start, on the calling thread.
std::expected<Digest, std::error_code> hash_sequential(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const AlignedBuffer buffer = aligned_buffer(READ_BUFFER_LEN);
  if (!buffer) return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  blake3::Hasher hasher;
  for (std::uint64_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer.get(), READ_BUFFER_LEN, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    hasher.update(buffer.get(), static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return hasher.finalize();
}

// What a segment's reader found: the halves, the file ending early, or a read error.
struct SegmentResult {
  enum class Kind { Done, Short, Failed } kind = Kind::Done;
  Halves halves{};
  std::error_code error;
};

SegmentResult hash_segment(int fd, std::uint64_t offset, std::uint64_t len, std::uint8_t* buffer,
                           std::size_t read_len) {
  blake3::Hasher hasher = blake3::Hasher::for_subtree(offset / blake3::CHUNK_LEN);
  const std::uint64_t end = offset + len;
  while (offset < end) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(read_len, end - offset));
    const ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return {SegmentResult::Kind::Failed, {}, last_error()};
    }
    if (n == 0) return {SegmentResult::Kind::Short, {}, {}};
    hasher.update(buffer, static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {SegmentResult::Kind::Done, hasher.subtree_halves(), {}};
}

// Readers take segments in order, at most `window` ahead of the one joined next; the caller joins
// their results in order into one hasher.
class SegmentQueue {
 public:
  SegmentQueue(std::uint64_t count, std::uint64_t window) : count_(count), window_(window), slots_(window) {}

  // The next segment to hash; none when all are taken or the run was stopped.
  std::optional<std::uint64_t> take() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stopped_ || next_ >= count_ || next_ < joined_ + window_; });
    if (stopped_ || next_ >= count_) return std::nullopt;
    return next_++;
  }

  void put(std::uint64_t index, SegmentResult result) {
    {
      std::lock_guard lock(mutex_);
      slots_[index % window_] = std::move(result);
    }
    ready_.notify_all();
  }

  // The result of segment `index`, waiting for it; the next one may then be taken.
  SegmentResult join(std::uint64_t index) {
    std::unique_lock lock(mutex_);
    auto& slot = slots_[index % window_];
    ready_.wait(lock, [&] { return slot.has_value(); });
    SegmentResult result = std::move(*slot);
    slot.reset();
    ++joined_;
    room_.notify_all();
    return result;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    room_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable ready_;
  const std::uint64_t count_;
  const std::uint64_t window_;
  std::uint64_t next_ = 0;
  std::uint64_t joined_ = 0;
  bool stopped_ = false;
  std::vector<std::optional<SegmentResult>> slots_;
};

struct Layout {
  std::uint64_t segment_len;
  std::uint64_t segments;
  unsigned threads;
  std::size_t read_len;
};

Layout layout_for(std::uint64_t size, const HashPlan& plan) {
  unsigned threads = plan.threads != 0 ? plan.threads : std::max(1u, std::thread::hardware_concurrency());
  std::uint64_t segment_len = plan.segment_len;
  if (segment_len == 0) {
    segment_len = std::clamp<std::uint64_t>(std::bit_floor(size / (4ull * threads)), MIN_SEGMENT_LEN, MAX_SEGMENT_LEN);
  }
  segment_len = std::max<std::uint64_t>(std::bit_floor(segment_len), 2 * blake3::CHUNK_LEN);
  const std::uint64_t segments = size / segment_len;
  threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, segments));
  const std::size_t read_len = plan.read_len != 0 ? plan.read_len : SEGMENT_READ_LEN;
  return {segment_len, segments, threads, read_len};
}

// Whole segments side by side, then the tail on this thread. None when the file turned out shorter
// or longer than `size` (the caller hashes it again from the start).
std::expected<std::optional<Digest>, std::error_code> hash_parallel(int fd, std::uint64_t size, const Layout& l) {
  SegmentQueue queue(l.segments, WINDOW_PER_THREAD * l.threads);
  std::vector<std::jthread> readers;
  readers.reserve(l.threads);
  std::optional<std::error_code> start_error;
  for (unsigned t = 0; t < l.threads; ++t) {
    try {
      readers.emplace_back([&queue, fd, &l] {
        AlignedBuffer buffer = aligned_buffer(l.read_len);
        while (auto index = queue.take()) {
          if (!buffer) {
            queue.put(*index, {SegmentResult::Kind::Failed, {}, std::make_error_code(std::errc::not_enough_memory)});
            continue;
          }
          queue.put(*index, hash_segment(fd, *index * l.segment_len, l.segment_len, buffer.get(), l.read_len));
        }
      });
    } catch (const std::system_error& e) {
      if (readers.empty()) return std::unexpected(e.code());
      break;  // fewer readers than asked for still finish the work
    }
  }

  blake3::Hasher hasher;
  const std::uint64_t segment_chunks = l.segment_len / blake3::CHUNK_LEN;
  std::optional<SegmentResult> stop_reason;
  for (std::uint64_t i = 0; i < l.segments; ++i) {
    SegmentResult result = queue.join(i);
    if (result.kind != SegmentResult::Kind::Done) {
      stop_reason = std::move(result);
      break;
    }
    hasher.push_subtree_halves(result.halves, segment_chunks);
  }
  queue.stop();
  readers.clear();  // joins them
  if (stop_reason) {
    if (stop_reason->kind == SegmentResult::Kind::Failed) return std::unexpected(stop_reason->error);
    return std::optional<Digest>{};
  }

  // The tail after the last whole segment, and a check that nothing was added behind it.
  const AlignedBuffer buffer = aligned_buffer(READ_BUFFER_LEN);
  if (!buffer) return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  for (std::uint64_t offset = l.segments * l.segment_len;;) {
    const ssize_t n = ::pread(fd, buffer.get(), READ_BUFFER_LEN, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) {
      if (offset != size) return std::optional<Digest>{};
      break;
    }
    if (offset + static_cast<std::uint64_t>(n) > size) return std::optional<Digest>{};
    hasher.update(buffer.get(), static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return std::optional<Digest>{hasher.finalize()};
}

}  // namespace

namespace {

// One pass over the open file from its start, `size` bytes as its stamp gave them: side by side for
// a large file, else on this thread. None when the file changed size under the parallel readers.
std::expected<std::optional<Digest>, std::error_code> hash_pass(int fd, std::uint64_t size, const HashPlan& plan) {
  const std::uint64_t parallel_from = plan.parallel_from != 0 ? plan.parallel_from : PARALLEL_FROM;
  if (size >= parallel_from) {
    const Layout layout = layout_for(size, plan);
    if (layout.threads > 1) return hash_parallel(fd, size, layout);
  }
  auto digest = hash_sequential(fd);
  if (!digest) return std::unexpected(digest.error());
  return std::optional<Digest>{*digest};
}

}  // namespace

std::expected<HashedFile, std::error_code> hash_file_as_read(const std::filesystem::path& path, const HashPlan& plan) {
  auto opened = fs_util::open_regular(path.c_str());
  if (!opened) return std::unexpected(std::error_code(opened.error(), std::system_category()));
  const int fd = opened->fd.get();
  fs_util::FileStamp before = opened->stamp;
  // A file saved while it is read gives a hash of bytes that never stood together: read again.
  for (int pass = 0; pass < 2; ++pass) {
    auto digest = hash_pass(fd, before.size, plan);
    if (!digest) return std::unexpected(digest.error());
    auto after = fs_util::stamp_of(fd);
    if (!after) return std::unexpected(std::error_code(after.error(), std::system_category()));
    if (*digest && *after == before) return HashedFile{to_hex(**digest), before};
    before = *after;
  }
  return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
}

std::expected<std::string, std::error_code> hash_file(const std::filesystem::path& path, const HashPlan& plan) {
  auto hashed = hash_file_as_read(path, plan);
  if (!hashed) return std::unexpected(hashed.error());
  return std::move(hashed->hex);
}

std::string hash_bytes(std::string_view bytes) {
  blake3::Hasher hasher;
  hasher.update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return to_hex(hasher.finalize());
}

StreamHash::StreamHash() : hasher_(std::make_unique<blake3::Hasher>()) {}
StreamHash::StreamHash(const StreamHash& other) : hasher_(std::make_unique<blake3::Hasher>(*other.hasher_)) {}
StreamHash& StreamHash::operator=(const StreamHash& other) {
  if (this != &other) *hasher_ = *other.hasher_;
  return *this;
}
StreamHash::~StreamHash() = default;

void StreamHash::update(std::string_view bytes) {
  hasher_->update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string StreamHash::hex() const { return to_hex(hasher_->finalize()); }

}  // namespace kwd_client_core::hash

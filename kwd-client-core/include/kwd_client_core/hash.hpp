#pragma once
// Content hash of local files: BLAKE3, unkeyed, 32-byte digest.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kwd_client_core/fs_util.hpp"

namespace kwd_client_core::blake3 {
class Hasher;
}  // namespace kwd_client_core::blake3

namespace kwd_client_core::hash {

// How a file is hashed. A file of at least `parallel_from` bytes is split into aligned segments of
// `segment_len` bytes (a power of two, at least 2 KiB), which up to `threads` readers hash side by
// side, each through its own `read_len` buffer; smaller files are read on the calling thread
// through one 64 KiB buffer. Zero picks the default.
struct HashPlan {
  std::uint64_t parallel_from = 0;  // default 16 MiB
  std::uint64_t segment_len = 0;    // default: the file spread over four segments a thread, 1-64 MiB
  unsigned threads = 0;             // default: the processor's threads
  std::size_t read_len = 0;         // default 256 KiB
};

// A file's hash and the stamp (size, modification time) of the bytes it was computed from.
struct HashedFile {
  std::string hex;
  fs_util::FileStamp stamp;
};

// BLAKE3 of the whole file as 64 lower-case hexadecimal characters, the file read with bounded
// buffers (never mapped), opened as fs_util::open_regular opens (no link, no wait, a regular file
// only). The bytes hashed stood together: the file's stamp is the same before and after the read,
// else the file is hashed once more from a fresh read, and when it changed again the answer is
// EAGAIN. The operating system's error when the file cannot be opened or read.
std::expected<HashedFile, std::error_code> hash_file_as_read(const std::filesystem::path& path,
                                                             const HashPlan& plan = {});

// hash_file_as_read's hash alone.
std::expected<std::string, std::error_code> hash_file(const std::filesystem::path& path, const HashPlan& plan = {});

// BLAKE3 of bytes in memory, as 64 lower-case hexadecimal characters.
std::string hash_bytes(std::string_view bytes);

// BLAKE3 of bytes fed piece by piece as they pass (hash_bytes of all of them together). A copy
// goes on from the same state on its own, so a copy taken at some point is a way back to it.
class StreamHash {
 public:
  StreamHash();
  StreamHash(const StreamHash& other);
  StreamHash& operator=(const StreamHash& other);
  ~StreamHash();

  void update(std::string_view bytes);
  // The hash of everything fed so far, as 64 lower-case hexadecimal characters.
  std::string hex() const;

 private:
  std::unique_ptr<blake3::Hasher> hasher_;
};

// Instruction sets the hasher can use, narrowest first. The widest one the processor supports is
// chosen at start; tests and benchmarks may force a narrower one for the whole process.
enum class SimdLevel { portable = 0, sse41 = 1, avx2 = 2, avx512 = 3 };

std::vector<SimdLevel> supported_simd_levels();
SimdLevel simd_level();
std::string_view simd_level_name(SimdLevel level);
// False (and no change) when the processor lacks the level.
bool force_simd_level(SimdLevel level);

}  // namespace kwd_client_core::hash

#pragma once
// Content hash of local files: BLAKE3, unkeyed, 32-byte digest.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

// BLAKE3 of the whole file as 64 lower-case hexadecimal characters, the file read once with bounded
// buffers (never mapped); the operating system's error when the file cannot be opened or read. A
// file that changes size while it is read is hashed again from start to end on one thread.
std::expected<std::string, std::error_code> hash_file(const std::filesystem::path& path, const HashPlan& plan = {});

// BLAKE3 of bytes in memory, as 64 lower-case hexadecimal characters.
std::string hash_bytes(std::string_view bytes);

// Instruction sets the hasher can use, narrowest first. The widest one the processor supports is
// chosen at start; tests and benchmarks may force a narrower one for the whole process.
enum class SimdLevel { portable = 0, sse41 = 1, avx2 = 2, avx512 = 3 };

std::vector<SimdLevel> supported_simd_levels();
SimdLevel simd_level();
std::string_view simd_level_name(SimdLevel level);
// False (and no change) when the processor lacks the level.
bool force_simd_level(SimdLevel level);

}  // namespace kwd_client_core::hash

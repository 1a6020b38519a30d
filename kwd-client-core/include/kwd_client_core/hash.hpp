#pragma once
// Content hash of local files: BLAKE3, unkeyed, 32-byte digest.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kwd_client_core::hash {

// BLAKE3 of the whole file as 64 lower-case hexadecimal characters, read once from start to end
// through one 64 KiB buffer; the operating system's error when the file cannot be opened or read.
std::expected<std::string, std::error_code> hash_file(const std::filesystem::path& path);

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

#pragma once
// Reading a small file whole, with every failure (missing, a folder, a read error, too large)
// reported instead of read as empty text.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace korvane_drive_lib::platform {

// The file's bytes, or the system's error text ("File too large" past `max_bytes`).
std::expected<std::string, std::string> read_small_file(const std::filesystem::path& path,
                                                        std::size_t max_bytes = 16 * 1024 * 1024);

}  // namespace korvane_drive_lib::platform

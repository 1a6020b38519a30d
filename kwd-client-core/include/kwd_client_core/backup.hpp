#pragma once
// The local folder walker: lists every regular file below a folder, depth first.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kwd_client_core::backup {

// One regular file found by the walk.
struct BackupEntry {
  std::string rel_path;     // below the scanned folder, "/"-separated, never starting with "/";
                            // invalid UTF-8 as U+FFFD, then every backslash turned into "/"
  std::string abs_path;     // the scanned folder as given, joined with each name (invalid UTF-8 as U+FFFD)
  std::uint64_t size = 0;   // bytes
  std::uint64_t mtime = 0;  // whole Unix seconds; 0 when unreadable or before 1970
};

// Folders the walk never enters, compared with the folder's name after ASCII lower-casing.
inline constexpr std::array<std::string_view, 5> SKIPPED_DIR_NAMES{".git", ".cache", "node_modules", "$recycle.bin",
                                                                   "system volume information"};

// Every regular file below `root`, depth first in the order the file system lists each folder.
// Symbolic links are neither listed nor followed (a link given as root is followed). Never fails: a
// root that is not a directory gives an empty list, and unreadable parts are left out silently.
std::vector<BackupEntry> scan_folder(const std::filesystem::path& root);

// The recursive step: appends the files in `dir` (root itself or a folder below it) and below.
void walk(const std::filesystem::path& root, const std::filesystem::path& dir, std::vector<BackupEntry>& out);

}  // namespace kwd_client_core::backup

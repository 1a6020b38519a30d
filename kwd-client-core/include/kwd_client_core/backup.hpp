#pragma once
// The local folder walker: lists every regular file below a folder, depth first, and names every
// folder it could not read.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kwd_client_core/fs_util.hpp"

namespace kwd_client_core::backup {

// Why a file's relative path is not its name as the disk holds it.
enum class NameIssue : std::uint8_t {
  None,
  NotUtf8,    // a name on its path is not valid UTF-8 (shown with U+FFFD)
  Backslash,  // a name on its path holds a backslash (shown as "/")
};

// One regular file found by the walk.
struct BackupEntry {
  std::string rel_path;     // below the scanned folder, "/"-separated, never starting with "/";
                            // invalid UTF-8 as U+FFFD, then every backslash turned into "/"
  std::string abs_path;     // the scanned folder as given, joined with each name (invalid UTF-8 as U+FFFD)
  std::uint64_t size = 0;   // bytes
  std::uint64_t mtime = 0;  // whole Unix seconds; 0 when unreadable or before 1970
  NameIssue name_issue = NameIssue::None;
  // The nanoseconds of its time and its device and inode, where its file system keeps them
  // (fs_util::has_stable_identity).
  std::optional<fs_util::FileIdentity> identity;
};

// A folder the walk could not open or list completely (its files are missing from the walk, wholly
// or in part).
struct UnreadFolder {
  std::string rel_path;  // like BackupEntry::rel_path, without a trailing "/"; "" for the walked folder itself
  std::string abs_path;  // like BackupEntry::abs_path
  int error = 0;         // the errno of the failing call
};

// What a walk found.
struct FolderScan {
  std::vector<BackupEntry> files;
  std::vector<UnreadFolder> unreadable;
};

// Folders the walk never enters, compared with the folder's name after ASCII lower-casing.
inline constexpr std::array<std::string_view, 5> SKIPPED_DIR_NAMES{".git", ".cache", "node_modules", "$recycle.bin",
                                                                   "system volume information"};

// Every regular file below `root`, depth first in the order the file system lists each folder.
// Symbolic links are neither listed nor followed (a link given as root is followed). A root that is
// not a folder gives nothing. A folder that cannot be opened or listed (no permission, no
// descriptor left, an entry whose type cannot be read) is named in `unreadable`, never left out
// silently. However deep the tree, the walk holds at most two descriptors at a time.
FolderScan scan_folder(const std::filesystem::path& root);

// The same walk from `dir` (root itself or a folder below it), appended to `out` with paths relative
// to `root`.
void walk(const std::filesystem::path& root, const std::filesystem::path& dir, FolderScan& out);

// Whether two readings of a modification time's nanoseconds agree: equal, or either read in whole
// seconds (0), which tells nothing finer (a file system that keeps whole seconds only).
inline bool same_nanos(std::uint32_t a, std::uint32_t b) { return a == 0 || b == 0 || a == b; }

// What became of a recorded device: numbered anew (`to`: its files that kept their size and time
// keep their inode numbers on that one other device, as after a reboot or remount that numbers
// devices in another order), or its inode numbers lost (`lost`: at least RENUMBERED_MIN such files,
// none of them at its recorded identity: a remount of a file system that makes inode numbers up, or
// the folder restored from a copy).
struct Renumbered {
  std::uint64_t to = 0;
  bool lost = false;
};

inline constexpr std::size_t RENUMBERED_MIN = 8;

// The devices renumbered since their files were recorded, learnt from the pairs (recorded identity,
// identity now) of the files that kept their size and time (nanoseconds agreeing as same_nanos
// says). A device is taken as renumbered only when none of those files is still at its recorded
// identity, and as numbered anew only when more than half of them keep their inode numbers, all on
// one other device: a file swapped or moved in keeps neither, so it is still told apart.
std::unordered_map<std::uint64_t, Renumbered> renumbered_devices(
    std::span<const std::pair<fs_util::FileIdentity, fs_util::FileIdentity>> kept_time);

}  // namespace kwd_client_core::backup

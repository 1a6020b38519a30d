#pragma once
// Local file and shell operations for the page: open a file or web address with the desktop's
// default application, show a file's folder, test a path, move to the trash, delete a file and
// list every file below a folder.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kwd_client_core/fs_util.hpp"
#include "lib/app.hpp"
#include "platform/open_tool.hpp"

namespace korvane_drive_lib {

// One file found by scan_dir, or a file or folder it could not take as it is (see `issue`).
struct ScanEntry {
  std::string relPath;  // below the scanned folder, "/"-separated
  std::string absPath;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // whole Unix seconds, 0 when unreadable
  // Empty for a file the page may sync. "name": a file whose name (or a folder's on its path) the
  // account cannot hold as it is, a backslash or bytes that are not UTF-8; relPath then shows the
  // names as they are, invalid bytes as U+FFFD. "unreadable": a folder (relPath "" for the scanned
  // folder itself) that could not be read, so files below it may be missing from the answer.
  std::string issue;
  // The nanoseconds of its time, its device and inode ("mtimeNs", "dev", "ino"), where the file
  // system keeps them: the page tells a save that kept the size and second by them.
  std::optional<kwd_client_core::fs_util::FileIdentity> identity;
};

Json to_json(const ScanEntry& entry);

// "desktop.ini" and ".korvane.ico" in any letter case (full Unicode lower-casing): files a folder
// carries for its own looks, never content.
bool is_ignored_name(std::string_view name);

// The argument that names `path` to the open tool: a relative path starting with "-" gets a "./"
// prefix so the tool cannot read it as an option.
std::string open_tool_argument(std::string_view path);

// Starts the open tool with `path`; the system's error text when it cannot be started.
std::expected<void, std::string> open_path(platform::Launcher& launcher, std::string_view path);

// Opens the folder that contains `path` (the desktop has no portable "select this item").
std::expected<void, std::string> reveal(platform::Launcher& launcher, std::string_view path);

// Only addresses starting with "https://" or "http://" (exact bytes) are opened; anything else is
// "invalid url". "Could not open the link." when the tool cannot be started.
std::expected<void, std::string> open_url(platform::Launcher& launcher, std::string_view url);

// True when the item's metadata can be read, links followed (a dangling link is false).
bool path_exists(std::string_view path);

// Moves the item to the trash; the trash facility's error text otherwise.
std::expected<void, std::string> trash_local(std::string_view path);

// Deletes a file (never a folder). A missing file is no failure; anything else is the system's text.
std::expected<void, std::string> remove_file(std::string_view path);

// Every regular file below `path` (the folder walker), without the ignored names, then the folders
// the walk could not read; empty when `path` is not a folder.
std::vector<ScanEntry> scan_dir(std::string_view path);

}  // namespace korvane_drive_lib

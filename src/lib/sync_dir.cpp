/*
 * Locates the sync folder under the home directory: default_sync_dir creates it when needed, while
 * existing_sync_dir creates nothing and reports it only if it already holds something. Both take
 * the path from sync_folder, which is empty when no home is found.
 */
#include "lib/sync_dir.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <filesystem>
#include <string_view>

#include "kwd_client_core/fs_util.hpp"
#include "lib/local_files.hpp"
#include "platform/dirs.hpp"

namespace korvane_drive_lib {
namespace {

namespace fs = std::filesystem;

constexpr const char* SYNC_FOLDER_NAME = "Korvane Drive";

std::optional<fs::path> sync_folder() {
  auto home = platform::sync_home_dir();
  if (!home) return std::nullopt;
  return *home / SYNC_FOLDER_NAME;
}

// True at the first entry that is not an ignored name; a folder that cannot be listed has none.
bool has_content(const fs::path& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A folder holding only names such as "desktop.ini" still counts as empty.
    if (!is_ignored_name(kwd_client_core::fs_util::utf8_lossy(name))) {
      found = true;
      break;
    }
  }
  ::closedir(listing);
  return found;
}

}  // namespace

std::expected<std::string, std::string> default_sync_dir() {
  auto folder = sync_folder();
  if (!folder) return std::unexpected(std::string("Could not find your home folder."));
  std::error_code error;
  // An existing folder is not an error, so repeated calls return the same path.
  fs::create_directories(*folder, error);
  if (error) return std::unexpected(error.message());
  return kwd_client_core::fs_util::utf8_lossy(folder->string());
}

std::optional<std::string> existing_sync_dir() {
  auto folder = sync_folder();
  if (!folder) return std::nullopt;
  const bool content = has_content(*folder);
  struct stat st {};
  // A missing folder, one that cannot be listed and one without content all give the same empty
  // result.
  if (::stat(folder->c_str(), &st) != 0 || !content) return std::nullopt;
  return kwd_client_core::fs_util::utf8_lossy(folder->string());
}

}  // namespace korvane_drive_lib

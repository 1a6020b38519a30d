#include "lib/local_files.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>

#include "kwd_client_core/backup.hpp"
#include "kwd_client_core/fs_util.hpp"
#include "platform/atomic_file.hpp"
#include "platform/trash.hpp"

namespace korvane_drive_lib {
namespace {

namespace fs = std::filesystem;

}  // namespace

Json to_json(const ScanEntry& entry) {
  Json object = Json::object();
  object["relPath"] = entry.relPath;
  object["absPath"] = entry.absPath;
  object["size"] = entry.size;
  object["mtime"] = entry.mtime;
  if (entry.identity) {
    object["mtimeNs"] = entry.identity->mtime_ns;
    object["dev"] = entry.identity->dev;
    object["ino"] = entry.identity->ino;
  }
  if (!entry.issue.empty()) object["issue"] = entry.issue;
  return object;
}

bool is_ignored_name(std::string_view name) {
  // Lower-case the way full Unicode lower-casing would for these two ASCII targets: ASCII letters
  // fold, and U+212A KELVIN SIGN is the only other character whose lower case is ASCII ("k").
  // Every other non-ASCII character lower-cases to non-ASCII text, so the name cannot match.
  std::string lowered;
  lowered.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      lowered.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    } else if (name.substr(i, 3) == "\xE2\x84\xAA") {
      lowered.push_back('k');
      i += 2;
    } else {
      return false;
    }
  }
  return lowered == "desktop.ini" || lowered == ".korvane.ico";
}

std::string open_tool_argument(std::string_view path) {
  if (path.starts_with("-")) return "./" + std::string(path);
  return std::string(path);
}

std::expected<void, std::string> open_path(platform::Launcher& launcher, std::string_view path) {
  return launcher.launch({platform::OPEN_TOOL, open_tool_argument(path)});
}

std::expected<void, std::string> reveal(platform::Launcher& launcher, std::string_view path) {
  fs::path item(path);
  // "dir/" names the folder itself; its container is the parent of that.
  if (!item.has_filename() && item.has_relative_path()) item = item.parent_path();
  fs::path folder = item.parent_path();
  if (folder.empty()) folder = ".";
  return launcher.launch({platform::OPEN_TOOL, open_tool_argument(folder.string())});
}

std::expected<void, std::string> open_url(platform::Launcher& launcher, std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return std::unexpected(std::string("invalid url"));
  if (!launcher.launch({platform::OPEN_TOOL, std::string(url)})) {
    return std::unexpected(std::string("Could not open the link."));
  }
  return {};
}

bool path_exists(std::string_view path) {
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0;
}

std::expected<void, std::string> trash_local(std::string_view path) { return platform::move_to_trash(fs::path(path)); }

std::expected<void, std::string> remove_file(std::string_view path) {
  if (::unlink(std::string(path).c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(platform::errno_text(errno));
}

std::vector<ScanEntry> scan_dir(std::string_view path) {
  namespace backup = kwd_client_core::backup;
  std::vector<ScanEntry> entries;
  backup::FolderScan scan = backup::scan_folder(fs::path(path));
  // The walker joins names to the folder as given, with one "/" between.
  const std::size_t prefix = path.size() + (path.ends_with('/') ? 0 : 1);
  for (auto& found : scan.files) {
    std::string_view rel = found.rel_path;
    const auto cut = rel.find_last_of("/\\");
    if (is_ignored_name(cut == std::string_view::npos ? rel : rel.substr(cut + 1))) continue;
    if (found.name_issue == backup::NameIssue::None) {
      entries.push_back(
          {std::move(found.rel_path), std::move(found.abs_path), found.size, found.mtime, {}, found.identity});
      continue;
    }
    // Shown by its names as they are (a backslash stays a backslash), never as another path.
    std::string shown = found.abs_path.size() > prefix ? found.abs_path.substr(prefix) : found.rel_path;
    entries.push_back({std::move(shown), std::move(found.abs_path), found.size, found.mtime, "name", {}});
  }
  for (auto& folder : scan.unreadable) {
    std::string shown = folder.abs_path.size() > prefix ? folder.abs_path.substr(prefix) : std::string();
    entries.push_back({std::move(shown), std::move(folder.abs_path), 0, 0, "unreadable", {}});
  }
  return entries;
}

}  // namespace korvane_drive_lib

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kwd_client_core/backup.hpp"
#include "kwd_client_core/fs_util.hpp"

namespace kwd_client_core::backup {
namespace {

// Open a folder for listing relative to its parent's descriptor, never through a symbolic link.
DIR* open_listing(int parent_fd, const char* name) {
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) ::close(fd);
  return listing;
}

bool is_skipped_dir(std::string_view name) {
  // Every skipped name is ASCII and at most 25 bytes; longer names, or names that lower-case to
  // something else, cannot match, and U+FFFD replacement never produces ASCII.
  char lower[32];
  if (name.size() > sizeof lower) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view lowered(lower, name.size());
  return std::find(SKIPPED_DIR_NAMES.begin(), SKIPPED_DIR_NAMES.end(), lowered) != SKIPPED_DIR_NAMES.end();
}

std::uint64_t unix_seconds(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

// Paths of the folder being listed, as byte strings that grow and shrink with the descent so that no
// path is rebuilt per entry: abs ends with a separator (or is empty), rel is empty or ends with "/".
struct Walker {
  std::vector<BackupEntry>& out;
  std::string abs;
  std::string rel;

  void add_file(std::string_view name, const struct stat& st) {
    BackupEntry entry;
    entry.abs_path.reserve(abs.size() + name.size());
    entry.abs_path.append(abs).append(name);
    fs_util::make_utf8_lossy(entry.abs_path);
    entry.rel_path.reserve(rel.size() + name.size());
    entry.rel_path.append(rel).append(name);
    fs_util::make_utf8_lossy(entry.rel_path);
    std::replace(entry.rel_path.begin(), entry.rel_path.end(), '\\', '/');
    entry.size = static_cast<std::uint64_t>(st.st_size);
    entry.mtime = unix_seconds(st);
    out.push_back(std::move(entry));
  }

  void enter(int parent_fd, const char* cname, std::string_view name) {
    DIR* listing = open_listing(parent_fd, cname);
    if (listing == nullptr) return;
    const std::size_t abs_len = abs.size();
    const std::size_t rel_len = rel.size();
    abs.append(name).push_back('/');
    rel.append(name).push_back('/');
    list(listing);
    abs.resize(abs_len);
    rel.resize(rel_len);
  }

  // Lists one open folder and closes it. Recursion keeps the listing order depth first; each level
  // holds one descriptor.
  void list(DIR* listing) {
    const int fd = ::dirfd(listing);
    while (const dirent* ent = ::readdir(listing)) {
      const char* cname = ent->d_name;
      if (cname[0] == '.' && (cname[1] == '\0' || (cname[1] == '.' && cname[2] == '\0'))) continue;
      const std::string_view name(cname);
      struct stat st;
      switch (ent->d_type) {
        case DT_REG:
          if (::fstatat(fd, cname, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            add_file(name, st);
          }
          break;
        case DT_DIR:
          if (!is_skipped_dir(name)) enter(fd, cname, name);
          break;
        case DT_UNKNOWN:
          // File systems that do not type their entries: one lstat tells the type.
          if (::fstatat(fd, cname, &st, AT_SYMLINK_NOFOLLOW) != 0) break;
          if (S_ISREG(st.st_mode)) {
            add_file(name, st);
          } else if (S_ISDIR(st.st_mode) && !is_skipped_dir(name)) {
            enter(fd, cname, name);
          }
          break;
        default:  // symbolic links, pipes, sockets, devices
          break;
      }
    }
    ::closedir(listing);
  }
};

// Names of a "/"-separated path, without empty and "." components.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") names.push_back(part);
    pos = end + 1;
  }
  return names;
}

// dir's path below root, "" or ending with "/"; "" when dir does not lie below root.
std::string rel_prefix(std::string_view root, std::string_view dir) {
  const auto root_names = components(root);
  const auto dir_names = components(dir);
  if (dir_names.size() < root_names.size() || !std::equal(root_names.begin(), root_names.end(), dir_names.begin())) {
    return {};
  }
  std::string rel;
  for (std::size_t i = root_names.size(); i < dir_names.size(); ++i) {
    rel.append(dir_names[i]).push_back('/');
  }
  return rel;
}

}  // namespace

void walk(const std::filesystem::path& root, const std::filesystem::path& dir, std::vector<BackupEntry>& out) {
  const std::string& dir_text = dir.native();
  if (dir_text.empty()) return;
  // The folder the caller names may itself be a link to a folder: that one link is followed.
  const int fd = ::open(dir_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return;
  }
  Walker walker{out, dir_text, rel_prefix(root.native(), dir_text)};
  if (walker.abs.back() != '/') walker.abs.push_back('/');
  walker.list(listing);
}

std::vector<BackupEntry> scan_folder(const std::filesystem::path& root) {
  std::vector<BackupEntry> out;
  struct stat st;
  if (root.empty() || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;
  walk(root, root, out);
  return out;
}

}  // namespace kwd_client_core::backup

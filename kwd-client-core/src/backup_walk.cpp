#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kwd_client_core/backup.hpp"
#include "kwd_client_core/fs_util.hpp"

namespace kwd_client_core::backup {
namespace {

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

// The issue a name adds to the path it ends; an issue of a folder stays with everything below it.
NameIssue issue_of(std::string_view name, NameIssue above) {
  if (above != NameIssue::None) return above;
  if (!fs_util::is_valid_utf8(name)) return NameIssue::NotUtf8;
  if (name.find('\\') != std::string_view::npos) return NameIssue::Backslash;
  return NameIssue::None;
}

// One entry of a folder's listing, read whole before anything below it is entered.
struct Item {
  std::string name;
  bool folder = false;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  std::optional<fs_util::FileIdentity> identity;
};

// One folder on the way down: its listing, how far the walk got in it, what identifies it (to be
// sure that ".." leads back to it), and the path lengths to restore when it is left.
struct Level {
  std::vector<Item> items;
  std::size_t next = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  std::size_t abs_len = 0;
  std::size_t rel_len = 0;
  NameIssue issue = NameIssue::None;
  std::string name;  // as listed in its parent; empty for the folder the walk started in
};

// Depth first without a descriptor per level: the walk holds the descriptor of the folder it is in
// (two while it moves between folders). A folder's listing is read whole into memory; the walk goes
// down by name and back up by "..", checked against the folder's device and inode, so depth costs
// memory, never descriptors. Where ".." cannot be opened (a folder that can be listed but not
// searched) or leads elsewhere (a folder moved meanwhile), the way back is taken again from the start
// folder down by name, each step checked the same way.
struct Walker {
  FolderScan& out;
  std::string start;  // the folder the walk started in, as given
  std::string abs;    // the folder's path, ending with "/"
  std::string rel;    // empty or ending with "/"
  std::vector<char> buffer = std::vector<char>(32 * 1024);
  // Whether each device met keeps stable identities: asked once a device (a walk meets one or a few).
  std::vector<std::pair<dev_t, bool>> devices;
  dev_t listing_dev = 0;  // the device of the folder being listed

  bool stable_device(int fd, dev_t dev) {
    for (const auto& [known, stable] : devices) {
      if (known == dev) return stable;
    }
    const bool stable = fs_util::has_stable_identity(fd);
    devices.emplace_back(dev, stable);
    return stable;
  }

  static bool is_folder(int fd, const Level& level) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == level.dev && st.st_ino == level.ino;
  }

  // Opens the folder of stack[depth] again from the start folder, each step checked; none with errno
  // set.
  fs_util::UniqueFd reopen(const std::vector<Level>& stack, std::size_t depth) {
    fs_util::UniqueFd at(::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at) return at;
    for (std::size_t i = 0;; ++i) {
      if (!is_folder(at.get(), stack[i])) {
        errno = ESTALE;
        return {};
      }
      if (i == depth) break;
      const int next = ::openat(at.get(), stack[i + 1].name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) return {};
      at.reset(next);
    }
    return at;
  }

  void unreadable(std::string_view name, int error) {
    UnreadFolder folder;
    folder.abs_path.append(abs).append(name);
    folder.rel_path.append(rel).append(name);
    if (!folder.rel_path.empty() && folder.rel_path.back() == '/') folder.rel_path.pop_back();
    if (folder.abs_path.size() > 1 && folder.abs_path.back() == '/') folder.abs_path.pop_back();
    fs_util::make_utf8_lossy(folder.abs_path);
    fs_util::make_utf8_lossy(folder.rel_path);
    std::replace(folder.rel_path.begin(), folder.rel_path.end(), '\\', '/');
    folder.error = error;
    out.unreadable.push_back(std::move(folder));
  }

  void add_file(const Item& item, NameIssue issue) {
    BackupEntry entry;
    entry.abs_path.reserve(abs.size() + item.name.size());
    entry.abs_path.append(abs).append(item.name);
    fs_util::make_utf8_lossy(entry.abs_path);
    entry.rel_path.reserve(rel.size() + item.name.size());
    entry.rel_path.append(rel).append(item.name);
    fs_util::make_utf8_lossy(entry.rel_path);
    std::replace(entry.rel_path.begin(), entry.rel_path.end(), '\\', '/');
    entry.size = item.size;
    entry.mtime = item.mtime;
    entry.identity = item.identity;
    entry.name_issue = issue_of(item.name, issue);
    out.files.push_back(std::move(entry));
  }

  // Reads the listing of the open folder fd: files with their size and time (and identity where
  // the folder's file system keeps one), folders by name. Answers 0, or the errno of the first thing
  // that could not be read (what was read stays).
  int read_listing(int fd, bool stable, std::vector<Item>& items) {
    int failure = 0;
    for (;;) {
      const ssize_t got = ::getdents64(fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno;
      if (got == 0) return failure;
      for (ssize_t at = 0; at < got;) {
        const auto* ent = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
        at += ent->d_reclen;
        const char* cname = ent->d_name;
        if (cname[0] == '.' && (cname[1] == '\0' || (cname[1] == '.' && cname[2] == '\0'))) continue;
        unsigned char type = ent->d_type;
        struct stat st {};
        if (type == DT_REG || type == DT_UNKNOWN) {
          if (::fstatat(fd, cname, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since it was listed: nothing to report. Anything else hides a file.
            if (errno != ENOENT && failure == 0) failure = errno;
            continue;
          }
          type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }
        if (type == DT_REG) {
          // A file on another device than its folder (a file mounted over it) tells no identity.
          const std::optional<fs_util::FileIdentity> identity =
              fs_util::identity_of(st, stable && st.st_dev == listing_dev);
          items.push_back({cname, false, static_cast<std::uint64_t>(st.st_size), unix_seconds(st), identity});
        } else if (type == DT_DIR && !is_skipped_dir(cname)) {
          items.push_back({cname, true, 0, 0});
        }
        // Symbolic links, pipes, sockets and devices are not listed.
      }
    }
  }

  // Enters the open folder and walks everything below it.
  void run(fs_util::UniqueFd root) {
    fs_util::UniqueFd current = std::move(root);
    std::vector<Level> stack;
    // abs_len and rel_len: the path lengths before the folder's name was appended.
    auto enter = [&](int fd, NameIssue issue, std::size_t abs_len, std::size_t rel_len, std::string name) {
      Level level;
      level.name = std::move(name);
      level.abs_len = abs_len;
      level.rel_len = rel_len;
      level.issue = issue;
      struct stat st {};
      bool stable = false;
      if (::fstat(fd, &st) == 0) {
        level.dev = st.st_dev;
        level.ino = st.st_ino;
        stable = stable_device(fd, st.st_dev);
      }
      listing_dev = level.dev;
      if (const int error = read_listing(fd, stable, level.items); error != 0) unreadable("", error);
      stack.push_back(std::move(level));
    };
    enter(current.get(), NameIssue::None, abs.size(), rel.size(), {});
    int lost = 0;  // the errno that took the walk's way back up, when it lost it
    while (!stack.empty()) {
      Level& level = stack.back();
      if (level.next == level.items.size()) {
        // Back at the parent: its paths, then its descriptor.
        const std::size_t abs_len = level.abs_len;
        const std::size_t rel_len = level.rel_len;
        stack.pop_back();
        if (stack.empty()) break;
        abs.resize(abs_len);
        rel.resize(rel_len);
        if (current) {
          fs_util::UniqueFd up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
          if (up && is_folder(up.get(), stack.back())) {
            current = std::move(up);
            continue;
          }
        }
        // ".." leads elsewhere (a folder moved meanwhile), or the way was lost further down: the
        // folder is found again from the start folder. One that cannot be (moved itself) has the
        // rest of its folders reported, and the walk tries again one level up, so it goes on from
        // the nearest folder it can still reach.
        current.reset();
        current = reopen(stack, stack.size() - 1);
        if (!current) lost = errno;
        continue;
      }
      const Item& item = level.items[level.next++];
      if (!item.folder) {
        add_file(item, level.issue);
        continue;
      }
      if (!current) {
        unreadable(item.name, lost);
        continue;
      }
      const int child = ::openat(current.get(), item.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        // Gone, or no longer a folder (a link or a file now): nothing of it is listed, as for any link.
        if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) unreadable(item.name, errno);
        continue;
      }
      const NameIssue issue = issue_of(item.name, level.issue);
      std::string name = item.name;
      current.reset(child);
      const std::size_t abs_len = abs.size();
      const std::size_t rel_len = rel.size();
      abs.append(item.name).push_back('/');
      rel.append(item.name).push_back('/');
      enter(child, issue, abs_len, rel_len, std::move(name));
    }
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

void walk(const std::filesystem::path& root, const std::filesystem::path& dir, FolderScan& out) {
  const std::string& dir_text = dir.native();
  if (dir_text.empty()) return;
  Walker walker{out, dir_text, dir_text, rel_prefix(root.native(), dir_text)};
  if (walker.abs.back() != '/') walker.abs.push_back('/');
  // The folder the caller names may itself be a link to a folder: that one link is followed.
  fs_util::UniqueFd fd(::open(dir_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    // Not a folder (any more) is nothing to walk; a folder that cannot be opened is reported.
    if (errno != ENOENT && errno != ENOTDIR) walker.unreadable("", errno);
    return;
  }
  walker.run(std::move(fd));
}

FolderScan scan_folder(const std::filesystem::path& root) {
  FolderScan out;
  struct stat st;
  if (root.empty() || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;
  walk(root, root, out);
  return out;
}

}  // namespace kwd_client_core::backup

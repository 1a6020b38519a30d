#include "platform/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "kwd_client_core/fs_util.hpp"

namespace korvane_drive_lib::platform {
namespace {

namespace fs = std::filesystem;
namespace fs_util = kwd_client_core::fs_util;

constexpr std::string_view TEMP_SUFFIX = "tmp";

std::unexpected<std::string> failure(int error_number) { return std::unexpected(errno_text(error_number)); }

// What the temporaries of `path` are named after: the target's name behind a dot, so they stay out
// of sight in the folder.
std::string temp_dest(const fs::path& path) { return (path.parent_path() / ("." + path.filename().string())).string(); }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in the folder still is the file open as `fd`.
bool still_named(int dir_fd, const char* name, int fd) {
  struct stat by_fd {};
  struct stat by_name {};
  return ::fstat(fd, &by_fd) == 0 && ::fstatat(dir_fd, name, &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(by_fd, by_name);
}

// A new temporary file for `path`, locked. A sweep of another save may take a file in the instant
// between its creation and its lock and remove it; the name is then checked and another one made.
std::expected<fs_util::NewFile, int> make_locked_temp(const fs::path& path, mode_t mode) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto made = fs_util::create_new_beside(temp_dest(path), TEMP_SUFFIX, mode);
    if (!made) return std::unexpected(made.error());
    const bool taken = ::flock(made->fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!taken && still_named(AT_FDCWD, made->path.c_str(), made->fd.get())) return made;
  }
  return std::unexpected(EEXIST);
}

std::expected<void, std::string> write_atomic(const fs::path& path, const std::function<void(const ByteSink&)>& produce,
                                              mode_t mode, bool exact_mode, std::uintmax_t max_bytes) {
  auto temp = make_locked_temp(path, mode);
  if (!temp) return failure(temp.error());
  int error_number = 0;
  if (exact_mode && ::fchmod(temp->fd.get(), mode) != 0) error_number = errno;
  if (error_number == 0) {
    std::uintmax_t total = 0;
    produce([&](std::string_view bytes) {
      if (error_number != 0) return false;
      total += bytes.size();
      if (total > max_bytes) error_number = EFBIG;
      if (error_number != 0) return false;
      if (auto written = fs_util::write_all(temp->fd.get(), bytes); !written) error_number = written.error();
      return error_number == 0;
    });
  }
  if (error_number == 0 && ::fsync(temp->fd.get()) != 0) error_number = errno;
  if (error_number == 0 && ::rename(temp->path.c_str(), path.c_str()) != 0) error_number = errno;
  // A name of its own that nothing would ever reuse, and half a file is of no use to anyone (it may
  // hold half a secret): a failed save leaves nothing behind.
  if (error_number != 0) ::unlink(temp->path.c_str());
  // Closed (and so unlocked) only now: until the rename, a sweep must see the save as alive.
  temp->fd.reset();
  if (error_number != 0) return failure(error_number);
  remove_dead_temporaries(path);
  return {};
}

// The process id in a temporary name of the earlier form ".<name>.<pid>.<n>.<random>.tmp", or 0.
pid_t earlier_form_pid(std::string_view target_name, std::string_view name) {
  const std::string prefix = "." + std::string(target_name) + ".";
  if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return 0;
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  pid_t pid = 0;
  for (int part = 0; part < 3; ++part) {
    const std::size_t dot = middle.find('.');
    if ((part < 2) == (dot == std::string_view::npos)) return 0;
    const std::string_view digits = middle.substr(0, dot);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    if (part == 0) {
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
      if (ec != std::errc() || pid <= 0) return 0;
    }
    middle = part < 2 ? middle.substr(dot + 1) : std::string_view{};
  }
  return pid;
}

bool is_regular_entry(int dir_fd, const char* name) {
  struct stat st {};
  return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Removes the temporary file when no save holds its lock.
void remove_if_unlocked(int dir_fd, const char* name) {
  const fs_util::UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
      still_named(dir_fd, name, fd.get())) {
    ::unlinkat(dir_fd, name, 0);
  }
}

}  // namespace

std::string errno_text(int error_number) {
  char buffer[256];
  // GNU strerror_r: answers a pointer to the text, which may or may not be `buffer`.
  return ::strerror_r(error_number, buffer, sizeof buffer);
}

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes, mode_t mode) {
  return write_file_atomic_streamed(
      path, [bytes](const ByteSink& sink) { sink(bytes); }, mode);
}

std::expected<void, std::string> write_file_atomic_streamed(const fs::path& path,
                                                            const std::function<void(const ByteSink&)>& produce,
                                                            mode_t mode, std::uintmax_t max_bytes) {
  return write_atomic(path, produce, mode, false, max_bytes);
}

std::expected<void, std::string> write_private_file_atomic(const fs::path& path, std::string_view bytes) {
  return write_atomic(
      path, [bytes](const ByteSink& sink) { sink(bytes); }, 0600, true, UINTMAX_MAX);
}

void remove_dead_temporaries(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string target_name = path.filename().string();
  const std::string dest = temp_dest(path);
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return;
  }
  std::vector<std::string> ours;
  std::vector<std::string> earlier_dead;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (fs_util::is_made_beside(dest, TEMP_SUFFIX, name)) {
      ours.emplace_back(name);
    } else if (const pid_t pid = earlier_form_pid(target_name, name);
               pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) {
      earlier_dead.emplace_back(name);
    }
  }
  for (const std::string& name : ours) remove_if_unlocked(dir_fd, name.c_str());
  for (const std::string& name : earlier_dead) {
    if (is_regular_entry(dir_fd, name.c_str())) ::unlinkat(dir_fd, name.c_str(), 0);
  }
  ::closedir(dir);
}

}  // namespace korvane_drive_lib::platform

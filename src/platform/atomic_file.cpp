#include "platform/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane_drive_lib::platform {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> failure(int error_number) { return std::unexpected(errno_text(error_number)); }

// Writes all bytes, flushes them to disk and closes; answers 0 or the first errno.
int write_flush_close(int fd, std::string_view bytes) {
  int error_number = 0;
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error_number = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (error_number == 0 && ::fsync(fd) != 0) error_number = errno;
  if (::close(fd) != 0 && error_number == 0) error_number = errno;
  return error_number;
}

fs::path unique_sibling(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name = "." + path.filename().string() + "." + std::to_string(::getpid()) + "." +
                     std::to_string(counter.fetch_add(1)) + "." + std::to_string(random() % 1000000) + ".tmp";
  return path.parent_path() / name;
}

}  // namespace

std::string errno_text(int error_number) {
  char buffer[256];
  // GNU strerror_r: answers a pointer to the text, which may or may not be `buffer`.
  return ::strerror_r(error_number, buffer, sizeof buffer);
}

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes, mode_t mode) {
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = unique_sibling(path);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return failure(errno);
  }
  if (fd < 0) return failure(EEXIST);
  if (int error_number = write_flush_close(fd, bytes); error_number != 0) {
    ::unlink(temp.c_str());
    return failure(error_number);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error_number = errno;
    ::unlink(temp.c_str());
    return failure(error_number);
  }
  return {};
}

std::expected<void, std::string> write_file_via(const fs::path& path, const fs::path& temp_path,
                                                std::string_view bytes, mode_t mode) {
  int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return failure(errno);
  // An existing temporary file keeps its old bits through O_TRUNC: set them before any byte.
  if (::fchmod(fd, mode) != 0) {
    int error_number = errno;
    ::close(fd);
    return failure(error_number);
  }
  if (int error_number = write_flush_close(fd, bytes); error_number != 0) return failure(error_number);
  if (::rename(temp_path.c_str(), path.c_str()) != 0) return failure(errno);
  return {};
}

}  // namespace korvane_drive_lib::platform

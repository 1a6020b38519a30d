#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "kwd_client_core/fs_util.hpp"

namespace korvane_drive_lib::platform {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> failure(int error_number) { return std::unexpected(errno_text(error_number)); }

// Writes all bytes; answers 0 or the errno.
int write_all(int fd, std::string_view bytes) {
  auto written = kwd_client_core::fs_util::write_all(fd, bytes);
  return written ? 0 : written.error();
}

// Flushes to disk and closes; answers `error_number` if set, else 0 or the first errno.
int flush_close(int fd, int error_number) {
  if (error_number == 0 && ::fsync(fd) != 0) error_number = errno;
  if (::close(fd) != 0 && error_number == 0) error_number = errno;
  return error_number;
}

int write_flush_close(int fd, std::string_view bytes) { return flush_close(fd, write_all(fd, bytes)); }

fs::path unique_sibling(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of "." + ... at -O3.
  std::string name = ".";
  for (const std::string& piece : {path.filename().string(), std::to_string(::getpid()),
                                   std::to_string(counter.fetch_add(1)), std::to_string(random() % 1000000)}) {
    name += piece;
    name += '.';
  }
  name += "tmp";
  return path.parent_path() / name;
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
                                                            mode_t mode) {
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = unique_sibling(path);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return failure(errno);
  }
  if (fd < 0) return failure(EEXIST);
  int write_error = 0;
  produce([&](std::string_view bytes) {
    if (write_error == 0) write_error = write_all(fd, bytes);
    return write_error == 0;
  });
  if (int error_number = flush_close(fd, write_error); error_number != 0) {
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

std::expected<void, std::string> write_file_via(const fs::path& path, const fs::path& temp_path, std::string_view bytes,
                                                mode_t mode) {
  int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return failure(errno);
  // An existing temporary file keeps its old bits through O_TRUNC: set them before any byte.
  if (::fchmod(fd, mode) != 0) {
    int error_number = errno;
    ::close(fd);
    return failure(error_number);
  }
  if (int error_number = write_flush_close(fd, bytes); error_number != 0) {
    // Half a file is of no use to anyone (and may hold half a secret): it goes.
    ::unlink(temp_path.c_str());
    return failure(error_number);
  }
  if (::rename(temp_path.c_str(), path.c_str()) != 0) return failure(errno);
  return {};
}

}  // namespace korvane_drive_lib::platform

#include "platform/file_read.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "platform/atomic_file.hpp"

namespace korvane_drive_lib::platform {

std::expected<std::string, std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::string content;
  char chunk[8192];
  while (true) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      int error_number = errno;  // e.g. EISDIR for a folder
      ::close(fd);
      return std::unexpected(errno_text(error_number));
    }
    if (got == 0) break;
    if (content.size() + static_cast<std::size_t>(got) > max_bytes) {
      ::close(fd);
      return std::unexpected(errno_text(EFBIG));
    }
    content.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

}  // namespace korvane_drive_lib::platform

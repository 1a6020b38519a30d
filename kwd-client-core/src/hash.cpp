#include "kwd_client_core/hash.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "blake3.hpp"

namespace kwd_client_core::hash {
namespace {

constexpr std::size_t READ_BUFFER_LEN = 65536;

std::string to_hex(const std::array<std::uint8_t, blake3::OUT_LEN>& digest) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex(2 * digest.size(), '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    hex[2 * i] = DIGITS[digest[i] >> 4];
    hex[2 * i + 1] = DIGITS[digest[i] & 0xF];
  }
  return hex;
}

// Closes the descriptor on every path out of hash_file.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

std::expected<std::string, std::error_code> hash_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  const FdCloser closer{fd};
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Page-aligned: the kernel copies into it faster than into an arbitrary heap address.
  const std::unique_ptr<std::uint8_t, decltype(&std::free)> buffer(
      static_cast<std::uint8_t*>(std::aligned_alloc(4096, READ_BUFFER_LEN)), &std::free);
  if (!buffer) return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  blake3::Hasher hasher;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), READ_BUFFER_LEN);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (n == 0) break;
    hasher.update(buffer.get(), static_cast<std::size_t>(n));
  }
  return to_hex(hasher.finalize());
}

std::string hash_bytes(std::string_view bytes) {
  blake3::Hasher hasher;
  hasher.update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return to_hex(hasher.finalize());
}

}  // namespace kwd_client_core::hash

/*
 * Reads small files whole and moves damaged ones aside without overwriting anything. Control runs
 * from read_stored_file into read_small_file, which sorts a failure into a ReadProblem. That
 * category then decides between an empty optional, an error with the file left in place, and a
 * rename by set_aside_damaged. System errors travel in errno, so they are picked up before another
 * call can change it.
 */
#include "platform/file_read.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "kwd_client_core/fs_util.hpp"
#include "platform/atomic_file.hpp"

namespace korvane_drive_lib::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* NOT_REGULAR_TEXT = "not a regular file";

std::unexpected<ReadFailure> failed(ReadProblem problem, std::string text) {
  return std::unexpected(ReadFailure{problem, std::move(text)});
}

std::unexpected<ReadFailure> failed_for_errno(int error_number) {
  // ENOTDIR counts as missing too: when a parent in the path is not a folder, no entry can exist
  // below it.
  if (error_number == ENOENT || error_number == ENOTDIR) {
    return failed(ReadProblem::Missing, errno_text(error_number));
  }
  // O_NOFOLLOW refuses a link that appeared after the first look.
  if (error_number == ELOOP) return failed(ReadProblem::NotRegular, NOT_REGULAR_TEXT);
  return failed(ReadProblem::Unreadable, errno_text(error_number));
}

long long unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// rename() that never replaces an existing entry; errno EEXIST when `to` exists.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only EINVAL leads to the fallback. Other errors, EEXIST included, stay in errno, which
  // set_aside_damaged reads to choose between trying another name and giving up.
  if (errno != EINVAL) return false;
  // A file system without RENAME_NOREPLACE: look first.
  struct stat st {};
  // lstat rather than stat, so a dangling link at `to` also counts as taken.
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::expected<std::string, ReadFailure> read_small_file(const fs::path& path, std::size_t max_bytes) {
  // A first look without opening: a device or FIFO is never opened at all.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return failed_for_errno(errno);
  if (!S_ISREG(st.st_mode)) return failed(ReadProblem::NotRegular, NOT_REGULAR_TEXT);
  // O_NONBLOCK matters if a FIFO took the file's place after the lstat: opening it for reading
  // would otherwise wait for a writer and never reach the fstat check.
  const kwd_client_core::fs_util::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return failed_for_errno(errno);
  // Checked again on what was opened: the entry may have been swapped since the first look.
  if (::fstat(file.get(), &st) != 0) return failed_for_errno(errno);
  if (!S_ISREG(st.st_mode)) return failed(ReadProblem::NotRegular, NOT_REGULAR_TEXT);
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return failed(ReadProblem::TooLarge, errno_text(EFBIG));
  std::string content;
  // Reserved only after the limit check, so at most max_bytes is requested. The size is just a
  // hint; the loop reads until end of file.
  content.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[8192];
  while (true) {
    const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failed_for_errno(errno);
    }
    if (got == 0) break;
    // The file may grow while it is read.
    if (content.size() + static_cast<std::size_t>(got) > max_bytes) {
      // With a limit of 10000, a file that grew to 10001 bytes may give 8192 and then 1809: the
      // sum is over the limit and the read fails. Exactly 10000 passes.
      return failed(ReadProblem::TooLarge, errno_text(EFBIG));
    }
    content.append(chunk, static_cast<std::size_t>(got));
  }
  return content;
}

std::expected<std::string, std::string> set_aside_damaged(const fs::path& path, std::string_view why,
                                                          std::string_view area) {
  const std::string base = path.string() + ".bad-" + std::to_string(unix_now());
  std::string aside = base;
  int error_number = 0;
  // The plain name is tried first, then "-2" up to "-99", and only EEXIST moves on to the next. If
  // base and base-2 are taken, the pass with n = 4 succeeds on base-3. When every name is taken,
  // error_number is still EEXIST and the move counts as failed.
  for (int n = 2; n <= 100; ++n) {
    if (rename_no_replace(path, aside)) {
      error_number = 0;
      break;
    }
    error_number = errno;
    if (error_number != EEXIST) break;
    aside = base + "-" + std::to_string(n);
  }
  const std::string text = error_number == 0
                               ? path.string() + " is unreadable (" + std::string(why) + "); kept it as " + aside
                               : path.string() + " is unreadable (" + std::string(why) +
                                     ") and could not be moved aside: " + errno_text(error_number);
  std::fprintf(stderr, "[%.*s] %s\n", static_cast<int>(area.size()), area.data(), text.c_str());
  if (error_number != 0) return std::unexpected(text);
  return text;
}

std::expected<std::optional<std::string>, StoredReadError> read_stored_file(const fs::path& path, std::string_view area,
                                                                            std::size_t max_bytes) {
  auto content = read_small_file(path, max_bytes);
  if (content) return std::optional<std::string>(std::move(*content));
  switch (content.error().problem) {
    case ReadProblem::Missing:
      // A missing file is a success without a value, distinct from an empty file, which gives an
      // empty string.
      return std::optional<std::string>();
    case ReadProblem::Unreadable:
      // Nothing says the file is damaged: it stays for the next read.
      std::fprintf(stderr, "[%.*s] %s could not be read: %s\n", static_cast<int>(area.size()), area.data(),
                   path.c_str(), content.error().text.c_str());
      return std::unexpected(StoredReadError{false, path.string() + " could not be read: " + content.error().text});
    case ReadProblem::NotRegular:
    case ReadProblem::TooLarge:
      break;
  }
  auto aside = set_aside_damaged(path, content.error().text, area);
  // `damaged` is true even when the move failed; the text then says that the file is still in
  // place.
  return std::unexpected(StoredReadError{true, aside ? *aside : aside.error()});
}

}  // namespace korvane_drive_lib::platform

#pragma once
// File names and path text: the extension and MIME type of a file, and path bytes as UTF-8 text;
// the one opener of a user's file for reading, and the one writer of bytes to a file descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kwd_client_core::fs_util {

// Owns a file descriptor: closed on destruction, handed on by a move. The one owner of a descriptor
// in the program: every other holder borrows its int for a call.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() { return std::exchange(fd_, -1); }
  // Closes now (a writer learns whether its last bytes were stored); the errno of a failing close,
  // else 0.
  int close() {
    if (fd_ < 0) return 0;
    return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

// The extension of the last component of `name` (read as a "/"-separated path), ASCII letters in
// lower case: the text after the last "." of the file name. Empty when there is none: no ".", a
// leading "." only (".profile"), "..", or an extension that is not valid UTF-8. "a." gives "".
std::string ext_of(std::string_view name);

// The MIME type for the extension of `name`; "application/octet-stream" for anything unknown.
// The result refers to static text.
std::string_view mime_for(std::string_view name);

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` decoded as UTF-8, each maximal invalid subsequence replaced by U+FFFD (one replacement per
// maximal prefix of a well-formed sequence, or per single byte that starts none). Well-formed input
// comes back unchanged. This is how path bytes become text for the page and the backup records.
std::string utf8_lossy(std::string_view bytes);

// Replaces the content of `text` by utf8_lossy(text) when it is not valid UTF-8; no copy otherwise.
void make_utf8_lossy(std::string& text);

// The longest file name (one path component) in bytes.
inline constexpr std::size_t NAME_MAX_BYTES = 255;

// `name` (one path component) cut so that it and `reserve` more bytes fit within NAME_MAX_BYTES:
// the stem loses whole UTF-8 characters from its end while the extension (".ext", up to 32 bytes)
// is kept. Answers `name` itself when it already fits.
std::string fit_name(std::string_view name, std::size_t reserve = 0);

// A file made for one write: open for writing, and the path it was made at (relative to `dir`, the
// folder descriptor it was made in, or to the working folder when that is AT_FDCWD).
struct NewFile {
  UniqueFd fd;
  std::string path;
  int dir = AT_FDCWD;  // borrowed: the caller keeps it open while the file is in use
};

// Creates a file that did not exist before, in the folder of `dest`, named
// "<dest's name>.<random>.<suffix>" with the name part shortened (fit_name) so the whole fits in
// NAME_MAX_BYTES. Opened O_CREAT|O_EXCL|O_NOFOLLOW: an existing entry of that name, a link
// included, is never opened or followed; a taken name is retried under another random part.
// Answers the errno of the failing open otherwise.
std::expected<NewFile, int> create_new_beside(std::string_view dest, std::string_view suffix, mode_t mode = 0666);

// create_new_beside with `dest` taken relative to the open folder `dir` (openat): a folder renamed
// or swapped for a link meanwhile cannot move the new file elsewhere.
std::expected<NewFile, int> create_new_in(int dir, std::string_view dest, std::string_view suffix, mode_t mode = 0666);

// True when `name` (one path component) has the form of the names create_new_beside(dest, suffix)
// makes, so that what a killed writer left behind can be recognised.
bool is_made_beside(std::string_view dest, std::string_view suffix, std::string_view name);

// What tells one version of a file from another beside its size and whole-second time: the
// nanoseconds of its modification time, and the file itself (device and inode), which a save that
// writes a new file and renames it over the old one changes, as does a file moved or swapped in.
// Known only on a file system that keeps inode numbers (see has_stable_identity), and only with
// numbers below 2^53 (the page reads them as exact numbers).
struct FileIdentity {
  std::uint32_t mtime_ns = 0;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;

  bool operator==(const FileIdentity&) const = default;
};

// Whether the file system of the open descriptor keeps a file's inode number for as long as the file
// lives, across mounts: false for network file systems (NFS, SMB/CIFS, 9p, Ceph, AFS, ...), FUSE
// (sshfs, ntfs-3g, ...) and FAT/exFAT, whose numbers are made up at each mount (and whose times,
// over a network or FUSE, may come back at another precision than they were written with). The
// errno of a failing fstatfs counts as false.
bool has_stable_identity(int fd);

// The identity the stat shows, when its file system keeps one (`stable`) and its numbers are exact
// in a double.
std::optional<FileIdentity> identity_of(const struct stat& st, bool stable);

// What identifies one state of a file's bytes: its size and modification time to the nanosecond.
// Bytes read between two equal stamps of the same open file stood together on disk (a write that
// changes neither, in the same clock tick and to the same size, is what remains unseen). `identity`
// is the same file's, for the records of what was read.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  long mtime_nsec = 0;
  std::optional<FileIdentity> identity;

  bool operator==(const FileStamp&) const = default;
  // The modification time in whole Unix seconds; 0 before 1970.
  std::uint64_t mtime_seconds() const { return mtime_sec < 0 ? 0 : static_cast<std::uint64_t>(mtime_sec); }
};

// The stamp a stat shows; the identity only when `stable` (the file system keeps one).
FileStamp stamp_of(const struct stat& st, bool stable = false);
// The stamp of the open file, with its identity where its file system keeps one; the errno of the
// failing fstat otherwise.
std::expected<FileStamp, int> stamp_of(int fd);

// A user's file open for reading, and its stamp when it was opened.
struct ReadableFile {
  UniqueFd fd;
  FileStamp stamp;
};

// Opens a user's file for reading the one safe way: never through a symbolic link (ELOOP), never
// waiting (a FIFO or device put in a file's place answers at once), and only a regular file,
// checked on the descriptor (anything else: EINVAL, or EISDIR for a folder). The errno otherwise.
std::expected<ReadableFile, int> open_regular(const char* path);

// Writes all of data to fd, again after EINTR and short writes; the errno of the failing write
// otherwise (ENOSPC when a write stores nothing).
std::expected<void, int> write_all(int fd, std::span<const char> data);

}  // namespace kwd_client_core::fs_util

#include "kwd_client_core/fs_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace kwd_client_core::fs_util {
namespace {

struct SeqScan {
  std::size_t len;  // bytes of the sequence when valid, else of its maximal well-formed prefix (>= 1)
  bool valid;
};

bool in_range(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// Reads one UTF-8 sequence at p (n > 0 bytes available) following the well-formed byte table of
// Unicode chapter 3 (D92): second byte ranges depend on the lead byte, so overlongs, surrogates and
// values above U+10FFFF are rejected at the earliest byte.
SeqScan scan_sequence(const unsigned char* p, std::size_t n) {
  const unsigned char lead = p[0];
  if (lead < 0x80) return {1, true};
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (in_range(lead, 0xC2, 0xDF)) {
    need = 1;
  } else if (lead == 0xE0) {
    need = 2, lo = 0xA0;
  } else if (in_range(lead, 0xE1, 0xEC) || in_range(lead, 0xEE, 0xEF)) {
    need = 2;
  } else if (lead == 0xED) {
    need = 2, hi = 0x9F;
  } else if (lead == 0xF0) {
    need = 3, lo = 0x90;
  } else if (in_range(lead, 0xF1, 0xF3)) {
    need = 3;
  } else if (lead == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= n || !in_range(p[i], lo, hi)) return {i, false};
    lo = 0x80;
    hi = 0xBF;
  }
  return {need + 1, true};
}

// Length of the ASCII run starting at p, eight bytes at a time.
std::size_t ascii_prefix(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// Index of the first byte that is not part of a well-formed sequence, or n.
std::size_t first_invalid(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    i += ascii_prefix(p + i, n - i);
    if (i >= n) break;
    const SeqScan s = scan_sequence(p + i, n - i);
    if (!s.valid) return i;
    i += s.len;
  }
  return n;
}

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct MimeRow {
  std::string_view ext;
  std::string_view mime;
};

constexpr std::array<MimeRow, 22> MIME_TABLE{{
    {"md", "text/plain"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"json", "application/json"},
    {"pdf", "application/pdf"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"mkv", "video/x-matroska"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"zip", "application/zip"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
}};

constexpr std::string_view DEFAULT_MIME = "application/octet-stream";

// The last component of a "/"-separated path: trailing separators and "." components are not names.
std::string_view file_name_of(std::string_view path) {
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last != ".") return last;
    path.remove_suffix(last.size());
  }
  return {};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return first_invalid(p, bytes.size()) == bytes.size();
}

std::string utf8_lossy(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t bad = first_invalid(p, n);
  if (bad == n) return std::string(bytes);
  std::string out;
  out.reserve(n + 8);
  std::size_t done = 0;
  while (bad < n) {
    out.append(bytes.substr(done, bad - done));
    out.append(REPLACEMENT);
    done = bad + scan_sequence(p + bad, n - bad).len;
    bad = done + first_invalid(p + done, n - done);
  }
  out.append(bytes.substr(done));
  return out;
}

void make_utf8_lossy(std::string& text) {
  if (is_valid_utf8(text)) return;
  text = utf8_lossy(text);
}

std::string ext_of(std::string_view name) {
  const std::string_view file = file_name_of(name);
  if (file.empty() || file == "..") return {};
  const std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = file.substr(dot + 1);
  if (!is_valid_utf8(ext)) return {};
  std::string lower(ext);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string_view mime_for(std::string_view name) {
  const std::string ext = ext_of(name);
  for (const MimeRow& row : MIME_TABLE) {
    if (row.ext == ext) return row.mime;
  }
  return DEFAULT_MIME;
}

std::expected<void, int> write_all(int fd, std::span<const char> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return std::unexpected(ENOSPC);
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

namespace {

// Length of the longest prefix of `text` within `limit` bytes that ends on a character boundary.
std::size_t utf8_prefix_within(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  // Step back over continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

constexpr std::size_t MAX_KEPT_EXTENSION = 32;

// Hexadecimal digits of the random part of a name made by create_new_beside.
constexpr std::size_t RANDOM_DIGITS = 12;

// The name part of `dest` (after its last "/") as create_new_beside shortens it for `suffix`.
std::string beside_stem(std::string_view dest, std::string_view suffix) {
  const std::size_t slash = dest.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? dest : dest.substr(slash + 1);
  // "." + random digits + "." + suffix follow the (shortened) name.
  return fit_name(name, 2 + RANDOM_DIGITS + suffix.size());
}

}  // namespace

std::string fit_name(std::string_view name, std::size_t reserve) {
  if (reserve >= NAME_MAX_BYTES) return {};
  const std::size_t room = NAME_MAX_BYTES - reserve;
  if (name.size() <= room) return std::string(name);
  std::string_view ext;
  if (const std::size_t dot = name.rfind('.');
      dot != std::string_view::npos && dot > 0 && name.size() - dot <= MAX_KEPT_EXTENSION && name.size() - dot < room) {
    ext = name.substr(dot);
  }
  const std::string_view stem = name.substr(0, name.size() - ext.size());
  std::string fitted(stem.substr(0, utf8_prefix_within(stem, room - ext.size())));
  fitted += ext;
  return fitted;
}

std::expected<NewFile, int> create_new_beside(std::string_view dest, std::string_view suffix, mode_t mode) {
  return create_new_in(AT_FDCWD, dest, suffix, mode);
}

std::expected<NewFile, int> create_new_in(int dir, std::string_view dest, std::string_view suffix, mode_t mode) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::size_t slash = dest.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : dest.substr(0, slash + 1);
  const std::string stem = beside_stem(dest, suffix);
  for (int attempt = 0; attempt < 16; ++attempt) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string tag(RANDOM_DIGITS, '0');
    std::uint64_t bits = random();
    for (char& c : tag) {
      c = HEX[bits & 0xF];
      bits >>= 4;
    }
    NewFile made;
    made.dir = dir;
    made.path.reserve(folder.size() + NAME_MAX_BYTES);
    made.path.append(folder).append(stem).append(".").append(tag).append(".").append(suffix);
    made.fd.reset(::openat(dir, made.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (made.fd) return made;
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

bool has_stable_identity(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  // The kernel's magic numbers of file systems whose inode numbers are made up per mount or per
  // look-up (or come from a server that may give others after a reconnect).
  static constexpr std::array<std::uint32_t, 17> UNSTABLE{
      0x6969,      // NFS
      0x517B,      // SMB (old)
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2/3
      0x65735546,  // FUSE (sshfs, ntfs-3g, virtiofs, gvfs, ...)
      0x01021997,  // 9p (v9fs)
      0x00C36400,  // Ceph
      0x5346414F,  // AFS
      0x6B414653,  // kAFS
      0x73757245,  // Coda
      0x564C,      // NCP
      0x0BD00BD0,  // Lustre
      0x20030528,  // OrangeFS
      0x786F4256,  // VirtualBox shared folders
      0x4D44,      // FAT (msdos, vfat)
      0x2011BAB0,  // exFAT
      0x47504653,  // GPFS
  };
  const auto type = static_cast<std::uint32_t>(fs.f_type);
  return std::find(UNSTABLE.begin(), UNSTABLE.end(), type) == UNSTABLE.end();
}

std::optional<FileIdentity> identity_of(const struct stat& st, bool stable) {
  constexpr std::uint64_t EXACT = std::uint64_t{1} << 53;  // a double holds every integer below
  const auto dev = static_cast<std::uint64_t>(st.st_dev);
  const auto ino = static_cast<std::uint64_t>(st.st_ino);
  if (!stable || dev >= EXACT || ino >= EXACT || st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000) {
    return std::nullopt;
  }
  return FileIdentity{static_cast<std::uint32_t>(st.st_mtim.tv_nsec), dev, ino};
}

FileStamp stamp_of(const struct stat& st, bool stable) {
  return {static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
          identity_of(st, stable)};
}

std::expected<FileStamp, int> stamp_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return stamp_of(st, has_stable_identity(fd));
}

std::expected<ReadableFile, int> open_regular(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  // Reads wait as usual again (O_NONBLOCK off): only the open was to return at once.
  if (::fcntl(fd.get(), F_SETFL, 0) != 0) return std::unexpected(errno);
  const bool stable = has_stable_identity(fd.get());
  return ReadableFile{std::move(fd), stamp_of(st, stable)};
}

bool is_made_beside(std::string_view dest, std::string_view suffix, std::string_view name) {
  const std::string stem = beside_stem(dest, suffix);
  if (name.size() != stem.size() + 2 + RANDOM_DIGITS + suffix.size()) return false;
  if (!name.starts_with(stem) || name[stem.size()] != '.' || !name.ends_with(suffix)) return false;
  const std::string_view tag = name.substr(stem.size() + 1, RANDOM_DIGITS);
  if (name[stem.size() + 1 + RANDOM_DIGITS] != '.') return false;
  return tag.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace kwd_client_core::fs_util

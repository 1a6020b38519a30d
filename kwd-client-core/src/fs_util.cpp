#include "kwd_client_core/fs_util.hpp"

#include <unistd.h>

#include <cerrno>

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

}  // namespace kwd_client_core::fs_util

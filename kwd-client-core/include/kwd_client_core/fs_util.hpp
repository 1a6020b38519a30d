#pragma once
// File names and path text: the extension and MIME type of a file, and path bytes as UTF-8 text;
// and the one writer of bytes to a file descriptor.
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kwd_client_core::fs_util {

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

// A file made for one write: open for writing, and the path it was made at.
struct NewFile {
  int fd = -1;
  std::string path;
};

// Creates a file that did not exist before, in the folder of `dest`, named
// "<dest's name>.<random>.<suffix>" with the name part shortened (fit_name) so the whole fits in
// NAME_MAX_BYTES. Opened O_CREAT|O_EXCL|O_NOFOLLOW: an existing entry of that name, a link
// included, is never opened or followed; a taken name is retried under another random part.
// Answers the errno of the failing open otherwise. The caller owns the descriptor.
std::expected<NewFile, int> create_new_beside(std::string_view dest, std::string_view suffix, mode_t mode = 0666);

// True when `name` (one path component) has the form of the names create_new_beside(dest, suffix)
// makes, so that what a killed writer left behind can be recognised.
bool is_made_beside(std::string_view dest, std::string_view suffix, std::string_view name);

// Writes all of data to fd, again after EINTR and short writes; the errno of the failing write
// otherwise (ENOSPC when a write stores nothing).
std::expected<void, int> write_all(int fd, std::span<const char> data);

}  // namespace kwd_client_core::fs_util

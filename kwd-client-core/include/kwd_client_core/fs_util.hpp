#pragma once
// File names and path text: the extension and MIME type of a file, and path bytes as UTF-8 text;
// and the one writer of bytes to a file descriptor.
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

// Writes all of data to fd, again after EINTR and short writes; the errno of the failing write
// otherwise (ENOSPC when a write stores nothing).
std::expected<void, int> write_all(int fd, std::span<const char> data);

}  // namespace kwd_client_core::fs_util

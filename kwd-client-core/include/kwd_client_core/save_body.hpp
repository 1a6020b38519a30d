#pragma once
// Writing a reply body to a local file: the one loop that moves downloaded bytes to disk (object
// downloads, the fetch commands, the updater).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kwd_client_core/fs_util.hpp"
#include "kwd_client_core/http.hpp"

namespace kwd_client_core::http {

// The piece of a body read and written at a time.
inline constexpr std::size_t SAVE_CHUNK = 65'536;

// Why saving a body stopped: the file could not be created, written or closed (with the errno),
// the body broke off (with the client's error), or it ran past the caller's limit.
struct SaveFailure {
  enum class Kind { Open, Write, Close, Body, TooLarge } kind = Kind::Open;
  int os_error = 0;
  BodyError body;
};

// Called after each piece is written with the bytes written so far.
using SaveProgress = std::function<void(std::uint64_t written)>;

// Streams the rest of reply's body into `file` (made by fs_util::create_new_beside; its descriptor
// is closed on return) through one 64 KiB buffer; answers the bytes written. On
// any failure (a body that breaks off, a failed write or close, more than `max_bytes`) the file is
// removed: its name is fresh, so nothing would ever resume or reuse it. Renaming it into place is the
// caller's step.
std::expected<std::uint64_t, SaveFailure> save_body(Response& reply, fs_util::NewFile& file,
                                                    const SaveProgress& on_written = {},
                                                    std::uint64_t max_bytes = UINT64_MAX);

// A Content-Length value: its digits (a leading "+" allowed); none when absent, empty, not digits
// or past 64 bits.
std::optional<std::uint64_t> parse_length(std::optional<std::string_view> value);

// The length a reply declares in its Content-Length header, read as parse_length does.
inline std::optional<std::uint64_t> declared_length(const Response& reply) {
  return parse_length(reply.header("Content-Length"));
}

}  // namespace kwd_client_core::http

/*
 * Streams a reply body into a newly created file in bounded chunks, and reads decimal length texts
 * strictly. A save either returns the byte count after a successful close, or closes the file,
 * unlinks it and reports which step failed.
 */
#include "kwd_client_core/save_body.hpp"

#include "kwd_client_core/fs_util.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>
#include <utility>

namespace kwd_client_core::http {

std::expected<std::uint64_t, SaveFailure> save_body(Response& reply, fs_util::NewFile& file,
                                                    const SaveProgress& on_written, std::uint64_t max_bytes) {
  const auto fail = [&](SaveFailure failure) {
    file.fd.reset();
    ::unlinkat(file.dir, file.path.c_str(), 0);
    return std::unexpected(std::move(failure));
  };
  // Not zeroed: every byte written comes from the reply first (64 KiB of zeros per download, however
  // small the file, was a fixed cost of each).
  const auto buf_data = std::make_unique_for_overwrite<char[]>(SAVE_CHUNK);
  const std::span<char> buf(buf_data.get(), SAVE_CHUNK);
  std::uint64_t written = 0;
  for (;;) {
    auto got = reply.read(buf);
    if (!got) return fail(SaveFailure{SaveFailure::Kind::Body, 0, got.error()});
    if (*got == 0) break;
    // written never exceeds max_bytes, so the subtraction cannot wrap. With a limit of 100 and 90
    // written, 10 more bytes pass and 11 are refused before being written.
    if (*got > max_bytes - written) return fail(SaveFailure{SaveFailure::Kind::TooLarge, 0, {}});
    if (auto put = fs_util::write_all(file.fd.get(), std::span<const char>(buf.data(), *got)); !put) {
      return fail(SaveFailure{SaveFailure::Kind::Write, put.error(), {}});
    }
    written += *got;
    if (on_written) on_written(written);
  }
  // Closing can report a write error that came late, so success waits for it.
  if (const int err = file.fd.close(); err != 0) return fail(SaveFailure{SaveFailure::Kind::Close, err, {}});
  return written;
}

std::optional<std::uint64_t> parse_length(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view v = *value;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying: after 1844674407370955161 a digit 5 gives exactly UINT64_MAX,
    // while a 6 is refused.
    if (total > (UINT64_MAX - digit) / 10) return std::nullopt;
    total = total * 10 + digit;
  }
  return total;
}

}  // namespace kwd_client_core::http

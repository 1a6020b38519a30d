// The shared reader of the upload and the replacement: bytes of the one open local file streamed
// into a PUT as the request body asks for them, and the look at the file's stamp that tells whether
// they stood together on disk.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "shared.hpp"

namespace kwd_client_core::transfer {

std::expected<FileReader, std::error_code> FileReader::open(const std::filesystem::path& path) {
  auto opened = fs_util::open_regular(path.c_str());
  if (!opened) return std::unexpected(std::error_code(opened.error(), std::generic_category()));
  return FileReader(std::move(*opened));
}

namespace detail {

namespace {

using api::call;
using api::with_retries;

// Takes what is left of a small reply body we have no use for, so that the connection can serve
// the operation's next request; a long one is dropped with its connection instead.
void finish_unread(http::Response& reply) {
  std::array<char, 4096> sink{};
  std::size_t taken = 0;
  while (taken < 64 * 1024) {
    auto got = reply.read(sink);
    if (!got || *got == 0) return;
    taken += *got;
  }
}

// One exchange whose reply body is of no use (PUTs to object storage, confirmations).
std::expected<void, XferError> call_and_drain(http::Client& client, const http::Request& request) {
  auto reply = call(client, request);
  if (!reply) return std::unexpected(reply.error());
  finish_unread(*reply);
  return {};
}

// Bytes [offset, offset + length) of the upload's file, read as the request body asks for them:
// nothing is read ahead and no part is held in memory. Each piece is fed to `hash` when there is
// one; going back to the first byte takes the hash back to `hash_at_start`. A file that ends before
// the range does, or fails to read, aborts the request and is remembered, so that the attempt counts
// as the file's failure rather than as a network failure to retry.
class RangeReader {
 public:
  RangeReader(int fd, std::uint64_t offset, std::uint64_t length, hash::StreamHash* hash,
              const hash::StreamHash* hash_at_start)
      : fd_(fd), offset_(offset), length_(length), next_(offset), left_(length), hash_(hash), at_start_(hash_at_start) {
    if (hash_ != nullptr) *hash_ = *at_start_;
  }

  bool restart() {
    next_ = offset_;
    left_ = length_;
    file_failed_ = false;
    if (hash_ != nullptr) *hash_ = *at_start_;
    return true;
  }

  http::ReadResult read(std::span<char> buf) {
    if (left_ == 0) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left_));
    for (;;) {
      const ssize_t n = ::pread(fd_, buf.data(), want, static_cast<off_t>(next_));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        file_failed_ = true;
        return std::unexpected(std::error_code(n < 0 ? errno : EIO, std::generic_category()));
      }
      if (hash_ != nullptr) hash_->update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
      next_ += static_cast<std::uint64_t>(n);
      left_ -= static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
  }
  bool file_failed() const { return file_failed_; }

 private:
  int fd_;
  std::uint64_t offset_;
  std::uint64_t length_;
  std::uint64_t next_;
  std::uint64_t left_;
  hash::StreamHash* hash_;
  const hash::StreamHash* at_start_;
  bool file_failed_ = false;
};

}  // namespace

std::expected<std::string, XferError> post_for_id(http::Client& client, const api::Sleeper& sleep, std::string url,
                                                  std::string_view token, const nlohmann::json& body) {
  const std::string text = api::body_text(body);
  const http::Request request = api::api_request("POST", std::move(url), token, &text);
  return with_retries(sleep, [&] { return api::call_for_id(client, request); });
}

std::expected<void, PassFailure> still_as(const FileReader& file, const fs_util::FileStamp& stamp) {
  auto now = fs_util::stamp_of(file.fd());
  if (!now) return pass_failed(XferError::Io);
  if (*now != stamp) return std::unexpected(PassFailure{XferError::Io, true});
  return {};
}

std::expected<void, PassFailure> put_range(http::Client& client, const api::Sleeper& sleep, const std::string& url,
                                           const FileReader& file, const fs_util::FileStamp& stamp,
                                           std::uint64_t offset, std::uint64_t length, const PutOptions& options) {
  std::optional<hash::StreamHash> hash_at_start;
  if (options.hash != nullptr) hash_at_start = *options.hash;
  bool file_failed = false;
  auto sent = with_retries(sleep, [&]() -> std::expected<void, XferError> {
    auto no_progress = [](std::uint64_t, std::uint64_t) {};
    ProgressFn chunk_progress = options.on_chunk != nullptr ? *options.on_chunk : ProgressFn(no_progress);
    ProgressReader<RangeReader, ProgressFn> reader{
        chunk_progress, 0, options.total,
        RangeReader(file.fd(), offset, length, options.hash, hash_at_start ? &*hash_at_start : nullptr)};
    http::Request put;
    put.method = "PUT";
    put.url = url;
    if (!options.mime.empty()) put.headers.emplace_back("Content-Type", std::string(options.mime));
    put.body = http::StreamBody{length, [&reader](std::span<char> buf) { return reader.read(buf); },
                                [&reader] {
                                  reader.sent = 0;  // progress counts from 0 again, as for any attempt
                                  return reader.inner.restart();
                                }};
    auto done = call_and_drain(client, put);
    if (!done && reader.inner.file_failed()) {
      file_failed = true;
      return std::unexpected(XferError::Io);  // not retried: the file, not the network, failed
    }
    return done;
  });
  if (sent) return {};
  if (file_failed) {
    if (auto same = still_as(file, stamp); !same) return std::unexpected(same.error());
    return pass_failed(XferError::Io);
  }
  return pass_failed(sent.error());
}

std::expected<api::UploadUrl, PassFailure> put_to_new_url(http::Client& client, const api::Sleeper& sleep,
                                                          std::string url_endpoint, std::string_view token,
                                                          const nlohmann::json& url_body, const FileReader& file,
                                                          const fs_util::FileStamp& stamp, std::string_view mime,
                                                          const ProgressFn& on_progress, hash::StreamHash* hash) {
  auto target = post_for<api::UploadUrl>(client, sleep, std::move(url_endpoint), token, url_body);
  if (!target) return pass_failed(target.error());
  const PutOptions options{mime, &on_progress, stamp.size, hash};
  if (auto put = put_range(client, sleep, target->url, file, stamp, 0, stamp.size, options); !put) {
    return std::unexpected(put.error());
  }
  return std::move(*target);
}

std::expected<FileReader, XferError> open_source(const std::filesystem::path& path) {
  auto file = FileReader::open(path);
  if (!file) return std::unexpected(XferError::Io);
  return std::move(*file);
}

}  // namespace detail

}  // namespace kwd_client_core::transfer

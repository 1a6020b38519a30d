#include "kwd_client_core/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "kwd_client_core/fs_util.hpp"
#include "kwd_client_core/hash.hpp"
#include "kwd_client_core/save_body.hpp"

namespace kwd_client_core::transfer {

namespace {

// The longest extension a shortened name keeps.
constexpr std::size_t MAX_KEPT_EXTENSION = 32;

using api::call;
using api::call_for;
using api::call_for_id;
using api::with_retries;

std::string storage_url(const CoreConfig& cfg, std::string_view path) { return cfg.api_base + std::string(path); }

std::string file_url(const CoreConfig& cfg, std::string_view file_id, std::string_view tail) {
  return cfg.api_base + "/storage/files/" + api::escape_url_value(file_id) + std::string(tail);
}

// A POST of a JSON body to the API under the retry policy, read as record R.
template <class R>
std::expected<R, XferError> post_for(http::Client& client, const api::Sleeper& sleep, std::string url,
                                     std::string_view token, const nlohmann::json& body) {
  const std::string text = api::body_text(body);
  const http::Request request = api::api_request("POST", std::move(url), token, &text);
  return with_retries(sleep, [&] { return call_for<R>(client, request); });
}

std::expected<std::string, XferError> post_for_id(http::Client& client, const api::Sleeper& sleep, std::string url,
                                                  std::string_view token, const nlohmann::json& body) {
  const std::string text = api::body_text(body);
  const http::Request request = api::api_request("POST", std::move(url), token, &text);
  return with_retries(sleep, [&] { return call_for_id(client, request); });
}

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

// Why a pass of an upload ended without its result: a request's failure, or the file changed while
// it was read (its size or modification time no longer as when the pass began).
struct PassFailure {
  XferError kind = XferError::Io;
  bool changed = false;
};

std::unexpected<PassFailure> failed_with(XferError kind) { return std::unexpected(PassFailure{kind, false}); }

// Whether the open file still has `stamp`: bytes read since it was taken stood together on disk.
std::expected<void, PassFailure> still_as(const FileReader& file, const fs_util::FileStamp& stamp) {
  auto now = fs_util::stamp_of(file.fd());
  if (!now) return failed_with(XferError::Io);
  if (*now != stamp) return std::unexpected(PassFailure{XferError::Io, true});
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

// The optional parts of one ranged PUT: its Content-Type, a callback per chunk read (counting from
// 0 again on every attempt), and the hash the bytes sent are fed to.
struct PutOptions {
  std::string_view mime;
  const ProgressFn* on_chunk = nullptr;
  std::uint64_t total = 0;  // the total the chunk callback reports against
  hash::StreamHash* hash = nullptr;
};

// PUTs bytes [offset, offset + length) of the file to a pre-signed URL, streamed with their declared
// length, under the retry policy; each attempt reads the range again from its offset. A file that
// could not be read for it fails the pass: as changed when its stamp moved, else as Io.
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
    return failed_with(XferError::Io);
  }
  return failed_with(sent.error());
}

// Asks `url_endpoint` for a pre-signed upload URL with `url_body`, then PUTs the whole file there.
// Answers the URL record, whose key the confirmation names.
std::expected<api::UploadUrl, PassFailure> put_to_new_url(http::Client& client, const api::Sleeper& sleep,
                                                          std::string url_endpoint, std::string_view token,
                                                          const nlohmann::json& url_body, const FileReader& file,
                                                          const fs_util::FileStamp& stamp, std::string_view mime,
                                                          const ProgressFn& on_progress, hash::StreamHash* hash) {
  auto target = post_for<api::UploadUrl>(client, sleep, std::move(url_endpoint), token, url_body);
  if (!target) return failed_with(target.error());
  const PutOptions options{mime, &on_progress, stamp.size, hash};
  if (auto put = put_range(client, sleep, target->url, file, stamp, 0, stamp.size, options); !put) {
    return std::unexpected(put.error());
  }
  return std::move(*target);
}

// Runs `pass` with the file's stamp, and once more from a fresh read when the file changed while it
// was read: no version is confirmed whose bytes never stood together on disk. A second change is Io.
template <class Pass>
auto run_passes(const FileReader& file, Pass pass)
    -> std::expected<typename std::invoke_result_t<Pass, const fs_util::FileStamp&>::value_type, XferError> {
  fs_util::FileStamp stamp = file.stamp();
  for (int n = 0;; ++n) {
    auto done = pass(stamp);
    if (done) return std::move(*done);
    if (!done.error().changed) return std::unexpected(done.error().kind);
    if (n == 1) return std::unexpected(XferError::Io);
    auto fresh = fs_util::stamp_of(file.fd());
    if (!fresh) return std::unexpected(XferError::Io);
    stamp = *fresh;
  }
}

// The file of an upload, opened once: Io when it cannot be opened or is not a regular file.
std::expected<FileReader, XferError> open_source(const std::filesystem::path& path) {
  auto file = FileReader::open(path);
  if (!file) return std::unexpected(XferError::Io);
  return std::move(*file);
}

// Downloads to one destination share its temporary file, so they take turns within the process.
class DestinationLocks {
 public:
  class Held {
   public:
    Held(DestinationLocks& owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { owner_.release(key_); }

   private:
    DestinationLocks& owner_;
    std::string key_;
  };

  std::unique_ptr<Held> acquire(std::string key) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !busy_.contains(key); });
    busy_.emplace(key, true);
    return std::make_unique<Held>(*this, std::move(key));
  }

 private:
  void release(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      busy_.erase(key);
    }
    freed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  std::map<std::string, bool> busy_;
};

DestinationLocks& destination_locks() {
  static DestinationLocks locks;
  return locks;
}

std::string destination_key(const std::string& dest) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(dest, ec);
  if (ec) return dest;
  return abs.lexically_normal().string();
}

}  // namespace

// ---- FileReader ----

std::expected<FileReader, std::error_code> FileReader::open(const std::filesystem::path& path) {
  auto opened = fs_util::open_regular(path.c_str());
  if (!opened) return std::unexpected(std::error_code(opened.error(), std::generic_category()));
  return FileReader(opened->fd, opened->stamp);
}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    stamp_ = other.stamp_;
  }
  return *this;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

// ---- Content-Length ----

std::uint64_t parse_content_length(std::optional<std::string_view> value) {
  return http::parse_length(value).value_or(0);
}

namespace detail {

// ---- Upload ----

namespace {

// What one upload is given besides its file: where the new file goes, its name and type, progress,
// and the hash to feed the bytes sent (none: not hashed).
struct UploadJob {
  const CoreConfig& cfg;
  std::string_view token;
  std::string_view name;
  const std::optional<std::string>& folder_id;
  const ProgressFn& on_progress;
  const api::Sleeper& sleep;
  hash::StreamHash* hash = nullptr;
  bool* hash_whole = nullptr;  // set false when a part was not sent by this upload
};

// One pass of the one-request path: upload-url, the streamed PUT, then the confirmation, only while
// the file is still as the pass began.
std::expected<UploadedFile, PassFailure> upload_single_pass(const UploadJob& job, const FileReader& file,
                                                            const fs_util::FileStamp& stamp) {
  if (stamp.size > SINGLE_UPLOAD_LIMIT) return failed_with(XferError::TooLarge);
  const std::string mime(fs_util::mime_for(job.name));
  http::Client client;

  nlohmann::json url_body = nlohmann::json::object();
  url_body["folderId"] = api::id_or_null(job.folder_id);
  url_body["mimeType"] = mime;
  url_body["name"] = job.name;
  url_body["size"] = stamp.size;
  auto target = put_to_new_url(client, job.sleep, storage_url(job.cfg, "/storage/upload-url"), job.token, url_body,
                               file, stamp, mime, job.on_progress, job.hash);
  if (!target) return std::unexpected(target.error());
  if (auto same = still_as(file, stamp); !same) return std::unexpected(same.error());

  nlohmann::json confirm = nlohmann::json::object();
  confirm["folderId"] = api::id_or_null(job.folder_id);
  confirm["key"] = target->key;
  confirm["name"] = job.name;
  auto id = post_for_id(client, job.sleep, storage_url(job.cfg, "/storage/confirm"), job.token, confirm);
  if (!id) return failed_with(id.error());

  job.on_progress(stamp.size, stamp.size);
  return UploadedFile{std::move(*id), stamp.size, stamp.mtime_seconds(), stamp.identity};
}

// One pass of the multipart path: create, status, the parts one after another (each only while the
// file is still as the pass began, so a file saved meanwhile stops the pass early), then complete.
std::expected<UploadedFile, PassFailure> upload_multipart_pass(const UploadJob& job, const FileReader& file,
                                                               const fs_util::FileStamp& stamp) {
  const std::uint64_t size = stamp.size;
  const std::string mime(fs_util::mime_for(job.name));
  http::Client client;

  nlohmann::json create_body = nlohmann::json::object();
  create_body["folderId"] = api::id_or_null(job.folder_id);
  create_body["mimeType"] = mime;
  create_body["name"] = job.name;
  create_body["size"] = size;
  auto created = post_for<api::MultipartCreate>(client, job.sleep, storage_url(job.cfg, "/storage/multipart/create"),
                                                job.token, create_body);
  if (!created) return failed_with(created.error());

  // What the service already holds; a failed status request just means nothing is skipped.
  nlohmann::json status_body = nlohmann::json::object();
  status_body["key"] = created->key;
  status_body["uploadId"] = created->uploadId;
  std::vector<std::uint32_t> stored;
  if (auto status = post_for<api::MultipartStatus>(client, job.sleep, storage_url(job.cfg, "/storage/multipart/status"),
                                                   job.token, status_body))
    stored = std::move(status->parts);
  std::sort(stored.begin(), stored.end());

  std::uint64_t done = 0;
  for (std::uint64_t n = 1; n <= created->partCount; ++n) {
    // Offsets past the end (an overshooting part count, or one that overflows) give empty parts.
    std::uint64_t offset = 0;
    const bool overflow = __builtin_mul_overflow(n - 1, created->partSize, &offset);
    const std::uint64_t left = (overflow || offset >= size) ? 0 : size - offset;
    const std::uint64_t length = std::min(created->partSize, left);

    if (std::binary_search(stored.begin(), stored.end(), static_cast<std::uint32_t>(n))) {
      // Bytes this upload did not send: their hash would be taken on trust.
      if (job.hash_whole != nullptr) *job.hash_whole = false;
      done += length;
      job.on_progress(done, size);
      continue;
    }
    if (auto same = still_as(file, stamp); !same) return std::unexpected(same.error());

    nlohmann::json sign_body = nlohmann::json::object();
    sign_body["key"] = created->key;
    sign_body["partNumbers"] = nlohmann::json::array({n});
    sign_body["uploadId"] = created->uploadId;
    auto signed_urls = post_for<api::SignPartsResp>(client, job.sleep, storage_url(job.cfg, "/storage/multipart/sign"),
                                                    job.token, sign_body);
    if (!signed_urls) return failed_with(signed_urls.error());
    if (signed_urls->urls.empty()) return failed_with(XferError::Server);
    const std::string part_url = std::move(signed_urls->urls.front().url);
    const PutOptions options{{}, nullptr, 0, job.hash};
    if (auto sent = put_range(client, job.sleep, part_url, file, stamp, offset, length, options); !sent) {
      return std::unexpected(sent.error());
    }
    done += length;
    job.on_progress(done, size);
  }
  if (auto same = still_as(file, stamp); !same) return std::unexpected(same.error());

  nlohmann::json complete = nlohmann::json::object();
  complete["folderId"] = api::id_or_null(job.folder_id);
  complete["key"] = created->key;
  complete["name"] = job.name;
  complete["uploadId"] = created->uploadId;
  auto id = post_for_id(client, job.sleep, storage_url(job.cfg, "/storage/multipart/complete"), job.token, complete);
  if (!id) return failed_with(id.error());

  job.on_progress(size, size);
  return UploadedFile{std::move(*id), size, stamp.mtime_seconds(), stamp.identity};
}

// upload_auto's work: each pass takes the path its size calls for, its hash started afresh.
std::expected<UploadedFile, XferError> upload_path(const UploadJob& job, const std::filesystem::path& path,
                                                   bool multipart_only) {
  auto file = open_source(path);
  if (!file) return std::unexpected(file.error());
  return run_passes(*file, [&](const fs_util::FileStamp& stamp) {
    if (job.hash != nullptr) *job.hash = hash::StreamHash();
    if (job.hash_whole != nullptr) *job.hash_whole = true;
    const bool multipart = multipart_only || stamp.size >= MULTIPART_THRESHOLD;
    return multipart ? upload_multipart_pass(job, *file, stamp) : upload_single_pass(job, *file, stamp);
  });
}

}  // namespace

std::expected<UploadedFile, XferError> upload_auto(const CoreConfig& cfg, std::string_view token,
                                                   const std::filesystem::path& path, std::string_view name,
                                                   const std::optional<std::string>& folder_id, ProgressFn on_progress,
                                                   const api::Sleeper& sleep) {
  return upload_path({cfg, token, name, folder_id, on_progress, sleep}, path, false);
}

std::expected<HashedUpload, XferError> upload_auto_hashed(const CoreConfig& cfg, std::string_view token,
                                                          const std::filesystem::path& path, std::string_view name,
                                                          const std::optional<std::string>& folder_id,
                                                          ProgressFn on_progress, const api::Sleeper& sleep) {
  hash::StreamHash sent;
  bool whole = true;
  auto file = upload_path({cfg, token, name, folder_id, on_progress, sleep, &sent, &whole}, path, false);
  if (!file) return std::unexpected(file.error());
  return HashedUpload{std::move(*file), whole ? sent.hex() : std::string()};
}

std::expected<UploadedFile, XferError> upload_multipart(const CoreConfig& cfg, std::string_view token,
                                                        const std::filesystem::path& path, std::string_view name,
                                                        const std::optional<std::string>& folder_id,
                                                        ProgressFn on_progress, const api::Sleeper& sleep) {
  return upload_path({cfg, token, name, folder_id, on_progress, sleep}, path, true);
}

// ---- Guarded content replacement ----

namespace {

// The version described by an object with "updatedAt" (text) and "size" (whole number).
std::optional<RemoteVersion> version_in(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto updated = object.find("updatedAt");
  const auto size = object.find("size");
  if (updated == object.end() || !updated->is_string() || size == object.end() || !size->is_number_unsigned()) {
    return std::nullopt;
  }
  return RemoteVersion{updated->get<std::string>(), size->get<std::uint64_t>()};
}

// The file's current version, from its version list ({"current": {"size", "updatedAt"}, ...}).
std::expected<RemoteVersion, XferError> current_version(http::Client& client, const api::Sleeper& sleep,
                                                        const CoreConfig& cfg, std::string_view token,
                                                        std::string_view file_id) {
  const http::Request request = api::api_request("GET", file_url(cfg, file_id, "/versions"), token);
  return with_retries(sleep, [&]() -> std::expected<RemoteVersion, XferError> {
    auto reply = call(client, request);
    if (!reply) return std::unexpected(reply.error());
    auto value = api::read_json(*reply);
    if (!value) return std::unexpected(value.error());
    if (!value->is_object() || !value->contains("current")) return std::unexpected(XferError::Server);
    auto version = version_in((*value)["current"]);
    if (!version) return std::unexpected(XferError::Server);
    return *version;
  });
}

bool matches(const ReplaceGuard& guard, const RemoteVersion& version) {
  return same_instant(guard.updated_at, version.updated_at) && (!guard.size || *guard.size == version.size);
}

// Whole days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Milliseconds since 1970 of "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; nullopt otherwise.
std::optional<std::int64_t> iso_millis(std::string_view text) {
  std::size_t at = 0;
  auto number = [&](std::size_t digits) -> std::optional<unsigned> {
    if (at + digits > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const char c = text[at + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    at += digits;
    return value;
  };
  auto expect = [&](char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  };
  const auto year = number(4);
  if (!year || !expect('-')) return std::nullopt;
  const auto month = number(2);
  if (!month || !expect('-')) return std::nullopt;
  const auto day = number(2);
  if (!day || !expect('T')) return std::nullopt;
  const auto hour = number(2);
  if (!hour || !expect(':')) return std::nullopt;
  const auto minute = number(2);
  if (!minute || !expect(':')) return std::nullopt;
  const auto second = number(2);
  if (!second || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  std::int64_t millis = 0;
  if (expect('.')) {
    std::size_t digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      if (digits < 3) millis = millis * 10 + (text[at] - '0');
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 3; ++digits) millis *= 10;
  }
  std::int64_t offset_minutes = 0;
  if (!expect('Z')) {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    const int sign = text[at++] == '-' ? -1 : 1;
    const auto oh = number(2);
    if (!oh || !expect(':')) return std::nullopt;
    const auto om = number(2);
    if (!om) return std::nullopt;
    offset_minutes = sign * static_cast<std::int64_t>(*oh * 60 + *om);
  }
  if (at != text.size()) return std::nullopt;
  const std::int64_t seconds =
      days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset_minutes * 60;
  return seconds * 1000 + millis;
}

}  // namespace

// ---- Content replacement ----

namespace {

// One pass of a content replacement: replace-url and the streamed PUT, then, while the file is still
// as the pass began, `last_look` (the guard's, answering a refusal or nothing) and the confirmation.
template <class LastLook>
std::expected<ReplaceOutcome, PassFailure> replace_pass(const CoreConfig& cfg, std::string_view token,
                                                        std::string_view file_id, const FileReader& file,
                                                        const fs_util::FileStamp& stamp, std::string_view name,
                                                        const ProgressFn& on_progress, const api::Sleeper& sleep,
                                                        http::Client& client, LastLook last_look) {
  if (stamp.size > SINGLE_UPLOAD_LIMIT) return failed_with(XferError::TooLarge);
  const std::string mime(fs_util::mime_for(name));
  nlohmann::json url_body = nlohmann::json::object();
  url_body["mimeType"] = mime;
  url_body["size"] = stamp.size;
  auto target = put_to_new_url(client, sleep, file_url(cfg, file_id, "/replace-url"), token, url_body, file, stamp,
                               mime, on_progress, nullptr);
  if (!target) return std::unexpected(target.error());
  if (auto same = still_as(file, stamp); !same) return std::unexpected(same.error());
  auto refused = last_look();
  if (!refused) return failed_with(refused.error());
  if (*refused) return std::move(**refused);  // nothing confirmed

  nlohmann::json confirm = nlohmann::json::object();
  confirm["key"] = target->key;
  const std::string confirm_text = api::body_text(confirm);
  const http::Request confirm_request =
      api::api_request("POST", file_url(cfg, file_id, "/replace-confirm"), token, &confirm_text);
  auto confirmed = with_retries(sleep, [&]() -> std::expected<std::optional<RemoteVersion>, XferError> {
    auto reply = call(client, confirm_request);
    if (!reply) return std::unexpected(reply.error());
    // The reply may describe the new version; any other reply is a success all the same.
    auto value = api::read_json(*reply);
    return value ? version_in(*value) : std::nullopt;
  });
  if (!confirmed) return failed_with(confirmed.error());

  on_progress(stamp.size, stamp.size);
  return ReplaceOutcome{true, std::move(*confirmed), stamp.size, stamp.mtime_seconds(), stamp.identity};
}

}  // namespace

std::expected<void, XferError> replace_file(const CoreConfig& cfg, std::string_view token, std::string_view file_id,
                                            const std::filesystem::path& path, std::string_view name,
                                            ProgressFn on_progress, const api::Sleeper& sleep) {
  auto file = open_source(path);
  if (!file) return std::unexpected(file.error());
  http::Client client;
  auto replaced = run_passes(*file, [&](const fs_util::FileStamp& stamp) {
    return replace_pass(cfg, token, file_id, *file, stamp, name, on_progress, sleep, client,
                        []() -> std::expected<std::optional<ReplaceOutcome>, XferError> { return std::nullopt; });
  });
  if (!replaced) return std::unexpected(replaced.error());
  return {};
}

std::expected<ReplaceOutcome, XferError> replace_file_guarded(const CoreConfig& cfg, std::string_view token,
                                                              std::string_view file_id,
                                                              const std::filesystem::path& path, std::string_view name,
                                                              const ReplaceGuard& guard, ProgressFn on_progress,
                                                              const api::Sleeper& sleep) {
  auto file = open_source(path);
  if (!file) return std::unexpected(file.error());
  if (file->stamp().size > SINGLE_UPLOAD_LIMIT) return std::unexpected(XferError::TooLarge);
  http::Client client;

  // Nothing goes up unless the account still holds the version this computer last had.
  auto before = current_version(client, sleep, cfg, token, file_id);
  if (!before) return std::unexpected(before.error());
  if (!matches(guard, *before)) return ReplaceOutcome{false, std::move(*before)};

  // The upload may have taken long: the version is asked again just before the content is swapped.
  // (An unconfirmed upload stays at the service unused, as after any failure past the PUT.)
  auto last_look = [&]() -> std::expected<std::optional<ReplaceOutcome>, XferError> {
    auto again = current_version(client, sleep, cfg, token, file_id);
    if (!again) return std::unexpected(again.error());
    if (!matches(guard, *again)) return ReplaceOutcome{false, std::move(*again)};
    return std::nullopt;
  };
  auto outcome = run_passes(*file, [&](const fs_util::FileStamp& stamp) {
    return replace_pass(cfg, token, file_id, *file, stamp, name, on_progress, sleep, client, last_look);
  });
  if (!outcome) return std::unexpected(outcome.error());
  return std::move(*outcome);
}

// ---- Download ----

namespace {

struct Fetched {
  std::string name;  // in the download's folder
  std::uint64_t size = 0;
};

// The destination's name: what follows the last "/" of its path.
std::string_view name_of(std::string_view dest) {
  const std::size_t slash = dest.rfind('/');
  return slash == std::string_view::npos ? dest : dest.substr(slash + 1);
}

// One GET of the object into a new unfinished-download file beside the destination `name` in the
// folder `dir`; answers its name and size. Network when the body breaks off (retried by the caller);
// each try writes a file of its own.
std::expected<Fetched, XferError> fetch_once(http::Client& client, const std::string& url, int dir,
                                             std::string_view name, ProgressFn on_progress) {
  http::Request get;
  get.url = url;
  auto reply = call(client, get);
  if (!reply) return std::unexpected(reply.error());
  auto temp = fs_util::create_new_in(dir, name, "kxpart");
  if (!temp) return std::unexpected(XferError::Io);
  const std::uint64_t total = parse_content_length(reply->header("Content-Length"));
  auto saved = http::save_body(*reply, *temp, [&](std::uint64_t done) { on_progress(done, total); });
  if (!saved) {
    return std::unexpected(saved.error().kind == http::SaveFailure::Kind::Body ? XferError::Network : XferError::Io);
  }
  return Fetched{std::move(temp->path), *saved};
}

// Whether the file `name` in `dir` is still the one the caller saw: the same size and whole-second
// mtime and, when the caller saw them, the same file and nanoseconds.
enum class DestState { Missing, Matches, Changed };

DestState destination_state(int dir, const std::string& name, const DestinationExpectation& expect) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? DestState::Missing : DestState::Changed;
  }
  if (expect.absent || !S_ISREG(st.st_mode)) return DestState::Changed;
  const std::uint64_t mtime = fs_util::stamp_of(st).mtime_seconds();
  if (static_cast<std::uint64_t>(st.st_size) != expect.size || mtime != expect.mtime) return DestState::Changed;
  if (!expect.identity) return DestState::Matches;
  const fs_util::FileIdentity& seen = *expect.identity;
  const auto now_ns = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  const bool same_file =
      static_cast<std::uint64_t>(st.st_dev) == seen.dev && static_cast<std::uint64_t>(st.st_ino) == seen.ino;
  // A time that reads in whole seconds tells nothing finer.
  const bool same_time = now_ns == 0 || seen.mtime_ns == 0 || now_ns == seen.mtime_ns;
  return same_file && same_time ? DestState::Matches : DestState::Changed;
}

// The stamp of the finished download `temp` in `dir`, as it takes its place.
std::optional<fs_util::FileStamp> placed_stamp(int dir, const std::string& temp) {
  struct stat st {};
  if (::fstatat(dir, temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return fs_util::stamp_of(st, fs_util::has_stable_identity(dir));
}

// A rename within `dir` that never replaces an existing entry: false with errno EEXIST when `to` exists.
bool rename_no_replace(int dir, const std::string& from, const std::string& to) {
  return ::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0;
}

constexpr unsigned MAX_COPY_NAMES = 10'000;

// Moves the finished download `temp` to the destination `name` (both in `dir`) only while the
// destination is as expected (or gone); otherwise beside it under the first free conflict-copy name.
// Nothing existing is replaced except the expected file itself. Paths are reported as `dest` says.
std::expected<DownloadPlacement, XferError> place_guarded(int dir, const std::string& temp, std::uint64_t size,
                                                          const std::string& dest,
                                                          const DestinationExpectation& expect) {
  const std::string name(name_of(dest));
  const std::optional<fs_util::FileStamp> placed = placed_stamp(dir, temp);
  switch (destination_state(dir, name, expect)) {
    case DestState::Matches:
      if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return std::unexpected(XferError::Io);
      return DownloadPlacement{dest, false, size, placed};
    case DestState::Missing:
      if (rename_no_replace(dir, temp, name)) return DownloadPlacement{dest, false, size, placed};
      if (errno != EEXIST) return std::unexpected(XferError::Io);
      break;  // a file appeared in the last instant: it stays
    case DestState::Changed:
      break;
  }
  const std::string_view folder = std::string_view(dest).substr(0, dest.size() - name.size());
  for (unsigned n = 1; n <= MAX_COPY_NAMES; ++n) {
    const std::string copy = cloud_copy_path(name, n);
    if (rename_no_replace(dir, temp, copy)) return DownloadPlacement{std::string(folder) + copy, true, size, {}};
    if (errno != EEXIST) return std::unexpected(XferError::Io);
  }
  return std::unexpected(XferError::Io);
}

// The object at `url` into the folder `folder` as the destination `dest` (see download_file_in).
std::expected<DownloadPlacement, XferError> fetch_into(http::Client& client, const std::string& url,
                                                       const HeldFolder& folder, const std::string& dest,
                                                       const std::optional<DestinationExpectation>& expect,
                                                       ProgressFn on_progress, const api::Sleeper& sleep) {
  const std::string name(name_of(dest));
  auto turn = destination_locks().acquire(destination_key(dest));
  auto fetched = with_retries(sleep, [&] { return fetch_once(client, url, folder.fd, name, on_progress); });
  if (!fetched) return std::unexpected(fetched.error());
  const std::string& temp = fetched->name;
  if (folder.in_place && !folder.in_place()) {
    ::unlinkat(folder.fd, temp.c_str(), 0);
    return std::unexpected(XferError::Io);
  }
  if (!expect) {
    const std::optional<fs_util::FileStamp> placed = placed_stamp(folder.fd, temp);
    // rename() replaces an existing destination in one step; it is never removed first.
    if (::renameat(folder.fd, temp.c_str(), folder.fd, name.c_str()) != 0) {
      ::unlinkat(folder.fd, temp.c_str(), 0);
      return std::unexpected(XferError::Io);
    }
    return DownloadPlacement{dest, false, fetched->size, placed};
  }
  auto placed = place_guarded(folder.fd, temp, fetched->size, dest, *expect);
  if (!placed) ::unlinkat(folder.fd, temp.c_str(), 0);
  return placed;
}

std::expected<std::string, XferError> download_url(http::Client& client, const CoreConfig& cfg, std::string_view token,
                                                   std::string_view file_id, const api::Sleeper& sleep) {
  const http::Request url_request = api::api_request("GET", file_url(cfg, file_id, "/download-url"), token);
  auto source = with_retries(sleep, [&] { return call_for<api::DownloadUrl>(client, url_request); });
  if (!source) return std::unexpected(source.error());
  return std::move(source->url);
}

}  // namespace

std::expected<DownloadPlacement, XferError> download_file(const CoreConfig& cfg, std::string_view token,
                                                          std::string_view file_id, const std::string& dest,
                                                          const std::optional<DestinationExpectation>& expect,
                                                          ProgressFn on_progress, const api::Sleeper& sleep) {
  http::Client client;
  auto url = download_url(client, cfg, token, file_id, sleep);
  if (!url) return std::unexpected(url.error());

  const std::filesystem::path dest_path(dest);
  fs_util::UniqueFd parent;
  if (dest_path.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(dest_path.parent_path(), ignored);
    parent.reset(::open(dest_path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return std::unexpected(XferError::Io);
  }
  const HeldFolder folder{parent ? parent.get() : AT_FDCWD, {}};
  return fetch_into(client, *url, folder, dest, expect, on_progress, sleep);
}

std::expected<DownloadPlacement, XferError> download_file_in(const CoreConfig& cfg, std::string_view token,
                                                             std::string_view file_id, const HeldFolder& folder,
                                                             const std::string& dest,
                                                             const std::optional<DestinationExpectation>& expect,
                                                             ProgressFn on_progress, const api::Sleeper& sleep) {
  http::Client client;
  auto url = download_url(client, cfg, token, file_id, sleep);
  if (!url) return std::unexpected(url.error());
  return fetch_into(client, *url, folder, dest, expect, on_progress, sleep);
}

}  // namespace detail

bool same_instant(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto ma = detail::iso_millis(a);
  return ma && ma == detail::iso_millis(b);
}

std::string tagged_name(std::string_view name, std::string_view tag) {
  const std::size_t dot = name.rfind('.');
  // A name without a dot, or whose only dot leads it (".profile"), takes the tag at its end.
  const std::string_view ext = (dot == std::string_view::npos || dot == 0) ? std::string_view{} : name.substr(dot);
  const std::string_view stem = name.substr(0, name.size() - ext.size());
  if (name.size() + tag.size() <= fs_util::NAME_MAX_BYTES) {
    return std::string(stem).append(tag).append(ext);
  }
  const bool keep_ext = ext.size() <= MAX_KEPT_EXTENSION && ext.size() + tag.size() < fs_util::NAME_MAX_BYTES;
  const std::string_view body = keep_ext ? stem : name;
  const std::size_t room = fs_util::NAME_MAX_BYTES - tag.size() - (keep_ext ? ext.size() : 0);
  std::size_t cut = std::min(room, body.size());
  // Whole characters only: never end inside a UTF-8 sequence.
  while (cut > 0 && cut < body.size() && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  std::string out(body.substr(0, cut));
  out.append(tag);
  if (keep_ext) out.append(ext);
  return out;
}

std::string cloud_copy_path(const std::string& dest, unsigned number) {
  const std::size_t slash = dest.rfind('/');
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const std::string tag = number <= 1 ? " (cloud copy)" : " (cloud copy " + std::to_string(number) + ")";
  return dest.substr(0, name_at) + tagged_name(std::string_view(dest).substr(name_at), tag);
}

}  // namespace kwd_client_core::transfer

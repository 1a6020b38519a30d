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
#include "kwd_client_core/save_body.hpp"

namespace kwd_client_core::transfer {

namespace {

// The longest extension a shortened name keeps.
constexpr std::size_t MAX_KEPT_EXTENSION = 32;

using api::call;
using api::call_for;
using api::call_for_id;
using api::with_retries;

struct FileMeta {
  std::uint64_t size = 0;
  bool regular = false;
};

// Metadata following symbolic links.
std::expected<FileMeta, XferError> read_meta(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(XferError::Io);
  return FileMeta{static_cast<std::uint64_t>(st.st_size), S_ISREG(st.st_mode)};
}

std::expected<std::uint64_t, XferError> regular_file_size(const std::filesystem::path& path) {
  auto meta = read_meta(path);
  if (!meta) return std::unexpected(meta.error());
  if (!meta->regular) return std::unexpected(XferError::Io);
  return meta->size;
}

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

// One PUT of the whole file to a pre-signed URL, streamed with its declared length; each attempt
// reopens the file and counts progress from 0.
std::expected<void, XferError> put_file(http::Client& client, const api::Sleeper& sleep, const std::string& url,
                                        const std::filesystem::path& path, std::uint64_t size, std::string_view mime,
                                        ProgressFn on_progress) {
  return with_retries(sleep, [&]() -> std::expected<void, XferError> {
    auto file = FileReader::open(path);
    if (!file) return std::unexpected(XferError::Io);
    ProgressReader<FileReader, ProgressFn> reader{on_progress, 0, size, std::move(*file)};
    http::Request request;
    request.method = "PUT";
    request.url = url;
    request.headers.emplace_back("Content-Type", std::string(mime));
    request.body = http::StreamBody{
        size,
        [&reader](std::span<char> buf) { return reader.read(buf); },
        [&reader] {
          if (::lseek(reader.inner.fd(), 0, SEEK_SET) != 0) return false;
          reader.sent = 0;  // progress counts from 0 again, as for any attempt
          return true;
        },
    };
    return call_and_drain(client, request);
  });
}

// Size of a file that may go up in one request: Io when it is not a readable regular file,
// TooLarge past SINGLE_UPLOAD_LIMIT.
std::expected<std::uint64_t, XferError> single_upload_size(const std::filesystem::path& path) {
  auto size = regular_file_size(path);
  if (!size) return std::unexpected(size.error());
  if (*size > SINGLE_UPLOAD_LIMIT) return std::unexpected(XferError::TooLarge);
  return *size;
}

// Asks `url_endpoint` for a pre-signed upload URL with `url_body`, then PUTs the whole file there.
// Answers the URL record, whose key the confirmation names.
std::expected<api::UploadUrl, XferError> put_to_new_url(http::Client& client, const api::Sleeper& sleep,
                                                        std::string url_endpoint, std::string_view token,
                                                        const nlohmann::json& url_body,
                                                        const std::filesystem::path& path, std::uint64_t size,
                                                        std::string_view mime, ProgressFn on_progress) {
  auto target = post_for<api::UploadUrl>(client, sleep, std::move(url_endpoint), token, url_body);
  if (!target) return std::unexpected(target.error());
  if (auto put = put_file(client, sleep, target->url, path, size, mime, on_progress); !put)
    return std::unexpected(put.error());
  return target;
}

// One part of a multipart upload streamed from the file at its offset, as the request body asks for
// it: nothing is read ahead and no part is held in memory. A file that ends before the part does,
// or fails to read, aborts the request and is remembered, so that the attempt counts as Io rather
// than as a network failure to retry.
class PartReader {
 public:
  PartReader(int fd, std::uint64_t offset, std::uint64_t length)
      : fd_(fd), offset_(offset), length_(length), next_(offset), left_(length) {}

  // Back to the part's first byte.
  bool restart() {
    next_ = offset_;
    left_ = length_;
    file_failed_ = false;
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
  bool file_failed_ = false;
};

// PUTs bytes [offset, offset + length) of the file to a part URL under the retry policy; each
// attempt reads the part again from its offset. The file's size is checked first, so a file that
// shrank below the part fails before anything is sent.
std::expected<void, XferError> put_part(http::Client& client, const api::Sleeper& sleep, const std::string& url, int fd,
                                        std::uint64_t offset, std::uint64_t length) {
  struct stat st {};
  if (length > 0 && (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < offset + length)) {
    return std::unexpected(XferError::Io);
  }
  return with_retries(sleep, [&]() -> std::expected<void, XferError> {
    PartReader reader(fd, offset, length);
    http::Request put;
    put.method = "PUT";
    put.url = url;
    put.body = http::StreamBody{length, [&reader](std::span<char> buf) { return reader.read(buf); },
                                [&reader] { return reader.restart(); }};
    auto sent = call_and_drain(client, put);
    if (!sent && reader.file_failed()) return std::unexpected(XferError::Io);
    return sent;
  });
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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return FileReader(fd);
}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

http::ReadResult FileReader::read(std::span<char> buf) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
}

// ---- Content-Length ----

std::uint64_t parse_content_length(std::optional<std::string_view> value) {
  return http::parse_length(value).value_or(0);
}

namespace detail {

// ---- Upload ----

namespace {

std::expected<UploadedFile, XferError> upload_single(const CoreConfig& cfg, std::string_view token,
                                                     const std::filesystem::path& path, std::string_view name,
                                                     const std::optional<std::string>& folder_id,
                                                     ProgressFn on_progress, const api::Sleeper& sleep) {
  auto size = single_upload_size(path);
  if (!size) return std::unexpected(size.error());
  const std::string mime(fs_util::mime_for(name));
  http::Client client;

  nlohmann::json url_body = nlohmann::json::object();
  url_body["folderId"] = api::id_or_null(folder_id);
  url_body["mimeType"] = mime;
  url_body["name"] = name;
  url_body["size"] = *size;
  auto target = put_to_new_url(client, sleep, storage_url(cfg, "/storage/upload-url"), token, url_body, path, *size,
                               mime, on_progress);
  if (!target) return std::unexpected(target.error());

  nlohmann::json confirm = nlohmann::json::object();
  confirm["folderId"] = api::id_or_null(folder_id);
  confirm["key"] = target->key;
  confirm["name"] = name;
  auto id = post_for_id(client, sleep, storage_url(cfg, "/storage/confirm"), token, confirm);
  if (!id) return std::unexpected(id.error());

  on_progress(*size, *size);
  return UploadedFile{std::move(*id), *size};
}

}  // namespace

std::expected<UploadedFile, XferError> upload_auto(const CoreConfig& cfg, std::string_view token,
                                                   const std::filesystem::path& path, std::string_view name,
                                                   const std::optional<std::string>& folder_id, ProgressFn on_progress,
                                                   const api::Sleeper& sleep) {
  auto first = read_meta(path);
  if (!first) return std::unexpected(first.error());
  if (first->size < MULTIPART_THRESHOLD) return upload_single(cfg, token, path, name, folder_id, on_progress, sleep);
  return upload_multipart(cfg, token, path, name, folder_id, on_progress, sleep);
}

std::expected<UploadedFile, XferError> upload_multipart(const CoreConfig& cfg, std::string_view token,
                                                        const std::filesystem::path& path, std::string_view name,
                                                        const std::optional<std::string>& folder_id,
                                                        ProgressFn on_progress, const api::Sleeper& sleep) {
  auto size_read = regular_file_size(path);
  if (!size_read) return std::unexpected(size_read.error());
  const std::uint64_t size = *size_read;
  const std::string mime(fs_util::mime_for(name));
  http::Client client;

  nlohmann::json create_body = nlohmann::json::object();
  create_body["folderId"] = api::id_or_null(folder_id);
  create_body["mimeType"] = mime;
  create_body["name"] = name;
  create_body["size"] = size;
  auto created =
      post_for<api::MultipartCreate>(client, sleep, storage_url(cfg, "/storage/multipart/create"), token, create_body);
  if (!created) return std::unexpected(created.error());

  // What the service already holds; a failed status request just means nothing is skipped.
  nlohmann::json status_body = nlohmann::json::object();
  status_body["key"] = created->key;
  status_body["uploadId"] = created->uploadId;
  std::vector<std::uint32_t> stored;
  if (auto status = post_for<api::MultipartStatus>(client, sleep, storage_url(cfg, "/storage/multipart/status"), token,
                                                   status_body))
    stored = std::move(status->parts);
  std::sort(stored.begin(), stored.end());

  auto file = FileReader::open(path);
  if (!file) return std::unexpected(XferError::Io);

  std::uint64_t done = 0;
  for (std::uint64_t n = 1; n <= created->partCount; ++n) {
    // Offsets past the end (an overshooting part count, or one that overflows) give empty parts.
    std::uint64_t offset = 0;
    const bool overflow = __builtin_mul_overflow(n - 1, created->partSize, &offset);
    const std::uint64_t left = (overflow || offset >= size) ? 0 : size - offset;
    const std::uint64_t length = std::min(created->partSize, left);

    if (std::binary_search(stored.begin(), stored.end(), static_cast<std::uint32_t>(n))) {
      done += length;
      on_progress(done, size);
      continue;
    }

    nlohmann::json sign_body = nlohmann::json::object();
    sign_body["key"] = created->key;
    sign_body["partNumbers"] = nlohmann::json::array({n});
    sign_body["uploadId"] = created->uploadId;
    auto signed_urls =
        post_for<api::SignPartsResp>(client, sleep, storage_url(cfg, "/storage/multipart/sign"), token, sign_body);
    if (!signed_urls) return std::unexpected(signed_urls.error());
    if (signed_urls->urls.empty()) return std::unexpected(XferError::Server);
    const std::string part_url = std::move(signed_urls->urls.front().url);
    if (auto sent = put_part(client, sleep, part_url, file->fd(), offset, length); !sent)
      return std::unexpected(sent.error());
    done += length;
    on_progress(done, size);
  }

  nlohmann::json complete = nlohmann::json::object();
  complete["folderId"] = api::id_or_null(folder_id);
  complete["key"] = created->key;
  complete["name"] = name;
  complete["uploadId"] = created->uploadId;
  auto id = post_for_id(client, sleep, storage_url(cfg, "/storage/multipart/complete"), token, complete);
  if (!id) return std::unexpected(id.error());

  on_progress(size, size);
  return UploadedFile{std::move(*id), size};
}

// ---- Content replacement ----

std::expected<void, XferError> replace_file(const CoreConfig& cfg, std::string_view token, std::string_view file_id,
                                            const std::filesystem::path& path, std::string_view name,
                                            ProgressFn on_progress, const api::Sleeper& sleep) {
  auto size = single_upload_size(path);
  if (!size) return std::unexpected(size.error());
  const std::string mime(fs_util::mime_for(name));
  http::Client client;

  nlohmann::json url_body = nlohmann::json::object();
  url_body["mimeType"] = mime;
  url_body["size"] = *size;
  auto target = put_to_new_url(client, sleep, file_url(cfg, file_id, "/replace-url"), token, url_body, path, *size,
                               mime, on_progress);
  if (!target) return std::unexpected(target.error());

  nlohmann::json confirm = nlohmann::json::object();
  confirm["key"] = target->key;
  const std::string confirm_text = api::body_text(confirm);
  const http::Request confirm_request =
      api::api_request("POST", file_url(cfg, file_id, "/replace-confirm"), token, &confirm_text);
  auto confirmed = with_retries(sleep, [&] { return call_and_drain(client, confirm_request); });
  if (!confirmed) return std::unexpected(confirmed.error());

  on_progress(*size, *size);
  return {};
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

std::expected<ReplaceOutcome, XferError> replace_file_guarded(const CoreConfig& cfg, std::string_view token,
                                                              std::string_view file_id,
                                                              const std::filesystem::path& path, std::string_view name,
                                                              const ReplaceGuard& guard, ProgressFn on_progress,
                                                              const api::Sleeper& sleep) {
  auto size = single_upload_size(path);
  if (!size) return std::unexpected(size.error());
  const std::string mime(fs_util::mime_for(name));
  http::Client client;

  // Nothing goes up unless the account still holds the version this computer last had.
  auto before = current_version(client, sleep, cfg, token, file_id);
  if (!before) return std::unexpected(before.error());
  if (!matches(guard, *before)) return ReplaceOutcome{false, std::move(*before)};

  nlohmann::json url_body = nlohmann::json::object();
  url_body["mimeType"] = mime;
  url_body["size"] = *size;
  auto target = put_to_new_url(client, sleep, file_url(cfg, file_id, "/replace-url"), token, url_body, path, *size,
                               mime, on_progress);
  if (!target) return std::unexpected(target.error());

  // The upload may have taken long: the version is asked again just before the content is swapped.
  // (An unconfirmed upload stays at the service unused, as after any failure past the PUT.)
  auto again = current_version(client, sleep, cfg, token, file_id);
  if (!again) return std::unexpected(again.error());
  if (!matches(guard, *again)) return ReplaceOutcome{false, std::move(*again)};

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
  if (!confirmed) return std::unexpected(confirmed.error());

  on_progress(*size, *size);
  return ReplaceOutcome{true, std::move(*confirmed)};
}

// ---- Download ----

namespace {

struct Fetched {
  std::string path;
  std::uint64_t size = 0;
};

// One GET of the object into a new unfinished-download file beside dest; answers its path and size.
// Network when the body breaks off (retried by the caller); each try writes a file of its own.
std::expected<Fetched, XferError> fetch_once(http::Client& client, const std::string& url, const std::string& dest,
                                             ProgressFn on_progress) {
  http::Request get;
  get.url = url;
  auto reply = call(client, get);
  if (!reply) return std::unexpected(reply.error());
  auto temp = fs_util::create_new_beside(dest, "kxpart");
  if (!temp) return std::unexpected(XferError::Io);
  const std::uint64_t total = parse_content_length(reply->header("Content-Length"));
  auto saved = http::save_body(*reply, *temp, [&](std::uint64_t done) { on_progress(done, total); });
  if (!saved) {
    return std::unexpected(saved.error().kind == http::SaveFailure::Kind::Body ? XferError::Network : XferError::Io);
  }
  return Fetched{std::move(temp->path), *saved};
}

// Whether the file at path is still the one the caller saw: the same size and whole-second mtime.
enum class DestState { Missing, Matches, Changed };

DestState destination_state(const std::string& path, const DestinationExpectation& expect) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? DestState::Missing : DestState::Changed;
  if (expect.absent || !S_ISREG(st.st_mode)) return DestState::Changed;
  const std::uint64_t mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  const bool same = static_cast<std::uint64_t>(st.st_size) == expect.size && mtime == expect.mtime;
  return same ? DestState::Matches : DestState::Changed;
}

// rename() that never replaces an existing file: false with errno EEXIST when `to` exists.
bool rename_no_replace(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

constexpr unsigned MAX_COPY_NAMES = 10'000;

// Moves the finished download to the destination only while the destination is as expected (or
// gone); otherwise beside it under the first free conflict-copy name. Nothing existing is replaced
// except the expected file itself.
std::expected<DownloadPlacement, XferError> place_guarded(const std::string& temp, std::uint64_t size,
                                                          const std::string& dest,
                                                          const DestinationExpectation& expect) {
  switch (destination_state(dest, expect)) {
    case DestState::Matches:
      if (std::rename(temp.c_str(), dest.c_str()) != 0) return std::unexpected(XferError::Io);
      return DownloadPlacement{dest, false, size};
    case DestState::Missing:
      if (rename_no_replace(temp, dest)) return DownloadPlacement{dest, false, size};
      if (errno != EEXIST) return std::unexpected(XferError::Io);
      break;  // a file appeared in the last instant: it stays
    case DestState::Changed:
      break;
  }
  for (unsigned n = 1; n <= MAX_COPY_NAMES; ++n) {
    std::string copy = cloud_copy_path(dest, n);
    if (rename_no_replace(temp, copy)) return DownloadPlacement{std::move(copy), true, size};
    if (errno != EEXIST) return std::unexpected(XferError::Io);
  }
  return std::unexpected(XferError::Io);
}

}  // namespace

std::expected<DownloadPlacement, XferError> download_file(const CoreConfig& cfg, std::string_view token,
                                                          std::string_view file_id, const std::string& dest,
                                                          const std::optional<DestinationExpectation>& expect,
                                                          ProgressFn on_progress, const api::Sleeper& sleep) {
  http::Client client;
  const http::Request url_request = api::api_request("GET", file_url(cfg, file_id, "/download-url"), token);
  auto source = with_retries(sleep, [&] { return call_for<api::DownloadUrl>(client, url_request); });
  if (!source) return std::unexpected(source.error());

  const std::filesystem::path dest_path(dest);
  if (dest_path.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(dest_path.parent_path(), ignored);
  }

  auto turn = destination_locks().acquire(destination_key(dest));
  auto fetched = with_retries(sleep, [&] { return fetch_once(client, source->url, dest, on_progress); });
  if (!fetched) return std::unexpected(fetched.error());
  const std::string& temp = fetched->path;
  if (!expect) {
    // rename() replaces an existing destination in one step; it is never removed first.
    if (std::rename(temp.c_str(), dest.c_str()) != 0) {
      ::unlink(temp.c_str());
      return std::unexpected(XferError::Io);
    }
    return DownloadPlacement{dest, false, fetched->size};
  }
  auto placed = place_guarded(temp, fetched->size, dest, *expect);
  if (!placed) ::unlink(temp.c_str());
  return placed;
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

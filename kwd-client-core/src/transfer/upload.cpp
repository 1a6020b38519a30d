// The upload job: a local file into a folder of the account as a new file, in one request or in
// parts, sent once more from a fresh read when it changed while it was read.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "shared.hpp"

namespace kwd_client_core::transfer::detail {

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
  if (stamp.size > SINGLE_UPLOAD_LIMIT) return pass_failed(XferError::TooLarge);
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
  if (!id) return pass_failed(id.error());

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
  if (!created) return pass_failed(created.error());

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
    if (!signed_urls) return pass_failed(signed_urls.error());
    if (signed_urls->urls.empty()) return pass_failed(XferError::Server);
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
  if (!id) return pass_failed(id.error());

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

}  // namespace kwd_client_core::transfer::detail

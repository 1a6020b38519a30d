#pragma once
// Moving whole files between the local disk and the service: upload (one request or in parts),
// content replacement and download. Every operation is blocking, runs on the caller's thread, keeps
// no state between calls and reports progress through the caller's callback (done, total).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "kwd_client_core/api.hpp"
#include "kwd_client_core/config.hpp"
#include "kwd_client_core/fs_util.hpp"
#include "kwd_client_core/http.hpp"
#include "kwd_client_core/save_body.hpp"

namespace kwd_client_core::transfer {

using config::CoreConfig;
using config::XferError;

// A file of this size or larger goes in parts; 16,777,215 bytes or less in one request.
inline constexpr std::uint64_t MULTIPART_THRESHOLD = 16'777'216;
// The largest file that one request (or a content replacement) accepts.
inline constexpr std::uint64_t SINGLE_UPLOAD_LIMIT = 5'368'709'120;
// The one read buffer of a download.
inline constexpr std::size_t DOWNLOAD_CHUNK = http::SAVE_CHUNK;

struct UploadedFile {
  std::string id;           // as the confirm/complete reply gives it; empty when it gives no text id
  std::uint64_t size = 0;   // the size the upload used
  std::uint64_t mtime = 0;  // modification time (whole Unix seconds) of the bytes sent
  std::optional<fs_util::FileIdentity> identity;  // of the file read, where its file system keeps one
};

// An upload and the content hash of exactly the bytes it sent (as hash::hash_bytes gives it): the
// dedup key of what the account now holds. Empty when a part of it was not sent by this upload (the
// service held that part already), so that no key is ever given on trust.
struct HashedUpload {
  UploadedFile file;
  std::string hash;
};

// A borrowed progress callback: (done, total). The callable must outlive the reference; its state
// changes in place.
class ProgressFn {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, ProgressFn>) ProgressFn(F& f)  // NOLINT: implicit on purpose
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, std::uint64_t done, std::uint64_t total) { (*static_cast<F*>(o))(done, total); }) {}

  void operator()(std::uint64_t done, std::uint64_t total) const { call_(object_, done, total); }

 private:
  void* object_;
  void (*call_)(void*, std::uint64_t, std::uint64_t);
};

// The local file of an upload, opened once as fs_util::open_regular opens (never through a link,
// never waiting on a FIFO, a regular file only) and read by offset by every pass and attempt;
// closed on destruction.
class FileReader {
 public:
  static std::expected<FileReader, std::error_code> open(const std::filesystem::path& path);

  int fd() const { return file_.fd.get(); }
  // Size and modification time when it was opened.
  const fs_util::FileStamp& stamp() const { return file_.stamp; }

 private:
  explicit FileReader(fs_util::ReadableFile file) : file_(std::move(file)) {}
  fs_util::ReadableFile file_;
};

// A byte reader that counts what passes through it and reports each chunk to the callback.
template <class Inner, class Callback>
struct ProgressReader {
  Callback& callback;
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
  Inner inner;

  // Bytes read into buf; an error of the inner reader comes back unchanged, with no callback.
  http::ReadResult read(std::span<char> buf) {
    http::ReadResult got = inner.read(buf);
    if (!got) return got;
    if (*got > 0) {
      sent += *got;
      callback(sent, total);
    }
    return got;
  }
};

// What a download's destination must still be just before the download takes its place: no file at
// all, or the file of this size and modification time (whole Unix seconds, as a folder scan gives
// them) and, when given, this identity (a time that reads in whole seconds on either side leaves
// the nanoseconds out). A destination edited while the download ran is never replaced.
struct DestinationExpectation {
  bool absent = false;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  std::optional<fs_util::FileIdentity> identity;
};

// A folder a download writes into, open (borrowed: the caller keeps `fd` open until the download
// returns); `in_place`, when set, is asked just before the finished download takes its place, and
// false (the folder left where the caller found it) leaves nothing placed: Io.
struct HeldFolder {
  int fd = -1;
  std::function<bool()> in_place;
};

// Where a guarded download ended: at the destination, or beside it under the first free name
// "<stem> (cloud copy)<ext>", "<stem> (cloud copy 2)<ext>", ... when the destination had changed;
// and how many bytes were written (the account's file may have changed since its size was seen).
// `placed`: the stamp of the file put at the destination, taken just before it took its place, so
// that a file saved or moved there afterwards is told from it (none when kept beside).
struct DownloadPlacement {
  std::string path;
  bool kept_beside = false;
  std::uint64_t size = 0;
  std::optional<fs_util::FileStamp> placed;
};

// One version of a remote file as the service describes it: its updatedAt text and size.
struct RemoteVersion {
  std::string updated_at;
  std::uint64_t size = 0;
};

// The version a content replacement may replace: the one this computer last had. Any other version
// (changed in the account meanwhile, or never fetched here) is never replaced.
struct ReplaceGuard {
  std::string updated_at;
  std::optional<std::uint64_t> size;  // checked too when given
};

// What a guarded replacement did: replaced (with the new version, when the confirmation names it),
// or refused because the account holds another version (`current`, nothing replaced). When
// replaced: the size and modification time (whole Unix seconds) of the bytes sent.
struct ReplaceOutcome {
  bool replaced = false;
  std::optional<RemoteVersion> current;
  std::uint64_t sent_size = 0;
  std::uint64_t sent_mtime = 0;
  std::optional<fs_util::FileIdentity> sent_identity;
};

// Whether two updatedAt texts name the same instant: the same text, or two ISO 8601 times
// ("2026-12-17T10:00:00Z", "2026-12-17T11:00:00.000+01:00") equal to the millisecond.
bool same_instant(std::string_view a, std::string_view b);

namespace detail {
std::expected<UploadedFile, XferError> upload_auto(const CoreConfig& cfg, std::string_view token,
                                                   const std::filesystem::path& path, std::string_view name,
                                                   const std::optional<std::string>& folder_id, ProgressFn on_progress,
                                                   const api::Sleeper& sleep);
std::expected<HashedUpload, XferError> upload_auto_hashed(const CoreConfig& cfg, std::string_view token,
                                                          const std::filesystem::path& path, std::string_view name,
                                                          const std::optional<std::string>& folder_id,
                                                          ProgressFn on_progress, const api::Sleeper& sleep);
std::expected<UploadedFile, XferError> upload_multipart(const CoreConfig& cfg, std::string_view token,
                                                        const std::filesystem::path& path, std::string_view name,
                                                        const std::optional<std::string>& folder_id,
                                                        ProgressFn on_progress, const api::Sleeper& sleep);
std::expected<void, XferError> replace_file(const CoreConfig& cfg, std::string_view token, std::string_view file_id,
                                            const std::filesystem::path& path, std::string_view name,
                                            ProgressFn on_progress, const api::Sleeper& sleep);
std::expected<ReplaceOutcome, XferError> replace_file_guarded(const CoreConfig& cfg, std::string_view token,
                                                              std::string_view file_id,
                                                              const std::filesystem::path& path, std::string_view name,
                                                              const ReplaceGuard& guard, ProgressFn on_progress,
                                                              const api::Sleeper& sleep);
std::expected<DownloadPlacement, XferError> download_file(const CoreConfig& cfg, std::string_view token,
                                                          std::string_view file_id, const std::string& dest,
                                                          const std::optional<DestinationExpectation>& expect,
                                                          ProgressFn on_progress, const api::Sleeper& sleep);
std::expected<DownloadPlacement, XferError> download_file_in(const CoreConfig& cfg, std::string_view token,
                                                             std::string_view file_id, const HeldFolder& folder,
                                                             const std::string& dest,
                                                             const std::optional<DestinationExpectation>& expect,
                                                             ProgressFn on_progress, const api::Sleeper& sleep);
}  // namespace detail

// Puts the local file at `path` into folder `folder_id` (none: the root folder) as a new file called
// `name` (which also chooses the MIME type). Below MULTIPART_THRESHOLD bytes: upload-url, one
// streamed PUT, confirm; otherwise upload_multipart. Progress: per chunk sent during the PUT (from 0
// again when it is repeated), per part in the multipart path, then (size, size) at the end.
// `sleep` is the wait between retries (tests inject their own).
// The file is opened once (FileReader). No version is confirmed whose bytes never stood together:
// when its size or modification time (nanoseconds) moved while it was read, nothing is confirmed (a
// multipart upload is not completed) and it is sent once more from a fresh read; when it changed
// again, Io. The answer's size and mtime are those of the bytes sent.
template <class F>
std::expected<UploadedFile, XferError> upload_auto(const CoreConfig& cfg, std::string_view token,
                                                   const std::filesystem::path& path, std::string_view name,
                                                   const std::optional<std::string>& folder_id, F&& on_progress,
                                                   const api::Sleeper& sleep = api::real_sleeper()) {
  return detail::upload_auto(cfg, token, path, name, folder_id, ProgressFn(on_progress), sleep);
}

// upload_auto that also hashes the bytes as they go up (see HashedUpload).
template <class F>
std::expected<HashedUpload, XferError> upload_auto_hashed(const CoreConfig& cfg, std::string_view token,
                                                          const std::filesystem::path& path, std::string_view name,
                                                          const std::optional<std::string>& folder_id, F&& on_progress,
                                                          const api::Sleeper& sleep = api::real_sleeper()) {
  return detail::upload_auto_hashed(cfg, token, path, name, folder_id, ProgressFn(on_progress), sleep);
}

// The multipart path: create, status (parts the service holds are skipped), then per part sign and
// PUT, strictly one after another, each part streamed from the file at its offset (read again from
// there when a PUT is retried; a file that no longer holds the part is Io), then complete.
template <class F>
std::expected<UploadedFile, XferError> upload_multipart(const CoreConfig& cfg, std::string_view token,
                                                        const std::filesystem::path& path, std::string_view name,
                                                        const std::optional<std::string>& folder_id, F&& on_progress,
                                                        const api::Sleeper& sleep = api::real_sleeper()) {
  return detail::upload_multipart(cfg, token, path, name, folder_id, ProgressFn(on_progress), sleep);
}

// Replaces the content of the remote file `file_id` by the local file's bytes: replace-url,
// streamed PUT, replace-confirm, then (size, size); bytes that change while they are read as for
// upload_auto.
template <class F>
std::expected<void, XferError> replace_file(const CoreConfig& cfg, std::string_view token, std::string_view file_id,
                                            const std::filesystem::path& path, std::string_view name, F&& on_progress,
                                            const api::Sleeper& sleep = api::real_sleeper()) {
  return detail::replace_file(cfg, token, file_id, path, name, ProgressFn(on_progress), sleep);
}

// replace_file that replaces only the version `guard` names: the file's current version is asked
// from the service (GET /storage/files/{id}/versions) before the replace-url request and again just
// before the confirmation; when it is another version, nothing is confirmed and the outcome names
// it. Progress as replace_file's while bytes go up.
template <class F>
std::expected<ReplaceOutcome, XferError> replace_file_guarded(const CoreConfig& cfg, std::string_view token,
                                                              std::string_view file_id,
                                                              const std::filesystem::path& path, std::string_view name,
                                                              const ReplaceGuard& guard, F&& on_progress,
                                                              const api::Sleeper& sleep = api::real_sleeper()) {
  return detail::replace_file_guarded(cfg, token, file_id, path, name, guard, ProgressFn(on_progress), sleep);
}

// Fetches the remote file `file_id` into `dest` through a new "<dest>.<random>.kxpart" (created
// exclusively, never through a link), which takes the destination's place by one rename when
// complete and is removed after a failure. Missing
// parent folders are created. Progress after each chunk written: (done, Content-Length or 0).
// Downloads to the same destination within this process run one after another.
template <class F>
std::expected<void, XferError> download_file(const CoreConfig& cfg, std::string_view token, std::string_view file_id,
                                             const std::string& dest, F&& on_progress,
                                             const api::Sleeper& sleep = api::real_sleeper()) {
  auto placed = detail::download_file(cfg, token, file_id, dest, std::nullopt, ProgressFn(on_progress), sleep);
  if (!placed) return std::unexpected(placed.error());
  return {};
}

// download_file that replaces the destination only while it still matches `expect`, checked just
// before the rename; otherwise the download is kept beside it (see DownloadPlacement). A destination
// gone in the meantime is simply taken; one that appears in the last instant is never overwritten.
template <class F>
std::expected<DownloadPlacement, XferError> download_file_guarded(const CoreConfig& cfg, std::string_view token,
                                                                  std::string_view file_id, const std::string& dest,
                                                                  const DestinationExpectation& expect, F&& on_progress,
                                                                  const api::Sleeper& sleep = api::real_sleeper()) {
  return detail::download_file(cfg, token, file_id, dest, expect, ProgressFn(on_progress), sleep);
}

// download_file (or, with `expect`, download_file_guarded) into a folder the caller holds open from
// before the download to after its rename, so that nothing done to the folder's path while the
// download runs can move the write elsewhere: the unfinished-download file is made in the held
// folder, the destination checked and replaced there, all relative to its descriptor. `dest` is the
// path reported (the folder's path as the caller names it, then the destination's name, which is
// the file's name in the folder); no folder is created.
template <class F>
std::expected<DownloadPlacement, XferError> download_file_in(const CoreConfig& cfg, std::string_view token,
                                                             std::string_view file_id, const HeldFolder& folder,
                                                             const std::string& dest,
                                                             const std::optional<DestinationExpectation>& expect,
                                                             F&& on_progress,
                                                             const api::Sleeper& sleep = api::real_sleeper()) {
  return detail::download_file_in(cfg, token, file_id, folder, dest, expect, ProgressFn(on_progress), sleep);
}

// The conflict-copy path beside `dest` with the given number (1 gives "<stem> (cloud copy)<ext>"),
// its name shortened to fit fs_util::NAME_MAX_BYTES (see tagged_name).
std::string cloud_copy_path(const std::string& dest, unsigned number);

// `name` with `tag` before its extension ("report.pdf" + " (2)" gives "report (2).pdf"; a name
// without a dot, or whose only dot leads it, takes the tag at its end). A result longer than
// fs_util::NAME_MAX_BYTES loses whole UTF-8 characters from the end of the stem, the extension
// kept when it is at most 32 bytes (otherwise cut with the stem, the tag then last).
std::string tagged_name(std::string_view name, std::string_view tag);

// The download total from a "Content-Length" value: unsigned decimal digits with at most one
// leading "+"; anything else (absent, empty, other characters, beyond 64 bits) gives 0.
std::uint64_t parse_content_length(std::optional<std::string_view> value);

}  // namespace kwd_client_core::transfer

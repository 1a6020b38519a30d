#pragma once
// What the three transfer jobs share. upload.cpp, replace.cpp and download.cpp each hold one job;
// reader.cpp streams a range of the open local file into a PUT (the upload and the replacement send
// their bytes through it) and runs the passes that send a file again when it changed while it was
// read; placement.cpp puts a finished download in its destination's place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kwd_client_core/api.hpp"
#include "kwd_client_core/fs_util.hpp"
#include "kwd_client_core/hash.hpp"
#include "kwd_client_core/http.hpp"
#include "kwd_client_core/transfer.hpp"

namespace kwd_client_core::transfer::detail {

// ---- Requests ----

inline std::string storage_url(const CoreConfig& cfg, std::string_view path) {
  return cfg.api_base + std::string(path);
}

inline std::string file_url(const CoreConfig& cfg, std::string_view file_id, std::string_view tail) {
  return cfg.api_base + "/storage/files/" + api::escape_url_value(file_id) + std::string(tail);
}

// A POST of a JSON body to the API under the retry policy, read as record R.
template <class R>
std::expected<R, XferError> post_for(http::Client& client, const api::Sleeper& sleep, std::string url,
                                     std::string_view token, const nlohmann::json& body) {
  const std::string text = api::body_text(body);
  const http::Request request = api::api_request("POST", std::move(url), token, &text);
  return api::with_retries(sleep, [&] { return api::call_for<R>(client, request); });
}

// The same, read as the id its reply names.
std::expected<std::string, XferError> post_for_id(http::Client& client, const api::Sleeper& sleep, std::string url,
                                                  std::string_view token, const nlohmann::json& body);

// ---- The shared reader (reader.cpp) ----

// Why a pass of an upload ended without its result: a request's failure, or the file changed while
// it was read (its size or modification time no longer as when the pass began).
struct PassFailure {
  XferError kind = XferError::Io;
  bool changed = false;
};

inline std::unexpected<PassFailure> pass_failed(XferError kind) { return std::unexpected(PassFailure{kind, false}); }

// Whether the open file still has `stamp`: bytes read since it was taken stood together on disk.
std::expected<void, PassFailure> still_as(const FileReader& file, const fs_util::FileStamp& stamp);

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
                                           std::uint64_t offset, std::uint64_t length, const PutOptions& options);

// Asks `url_endpoint` for a pre-signed upload URL with `url_body`, then PUTs the whole file there.
// Answers the URL record, whose key the confirmation names.
std::expected<api::UploadUrl, PassFailure> put_to_new_url(http::Client& client, const api::Sleeper& sleep,
                                                          std::string url_endpoint, std::string_view token,
                                                          const nlohmann::json& url_body, const FileReader& file,
                                                          const fs_util::FileStamp& stamp, std::string_view mime,
                                                          const ProgressFn& on_progress, hash::StreamHash* hash);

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
std::expected<FileReader, XferError> open_source(const std::filesystem::path& path);

// ---- Placement of a finished download (placement.cpp) ----

// The destination's name: what follows the last "/" of its path.
std::string_view name_of(std::string_view dest);

// The stamp of the finished download `temp` in `dir` as it takes its place (with its identity where
// the folder's file system keeps one), so that a file saved or moved there afterwards is told from it.
std::optional<fs_util::FileStamp> placed_stamp(int dir, const std::string& temp);

// Moves the finished download `temp` to the destination `name_of(dest)` (both in `dir`) only while
// the destination is as expected (or gone); otherwise beside it under the first free conflict-copy
// name. Nothing existing is replaced except the expected file itself. Paths are reported as `dest`
// says.
std::expected<DownloadPlacement, XferError> place_guarded(int dir, const std::string& temp, std::uint64_t size,
                                                          const std::string& dest,
                                                          const DestinationExpectation& expect);

}  // namespace kwd_client_core::transfer::detail

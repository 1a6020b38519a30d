/*
 * Finds out whether an update exists and, in a separate step, fetches and installs it.
 * check_update turns the first manifest it can fetch into an optional UpdateInfo;
 * download_verify_install takes such a value, streams the file into a private folder, checks its
 * signature and only then puts it over the program. Failures come back as text, and both kinds of
 * body are read under a size limit.
 */
#include "updater/download.hpp"

#include <stdlib.h>

#include <array>

#include "kwd_client_core/fs_util.hpp"
#include "kwd_client_core/http.hpp"
#include "kwd_client_core/save_body.hpp"
#include "lib/xfer.hpp"

namespace korvane_drive_lib::updater {

namespace {

namespace fs = std::filesystem;
namespace http = kwd_client_core::http;

// libcurl's own texts for the failures the page has always been shown.
constexpr int CURL_HTTP_RETURNED_ERROR = 22;
constexpr int CURL_WRITE_ERROR = 23;

// A transport error keeps its own curl code; the other kinds of failure are reported as curl's
// code 22.
int failure_code(const http::Failure& failure) {
  if (const auto* t = std::get_if<http::TransportError>(&failure)) return t->curl_code;
  return CURL_HTTP_RETURNED_ERROR;
}

std::expected<http::Response, std::string> get(http::Client& client, const std::string& url, std::string_view what) {
  http::Request request;
  request.url = url;
  auto reply = client.exchange(request);
  if (!reply) return std::unexpected(std::string(what) + http::code_text(failure_code(reply.error())));
  return std::move(*reply);
}

// The whole manifest body, refused past MANIFEST_LIMIT.
std::expected<std::string, int> read_manifest_body(http::Response& reply) {
  std::string body;
  std::array<char, 16 * 1024> buf;
  for (;;) {
    auto got = reply.read(buf);
    if (!got) return std::unexpected(got.error().curl_code);
    if (*got == 0) return body;
    // Checked before appending, so the body never grows past the limit; a manifest of exactly
    // MANIFEST_LIMIT bytes still passes.
    if (body.size() + *got > MANIFEST_LIMIT) return std::unexpected(CURL_WRITE_ERROR);
    body.append(buf.data(), *got);
  }
}

std::string too_large_text(std::uint64_t limit) {
  return "Could not download the update: it is larger than " + std::to_string(limit) + " bytes";
}

// A private folder for the download, removed with everything in it when the object goes.
struct TempFolder {
  fs::path path;
  ~TempFolder() {
    std::error_code ignored;
    // A destructor has no way to report a failed removal, so the error is dropped.
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

}  // namespace

std::expected<std::optional<UpdateInfo>, std::string> check_update(const std::vector<std::string>& endpoints,
                                                                   std::string_view current_version) {
  // Returned only when the list is empty; otherwise the last endpoint's error has replaced it.
  std::string last_error = "no update endpoint is configured";
  for (const std::string& endpoint : endpoints) {
    http::Client client;
    auto reply = get(client, endpoint, "Could not fetch the update manifest: ");
    if (!reply) {
      last_error = reply.error();
      continue;
    }
    auto body = read_manifest_body(*reply);
    if (!body) {
      last_error = "Could not fetch the update manifest: " + http::code_text(body.error());
      continue;
    }
    // The first body read in full decides the result. If read_manifest rejects it, that error is
    // returned and later endpoints aren't tried.
    return read_manifest(*body, current_version);
  }
  return std::unexpected(last_error);
}

std::expected<void, std::string> download_verify_install(const UpdateInfo& update, std::string_view pubkey,
                                                         const fs::path& program, const DownloadEvents& on_event) {
  // Decoded first, so a bad key fails before anything is downloaded.
  auto key = decode_public_key(pubkey);
  if (!key) return std::unexpected(key.error());
  char tmpl[] = "/tmp/kwd-update-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return std::unexpected("Could not create a temporary folder for the update");
  const TempFolder dir{tmpl};
  const fs::path file = dir.path / "update.bin";

  http::Client client;
  auto reply = get(client, update.url, "Could not download the update: ");
  if (!reply) return std::unexpected(reply.error());
  // An endless or oversized body never fills the disk before the signature can be checked.
  const std::uint64_t limit = update.size.value_or(UPDATE_SIZE_LIMIT);
  // With a limit of 1000, a declared 1001 is refused before any of the body is saved. The limit
  // also goes to save_body, because a reply may declare no length.
  if (const auto declared = http::declared_length(*reply); declared && *declared > limit) {
    return std::unexpected(too_large_text(limit));
  }
  on_event({.kind = DownloadEvent::Kind::Started, .content_length = http::declared_length(*reply)});

  ProgressThrottle throttle(DOWNLOAD_PROGRESS_STEP);
  std::uint64_t reported = 0;
  const auto report = [&](std::uint64_t written) {
    // Sends the growth since the last report: totals of 300 and then 500 give chunks of 300 and
    // 200. No growth sends nothing.
    if (written > reported) on_event({.kind = DownloadEvent::Kind::Progress, .chunk_length = written - reported});
    reported = written;
  };
  auto made = kwd_client_core::fs_util::create_new_beside(file.string(), "part", 0600);
  if (!made) return std::unexpected("Could not write the update");
  const fs::path part = made->path;
  auto saved = http::save_body(
      *reply, *made,
      [&](std::uint64_t written) {
        if (throttle.due(written, false)) report(written);
      },
      limit);
  if (!saved) {
    if (saved.error().kind == http::SaveFailure::Kind::TooLarge) return std::unexpected(too_large_text(limit));
    if (saved.error().kind == http::SaveFailure::Kind::Body) {
      return std::unexpected("Could not download the update: " + http::code_text(saved.error().body.curl_code));
    }
    return std::unexpected("Could not write the update");
  }
  // Reports the bytes the throttle held back, so the chunks add up to the full size.
  report(*saved);
  // Means that the download is complete; the signature check and the installation come after it
  // and can still fail.
  on_event({.kind = DownloadEvent::Kind::Finished});
  // Checks the file as it lies on disk, before install_over touches the program. On failure the
  // program stays as it was and the folder's destructor removes the download.
  if (auto ok = verify_file_signature(part, update.signature, *key); !ok) return std::unexpected(ok.error());
  return install_over(part, program);
}

}  // namespace korvane_drive_lib::updater

// Command-line driver for scripts/bench-transfer.sh: one storage-client transfer per run, timed,
// with the process's peak resident memory, so that the script can set it beside curl doing the
// same PUT/GET against the same kind of pre-signed URL. (A program of its own, not a Google
// Benchmark: it defines main.)
//
//   transfer_bench upload   API TOKEN FILE          new file (multipart at this size)  -> prints id
//   transfer_bench replace  API TOKEN FILE_ID FILE  one streamed PUT of the whole file
//   transfer_bench download API TOKEN FILE_ID DEST  GET through the 64 KiB buffer
//   transfer_bench url-put  API TOKEN SIZE          a pre-signed PUT URL from upload-url
//   transfer_bench url-get  API TOKEN FILE_ID       the pre-signed GET URL from download-url
//   transfer_bench url-parts API TOKEN SIZE         a new multipart upload: its part size, the body
//                                                   of its complete request, then the pre-signed PUT
//                                                   URL of each part, a line each
//
// Each transfer prints: "<mode> bytes=N seconds=S mib_per_s=R rss_before_kib=A rss_peak_kib=B [id=...]".
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "kwd_client_core/api.hpp"
#include "kwd_client_core/http.hpp"
#include "kwd_client_core/transfer.hpp"

namespace api = kwd_client_core::api;
namespace http = kwd_client_core::http;
namespace transfer = kwd_client_core::transfer;
using kwd_client_core::config::code_text;
using kwd_client_core::config::CoreConfig;

namespace {

long max_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

int usage() {
  std::fprintf(stderr, "usage: transfer_bench upload|replace|download|url-put|url-get|url-parts API TOKEN ...\n");
  return 2;
}

void report(const char* mode, std::uint64_t bytes, std::chrono::steady_clock::duration took, long rss_before,
            const std::string& extra) {
  const double seconds = std::chrono::duration<double>(took).count();
  std::printf("%s bytes=%llu seconds=%.3f mib_per_s=%.1f rss_before_kib=%ld rss_peak_kib=%ld%s\n", mode,
              static_cast<unsigned long long>(bytes), seconds, static_cast<double>(bytes) / 1048576.0 / seconds,
              rss_before, max_rss_kib(), extra.c_str());
}

std::uint64_t file_size(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Body of an upload-url or multipart/create request for a new file at the top of the account.
std::string new_file_body(const char* name, const char* size) {
  nlohmann::json body = nlohmann::json::object();
  body["folderId"] = nullptr;
  body["mimeType"] = "application/octet-stream";
  body["name"] = name;
  body["size"] = std::strtoull(size, nullptr, 10);
  return api::body_text(body);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string mode = argv[1];
  const CoreConfig cfg{argv[2]};
  const std::string token = argv[3];
  auto quiet = [](std::uint64_t, std::uint64_t) {};
  const auto sleeper = api::real_sleeper();

  if (mode == "upload" && argc == 5) {
    const long before = max_rss_kib();
    const auto start = std::chrono::steady_clock::now();
    // When the last byte has gone up (before the complete request, which makes the service
    // assemble the parts): the client's share of the time.
    std::optional<std::chrono::steady_clock::time_point> sent_all;
    auto mark = [&](std::uint64_t done, std::uint64_t total) {
      if (done == total && !sent_all) sent_all = std::chrono::steady_clock::now();
    };
    auto up = transfer::upload_auto(cfg, token, argv[4], "bench.bin", std::nullopt, mark, sleeper);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!up) {
      std::fprintf(stderr, "upload failed: %s\n", std::string(code_text(up.error())).c_str());
      return 1;
    }
    const double parts = std::chrono::duration<double>(sent_all.value_or(start) - start).count();
    char extra[96];
    std::snprintf(extra, sizeof extra, " parts_seconds=%.3f", parts);
    report("upload", up->size, took, before, extra + std::string(" id=") + up->id);
    return 0;
  }
  if (mode == "replace" && argc == 6) {
    const long before = max_rss_kib();
    const auto start = std::chrono::steady_clock::now();
    auto rep = transfer::replace_file(cfg, token, argv[4], argv[5], "bench.bin", quiet, sleeper);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!rep) {
      std::fprintf(stderr, "replace failed: %s\n", std::string(code_text(rep.error())).c_str());
      return 1;
    }
    report("replace", file_size(argv[5]), took, before, "");
    return 0;
  }
  if (mode == "download" && argc == 6) {
    const long before = max_rss_kib();
    const auto start = std::chrono::steady_clock::now();
    auto got = transfer::download_file(cfg, token, argv[4], argv[5], quiet, sleeper);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!got) {
      std::fprintf(stderr, "download failed: %s\n", std::string(code_text(got.error())).c_str());
      return 1;
    }
    report("download", file_size(argv[5]), took, before, "");
    return 0;
  }
  if (mode == "url-put" && argc == 5) {
    http::Client client;
    const std::string text = new_file_body("bench-curl.bin", argv[4]);
    auto url = api::call_for<api::UploadUrl>(
        client, api::api_request("POST", cfg.api_base + "/storage/upload-url", token, &text));
    if (!url) return 1;
    std::printf("%s\n", url->url.c_str());
    return 0;
  }
  if (mode == "url-get" && argc == 5) {
    http::Client client;
    auto url = api::call_for<api::DownloadUrl>(
        client, api::api_request(
                    "GET", cfg.api_base + "/storage/files/" + api::escape_url_value(argv[4]) + "/download-url", token));
    if (!url) return 1;
    std::printf("%s\n", url->url.c_str());
    return 0;
  }
  if (mode == "url-parts" && argc == 5) {
    http::Client client;
    const std::string text = new_file_body("bench-curl-parts.bin", argv[4]);
    auto created = api::call_for<api::MultipartCreate>(
        client, api::api_request("POST", cfg.api_base + "/storage/multipart/create", token, &text));
    if (!created) return 1;
    nlohmann::json sign = nlohmann::json::object();
    sign["key"] = created->key;
    sign["partNumbers"] = nlohmann::json::array();
    for (std::uint32_t n = 1; n <= created->partCount; ++n) sign["partNumbers"].push_back(n);
    sign["uploadId"] = created->uploadId;
    const std::string sign_text = api::body_text(sign);
    auto urls = api::call_for<api::SignPartsResp>(
        client, api::api_request("POST", cfg.api_base + "/storage/multipart/sign", token, &sign_text));
    if (!urls || urls->urls.size() != created->partCount) return 1;
    nlohmann::json complete = nlohmann::json::object();
    complete["folderId"] = nullptr;
    complete["key"] = created->key;
    complete["name"] = "bench-curl-parts.bin";
    complete["uploadId"] = created->uploadId;
    std::printf("%llu\n%s\n", static_cast<unsigned long long>(created->partSize), api::body_text(complete).c_str());
    for (const auto& part : urls->urls) std::printf("%s\n", part.url.c_str());
    return 0;
  }
  return usage();
}

// Replies read into memory are bounded: a reply whose body goes on and on (a JSON string that never
// ends) is read only up to the limit and then fails the request as a transport failure, whatever
// request of a transfer or folder look-up it answers. A reply that is not read at all (a drained
// confirmation) costs nothing.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kwd_client_core/folders.hpp"
#include "kwd_client_core/http.hpp"
#include "kwd_client_core/transfer.hpp"
#include "kwd_test_service/service.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = kwd_test_service;
namespace http = kwd_client_core::http;
namespace transfer = kwd_client_core::transfer;
namespace folders = kwd_client_core::folders;
using kwd_client_core::config::CoreConfig;
using kwd_client_core::config::XferError;

struct NoProgress {
  void operator()(std::uint64_t, std::uint64_t) const {}
};

constexpr std::uint64_t MIB = 1 << 20;

TEST(ReplyLimits, EndlessRepliesEndAsTransportFailures) {
  // The first reply to the row's request is endless. A transfer request is tried again after a
  // transport failure (one wait of the retry rules), so the operation still succeeds; a folder
  // request is sent once, so its operation ends with that failure.
  struct Row {
    std::string operation;  // "upload", "multipart", "replace", "download", "look-up", "create"
    std::string method;
    std::string path;
    std::optional<XferError> kind;     // nothing: the operation succeeds
    std::size_t tries;                 // requests to the path
    bool waited = true;                // one wait of the retry rules: a transport failure
    std::uint64_t length = 128 * MIB;  // far past any limit (a listing's is 64 MiB)
  };
  const Row rows[] = {
      {"upload", "POST", "/api/storage/upload-url", std::nullopt, 2},
      {"upload", "POST", "/api/storage/confirm", std::nullopt, 2},
      {"multipart", "POST", "/api/storage/multipart/create", std::nullopt, 2},
      {"multipart", "POST", "/api/storage/multipart/status", std::nullopt, 2},
      {"multipart", "POST", "/api/storage/multipart/sign", std::nullopt, 2},
      {"multipart", "POST", "/api/storage/multipart/complete", std::nullopt, 2},
      {"replace", "POST", "/api/storage/files/{id}/replace-url", std::nullopt, 2},
      {"replace", "POST", "/api/storage/files/{id}/replace-confirm", std::nullopt, 1, false},  // drained, not read
      {"download", "GET", "/api/storage/files/{id}/download-url", std::nullopt, 2},
      {"look-up", "GET", "/api/storage/browse", XferError::Network, 1, false, 256 * MIB},  // sent once
      {"create", "POST", "/api/storage/folders", XferError::Network, 1, false},
  };
  auto svc = ts::TestService::start();
  const std::string token = "tok-limits";
  svc->add_account(token);
  const CoreConfig cfg{svc->api_base()};
  std::string dir_pattern = (fs::temp_directory_path() / "kwd-limits-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir_pattern.data()), nullptr);
  const fs::path dir = dir_pattern;
  const fs::path file = dir / "f.bin";
  std::ofstream(file, std::ios::binary) << std::string(200'000, 'f');
  std::vector<long> waits;
  const kwd_client_core::api::Sleeper no_wait = [&](std::chrono::milliseconds d) { waits.push_back(d.count()); };
  const std::string id = svc->add_file(token, "", "stored.bin", "stored");

  for (Row row : rows) {
    if (auto at = row.path.find("{id}"); at != std::string::npos) row.path.replace(at, 4, id);
    SCOPED_TRACE(row.operation + ": endless reply to " + row.method + " " + row.path);
    svc->clear_faults();
    svc->clear_requests();
    waits.clear();
    auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    svc->inject({.method = row.method,
                 .path = row.path,
                 .action = ts::fault::EndlessBody{.start = R"({"url":")", .length = row.length, .sent = sent},
                 .count = 1});
    std::optional<XferError> got;
    if (row.operation == "upload" || row.operation == "multipart") {
      auto up = row.operation == "upload"
                    ? transfer::upload_auto(cfg, token, file, "f.bin", std::nullopt, NoProgress{}, no_wait)
                    : transfer::upload_multipart(cfg, token, file, "f.bin", std::nullopt, NoProgress{}, no_wait);
      if (!up) got = up.error();
    } else if (row.operation == "replace") {
      auto done = transfer::replace_file(cfg, token, id, file, "stored.bin", NoProgress{}, no_wait);
      if (!done) got = done.error();
    } else if (row.operation == "download") {
      auto done = transfer::download_file(cfg, token, id, (dir / "down").string(), NoProgress{}, no_wait);
      if (!done) got = done.error();
    } else {
      const std::string name = row.operation == "create" ? "New" : "Any";
      auto found = folders::find_or_create_folder(cfg, token, std::nullopt, name);
      if (!found) got = found.error();
    }
    EXPECT_EQ(got, row.kind);
    EXPECT_EQ(waits, row.waited ? std::vector<long>{800} : std::vector<long>{});
    std::size_t tries = 0;
    for (const auto& r : svc->requests())
      if (r.method == row.method && r.path == row.path) ++tries;
    EXPECT_EQ(tries, row.tries);
    // What the client took of the endless reply: its limit, and what the sockets between the two
    // hold, never the whole.
    EXPECT_LT(*sent, row.length / 2) << *sent << " bytes sent";
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// The limit itself: a body of exactly BODY_READ_LIMIT bytes is read whole; one byte more is not.
TEST(ReplyLimits, ABodyIsReadUpToTheLimitAndNoFurther) {
  auto svc = ts::TestService::start();
  for (std::uint64_t length : {http::BODY_READ_LIMIT, http::BODY_READ_LIMIT + 1}) {
    SCOPED_TRACE(length);
    svc->clear_faults();
    svc->inject({.method = "GET", .path = "/api/x", .action = ts::fault::EndlessBody{.start = "", .length = length}});
    http::Client client;
    http::Request get;
    get.url = svc->api_base() + "/x";
    auto reply = client.send(get);
    ASSERT_TRUE(reply);
    http::BodyStreambuf buf(*reply);
    std::istream in(&buf);
    std::uint64_t read = 0;
    std::array<char, 65536> chunk{};
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) read += static_cast<std::uint64_t>(in.gcount());
    EXPECT_EQ(buf.too_long(), length > http::BODY_READ_LIMIT);
    EXPECT_EQ(buf.failed(), length > http::BODY_READ_LIMIT);
    EXPECT_EQ(read, std::min(length, http::BODY_READ_LIMIT));
  }
}

}  // namespace

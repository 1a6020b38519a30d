// Connections kept from one operation to the next: operations one after another share them, a kept
// connection that the server closed costs no failed transfer and no wait, nothing of one request
// (its headers, its account's Authorization, its body) reaches the next, and an idle connection is
// closed before servers close theirs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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

// Reads a reply to its end, so that its connection is kept.
void read_to_end(http::Response& reply) {
  std::array<char, 4096> buf{};
  while (auto n = reply.read(buf)) {
    if (*n == 0) break;
  }
}

std::string pattern(std::size_t size, char salt) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 13 + salt) % 26);
  return out;
}

class KeptConnections : public ::testing::Test {
 protected:
  void SetUp() override {
    http::close_idle_connections();
    svc = ts::TestService::start();
    svc->add_account(token);
    // The API under another name of the same server than the objects' 127.0.0.1: two hosts, as in
    // production, so that an object PUT or GET is also the first request over its kept connection.
    cfg = CoreConfig{"http://localhost:" + std::to_string(svc->port()) + "/api"};
    std::string pattern_dir = (fs::temp_directory_path() / "kwd-kept-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern_dir.data()), nullptr);
    dir = pattern_dir;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    http::close_idle_connections();
  }

  fs::path write(const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  }
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  kwd_client_core::api::Sleeper sleeper() {
    return [this](std::chrono::milliseconds d) { waits.push_back(d.count()); };
  }

  std::unique_ptr<ts::TestService> svc;
  std::string token = "tok-kept";
  CoreConfig cfg;
  fs::path dir;
  std::vector<long> waits;
};

TEST_F(KeptConnections, OperationsOneAfterAnotherShareTheirConnections) {
  const std::string stored = svc->add_file(token, "", "stored.bin", pattern(5000, 's'));
  const auto before = svc->connections_accepted();
  for (int i = 0; i < 3; ++i) {
    const auto path = write("up-" + std::to_string(i), pattern(3000, static_cast<char>(i)));
    ASSERT_TRUE(transfer::upload_auto(cfg, token, path, "up.txt", std::nullopt, NoProgress{}, sleeper()));
    ASSERT_TRUE(transfer::replace_file(cfg, token, stored, path, "stored.bin", NoProgress{}, sleeper()));
    ASSERT_TRUE(transfer::download_file(cfg, token, stored, (dir / "down").string(), NoProgress{}, sleeper()));
    ASSERT_TRUE(folders::find_or_create_folder(cfg, token, std::nullopt, "Folder"));
  }
  // One connection to the API's name and one to the objects' (localhost may be tried over IPv6
  // first, which nothing listens to).
  EXPECT_EQ(svc->connections_accepted() - before, 2u);
  EXPECT_EQ(svc->requests().size(), 3u * (3 + 3 + 2) + 3u + 1u) << "no request more than without kept connections";
}

// The server closes a kept connection: while it is idle (the next request sees it closed and takes
// a new one), or just as the next request arrives on it (the request is reset before any reply
// byte; it is sent again at once on a new connection, its body from the first byte). Either way the
// transfer succeeds without a retry wait, and what it moved is whole.
TEST_F(KeptConnections, ClosedByTheServerCostNoFailedTransfer) {
  struct Row {
    std::string operation;  // "upload", "multipart", "replace", "download", "folder"
    std::string method;
    std::string path;  // ending in "/": every path below it; empty: the server closes while idle
  };
  const Row rows[] = {
      {"upload", "", ""},
      {"upload", "POST", "/api/storage/upload-url"},
      {"upload", "PUT", "/obj/"},  // a streamed file body
      {"multipart", "POST", "/api/storage/multipart/create"},
      {"multipart", "PUT", "/obj/"},  // a part streamed from its offset
      {"replace", "POST", "/api/storage/files/"},
      {"replace", "PUT", "/obj/"},
      {"download", "", ""},
      {"download", "GET", "/api/storage/files/"},
      {"download", "GET", "/obj/"},
      {"folder", "", ""},
      {"folder", "GET", "/api/storage/browse"},  // sent once by the rules: a failure would end the look-up
  };
  const std::string replaced = svc->add_file(token, "", "replaced.bin", "old");
  const std::string downloaded = svc->add_file(token, "", "downloaded.bin", pattern(70'000, 'd'));
  int round = 0;
  const auto run = [&](const std::string& operation) -> bool {
    const std::string content = pattern(operation == "multipart" ? 300'000 : 100'000, static_cast<char>(round++));
    const auto path = write("file", content);
    if (operation == "upload" || operation == "multipart") {
      auto up = operation == "upload"
                    ? transfer::upload_auto(cfg, token, path, "f.bin", std::nullopt, NoProgress{}, sleeper())
                    : transfer::upload_multipart(cfg, token, path, "f.bin", std::nullopt, NoProgress{}, sleeper());
      return up && svc->file_content(up->id) == content;
    }
    if (operation == "replace") {
      return transfer::replace_file(cfg, token, replaced, path, "replaced.bin", NoProgress{}, sleeper()) &&
             svc->file_content(replaced) == content;
    }
    if (operation == "download") {
      const fs::path dest = dir / ("down-" + std::to_string(round));
      return transfer::download_file(cfg, token, downloaded, dest.string(), NoProgress{}, sleeper()) &&
             read(dest) == svc->file_content(downloaded);
    }
    return folders::find_or_create_folder(cfg, token, std::nullopt, "Folder").has_value();
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.operation + (row.path.empty() ? ", closed while idle" : ", reset on " + row.path));
    http::close_idle_connections();
    ASSERT_TRUE(run(row.operation)) << "the first one, which leaves its connections kept";
    svc->clear_requests();
    waits.clear();
    if (row.path.empty()) {
      svc->close_connections();
    } else {
      svc->inject({.method = row.method,
                   .path = row.path,
                   .match = row.path.ends_with("/") ? ts::PathMatch::Prefix : ts::PathMatch::Exact,
                   .action = ts::fault::CloseBeforeReply{},
                   .count = 1});
    }
    EXPECT_TRUE(run(row.operation));
    EXPECT_TRUE(waits.empty()) << "no wait of the retry rules";
    if (!row.path.empty()) {
      std::size_t sent = 0;
      for (const auto& r : svc->requests())
        if (r.method == row.method && r.path.starts_with(row.path)) ++sent;
      EXPECT_GE(sent, 2u) << "sent again on a new connection";
    }
  }
}

// A handle goes back to the pool cleared: the next request over the same connection carries only
// its own headers and body.
TEST_F(KeptConnections, NothingOfOneRequestReachesTheNext) {
  const std::string json_body = R"({"name":"x"})";
  const std::string streamed = "streamed body";
  struct Row {
    std::string what;
    http::Request first;
  };
  std::size_t offset = 0;
  const auto stream = http::StreamBody{streamed.size(),
                                       [&](std::span<char> buf) -> http::ReadResult {
                                         const std::size_t n = std::min(buf.size(), streamed.size() - offset);
                                         std::copy_n(streamed.data() + offset, n, buf.data());
                                         offset += n;
                                         return n;
                                       },
                                       [&] {
                                         offset = 0;
                                         return true;
                                       }};
  const std::string api = "http://127.0.0.1:" + std::to_string(svc->port()) + "/api";
  const Row rows[] = {
      {"a POST with the account's token and a header of its own",
       {"POST",
        api + "/storage/folders",
        {{"Authorization", "Bearer " + token}, {"X-Extra", "one"}, {"Content-Type", "application/json"}},
        std::string_view(json_body)}},
      {"a streamed PUT", {"PUT", api + "/storage/x", {{"Authorization", "Bearer " + token}}, stream}},
  };
  const auto before = svc->connections_accepted();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    offset = 0;
    {
      http::Client first;
      auto reply = first.send(row.first);
      ASSERT_TRUE(reply);
      read_to_end(*reply);
    }
    svc->clear_requests();
    http::Client next;
    http::Request bare;
    bare.url = api + "/storage/browse";
    auto reply = next.send(bare);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 401) << "no token went with it";
    read_to_end(*reply);
    const auto seen = svc->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_FALSE(seen[0].has_header("authorization"));
    EXPECT_FALSE(seen[0].has_header("x-extra"));
    EXPECT_FALSE(seen[0].has_header("content-type"));
    EXPECT_EQ(seen[0].body_size, 0u);
  }
  EXPECT_EQ(svc->connections_accepted() - before, 1u) << "all over one kept connection";
}

// Two accounts one after another over the same kept connections: each request has its own token.
TEST_F(KeptConnections, EachRequestCarriesItsOwnAccountsToken) {
  svc->add_account("tok-other");
  const auto path = write("f.txt", "content");
  for (const std::string& account : {token, std::string("tok-other"), token}) {
    svc->clear_requests();
    ASSERT_TRUE(transfer::upload_auto(cfg, account, path, "f.txt", std::nullopt, NoProgress{}, sleeper()));
    for (const auto& r : svc->requests()) {
      if (r.path.starts_with("/api/")) {
        EXPECT_EQ(r.header("authorization"), "Bearer " + account) << r.path;
      } else {
        EXPECT_FALSE(r.has_header("authorization")) << r.path;
      }
    }
  }
}

// A connection idle for longer than the limit is closed, not used again: the next operation opens a
// new one, before a server that keeps idle connections as long as the test service (5 s) would
// close it under the request.
TEST_F(KeptConnections, IdleConnectionsAreClosedAfterTheLimit) {
  ASSERT_TRUE(folders::find_or_create_folder(cfg, token, std::nullopt, "A"));
  const auto before = svc->connections_accepted();
  ASSERT_TRUE(folders::find_or_create_folder(cfg, token, std::nullopt, "A"));
  EXPECT_EQ(svc->connections_accepted(), before) << "kept";
  std::this_thread::sleep_for(http::IDLE_CONNECTION_LIMIT + std::chrono::milliseconds(300));
  ASSERT_TRUE(folders::find_or_create_folder(cfg, token, std::nullopt, "A"));
  EXPECT_EQ(svc->connections_accepted(), before + 1) << "a new one after the limit";
}

}  // namespace

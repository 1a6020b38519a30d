// One fault table per transfer: every fault the test service can inject, on every request of the
// transfer, with the error kind it must end in, how often the request is tried (the retry rules:
// four tries, only after a transport failure), and what is left in the service and on disk.
// The transfer commands turn the kind into the final "failed" event with its code text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kwd_client_core/http.hpp"
#include "kwd_client_core/transfer.hpp"
#include "kwd_test_service/service.hpp"
#include "temp_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = kwd_test_service;
namespace transfer = kwd_client_core::transfer;
using kwd_client_core::config::CoreConfig;
using kwd_client_core::config::XferError;
using namespace std::chrono_literals;

// The faults, by name. Each applies to every matching request unless the row says otherwise.
ts::FaultAction fault_named(std::string_view name) {
  if (name == "reset before the reply") return ts::fault::CloseBeforeReply{};
  if (name == "reset mid-body") return ts::fault::CutBodyAfter{5};
  if (name == "503") return ts::fault::Status{503, R"({"message":"Service unavailable"})"};
  if (name == "401") return ts::fault::Status{401, R"({"message":"Unauthorized"})"};
  if (name == "403") return ts::fault::Status{403, R"({"message":"Please verify your email"})"};
  if (name == "404") return ts::fault::Status{404, R"({"message":"Not found"})"};
  if (name == "413 quota") return ts::fault::Status{413, R"({"message":"Storage quota exceeded"})"};
  if (name == "507 quota") return ts::fault::Status{507, R"({"message":"Insufficient storage: quota exceeded"})"};
  if (name == "not JSON") return ts::fault::Status{200, "<html>Bad gateway</html>", "text/html"};
  if (name == "JSON missing a key") return ts::fault::Status{200, R"({"unrelated":1})"};
  if (name == "stalled") return ts::fault::Delay{6s};  // past the 3 s stall time the tests set
  ADD_FAILURE() << "no fault named " << name;
  return ts::fault::CloseBeforeReply{};
}

struct Row {
  std::string method;
  std::string path;  // ending in "/": every path below it
  std::string fault;
  int count = 0;                  // requests the fault meets; 0: all of them
  std::optional<XferError> kind;  // nothing: the transfer still succeeds
  std::size_t tries = 1;          // requests to the faulty path
  std::size_t more_tries = 0;     // sent again by curl itself (see the download table)
  // Whether the service holds the new content afterwards; unset: exactly when the transfer
  // succeeded. A fault that answers in the service's place leaves it undone even when the reply
  // reads as a success; a reply cut after the service did its work leaves it done.
  std::optional<bool> stored;

  bool stored_in_service() const { return stored.value_or(!kind.has_value()); }
};

std::string describe(const Row& row) {
  return row.fault + " on " + row.method + " " + row.path + (row.count ? " (once)" : "");
}

// The waits between the tries of one request that the retry rules allow.
std::vector<long> waits_for(std::size_t tries) {
  const std::vector<long> all{800, 1600, 3200};
  return {all.begin(), all.begin() + static_cast<long>(std::min<std::size_t>(tries, 4) - 1)};
}

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return out;
}

void write_file(const fs::path& path, std::string_view content) { std::ofstream(path, std::ios::binary) << content; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FaultTable : public ::testing::Test {
 protected:
  void SetUp() override {
    kwd_client_core::http::set_stall_timeout(std::chrono::seconds(3));
    svc = ts::TestService::start();
    svc->add_account(token);
    cfg = CoreConfig{svc->api_base()};
    std::string pattern_dir = (fs::temp_directory_path() / "kwd-faults-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern_dir.data()), nullptr);
    dir = pattern_dir;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // Arms the row's fault alone on a clean log; the transfer starts on new connections, as a first one
  // does (a kept connection that fails before replying is sent again at once: see KeptConnections).
  void arm(const Row& row) {
    svc->clear_faults();
    svc->clear_requests();
    waits.clear();
    kwd_client_core::http::close_idle_connections();
    svc->inject({.method = row.method,
                 .path = row.path,
                 .match = row.path.ends_with("/") ? ts::PathMatch::Prefix : ts::PathMatch::Exact,
                 .action = fault_named(row.fault),
                 .count = row.count});
  }
  std::size_t tries_of(const Row& row) const {
    std::size_t n = 0;
    for (const auto& r : svc->requests()) {
      if (r.method == row.method && (row.path.ends_with("/") ? r.path.starts_with(row.path) : r.path == row.path)) ++n;
    }
    return n;
  }
  // Checks the outcome columns every table shares.
  template <class Result>
  void expect_outcome(const Row& row, const Result& got) {
    SCOPED_TRACE(describe(row));
    if (row.kind) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), *row.kind);
    } else {
      EXPECT_TRUE(got.has_value()) << static_cast<int>(got.error());
    }
    EXPECT_EQ(waits, waits_for(row.tries)) << "waits between tries";
    EXPECT_GE(tries_of(row), row.tries);
    EXPECT_LE(tries_of(row), row.tries + row.more_tries);
  }
  kwd_client_core::api::Sleeper sleeper() {
    return [this](std::chrono::milliseconds d) { waits.push_back(static_cast<long>(d.count())); };
  }

  std::unique_ptr<ts::TestService> svc;
  std::string token = "tok-faults";
  CoreConfig cfg;
  fs::path dir;
  std::vector<long> waits;
};

// Progress is not what these tables look at.
struct NoProgress {
  void operator()(std::uint64_t, std::uint64_t) const {}
};
NoProgress no_progress;

// The faults every request to the API meets alike when its reply is a record.
std::vector<Row> record_rows(const std::string& method, const std::string& path) {
  return {
      {method, path, "reset before the reply", 0, XferError::Network, 4},
      {method, path, "reset before the reply", 1, std::nullopt, 2},
      {method, path, "reset mid-body", 0, XferError::Server, 1},
      {method, path, "503", 0, XferError::Server, 1},
      {method, path, "401", 0, XferError::Unauthorized, 1},
      {method, path, "403", 0, XferError::VerifyEmail, 1},
      {method, path, "404", 0, XferError::Server, 1},
      {method, path, "413 quota", 0, XferError::QuotaExceeded, 1},
      {method, path, "507 quota", 0, XferError::QuotaExceeded, 1},
      {method, path, "not JSON", 0, XferError::Server, 1},
      {method, path, "JSON missing a key", 0, XferError::Server, 1},
      {method, path, "stalled", 1, std::nullopt, 2},
  };
}

// The faults an object PUT meets: its reply body is never read, so only statuses and the
// transport count.
std::vector<Row> object_put_rows() {
  return {
      {"PUT", "/obj/", "reset before the reply", 0, XferError::Network, 4},
      {"PUT", "/obj/", "reset before the reply", 2, std::nullopt, 3},
      {"PUT", "/obj/", "503", 0, XferError::Server, 1},
      {"PUT", "/obj/", "403", 0, XferError::VerifyEmail, 1},
      {"PUT", "/obj/", "404", 0, XferError::Server, 1},
      {"PUT", "/obj/", "413 quota", 0, XferError::QuotaExceeded, 1},
      {"PUT", "/obj/", "stalled", 1, std::nullopt, 2},
  };
}

std::vector<Row> join(std::vector<std::vector<Row>> tables) {
  std::vector<Row> all;
  for (auto& t : tables) all.insert(all.end(), t.begin(), t.end());
  return all;
}

TEST_F(FaultTable, SingleUpload) {
  const auto path = dir / "single.txt";
  write_file(path, pattern(100'000));
  // A confirm reply is read as any JSON value: only a broken or non-JSON body is unreadable.
  std::vector<Row> confirm = {
      {"POST", "/api/storage/confirm", "reset before the reply", 0, XferError::Network, 4},
      {"POST", "/api/storage/confirm", "reset mid-body", 0, XferError::Server, 1, 0, true},
      {"POST", "/api/storage/confirm", "503", 0, XferError::Server, 1},
      {"POST", "/api/storage/confirm", "401", 0, XferError::Unauthorized, 1},
      {"POST", "/api/storage/confirm", "not JSON", 0, XferError::Server, 1},
      {"POST", "/api/storage/confirm", "JSON missing a key", 0, std::nullopt, 1, 0, false},  // the id is then empty
  };
  for (const Row& row : join({record_rows("POST", "/api/storage/upload-url"), object_put_rows(), confirm})) {
    arm(row);
    const std::size_t before = svc->files(token).size();
    auto got = transfer::upload_auto(cfg, token, path, "single.txt", std::nullopt, no_progress, sleeper());
    expect_outcome(row, got);
    EXPECT_EQ(svc->files(token).size(), before + (row.stored_in_service() ? 1 : 0)) << describe(row);
  }
}

TEST_F(FaultTable, MultipartUpload) {
  const auto path = dir / "multi.bin";
  write_file(path, pattern(300'000));
  std::vector<Row> rows = join({record_rows("POST", "/api/storage/multipart/create"),
                                record_rows("POST", "/api/storage/multipart/sign"), object_put_rows()});
  // The status request only tells which parts are stored: its failure skips nothing.
  for (const char* fault : {"reset before the reply", "503", "401", "not JSON", "JSON missing a key"}) {
    rows.push_back({"POST", "/api/storage/multipart/status", fault, 0, std::nullopt,
                    std::string_view(fault) == "reset before the reply" ? 4u : 1u});
  }
  rows.push_back({"POST", "/api/storage/multipart/complete", "reset before the reply", 0, XferError::Network, 4});
  rows.push_back({"POST", "/api/storage/multipart/complete", "413 quota", 0, XferError::QuotaExceeded, 1});
  rows.push_back({"POST", "/api/storage/multipart/complete", "not JSON", 0, XferError::Server, 1});
  for (Row& row : rows) {
    // A sign reply without its "urls" is unreadable; an empty object is what the table sends.
    if (row.path.ends_with("/sign") && row.fault == "JSON missing a key") row.kind = XferError::Server;
  }
  for (const Row& row : rows) {
    arm(row);
    const std::size_t before = svc->files(token).size();
    auto got = transfer::upload_multipart(cfg, token, path, "multi.bin", std::nullopt, no_progress, sleeper());
    expect_outcome(row, got);
    EXPECT_EQ(svc->files(token).size(), before + (row.stored_in_service() ? 1 : 0)) << describe(row);
  }
}

TEST_F(FaultTable, Replace) {
  const std::string old_content = "the old content";
  const auto path = dir / "doc.txt";
  const std::string new_content = pattern(50'000);
  write_file(path, new_content);
  // "{id}" stands for a fresh file of the old content that each row replaces.
  const std::string replace_url = "/api/storage/files/{id}/replace-url";
  const std::string replace_confirm = "/api/storage/files/{id}/replace-confirm";
  std::vector<Row> confirm = {
      {"POST", replace_confirm, "reset before the reply", 0, XferError::Network, 4},
      {"POST", replace_confirm, "503", 0, XferError::Server, 1},
      {"POST", replace_confirm, "404", 0, XferError::Server, 1},
      {"POST", replace_confirm, "413 quota", 0, XferError::QuotaExceeded, 1},
      {"POST", replace_confirm, "not JSON", 0, std::nullopt, 1, 0, false},  // its reply is drained, not read
  };
  for (Row row : join({record_rows("POST", replace_url), object_put_rows(), confirm})) {
    const std::string id = svc->add_file(token, "", "doc.txt", old_content);
    if (auto at = row.path.find("{id}"); at != std::string::npos) row.path.replace(at, 4, id);
    arm(row);
    auto got = transfer::replace_file(cfg, token, id, path, "doc.txt", no_progress, sleeper());
    expect_outcome(row, got);
    // In the service: the new content only after a confirmed replacement, never a mix.
    EXPECT_EQ(svc->file_content(id), row.stored_in_service() ? new_content : old_content) << describe(row);
  }
}

TEST_F(FaultTable, Download) {
  const std::string content = pattern(200'000);
  const std::string id = svc->add_file(token, "", "d.bin", content);
  const std::string url_path = "/api/storage/files/" + id + "/download-url";
  std::vector<Row> object = {
      // curl sends a GET once more by itself when the kept-alive connection it reused (from the
      // download-url request) closes before any reply byte.
      {"GET", "/obj/", "reset before the reply", 0, XferError::Network, 4, 1},
      {"GET", "/obj/", "reset mid-body", 0, XferError::Network, 4},
      {"GET", "/obj/", "reset mid-body", 3, std::nullopt, 4},
      {"GET", "/obj/", "503", 0, XferError::Server, 1},
      {"GET", "/obj/", "403", 0, XferError::VerifyEmail, 1},
      {"GET", "/obj/", "404", 0, XferError::Server, 1},
      {"GET", "/obj/", "stalled", 0, XferError::Network, 4},
      {"GET", "/obj/", "stalled", 1, std::nullopt, 2},
  };
  int n = 0;
  for (const Row& row : join({record_rows("GET", url_path), object})) {
    arm(row);
    const fs::path dest = dir / ("dest-" + std::to_string(n++));
    write_file(dest, "old");
    auto got = transfer::download_file(cfg, token, id, dest.string(), no_progress, sleeper());
    expect_outcome(row, got);
    // On disk: the destination is untouched until the whole body is there, and no unfinished
    // file stays beside it whatever happened.
    EXPECT_EQ(read_file(dest), row.kind ? "old" : content) << describe(row);
    EXPECT_TRUE(kwd_test::temp_files_beside(dest, "kxpart").empty()) << describe(row);
  }
}

TEST_F(FaultTable, RefusedConnectionIsTriedFourTimesByEveryTransfer) {
  const CoreConfig nowhere{"http://127.0.0.1:1/api"};
  const auto path = dir / "f.txt";
  write_file(path, "hello");
  auto expect_network = [&](auto got, std::string_view what) {
    ASSERT_FALSE(got.has_value()) << what;
    EXPECT_EQ(got.error(), XferError::Network) << what;
    EXPECT_EQ(waits, waits_for(4)) << what;
    waits.clear();
  };
  expect_network(transfer::upload_auto(nowhere, token, path, "f.txt", std::nullopt, no_progress, sleeper()), "single");
  expect_network(transfer::upload_multipart(nowhere, token, path, "f.txt", std::nullopt, no_progress, sleeper()),
                 "multipart");
  expect_network(transfer::replace_file(nowhere, token, "F", path, "f.txt", no_progress, sleeper()), "replace");
  expect_network(transfer::download_file(nowhere, token, "F", (dir / "d").string(), no_progress, sleeper()),
                 "download");
  EXPECT_FALSE(fs::exists(dir / "d"));
}

}  // namespace

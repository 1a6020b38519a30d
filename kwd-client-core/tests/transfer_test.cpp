// Upload, content replacement and download against the local test service, with its fault
// injection and request log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "http_raw_server.hpp"
#include "kwd_client_core/fs_util.hpp"
#include "kwd_client_core/hash.hpp"
#include "kwd_client_core/transfer.hpp"
#include "kwd_test_service/service.hpp"
#include "temp_files.hpp"

namespace fs = std::filesystem;
namespace ts = kwd_test_service;
namespace transfer = kwd_client_core::transfer;
using kwd_client_core::config::CoreConfig;
using kwd_client_core::config::XferError;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// Makes a fresh folder for one test; the fixture's TearDown removes it with its content.
fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "kwd-transfer-XXXXXX").string();
  // mkdtemp replaces the six X characters inside tmpl itself, which is why tmpl, not the returned
  // pointer, gives the path below.
  char* made = ::mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr);
  return fs::path(tmpl);
}

// Deterministic bytes: position-dependent so that a part in the wrong place shows.
std::string pattern(std::uint64_t size, unsigned seed = 1) {
  std::string out(static_cast<std::size_t>(size), '\0');
  // A 32-bit xorshift generator, of which the low byte of each state is kept. The state must not
  // start at zero, or it would stay zero and give equal bytes. Two calls with one seed and
  // different sizes share their beginning, so versions that must differ need different seeds.
  std::uint32_t x = 2463534242u ^ seed;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// Creates the file or replaces its whole content; the stream closes on return, so the bytes are in
// the file before the transfer that follows.
void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file that can't be opened reads as an empty string, so a comparison with non-empty content
// also proves that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Records the progress reports in order. The tests pass the object itself and read calls
// afterwards, so one object used for two transfers holds the reports of both unless calls is
// cleared between them.
struct Progress {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  void operator()(std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); }
  // How many times the count fell back (a repeated body).
  int restarts() const {
    // Counts only strict drops between neighbours: 100, 200, 100, 300 gives 1, while the repeated
    // final report of a transfer gives none.
    int n = 0;
    for (std::size_t i = 1; i < calls.size(); ++i)
      if (calls[i].first < calls[i - 1].first) ++n;
    return n;
  }
};

// Stands in for real sleeping: the retry rules ask for a wait, the length is written down and the
// call returns at once. Tests can so check the exact waits without spending the time.
struct Waits {
  std::vector<long> ms;
  kwd_client_core::api::Sleeper sleeper() {
    // The function holds a pointer to this object, which must therefore outlive the transfer that
    // was given it.
    return [this](std::chrono::milliseconds d) { ms.push_back(static_cast<long>(d.count())); };
  }
};

// Another program saving a file while the client reads it: each change runs on a thread of its own
// as soon as the service has logged one more request of `method` below `prefix` than before it
// (the first change at the first such request, the second at the second...). A request held by the
// service's Delay fault is logged from the start of its wait, while its body is still on its way.
class SavedMeanwhile {
 public:
  // The thread starts at construction and keeps a reference to the service, so build this just
  // before the transfer. The count runs over the whole request log: clear the log first, or
  // earlier requests that match would set off a change too soon.
  SavedMeanwhile(const ts::TestService& svc, std::string method, std::string prefix,
                 std::vector<std::function<void()>> changes)
      : thread_([&svc, method = std::move(method), prefix = std::move(prefix), changes = std::move(changes)] {
          for (std::size_t k = 0; k < changes.size(); ++k) {
            // Each change has its own deadline of 60 seconds. When it passes, the change is made
            // anyway, so the thread ends and the destructor can't hang on a request that never
            // came.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // Change k needs k + 1 matching requests: the first (k = 0) waits while the count is
            // 0, the second while it is 0 or 1.
            while (count(svc, method, prefix) <= k && std::chrono::steady_clock::now() < deadline) {
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            changes[k]();
          }
        }) {}
  // Leaving the scope waits until the last change is made, so what follows sees the file in its
  // final state.
  ~SavedMeanwhile() { thread_.join(); }

 private:
  // Counts on a fresh copy of the log at each poll, retried requests included, since each try is
  // an entry of its own.
  static std::size_t count(const ts::TestService& svc, const std::string& method, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& r : svc.requests()) n += r.method == method && r.path.starts_with(prefix) ? 1 : 0;
    return n;
  }
  std::thread thread_;
};

// Writes `content` over the file in place (the same inode, as an editor that saves in place does).
void save_in_place(const fs::path& path, std::string_view content) {
  // Opening for reading and writing without truncation keeps the inode and the length. Content
  // shorter than the file would leave the old tail standing; the callers here write versions of
  // equal size, so that only the modification time gives the save away.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Sets the file's modification time to a fixed past second, so that any later save shows.
void set_old_mtime(const fs::path& path) {
  // The first entry is the access time and the second the modification time, both at second
  // 1,600,000,000, which the test later compares with the time reported for the bytes sent.
  const struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Gives each test its own service, account, folder and list of waits, so neither logged requests
// nor leftover faults pass from one test to another. Within a test they do add up, which is why
// loops over cases clear them by hand.
class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svc = ts::TestService::start();
    account = svc->add_account(token);
    cfg = CoreConfig{svc->api_base()};
    dir = make_temp_dir();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Picks the uploads of content out of the log, in the order they arrived. A PUT that was cut off
  // by a fault is in the log too, so the number counts tries, not stored objects. The entries are
  // copies and stay valid after the log is cleared.
  std::vector<ts::RecordedRequest> object_puts() const {
    std::vector<ts::RecordedRequest> out;
    for (auto& r : svc->requests())
      if (r.method == "PUT" && r.path.starts_with("/obj/")) out.push_back(r);
    return out;
  }

  std::unique_ptr<ts::TestService> svc;
  ts::Account account;
  std::string token = "tok-transfer";
  CoreConfig cfg;
  fs::path dir;
  Waits waits;
};

// ---- one-request upload ----

TEST_F(TransferTest, ThresholdChoosesThePath) {
  struct Case {
    std::uint64_t size;
    bool multipart;
  };
  // The border is 16 MiB, 16 x 1,048,576 = 16,777,216 bytes: one byte less goes up in one request,
  // exactly that size goes up in parts.
  for (const Case c : {Case{16'777'215, false}, Case{16'777'216, true}}) {
    svc->clear_requests();
    const auto path = dir / ("f" + std::to_string(c.size));
    const std::string content = pattern(c.size, static_cast<unsigned>(c.size));
    write_file(path, content);
    Progress progress;
    auto up = transfer::upload_auto(cfg, token, path, "big.bin", std::nullopt, progress, waits.sleeper());
    ASSERT_TRUE(up) << c.size;
    EXPECT_EQ(up->size, c.size);
    EXPECT_FALSE(up->id.empty());
    EXPECT_EQ(svc->file_content(up->id), content);
    // The two create calls exclude each other, so a file on either side of the border shows one of
    // them and none of the other.
    EXPECT_EQ(svc->requests_for("POST", "/api/storage/upload-url").size(), c.multipart ? 0u : 1u);
    EXPECT_EQ(svc->requests_for("POST", "/api/storage/multipart/create").size(), c.multipart ? 1u : 0u);
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls.back(), std::make_pair(c.size, c.size));
    for (auto& [done, total] : progress.calls) EXPECT_EQ(total, c.size);
  }
}

TEST_F(TransferTest, SingleUploadRequestsOnTheWire) {
  const auto path = dir / "notes.bin";
  const std::string content = pattern(3 * MiB + 5);
  write_file(path, content);
  const std::string folder = svc->add_folder(token, "", "Docs");
  Progress progress;
  // The name given differs from the local one on purpose: the text/plain expected below follows
  // from Notes.MD, capitals included, not from the .bin on disk.
  auto up = transfer::upload_auto(cfg, token, path, "Notes.MD", folder, progress, waits.sleeper());
  ASSERT_TRUE(up);

  auto url_req = svc->requests_for("POST", "/api/storage/upload-url");
  ASSERT_EQ(url_req.size(), 1u);
  // The body is compared as text, so the order of the keys and the absence of spaces count as well
  // as the values.
  EXPECT_EQ(url_req[0].body, R"({"folderId":")" + folder + R"(","mimeType":"text/plain","name":"Notes.MD","size":)" +
                                 std::to_string(content.size()) + "}");
  EXPECT_EQ(url_req[0].header("authorization"), "Bearer " + token);
  EXPECT_EQ(url_req[0].header("content-type"), "application/json");

  auto puts = object_puts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].header("content-length"), std::to_string(content.size()));
  EXPECT_EQ(puts[0].header("content-type"), "text/plain");
  // The signed address carries its own permission, so the account's token must not go to the
  // object host. The next check shows the body going with a known length instead of in chunks.
  EXPECT_FALSE(puts[0].has_header("authorization"));
  EXPECT_FALSE(puts[0].has_header("transfer-encoding"));
  EXPECT_EQ(puts[0].body_size, content.size());

  auto confirm = svc->requests_for("POST", "/api/storage/confirm");
  ASSERT_EQ(confirm.size(), 1u);
  // The object key in the middle is chosen by the service, so only the text before and after it is
  // compared.
  EXPECT_TRUE(confirm[0].body.starts_with(R"({"folderId":")" + folder + R"(","key":")")) << confirm[0].body;
  EXPECT_TRUE(confirm[0].body.ends_with(R"(","name":"Notes.MD"})")) << confirm[0].body;

  auto stored = svc->file(up->id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->folder_id, folder);
  EXPECT_EQ(stored->name, "Notes.MD");
  EXPECT_EQ(svc->file_content(up->id), content);
  // Chunks while streaming, rising to the size, then (size, size) once more after the confirm.
  ASSERT_GE(progress.calls.size(), 3u);
  // No drop in the count means that the body went up in a single pass.
  EXPECT_EQ(progress.restarts(), 0);
  EXPECT_EQ(progress.calls[progress.calls.size() - 2],
            std::make_pair(std::uint64_t{content.size()}, std::uint64_t{content.size()}));
  EXPECT_EQ(progress.calls.back(), progress.calls[progress.calls.size() - 2]);
}

TEST_F(TransferTest, EmptyFileWithoutFolderSendsNullAndZeroLength) {
  const auto path = dir / "empty";
  write_file(path, "");
  Progress progress;
  auto up = transfer::upload_auto(cfg, token, path, "e.txt", std::nullopt, progress, waits.sleeper());
  ASSERT_TRUE(up);
  EXPECT_EQ(up->size, 0u);
  auto url_req = svc->requests_for("POST", "/api/storage/upload-url");
  ASSERT_EQ(url_req.size(), 1u);
  // Without a folder the field is still sent, as null, and a size of 0 is sent as a number.
  EXPECT_EQ(url_req[0].body, R"({"folderId":null,"mimeType":"text/plain","name":"e.txt","size":0})");
  auto puts = object_puts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].header("content-length"), "0");
  EXPECT_EQ(puts[0].body_size, 0u);
  auto confirm = svc->requests_for("POST", "/api/storage/confirm");
  ASSERT_EQ(confirm.size(), 1u);
  EXPECT_TRUE(confirm[0].body.starts_with(R"({"folderId":null,"key":")"));
  // An empty body has no chunk to report, so the single call is the final one after the confirm.
  EXPECT_EQ(progress.calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));
  EXPECT_EQ(svc->file_content(up->id), "");
}

TEST_F(TransferTest, LocalFailuresComeBeforeAnyRequest) {
  const auto sub = dir / "sub";
  fs::create_directory(sub);
  // Never read through a link, never waited on: a FIFO without a writer would hold an open for ever.
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_file(dir / "target.txt", "elsewhere");
  const auto link = dir / "link.txt";
  fs::create_symlink(dir / "target.txt", link);
  Progress progress;
  // Four paths that aren't regular files themselves, each tried with both operations. The id f1 is
  // unknown to the service, so the Io error must come from the look at the local file; the check
  // of the request log at the end confirms it.
  for (const fs::path& p : {sub, dir / "missing", fifo, link}) {
    auto up = transfer::upload_auto(cfg, token, p, "x", std::nullopt, progress, waits.sleeper());
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error(), XferError::Io);
    auto rep = transfer::replace_file(cfg, token, "f1", p, "x", progress, waits.sleeper());
    ASSERT_FALSE(rep);
    EXPECT_EQ(rep.error(), XferError::Io);
  }
  // Over 5 GiB: refused before any request (a sparse file).
  const auto huge = dir / "huge";
  { std::ofstream(huge).flush(); }
  // Only the length is set, so the file takes hardly any disk space. One byte over the limit is
  // the smallest size that must be refused.
  fs::resize_file(huge, transfer::SINGLE_UPLOAD_LIMIT + 1);
  auto rep = transfer::replace_file(cfg, token, "f1", huge, "x", progress, waits.sleeper());
  ASSERT_FALSE(rep);
  EXPECT_EQ(rep.error(), XferError::TooLarge);
  // Checked once, after the last case: one request from any call above would show here.
  EXPECT_TRUE(svc->requests().empty());
  EXPECT_TRUE(progress.calls.empty());
}

TEST_F(TransferTest, ConfirmRepliesGiveTheId) {
  struct Case {
    std::string body;
    std::optional<std::string> id;  // nullopt: Server
  };
  // A confirm reply that is valid JSON means success even without a usable id: a number, an array
  // or a bare string gives an empty id. Text that isn't JSON, or no text, is a Server failure.
  const Case cases[] = {
      {R"({"id":"file-77","name":"a"})", "file-77"},
      {R"({"id":5})", ""},
      {R"(["file-1"])", ""},
      {R"("file-1")", ""},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  const auto path = dir / "a.txt";
  write_file(path, "abc");
  for (const Case& c : cases) {
    svc->inject({.method = "POST",
                 .path = "/api/storage/confirm",
                 .action = ts::fault::Status{200, c.body, "application/json"}});
    Progress progress;
    auto up = transfer::upload_auto(cfg, token, path, "a.txt", std::nullopt, progress, waits.sleeper());
    if (c.id) {
      ASSERT_TRUE(up) << c.body;
      EXPECT_EQ(up->id, *c.id);
      EXPECT_EQ(up->size, 3u);
    } else {
      ASSERT_FALSE(up) << c.body;
      EXPECT_EQ(up.error(), XferError::Server);
    }
  }
  // An unreadable 200 reply is final. Trying the confirm again would show as a wait here.
  EXPECT_TRUE(waits.ms.empty());
}

TEST_F(TransferTest, RetriedPutResendsTheWholeFile) {
  const auto path = dir / "r.bin";
  const std::string content = pattern(2 * MiB + 17);
  write_file(path, content);
  // The first two PUTs lose their connection before a reply and the third gets through, one try
  // short of giving up.
  svc->inject({.method = "PUT",
               .path = "/obj/",
               .match = ts::PathMatch::Prefix,
               .action = ts::fault::CloseBeforeReply{},
               .count = 2});
  Progress progress;
  auto up = transfer::upload_auto(cfg, token, path, "r.bin", std::nullopt, progress, waits.sleeper());
  ASSERT_TRUE(up) << static_cast<int>(up.error());
  // The wait doubles from try to try: 800 ms before the second PUT, 1600 ms before the third.
  EXPECT_EQ(waits.ms, (std::vector<long>{800, 1600}));
  // Three PUTs against one upload-url request: the tries share the signed address. The content
  // check below proves that the body was rewound, since a try that went on from where the last one
  // stopped would store a truncated file.
  EXPECT_EQ(object_puts().size(), 3u);
  EXPECT_EQ(svc->requests_for("POST", "/api/storage/upload-url").size(), 1u);
  EXPECT_EQ(svc->file_content(up->id), content);
  EXPECT_EQ(progress.calls.back(), std::make_pair(std::uint64_t{content.size()}, std::uint64_t{content.size()}));
}

TEST_F(TransferTest, FailingRequestsEndWithTheirKind) {
  struct Case {
    std::string method;
    std::string path;
    ts::FaultAction action;
    // How many requests in a row meet the fault: 4 uses up the first try and its three retries, 1
    // is enough for a reply that isn't retried.
    int count;
    XferError kind;
    std::vector<long> waits;
    // Confirm requests expected: 0 when the failure comes earlier, 1 when the confirm itself
    // fails, which also shows that it isn't repeated.
    std::size_t confirms;
  };
  // Lost connections are tried again, while the HTTP errors in this table end the upload at once.
  // A 403 from the object host becomes VerifyEmail. For the API, the message decides beyond the
  // bare number: 413 with a quota message gives QuotaExceeded, and 400 with a size message gives
  // TooLarge. A 200 reply without a url is a Server failure.
  const Case cases[] = {
      {"POST", "/api/storage/upload-url", ts::fault::CloseBeforeReply{}, 4, XferError::Network, {800, 1600, 3200}, 0},
      {"PUT",
       "/obj/",
       ts::fault::Status{403, "<Error>AccessDenied</Error>", "application/xml"},
       1,
       XferError::VerifyEmail,
       {},
       0},
      {"PUT", "/obj/", ts::fault::Status{404, "", "text/plain"}, 1, XferError::Server, {}, 0},
      {"POST", "/api/storage/confirm", ts::fault::Status{500, "", "text/plain"}, 1, XferError::Server, {}, 1},
      {"POST",
       "/api/storage/upload-url",
       ts::fault::Status{401, "{}", "application/json"},
       1,
       XferError::Unauthorized,
       {},
       0},
      {"POST",
       "/api/storage/upload-url",
       ts::fault::Status{400, R"({"message":"File too large"})", "application/json"},
       1,
       XferError::TooLarge,
       {},
       0},
      {"POST",
       "/api/storage/upload-url",
       ts::fault::Status{413, R"({"message":"Quota exceeded"})", "application/json"},
       1,
       XferError::QuotaExceeded,
       {},
       0},
      {"POST",
       "/api/storage/upload-url",
       ts::fault::Status{200, R"({"key":"k"})", "application/json"},
       1,
       XferError::Server,
       {},
       0},
  };
  const auto path = dir / "f.txt";
  write_file(path, "hello");
  for (const Case& c : cases) {
    // Log, faults and waits are reset together, because the counts expected below are per row and
    // an unused fault would hit the next row.
    svc->clear_requests();
    svc->clear_faults();
    waits.ms.clear();
    svc->inject({.method = c.method,
                 .path = c.path,
                 .match = c.path.ends_with("/") ? ts::PathMatch::Prefix : ts::PathMatch::Exact,
                 .action = c.action,
                 .count = c.count});
    Progress progress;
    auto up = transfer::upload_auto(cfg, token, path, "f.txt", std::nullopt, progress, waits.sleeper());
    ASSERT_FALSE(up) << c.path;
    EXPECT_EQ(up.error(), c.kind) << c.path;
    EXPECT_EQ(waits.ms, c.waits) << c.path;
    EXPECT_EQ(svc->requests_for("POST", "/api/storage/confirm").size(), c.confirms) << c.path;
  }
  // A refused connection is Network after the four attempts.
  CoreConfig nowhere{"http://127.0.0.1:1/api"};
  waits.ms.clear();
  Progress progress;
  auto up = transfer::upload_auto(nowhere, token, path, "f.txt", std::nullopt, progress, waits.sleeper());
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error(), XferError::Network);
  EXPECT_EQ(waits.ms, (std::vector<long>{800, 1600, 3200}));
}

// ---- multipart ----

class MultipartTest : public TransferTest {};

TEST_F(MultipartTest, StoredPartsAreSkipped) {
  const std::uint64_t size = 4 * 8 * MiB - 3;  // four parts of 8 MiB, the last one short
  const auto path = dir / "m.bin";
  write_file(path, pattern(size));
  // The service is made to report parts 3 and 1 as stored, out of order, so the skipping can't
  // depend on a sorted list.
  svc->inject({.method = "POST",
               .path = "/api/storage/multipart/status",
               .action = ts::fault::Status{200, R"({"parts":[3,1]})", "application/json"}});
  // The service holds no parts 1 and 3, so its complete would refuse: answer it here.
  svc->inject({.method = "POST",
               .path = "/api/storage/multipart/complete",
               .action = ts::fault::Status{200, R"({"id":"assembled"})", "application/json"}});
  Progress progress;
  auto up = transfer::upload_auto(cfg, token, path, "m.bin", std::nullopt, progress, waits.sleeper());
  ASSERT_TRUE(up);
  EXPECT_EQ(up->id, "assembled");
  auto signs = svc->requests_for("POST", "/api/storage/multipart/sign");
  // One sign request per part to send, made in the order of the parts, and none for the two that
  // are skipped.
  ASSERT_EQ(signs.size(), 2u);
  EXPECT_NE(signs[0].body.find(R"("partNumbers":[2])"), std::string::npos) << signs[0].body;
  EXPECT_NE(signs[1].body.find(R"("partNumbers":[4])"), std::string::npos) << signs[1].body;
  EXPECT_TRUE(signs[0].body.starts_with(R"({"key":")"));
  auto puts = object_puts();
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].header("content-length"), std::to_string(8 * MiB));
  // The last part carries what is left: 32 MiB - 3 minus three full parts of 8 MiB is 8 MiB - 3.
  EXPECT_EQ(puts[1].header("content-length"), std::to_string(8 * MiB - 3));
  // Unlike the one-request upload, the PUT of a part names no content type.
  EXPECT_FALSE(puts[0].has_header("content-type"));
  EXPECT_FALSE(puts[0].has_header("authorization"));
  // A skipped part counts as done: 8 MiB after part 1 (skipped), 16 after part 2 (sent), 24 after
  // part 3 (skipped), the full size after part 4, and the full size again once the upload is
  // completed.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
      {8 * MiB, size}, {16 * MiB, size}, {24 * MiB, size}, {size, size}, {size, size}};
  EXPECT_EQ(progress.calls, expected);
  auto complete = svc->requests_for("POST", "/api/storage/multipart/complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_TRUE(complete[0].body.starts_with(R"({"folderId":null,"key":")")) << complete[0].body;
  EXPECT_NE(complete[0].body.find(R"(","name":"m.bin","uploadId":")"), std::string::npos) << complete[0].body;
}

TEST_F(MultipartTest, FailingStatusSkipsNothingAndRetriedPartResendsItsBuffer) {
  const std::uint64_t size = 16 * MiB + 1;  // parts: 8 MiB, 8 MiB, 1 byte
  const auto path = dir / "s.bin";
  const std::string content = pattern(size, 7);
  write_file(path, content);
  // The question about stored parts is a help, not a condition: even a 401, which ends an upload
  // elsewhere, is taken here as nothing stored.
  svc->inject({.method = "POST",
               .path = "/api/storage/multipart/status",
               .action = ts::fault::Status{401, "{}", "application/json"}});
  svc->inject({.method = "PUT",
               .path = "/obj/",
               .match = ts::PathMatch::Prefix,
               .action = ts::fault::CloseBeforeReply{},
               .count = 2});
  Progress progress;
  auto up = transfer::upload_auto(cfg, token, path, "s.bin", std::nullopt, progress, waits.sleeper());
  ASSERT_TRUE(up) << static_cast<int>(up.error());
  EXPECT_EQ(svc->file_content(up->id), content);
  EXPECT_EQ(svc->requests_for("POST", "/api/storage/multipart/sign").size(), 3u);  // never signed again
  // Part 1 fails twice and succeeds on its third PUT, and parts 2 and 3 need one each: 3 + 1 + 1 =
  // 5.
  EXPECT_EQ(object_puts().size(), 5u);                                             // part 1 three times
  EXPECT_EQ(waits.ms, (std::vector<long>{800, 1600}));
  // Progress in parts is reported when a part is done, so the two failed tries of part 1 leave no
  // trace and the count doesn't fall back.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
      {8 * MiB, size}, {16 * MiB, size}, {size, size}, {size, size}};
  EXPECT_EQ(progress.calls, expected);
}

TEST_F(MultipartTest, OvershootingPartCountSendsEmptyParts) {
  // With parts of 8 MiB this size needs three, yet the create reply below asks for four.
  const std::uint64_t size = 16 * MiB + 5;
  const auto path = dir / "o.bin";
  write_file(path, pattern(size, 3));
  const std::string put_url = svc->signed_url("PUT", "overshoot-object");
  svc->inject({.method = "POST",
               .path = "/api/storage/multipart/create",
               .action = ts::fault::Status{200, R"({"key":"K","uploadId":"U","partSize":8388608,"partCount":4})",
                                           "application/json"}});
  // The same reply serves the sign requests of all four parts. It names part 9, which was not
  // asked for, and the upload still uses its url: the number in the reply isn't matched against
  // the part.
  svc->inject({.method = "POST",
               .path = "/api/storage/multipart/sign",
               .action = ts::fault::Status{200, R"({"urls":[{"partNumber":9,"url":")" + put_url + R"("}]})",
                                           "application/json"},
               .count = 0});
  svc->inject({.method = "POST",
               .path = "/api/storage/multipart/complete",
               .action = ts::fault::Status{200, R"({"id":"done-id"})", "application/json"}});
  Progress progress;
  auto up = transfer::upload_auto(cfg, token, path, "o.bin", std::nullopt, progress, waits.sleeper());
  ASSERT_TRUE(up);
  EXPECT_EQ(up->id, "done-id");
  auto puts = object_puts();
  ASSERT_EQ(puts.size(), 4u);
  // The file is cut as 8 MiB, 8 MiB and 5 bytes; the fourth part begins beyond its end and goes up
  // with length 0 instead of failing.
  const std::vector<std::string> lengths = {std::to_string(8 * MiB), std::to_string(8 * MiB), "5", "0"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(puts[i].header("content-length"), lengths[i]) << i;
  // The status of the invented upload fails (404): nothing skipped, the upload went on.
  EXPECT_EQ(svc->requests_for("POST", "/api/storage/multipart/status").size(), 1u);
  EXPECT_EQ(progress.calls.back(), std::make_pair(size, size));
}

// Two odd replies of the service: no address for a part, which ends the upload as a Server failure
// before it is completed, and an upload of zero parts, which goes straight to the completing
// request.
TEST_F(MultipartTest, EmptySignReplyAndZeroParts) {
  const std::uint64_t size = 16 * MiB;
  const auto path = dir / "z.bin";
  write_file(path, pattern(size, 9));
  svc->inject({.method = "POST",
               .path = "/api/storage/multipart/sign",
               .action = ts::fault::Status{200, R"({"urls":[]})", "application/json"}});
  Progress progress;
  auto up = transfer::upload_auto(cfg, token, path, "z.bin", std::nullopt, progress, waits.sleeper());
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error(), XferError::Server);
  EXPECT_TRUE(svc->requests_for("POST", "/api/storage/multipart/complete").empty());

  // The first half signed a part, so the log must be emptied before the check that the second half
  // signs none.
  svc->clear_requests();
  svc->inject({.method = "POST",
               .path = "/api/storage/multipart/create",
               .action = ts::fault::Status{200, R"({"key":"K","uploadId":"U","partSize":8388608,"partCount":0})",
                                           "application/json"}});
  svc->inject({.method = "POST",
               .path = "/api/storage/multipart/complete",
               .action = ts::fault::Status{200, R"({"id":"zero"})", "application/json"}});
  // The reports of the failed upload go, so that the exact list below holds only those of the
  // second.
  progress.calls.clear();
  up = transfer::upload_auto(cfg, token, path, "z.bin", std::nullopt, progress, waits.sleeper());
  ASSERT_TRUE(up);
  EXPECT_EQ(up->id, "zero");
  EXPECT_TRUE(svc->requests_for("POST", "/api/storage/multipart/sign").empty());
  // No part means no report per part, which leaves the closing report of the full size.
  EXPECT_EQ(progress.calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{size, size}}));
}

// ---- content replacement ----

TEST_F(TransferTest, ReplaceSendsUrlPutConfirm) {
  const std::string id = svc->add_file(token, "", "doc.txt", "old content");
  const auto path = dir / "new.txt";
  const std::string content = pattern(1 * MiB + 12, 11);
  write_file(path, content);
  // One lost PUT: the replacement must send the body again in full, after one wait, without asking
  // for a new address or confirming twice.
  svc->inject({.method = "PUT",
               .path = "/obj/",
               .match = ts::PathMatch::Prefix,
               .action = ts::fault::CloseBeforeReply{},
               .count = 1});
  Progress progress;
  auto rep = transfer::replace_file(cfg, token, id, path, "doc.txt", progress, waits.sleeper());
  ASSERT_TRUE(rep);
  EXPECT_EQ(svc->file_content(id), content);
  auto url_req = svc->requests_for("POST", "/api/storage/files/" + id + "/replace-url");
  ASSERT_EQ(url_req.size(), 1u);
  // A replacement sends only type and size, since the id in the path already names the file.
  EXPECT_EQ(url_req[0].body, R"({"mimeType":"text/plain","size":)" + std::to_string(content.size()) + "}");
  auto confirm = svc->requests_for("POST", "/api/storage/files/" + id + "/replace-confirm");
  ASSERT_EQ(confirm.size(), 1u);
  EXPECT_TRUE(confirm[0].body.starts_with(R"({"key":")"));
  EXPECT_EQ(object_puts().size(), 2u);
  EXPECT_EQ(waits.ms, (std::vector<long>{800}));
  EXPECT_EQ(progress.calls.back(), std::make_pair(std::uint64_t{content.size()}, std::uint64_t{content.size()}));
}

// The file's current version as its version list gives it.
transfer::RemoteVersion current_of(const ts::TestService& svc, const std::string& token, const std::string& id) {
  // Asks over a plain HTTP client of its own, so the expected version doesn't come from the code
  // under test. The request lands in the service's log, so call this before clearing the log, or
  // allow for the extra entry.
  httplib::Client client("127.0.0.1", svc.port());
  auto res = client.Get("/api/storage/files/" + id + "/versions", {{"Authorization", "Bearer " + token}});
  const auto current = nlohmann::json::parse(res->body)["current"];
  return {current["updatedAt"].get<std::string>(), current["size"].get<std::uint64_t>()};
}

TEST_F(TransferTest, GuardedReplaceReplacesOnlyTheVersionThisComputerHad) {
  struct Row {
    std::string label;
    // The guard, from the version the account holds when the replacement starts.
    std::function<transfer::ReplaceGuard(const transfer::RemoteVersion&)> guard;
    bool edit_during_put;  // another device changes the file while the bytes go up
    bool replaced;
  };
  // The guard's time must match, and its size too when it has one. An empty time matches no
  // version, so a file that was never fetched isn't overwritten. In the last row the guard holds
  // at the start and no longer holds after the PUT, which shows a second check before the confirm.
  const std::vector<Row> rows = {
      {"the version it had",
       [](const auto& v) {
         return transfer::ReplaceGuard{v.updated_at, v.size};
       },
       false, true},
      {"without a size",
       [](const auto& v) {
         return transfer::ReplaceGuard{v.updated_at, std::nullopt};
       },
       false, true},
      {"an older version",
       [](const auto&) {
         return transfer::ReplaceGuard{"2020-01-01T00:00:00.000Z", 3};
       },
       false, false},
      {"another size",
       [](const auto& v) {
         return transfer::ReplaceGuard{v.updated_at, v.size + 1};
       },
       false, false},
      {"never fetched",
       [](const auto&) {
         return transfer::ReplaceGuard{"", std::nullopt};
       },
       false, false},
      {"changed during the upload",
       [](const auto& v) {
         return transfer::ReplaceGuard{v.updated_at, v.size};
       },
       true, false},
  };
  const auto path = dir / "local.txt";
  write_file(path, "edited on this computer");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string id = svc->add_file(token, "", "doc.txt", "account version");
    // Read before the edit is set up and before the log is cleared: the guard must describe the
    // state at the start, and this extra request mustn't be counted.
    const transfer::RemoteVersion before = current_of(*svc, token, id);
    if (row.edit_during_put) {
      svc->inject({.method = "PUT",
                   .path = "/obj/",
                   .match = ts::PathMatch::Prefix,
                   .action = ts::fault::EditFile{id, "edited elsewhere meanwhile"}});
    }
    svc->clear_requests();
    Progress progress;
    auto outcome =
        transfer::replace_file_guarded(cfg, token, id, path, "doc.txt", row.guard(before), progress, waits.sleeper());
    // A refusal is a regular outcome with replaced set to false, not an error, so callers have to
    // look at both.
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->replaced, row.replaced);
    const transfer::RemoteVersion now = current_of(*svc, token, id);
    ASSERT_TRUE(outcome->current);
    // Replaced: the new version as the confirmation gave it; refused: the version the account holds.
    EXPECT_EQ(outcome->current->updated_at, now.updated_at);
    EXPECT_EQ(outcome->current->size, now.size);
    const auto confirms = svc->requests_for("POST", "/api/storage/files/" + id + "/replace-confirm");
    if (row.replaced) {
      EXPECT_EQ(svc->file_content(id), "edited on this computer");
      EXPECT_EQ(confirms.size(), 1u);
    } else {
      // The refused upload left the account's content alone: what the other device wrote stays, or
      // the first version where nobody wrote.
      EXPECT_EQ(svc->file_content(id), row.edit_during_put ? "edited elsewhere meanwhile" : "account version");
      EXPECT_TRUE(confirms.empty());
      // Refused before anything went up, unless the change came during the upload.
      EXPECT_EQ(svc->requests_for("POST", "/api/storage/files/" + id + "/replace-url").empty(), !row.edit_during_put);
    }
  }
}

// No version is confirmed whose bytes never stood together: a file saved while it goes up (its size
// or modification time moved) is not confirmed, and is sent once more from a fresh read; saved again
// during that pass, it fails with Io and nothing is confirmed at all.
TEST_F(TransferTest, AFileSavedWhileItGoesUpIsSentAgainFromAFreshRead) {
  struct Row {
    std::string label;
    std::uint64_t size;
    std::string kind;  // "upload" or "replace"
    int saves;         // during the first PUT, then during the second one
  };
  // 3 MiB goes up in one request and 20 MiB, above the 16 MiB border, in parts of 8, 8 and 4 MiB.
  // The replacement is a third path of its own, and each path is run with one save and with two.
  const std::vector<Row> rows = {
      {"one request", 3 * MiB, "upload", 1},  {"one request, saved again", 3 * MiB, "upload", 2},
      {"in parts", 20 * MiB, "upload", 1},    {"in parts, saved again", 20 * MiB, "upload", 2},
      {"replacement", 3 * MiB, "replace", 1}, {"replacement, saved again", 3 * MiB, "replace", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    svc->clear_requests();
    svc->clear_faults();
    const auto path = dir / "saved.bin";
    std::vector<std::string> versions;
    // Seeds 100, 200 and 300 give three contents of the same size. The size can't reveal a save,
    // so the rows depend on the modification time being noticed.
    for (unsigned v = 1; v <= 3; ++v) versions.push_back(pattern(row.size, 100 * v));
    write_file(path, versions[0]);
    // Without the old date, a save within the same second as the first write would leave the whole
    // seconds compared below equal.
    set_old_mtime(path);
    // Each PUT the file changes under waits a moment first, its body still on its way.
    svc->inject({.method = "PUT",
                 .path = "/obj/",
                 .match = ts::PathMatch::Prefix,
                 .action = ts::fault::Delay{std::chrono::milliseconds(700)},
                 .count = row.saves});
    const std::string id = row.kind == "replace" ? svc->add_file(token, "", "doc.bin", "old") : "";
    const transfer::RemoteVersion before = id.empty() ? transfer::RemoteVersion{} : current_of(*svc, token, id);
    // The first save during the first PUT; the second during the next PUT, the first of the second
    // pass (a pass that met a change ends at its next look at the file).
    std::vector<std::function<void()>> saves;
    // k is copied because the function runs later, on another thread, when the loop variable is
    // gone. path and versions are used by reference and outlive the helper that runs the saves.
    for (int k = 1; k <= row.saves; ++k) saves.push_back([&, k] { save_in_place(path, versions[k]); });
    std::optional<std::string> sent_id;
    std::optional<XferError> failed;
    std::uint64_t sent_size = 0, sent_mtime = 0;
    {
      // Must exist before the transfer starts, to see its first PUT. The block around it ends with
      // the join, so no save is running when the file is examined below.
      SavedMeanwhile saved(*svc, "PUT", "/obj/", saves);
      Progress progress;
      if (row.kind == "replace") {
        // The guard fits the account's version throughout, because only the local file changes. A
        // failure here is therefore about the local save and not a refusal.
        auto outcome = transfer::replace_file_guarded(cfg, token, id, path, "doc.bin", {before.updated_at, before.size},
                                                      progress, waits.sleeper());
        if (outcome) {
          EXPECT_TRUE(outcome->replaced);
          sent_id = id;
          sent_size = outcome->sent_size;
          sent_mtime = outcome->sent_mtime;
        } else {
          failed = outcome.error();
        }
      } else {
        auto up = transfer::upload_auto(cfg, token, path, "saved.bin", std::nullopt, progress, waits.sleeper());
        if (up) {
          sent_id = up->id;
          sent_size = up->size;
          sent_mtime = up->mtime;
        } else {
          failed = up.error();
        }
      }
    }
    // Adds up the three requests that can make content final, one for each way of sending; a row
    // uses a single one of them.
    const std::size_t confirms =
        svc->requests_for("POST", "/api/storage/confirm").size() +
        svc->requests_for("POST", "/api/storage/multipart/complete").size() +
        (id.empty() ? 0 : svc->requests_for("POST", "/api/storage/files/" + id + "/replace-confirm").size());
    if (row.saves == 1) {
      ASSERT_TRUE(sent_id) << static_cast<int>(*failed);
      // The first save wrote versions[1], so that is what the second pass must have read from the
      // first byte. Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes.
      EXPECT_TRUE(svc->file_content(*sent_id) == versions[1]) << "the whole version saved meanwhile";
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(sent_size, row.size);
      // The reported time is in whole seconds and belongs to the pass that was confirmed, so it
      // equals what the file shows now.
      EXPECT_EQ(sent_mtime, static_cast<std::uint64_t>(st.st_mtim.tv_sec));
      EXPECT_NE(sent_mtime, 1'600'000'000u) << "the time of the bytes sent, not of the first look";
      EXPECT_EQ(confirms, 1u);
    } else {
      ASSERT_FALSE(sent_id);
      // Two passes are the limit: a file that changes again during the second gives Io, and the
      // content already sent stays unconfirmed.
      EXPECT_EQ(*failed, XferError::Io);
      EXPECT_EQ(confirms, 0u) << "nothing confirmed";
      if (!id.empty()) {
        EXPECT_EQ(svc->file_content(id), "old");
      }
    }
  }
}

TEST(SameInstant, EqualTextsOrTheSameMillisecond) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // Offsets are applied first: 11:30 at +01:30 is 10:00 UTC, and 23:00 on 31 December at -02:00 is
  // 01:00 on 1 January. Fractions are filled up or cut to three digits, so .1 is .100 and .1239 is
  // .123. A text that isn't a valid time, such as month 13 or a space for the T, equals only the
  // identical text.
  const std::vector<Case> cases = {
      {"2026-12-17T10:00:00.123Z", "2026-12-17T10:00:00.123Z", true},
      {"2026-12-17T10:00:00Z", "2026-12-17T10:00:00.000Z", true},
      {"2026-12-17T10:00:00.1Z", "2026-12-17T10:00:00.100Z", true},
      {"2026-12-17T11:30:00.000+01:30", "2026-12-17T10:00:00.000Z", true},
      {"2026-12-31T23:00:00-02:00", "2027-01-01T01:00:00Z", true},
      {"2026-12-17T10:00:00.123Z", "2026-12-17T10:00:00.124Z", false},
      {"2026-12-17T10:00:00.1239Z", "2026-12-17T10:00:00.123Z", true},  // beyond the millisecond
      {"opaque-7", "opaque-7", true},
      {"opaque-7", "opaque-8", false},
      {"", "2026-12-17T10:00:00Z", false},
      {"2026-13-17T10:00:00Z", "2026-13-17T10:00:00.000Z", false},
      {"2026-12-17 10:00:00Z", "2026-12-17T10:00:00Z", false},
  };
  for (const Case& c : cases) {
    // Both orders are checked, since the answer must not depend on which side is which.
    EXPECT_EQ(transfer::same_instant(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(transfer::same_instant(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

TEST_F(TransferTest, ReplaceEmptyFileAndFailures) {
  const std::string id = svc->add_file(token, "", "doc.txt", "old");
  const auto path = dir / "empty.txt";
  write_file(path, "");
  Progress progress;
  ASSERT_TRUE(transfer::replace_file(cfg, token, id, path, "doc.txt", progress, waits.sleeper()));
  EXPECT_EQ(progress.calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));
  EXPECT_EQ(svc->file_content(id), "");

  // The same empty file as before, now refused by the object host: the failure must come before
  // the confirm, so the count of confirms stays at the one from the first call.
  svc->inject({.method = "PUT",
               .path = "/obj/",
               .match = ts::PathMatch::Prefix,
               .action = ts::fault::Status{403, "denied", "text/plain"}});
  auto rep = transfer::replace_file(cfg, token, id, path, "doc.txt", progress, waits.sleeper());
  ASSERT_FALSE(rep);
  EXPECT_EQ(rep.error(), XferError::VerifyEmail);
  EXPECT_EQ(svc->requests_for("POST", "/api/storage/files/" + id + "/replace-confirm").size(),
            1u);  // the first call only

  // An id that would change the path is sent escaped: it reaches no other route.
  svc->clear_requests();
  // The slash, question mark and equals sign become %2F, %3F and %3D, so the whole id remains one
  // segment of the path. The log shows the raw target, and a single request, since the unknown id
  // ends the replacement.
  rep = transfer::replace_file(cfg, token, "../upload-url?x=", path, "doc.txt", progress, waits.sleeper());
  ASSERT_FALSE(rep);
  auto all = svc->requests();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].target, "/api/storage/files/..%2Fupload-url%3Fx%3D/replace-url");
}

// ---- download ----

TEST_F(TransferTest, DownloadWithContentLengthIntoMissingFolders) {
  const std::string content = pattern(3'000'000, 21);
  const std::string id = svc->add_file(token, "", "video.bin", content);
  // Neither a nor b exists, so the download has to make both folders before it can write beside
  // the destination.
  const fs::path dest = dir / "a" / "b" / "video.bin";
  Progress progress;
  auto got =
      transfer::download_file_guarded(cfg, token, id, dest.string(), {.absent = true}, progress, waits.sleeper());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size, content.size());  // what was written
  EXPECT_EQ(read_file(dest), content);
  EXPECT_TRUE(kwd_test::temp_files_beside(dest, "kxpart").empty());
  ASSERT_FALSE(progress.calls.empty());
  for (auto& [done, total] : progress.calls) EXPECT_EQ(total, 3'000'000u);
  EXPECT_EQ(progress.calls.back().first, 3'000'000u);
  // The difference is unsigned: a count that fell back would wrap to a huge number and break the
  // limit as well, so this also proves that the body was read in one pass.
  for (std::size_t i = 1; i < progress.calls.size(); ++i)
    EXPECT_LE(progress.calls[i].first - progress.calls[i - 1].first, transfer::DOWNLOAD_CHUNK);
  auto url_req = svc->requests_for("GET", "/api/storage/files/" + id + "/download-url");
  ASSERT_EQ(url_req.size(), 1u);
  EXPECT_EQ(url_req[0].header("authorization"), "Bearer " + token);
  for (auto& r : svc->requests()) {
    if (r.path.starts_with("/obj/")) {
      // As with uploads, the token goes to the API, which gives out the address, and not to the
      // object host.
      EXPECT_FALSE(r.has_header("authorization"));
    }
  }
}

TEST_F(TransferTest, DownloadNeverWritesThroughAnEntryNamedLikeItsTemporaryFile) {
  const std::string id = svc->add_file(token, "", "x.txt", "new content");
  const fs::path outside = dir / "outside";
  fs::create_directory(outside);
  write_file(outside / "target.txt", "not to be touched");
  const fs::path inside = dir / "synced";
  fs::create_directory(inside);
  const fs::path dest = inside / "x.txt";
  // Longer than the new content, so that writing over the file in place would leave a visible
  // tail.
  write_file(dest, "old content that is longer");
  // A link where the old fixed temporary name was, and a leftover file of that name.
  fs::create_symlink(outside / "target.txt", dest.string() + ".kxpart");
  write_file(inside / "y.txt.kxpart", "left over");
  Progress progress;
  ASSERT_TRUE(transfer::download_file(cfg, token, id, dest.string(), progress, waits.sleeper()));
  EXPECT_EQ(read_file(dest), "new content");
  EXPECT_FALSE(fs::is_symlink(dest));
  // Opening the link for writing would have changed this file outside the synced folder.
  EXPECT_EQ(read_file(outside / "target.txt"), "not to be touched");
  EXPECT_TRUE(fs::is_symlink(dest.string() + ".kxpart"));
  EXPECT_EQ(read_file(inside / "y.txt.kxpart"), "left over");
  // The link x.txt.kxpart is still there and doesn't count, because it has no random part between
  // the name and the suffix.
  EXPECT_TRUE(kwd_test::temp_files_beside(dest, "kxpart").empty());
}

TEST_F(TransferTest, DownloadWithoutContentLengthReportsTotalZero) {
  struct Case {
    std::string head;
    std::uint64_t total;
  };
  const std::string body = pattern(200'000, 4);
  // Without a length the body ends when the connection closes, and the total is reported as 0,
  // meaning unknown. A length with a plus sign is accepted and gives the full total.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: +200000\r\nConnection: close\r\n\r\n", 200'000},
  };
  for (const Case& c : cases) {
    // A bare socket server sends these headers exactly as written. The download reaches it through
    // the injected reply, so the id f1 needs no file in the service.
    kwd_test::RawServer raw(c.head + body);
    svc->clear_faults();
    svc->inject({.method = "GET",
                 .path = "/api/storage/files/f1/download-url",
                 .action = ts::fault::Status{200, R"({"url":")" + raw.url() + R"("})", "application/json"}});
    const fs::path dest = dir / "raw.bin";
    Progress progress;
    auto got = transfer::download_file(cfg, token, "f1", dest.string(), progress, waits.sleeper());
    ASSERT_TRUE(got) << c.head;
    EXPECT_EQ(read_file(dest), body);
    ASSERT_FALSE(progress.calls.empty());
    for (auto& [done, total] : progress.calls) EXPECT_EQ(total, c.total);
    // The bytes received are counted even while the total is unknown, so the last report still
    // gives the real size.
    EXPECT_EQ(progress.calls.back().first, body.size());
  }
}

TEST_F(TransferTest, DownloadCutOnEveryAttemptKeepsTheDestination) {
  const std::string content = pattern(500'000, 8);
  const std::string id = svc->add_file(token, "", "cut.bin", content);
  const fs::path dest = dir / "cut.bin";
  write_file(dest, "precious");
  // The first three GETs are cut after 100,001 bytes and the next fault cuts the fourth after
  // 200,000, so all four tries of a 500,000 byte file end short.
  svc->inject({.method = "GET",
               .path = "/obj/",
               .match = ts::PathMatch::Prefix,
               .action = ts::fault::CutBodyAfter{100'000 + 1},
               .count = 3});
  svc->inject({.method = "GET",
               .path = "/obj/",
               .match = ts::PathMatch::Prefix,
               .action = ts::fault::CutBodyAfter{200'000},
               .count = 1});
  Progress progress;
  auto got = transfer::download_file(cfg, token, id, dest.string(), progress, waits.sleeper());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), XferError::Network);
  EXPECT_EQ(waits.ms, (std::vector<long>{800, 1600, 3200}));
  // The destination is replaced only by a complete download, so after the last failure it still
  // has its earlier content.
  EXPECT_EQ(read_file(dest), "precious");
  // Every attempt's unfinished file went with it: nothing resumes them.
  EXPECT_TRUE(kwd_test::temp_files_beside(dest, "kxpart").empty());
  // Four tries, and each of the three repeats starts counting from the beginning again.
  EXPECT_EQ(progress.restarts(), 3);
  for (auto& [done, total] : progress.calls) EXPECT_EQ(total, content.size());
}

// The hash of an account file's content, read through its download URL and never stored: the same
// as the hash of those bytes; a body cut short is read again, and one of another length than
// expected is no such content.
TEST_F(TransferTest, HashOfRemoteContent) {
  const std::string content = pattern(300'000, 9);
  const std::string id = svc->add_file(token, "", "h.bin", content);
  svc->inject({.method = "GET",
               .path = "/obj/",
               .match = ts::PathMatch::Prefix,
               .action = ts::fault::CutBodyAfter{100'000},
               .count = 1});
  // The expected size is part of the request: one cut body costs one wait and a second read, and
  // the hash covers that complete second read, not the two joined together.
  auto hashed = transfer::hash_remote_content(cfg, token, id, content.size(), waits.sleeper());
  ASSERT_TRUE(hashed);
  EXPECT_EQ(*hashed, kwd_client_core::hash::hash_bytes(content));
  EXPECT_EQ(waits.ms, (std::vector<long>{800}));
  // 299,999 and 300,001 against a real length of 300,000: one byte either way is enough to be
  // refused as a Server failure.
  for (const std::uint64_t size : {content.size() - 1, content.size() + 1}) {
    auto other = transfer::hash_remote_content(cfg, token, id, size, waits.sleeper());
    ASSERT_FALSE(other) << size;
    EXPECT_EQ(other.error(), XferError::Server);
  }
  EXPECT_EQ(transfer::hash_remote_content(cfg, token, "no-such-file", 1, waits.sleeper()).error(), XferError::Server);
}

TEST_F(TransferTest, DownloadFailures) {
  const std::string id = svc->add_file(token, "", "d.txt", "payload");
  struct Case {
    std::string method;
    std::string path;
    ts::fault::Status status;
    XferError kind;
  };
  // A reply without a url fails before the object is asked for. For the object itself, 403 and 404
  // map to the same kinds as in uploads.
  const Case cases[] = {
      {"GET",
       "/api/storage/files/" + id + "/download-url",
       {200, R"({"size":7})", "application/json"},
       XferError::Server},
      {"GET", "/obj/", {404, "", "text/plain"}, XferError::Server},
      {"GET", "/obj/", {403, "", "text/plain"}, XferError::VerifyEmail},
  };
  for (const Case& c : cases) {
    svc->clear_faults();
    svc->clear_requests();
    svc->inject({.method = c.method,
                 .path = c.path,
                 .match = c.path.ends_with("/") ? ts::PathMatch::Prefix : ts::PathMatch::Exact,
                 .action = c.status});
    // The three letters behind the first slash, api or obj, give the rows separate folders, so the
    // check after the loop can tell which step made one.
    const fs::path dest = dir / "nested" / c.path.substr(1, 3) / "d.txt";
    Progress progress;
    auto got = transfer::download_file(cfg, token, id, dest.string(), progress, waits.sleeper());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.kind) << c.path;
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(kwd_test::temp_files_beside(dest, "kxpart").empty());
    // The list isn't cleared between the rows, so a wait in one of them would also show in the
    // later ones: these failures aren't retried.
    EXPECT_TRUE(waits.ms.empty());
  }
  // No url: no GET of the object and no folder made.
  EXPECT_FALSE(fs::exists(dir / "nested" / "api"));

  // A destination that is a folder: the rename fails and the temporary file goes.
  svc->clear_faults();
  // A file can't be renamed over a folder, so the content arrives in full and the last step fails.
  // That gives Io, not a network kind, and the temporary file must still be removed.
  const fs::path folder_dest = dir / "is-a-folder";
  fs::create_directory(folder_dest);
  Progress progress;
  auto got = transfer::download_file(cfg, token, id, folder_dest.string(), progress, waits.sleeper());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), XferError::Io);
  EXPECT_TRUE(fs::is_directory(folder_dest));
  EXPECT_TRUE(kwd_test::temp_files_beside(folder_dest, "kxpart").empty());
}

TEST_F(TransferTest, ConcurrentDownloadsToOneDestinationTakeTurns) {
  const std::string a = pattern(4 * MiB, 31), b = pattern(4 * MiB, 32);
  const std::string id_a = svc->add_file(token, "", "a", a), id_b = svc->add_file(token, "", "b", b);
  const fs::path dest = dir / "same.bin";
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    // Odd threads fetch a and even ones b, three of each, all to one path. i is copied because the
    // loop moves on while the threads run, and the fixture's list of waits is left out because it
    // isn't made for several threads.
    threads.emplace_back([&, i] {
      auto quiet = [](std::uint64_t, std::uint64_t) {};
      if (transfer::download_file(cfg, token, i % 2 ? id_a : id_b, dest.string(), quiet)) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 6);
  const std::string final_content = read_file(dest);
  // Which content comes last depends on timing, so either is right as long as it is whole.
  EXPECT_TRUE(final_content == a || final_content == b);  // whole, never a mix
  EXPECT_TRUE(kwd_test::temp_files_beside(dest, "kxpart").empty());
}

TEST(ContentLength, ParsingRules) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t total;
  };
  // One leading plus is allowed, but no second one, no minus, no space and no trailing letter. The
  // largest 64-bit value, 18446744073709551615, still counts, and one more overflows to 0. A
  // missing or bad length thus looks the same as a length of 0.
  const Case cases[] = {
      {std::nullopt, 0},
      {"", 0},
      {"3000000", 3'000'000},
      {"+12", 12},
      {"++12", 0},
      {"-1", 0},
      {"12a", 0},
      {" 12", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},
      {"0", 0},
      {"+", 0},
  };
  for (const Case& c : cases) {
    // The view points into the case's own string, which lives through the call; without a value it
    // stays empty, as for a missing header.
    std::optional<std::string_view> v;
    if (c.value) v = *c.value;
    EXPECT_EQ(transfer::parse_content_length(v), c.total) << c.value.value_or("(none)");
  }
}

TEST(CloudCopyPath, TagGoesBeforeTheLastDotOfTheNameOnly) {
  struct Case {
    std::string dest;
    unsigned number;
    std::string copy;
  };
  // Only the last dot of the file name splits it, so archive.tar.gz keeps .gz. A dot at the very
  // start (.profile) or in a folder's name (v1.2) begins no extension. Number 1 leaves the digit
  // out, and from 2 on it is part of the tag.
  const std::vector<Case> cases = {
      {"/r/report.pdf", 1, "/r/report (cloud copy).pdf"}, {"/r/archive.tar.gz", 1, "/r/archive.tar (cloud copy).gz"},
      {"/r/.profile", 1, "/r/.profile (cloud copy)"},     {"/r/README", 2, "/r/README (cloud copy 2)"},
      {"/r/v1.2/notes", 1, "/r/v1.2/notes (cloud copy)"}, {"/r/a.txt", 3, "/r/a (cloud copy 3).txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer::cloud_copy_path(c.dest, c.number), c.copy) << c.dest;
}

TEST(CloudCopyPath, NamesThatWouldNotFitAreShortenedKeepingTheExtension) {
  const std::string a250(250, 'a');
  std::string e125;  // 125 two-byte characters
  // These two bytes are one character in UTF-8, so the name has 250 bytes but 125 characters; the
  // limit is about bytes.
  for (int i = 0; i < 125; ++i) e125 += "\xC3\xA9";
  std::string k83;  // 83 three-byte characters
  for (int i = 0; i < 83; ++i) k83 += "\xE3\x81\x82";
  const std::string long_ext = "." + std::string(39, 'x');  // 40 bytes: too long to keep
  struct Case {
    std::string name;
    unsigned number;
    std::string copy;
  };
  // The limit is 255 bytes, and the tag takes 13. With .txt that leaves 255 - 13 - 4 = 238 for the
  // stem, or 235 with the 16 bytes of number 12. Three-byte characters stop at 237, the last whole
  // one. The 40 byte ending is cut like the rest of a name that is too long (214 + 40 + 13 = 267,
  // so 242 bytes remain), but stays whole when the name fits (200 + 13 + 40 = 253).
  const std::vector<Case> cases = {
      {a250 + ".txt", 1, std::string(238, 'a') + " (cloud copy).txt"},
      {a250 + ".txt", 12, std::string(235, 'a') + " (cloud copy 12).txt"},
      {e125 + ".txt", 1, e125.substr(0, 238) + " (cloud copy).txt"},
      {k83 + ".txt", 1, k83.substr(0, 237) + " (cloud copy).txt"},  // never half a character
      {std::string(255, 'r'), 1, std::string(242, 'r') + " (cloud copy)"},
      {std::string(214, 's') + long_ext, 1, (std::string(214, 's') + long_ext).substr(0, 242) + " (cloud copy)"},
      {std::string(200, 'f') + long_ext, 1, std::string(200, 'f') + " (cloud copy)" + long_ext},  // it fits
  };
  for (const auto& c : cases) {
    const std::string copy = transfer::cloud_copy_path("/r/" + c.name, c.number);
    EXPECT_EQ(copy, "/r/" + c.copy) << c.name;
    // The 3 bytes taken off are the folder /r/, since the limit holds for the name alone.
    EXPECT_LE(copy.size() - 3, kwd_client_core::fs_util::NAME_MAX_BYTES) << c.name;
  }
  // The same shortening with a tag of the caller's choice: 255 - 4 for the tag - 4 for .txt leaves
  // 247.
  EXPECT_EQ(transfer::tagged_name(a250 + ".txt", " (2)"), std::string(247, 'a') + " (2).txt");
}

}  // namespace

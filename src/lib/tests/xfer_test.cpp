/*
 * Checks what the page is told about a transfer: the JSON text of an event, the words for states
 * and errors, the ids and display names, and how often progress is reported. No transfer runs; the
 * tests call the progress objects by hand with chosen byte counts, a sink records the events, and
 * progress() turns them into pairs to compare. An event is due when the count is a full
 * PROGRESS_STEP past the last one reported, or when it reaches a known total.
 */
#include "lib/xfer.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "lib/executor.hpp"

namespace korvane_drive_lib {
namespace {

using kwd_client_core::config::XferError;

// Adding an event takes the lock, but progress() and the tests read the list without it, so they
// may do so only after the reporting calls have returned.
struct RecordingSink : EventSink {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), payload);
  }
};

struct ThrowingSink : EventSink {
  void emit(std::string_view, const Json&) override { throw std::runtime_error("page gone"); }
};

// Drops all work given to it. Events must reach the sink directly from the calling thread; if they
// were posted instead, the recorded list would stay empty and the tests would fail.
struct NoExecutor : Executor {
  void post_main(std::function<void()>) override {}
  void run_blocking(std::function<void()>) override {}
};

struct XferFixture : ::testing::Test {
  NoExecutor exec;
  RecordingSink sink;
  StateRegistry states;
  // Declared last because it is built from the three members above.
  App app{exec, sink, states};

  // (done, total) of each running event, in order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress() {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& [name, p] : sink.events) {
      // The checks sit in the helper so that each test using it also proves that the progress
      // objects send running events only, never a final one.
      EXPECT_EQ(name, "xfer-progress");
      EXPECT_EQ(p["state"], "running");
      out.emplace_back(p["done"].get<std::uint64_t>(), p["total"].get<std::uint64_t>());
    }
    return out;
  }
};

TEST(XferEventText, CompactWithKeysInDeclaredOrderAndNullError) {
  XferEvent running = running_event("up:/a/b.txt", "b.txt", "upload", 5, 10);
  EXPECT_EQ(
      to_json_text(running),
      R"({"id":"up:/a/b.txt","name":"b.txt","kind":"upload","done":5,"total":10,"state":"running","error":null})");
  XferEvent failed = failed_event("dn:F1", "x", "download", XferError::QuotaExceeded);
  EXPECT_EQ(
      to_json_text(failed),
      R"({"id":"dn:F1","name":"x","kind":"download","done":0,"total":0,"state":"failed","error":"quota_exceeded"})");
  // The largest 64-bit count must be printed as a whole number; passing through a double would
  // lose its last digits.
  XferEvent big = done_event("up:x", "x", "upload", 18446744073709551615ULL, 18446744073709551615ULL);
  EXPECT_NE(to_json_text(big).find(R"("done":18446744073709551615,)"), std::string::npos);
}

TEST(XferStateTable, StatesThenErrorCodes) {
  const std::vector<std::string> expected = {"running",        "done",      "failed",       "io",
                                             "network",        "server",    "unauthorized", "verify_email",
                                             "quota_exceeded", "too_large", "folder_gone"};
  // One table serves both kinds of word: indexes 0 to 2 are states and 3 to 10 error codes. Index
  // 11 is the first past the end and gives an empty text.
  for (std::uint8_t i = 0; i < expected.size(); ++i) EXPECT_EQ(state_str(i), expected[i]);
  EXPECT_EQ(state_str(11), "");
  EXPECT_EQ(error_code(XferError::Io), "io");
  EXPECT_EQ(error_code(XferError::TooLarge), "too_large");
  EXPECT_EQ(error_code(XferError::VerifyEmail), "verify_email");
  EXPECT_EQ(error_code(XferError::FolderGone), "folder_gone");
}

TEST(XferNames, IdsKeepThePathAndDisplayNameIsTheLastComponent) {
  EXPECT_EQ(upload_id("./a//b/"), "up:./a//b/");
  EXPECT_EQ(download_id("F 1"), "dn:F 1");
  struct Case {
    const char* path;
    const char* name;
  };
  // Trailing slashes and a final "." are skipped, so "/x/y/." gives "y". Where that leaves no
  // plain last name, as in "/x/.." or "//", the path is shown whole; "..b" is an ordinary name.
  const Case cases[] = {
      {"/x/report.zip", "report.zip"},
      {"report.zip", "report.zip"},
      {"/x/dir/", "dir"},
      {"/x//y", "y"},
      {"/x/y/.", "y"},
      {"/", "/"},
      {"", ""},
      {".", "."},
      {"..", ".."},
      {"/x/..", "/x/.."},
      {"/x/../", "/x/../"},
      {"//", "//"},
      {"a/..b", "..b"},
      {"/x/ä ö.txt", "ä ö.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_name(c.path), c.name) << c.path;
}

TEST_F(XferFixture, UploadCallbackSendsEveryMebibyteAndAtTheTotal) {
  UploadProgress cb(app, "up:/f", "f");
  const std::uint64_t total = 3 * PROGRESS_STEP + 10;
  // Goes up in 64 KiB pieces, 16 to a MiB, and ends at exactly 3 MiB. The call after it is only 10
  // bytes further and is sent because it is at the total, so 50 calls make 4 events.
  for (std::uint64_t done = 0; done <= total; done += 65536) cb(done, total);
  cb(total, total);
  auto p = progress();
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].first, PROGRESS_STEP);
  EXPECT_EQ(p[1].first, 2 * PROGRESS_STEP);
  EXPECT_EQ(p[2].first, 3 * PROGRESS_STEP);
  EXPECT_EQ(p[3], std::make_pair(total, total));
}

TEST_F(XferFixture, UploadCallbackEdges) {
  UploadProgress empty(app, "up:/e", "e");
  empty(0, 0);  // an empty file: done = total at once
  UploadProgress small(app, "up:/s", "s");
  small(100, 500);
  // The count is above the total of 500 on purpose: passing the total is not the same as being at
  // it.
  small(PROGRESS_STEP - 1, 500);  // step below a MiB and not at the total
  small(500, 500);
  auto p = progress();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0], std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
  EXPECT_EQ(p[1], std::make_pair(std::uint64_t{500}, std::uint64_t{500}));
  EXPECT_EQ(sink.events[0].second["id"], "up:/e");
  EXPECT_EQ(sink.events[1].second["kind"], "upload");
}

TEST_F(XferFixture, RestartedCountNeverReportsLess) {
  UploadProgress cb(app, "up:/r", "r");
  const std::uint64_t total = 10 * PROGRESS_STEP;
  // Sets the last report to 2 MiB. The counts are unsigned, so a plain difference with the
  // restarted, smaller count would wrap to a huge number and send an event at once.
  cb(2 * PROGRESS_STEP, total);  // sent
  // A retry starts again at 0: quiet until it passes the last report by a step.
  for (std::uint64_t d = 0; d < 3 * PROGRESS_STEP; d += 65536) cb(d, total);
  cb(3 * PROGRESS_STEP, total);
  cb(total, total);
  auto p = progress();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].first, 2 * PROGRESS_STEP);
  EXPECT_EQ(p[1].first, 3 * PROGRESS_STEP);
  EXPECT_EQ(p[2].first, total);
}

TEST_F(XferFixture, DownloadCallbackWithUnknownAndKnownTotal) {
  // A total of 0 means unknown for a download, so no count can be at the total and only full steps
  // are sent: 1 MiB and 2 MiB, but not the last 1000 bytes.
  DownloadProgress unknown(app, "dn:A", "a");
  for (std::uint64_t d = 65536; d <= 2 * PROGRESS_STEP + 1000; d += 65536) unknown(d, 0);
  unknown(2 * PROGRESS_STEP + 1000, 0);  // end of a body of unknown length: nothing at the end
  DownloadProgress known(app, "dn:B", "b");
  known(PROGRESS_STEP, PROGRESS_STEP + 10);
  known(PROGRESS_STEP + 10, PROGRESS_STEP + 10);  // at the total, within a MiB of the last
  auto p = progress();
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0], std::make_pair(PROGRESS_STEP, std::uint64_t{0}));
  EXPECT_EQ(p[1], std::make_pair(2 * PROGRESS_STEP, std::uint64_t{0}));
  EXPECT_EQ(p[2], std::make_pair(PROGRESS_STEP, PROGRESS_STEP + 10));
  EXPECT_EQ(p[3], std::make_pair(PROGRESS_STEP + 10, PROGRESS_STEP + 10));
  EXPECT_EQ(sink.events[0].second["kind"], "download");
}

TEST(XferEmit, FailureToSendIsIgnored) {
  NoExecutor exec;
  ThrowingSink sink;
  StateRegistry states;
  App app{exec, sink, states};
  // A page that is gone must not break the transfer, so emit swallows what the sink throws.
  EXPECT_NO_THROW(emit(app, running_event("up:x", "x", "upload", 0, 0)));
  UploadProgress cb(app, "up:x", "x");
  // 1 of 1 is at the total, so this call does reach the throwing sink; a smaller count would be
  // held back and prove nothing.
  EXPECT_NO_THROW(cb(1, 1));
}

}  // namespace
}  // namespace korvane_drive_lib

#pragma once
// Drives kwd-invoke (the headless command runner) from a test: starts it with an argument vector,
// feeds it one call per line, collects its answer and event lines.
//
//   kwd_invoke::Options opt;
//   opt.env = {{"KORVANE_API_BASE", svc->api_base()}, {"HOME", tmp}};
//   opt.wait_ms = 30000;  // also wait for background transfers
//   auto out = kwd_invoke::run({kwd_invoke::call("path_exists", {{"path", "/tmp"}})}, opt);
//   EXPECT_EQ(out.answer(1).value()["ok"], true);
//   for (const auto& e : out.events("xfer-progress")) ...   // payloads, in the order printed
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kwd_invoke {

using Json = nlohmann::ordered_json;

struct Options {
  // Variables set (or replaced) in the runner's environment, which is otherwise this process's.
  std::vector<std::pair<std::string, std::string>> env;
  // Variables removed from it.
  std::vector<std::string> unset_env;
  // --wait-ms: how long the runner waits for background threads after the last answer (0: not).
  long wait_ms = 0;
  // The runner is killed after this long (the result then has timed_out set).
  std::chrono::milliseconds timeout{120'000};
  // The largest file the runner may write (RLIMIT_FSIZE): a write beyond it fails with "File too
  // large", as a write to a full disk fails, instead of ending the runner.
  std::optional<std::uint64_t> file_size_limit;
};

struct Output {
  std::vector<std::string> lines;  // standard output, line by line, as printed
  std::vector<Json> parsed;        // the same lines as JSON (discarded value when not JSON)
  std::string err_text;            // standard error
  int exit_code = -1;              // exit status, or -signal
  bool timed_out = false;

  // The answer line {"id": id, "ok"|"err": ...} of the call on line `id`.
  std::optional<Json> answer(long id) const;
  // Payloads of the event lines named `name`, in printed order.
  std::vector<Json> events(std::string_view name) const;
  // Raw text of those event lines (to check key order and spacing).
  std::vector<std::string> event_lines(std::string_view name) const;
  // Index in `lines` of the answer of call `id`, or -1.
  long answer_index(long id) const;
};

// {"cmd": cmd, "args": args}
Json call(std::string cmd, Json args = Json::object());

// Runs kwd-invoke with one line per call (each dumped compactly) and returns its output.
Output run(const std::vector<Json>& calls, const Options& options = {});
// Same, with the standard input given as raw text (to test malformed lines).
Output run_text(const std::string& stdin_text, const Options& options = {});

// Path of the kwd-invoke program this helper starts.
std::string runner_path();

}  // namespace kwd_invoke

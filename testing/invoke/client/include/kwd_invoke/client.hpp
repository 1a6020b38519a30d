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
  // A program (full path) and its arguments that start the runner, which follows them: the runner
  // then runs as that program leaves it (e.g. without the privileges that ignore file modes).
  std::vector<std::string> launcher;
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

// kwd-invoke driven one call at a time, as the page drives the app: what it prints is read while it
// still waits for the next line (its standard error goes to this process's).
//
//   kwd_invoke::Session runner(opt);
//   long line = runner.send(kwd_invoke::call("path_exists", {{"path", "/tmp"}}));
//   auto answer = runner.next_where([&](const Json& l) { return l.value("id", 0L) == line; });
class Session {
 public:
  explicit Session(const Options& options = {});
  // Ends the input and waits for the runner to exit (killing it when it takes longer than the
  // options' timeout).
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Writes one call line; answers the call's line number (0 when the runner is gone).
  long send(const Json& call);
  // Writes the call lines in one write, so that the runner reads them together; answers the line
  // number of the first (0 when the runner is gone).
  long send_together(const std::vector<Json>& calls);
  // Kills the runner at once (SIGKILL), as a power loss ends it, and waits for it.
  void kill_now();
  // The first printed line that `wanted` accepts, reading on (and keeping every line in `lines`)
  // until one comes; none when no such line came within `wait`.
  template <class Pred>
  std::optional<Json> next_where(Pred wanted, std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (std::size_t seen = 0;;) {
      for (; seen < lines.size(); ++seen)
        if (wanted(lines[seen])) return lines[seen++];
      if (!read_line(until)) return std::nullopt;
    }
  }

  std::vector<Json> lines;  // every line read so far, parsed

 private:
  bool read_line(std::chrono::steady_clock::time_point until);

  Options options_;
  int pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  long sent_ = 0;
  std::string buffer_;
};

}  // namespace kwd_invoke

// kwd-invoke: runs the app's own router and command handlers without a window.
//
// Reads one call per line on standard input:   {"cmd": "path_exists", "args": {"path": "/tmp"}}
// and prints one JSON line per answer:          {"id": 1, "ok": true}   or   {"id": 1, "err": "..."}
// (id = the 1-based line number of the call) and one per event:   {"event": "xfer-progress",
// "payload": {...}}, in the order they happen. Blank lines are skipped but still counted.
//
// It exits once standard input has ended and every call is answered. With --wait-ms N it first
// waits, at most N milliseconds, for the background threads that commands started (uploads,
// downloads, backup runs) to end, so their events are printed too.
//
// The environment configures the commands as it does the app (KORVANE_API_BASE, HOME, ...).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "calls/call_input.hpp"
#include "calls/call_line.hpp"
#include "config/settings.hpp"
#include "kwd_client_core/http.hpp"
#include "lib/app.hpp"
#include "lib/executor.hpp"
#include "lib/router.hpp"
#include "lib/states.hpp"

namespace {

using korvane_drive_lib::Answer;
using korvane_drive_lib::Json;

// One writer for answers and events: whole lines, never interleaved. A line that a caller may wait
// for goes out at once, unless it is written by a job that answers a call, whose lines all go out
// together when the job ends (its final event and its answer in one write); a progress line
// (nobody waits for one: the transfer's final event always follows) waits in the buffer for the
// next line that goes out, unless none went out for a while.
class LineWriter {
 public:
  static constexpr std::chrono::milliseconds PROGRESS_DELAY{100};

  // One line: `text` and a newline.
  void write(std::string text, bool awaited = true) {
    text.push_back('\n');
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    const auto now = std::chrono::steady_clock::now();
    if ((awaited && !answering) || now - last_flush_ >= PROGRESS_DELAY) {
      std::fflush(stdout);
      last_flush_ = now;
    }
  }

  // Runs a job that answers a call, then sends what it wrote.
  void answering_job(const std::function<void()>& job) {
    struct Answering {
      LineWriter& out;
      explicit Answering(LineWriter& w) : out(w) { answering = true; }
      ~Answering() {
        answering = false;
        std::lock_guard lock(out.mutex_);
        std::fflush(stdout);
        out.last_flush_ = std::chrono::steady_clock::now();
      }
    } scope(*this);
    job();
  }

 private:
  static thread_local bool answering;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_flush_{};
};

thread_local bool LineWriter::answering = false;

// The runner's executor: the loop and pool of a LoopExecutor, whose jobs that answer calls (a
// command's dispatch on the loop, an async command on the pool) send their lines when they end.
// Background work (transfers a command only started, backup runs) sends its lines as it writes them.
class AnsweringExecutor final : public korvane_drive_lib::Executor {
 public:
  AnsweringExecutor(korvane_drive_lib::LoopExecutor& inner, LineWriter& out) : inner_(inner), out_(out) {}
  void post_main(std::function<void()> fn) override { inner_.post_main(answering(std::move(fn))); }
  void run_blocking(std::function<void()> fn) override { inner_.run_blocking(answering(std::move(fn))); }
  bool run_background(std::function<void()> fn) override { return inner_.run_background(std::move(fn)); }
  bool spawn(std::function<void()> fn) override { return inner_.spawn(std::move(fn)); }

 private:
  std::function<void()> answering(std::function<void()> fn) {
    return [&out = out_, fn = std::move(fn)] { out.answering_job(fn); };
  }
  korvane_drive_lib::LoopExecutor& inner_;
  LineWriter& out_;
};

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

class PrintingSink final : public korvane_drive_lib::EventSink {
 public:
  explicit PrintingSink(LineWriter& out) : out_(out) {}
  // {"event": ..., "payload": ...}, the payload written where it is rather than copied into a line.
  void emit(std::string_view event, const Json& payload) override {
    out_.write("{\"event\":" + dump(Json(event)) + ",\"payload\":" + dump(payload) + "}", !is_progress(payload));
  }

 private:
  // A "running" transfer or backup event: another one, or the final one, comes after it.
  static bool is_progress(const Json& payload) {
    auto state = payload.find("state");
    return state != payload.end() && *state == "running";
  }

  LineWriter& out_;
};

// Calls handed to the router and not yet answered.
class Outstanding {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) zero_.notify_all();
  }
  void wait_zero() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  long count_ = 0;
};

// Gives back, when it goes, a count that was taken in an Outstanding before its thread started.
class CountTaken {
 public:
  explicit CountTaken(Outstanding& count) : count_(count) {}
  ~CountTaken() { count_.done(); }
  CountTaken(const CountTaken&) = delete;
  CountTaken& operator=(const CountTaken&) = delete;

 private:
  Outstanding& count_;
};

// {"id": N, "ok": value} or {"id": N, "err": text}.
std::string answer_line(long id, const Answer& answer) {
  return "{\"id\":" + std::to_string(id) +
         (answer ? ",\"ok\":" + dump(*answer) : ",\"err\":" + dump(Json(answer.error()))) + "}";
}

}  // namespace

// Sanitizer builds: OpenSSL keeps a small per-thread state that it frees when the thread ends; a
// transfer thread that ends just as the runner exits leaves it to the leak checker, which would then
// fail a run that did everything right.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }

namespace {

int usage() {
  std::fputs("usage: kwd-invoke [--wait-ms N] < calls.jsonl\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long wait_ms = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--wait-ms" && i + 1 < argc) {
      char* end = nullptr;
      wait_ms = std::strtol(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || wait_ms < 0) return usage();
    } else {
      return usage();
    }
  }

  LineWriter out;
  PrintingSink sink(out);
  Outstanding outstanding;
  // Threads inside listen: the input, the router and listen itself stay until the last has left.
  Outstanding listening;
  bool background_left = false;
  {
    korvane_drive_lib::LoopExecutor loop;
    AnsweringExecutor executor(loop, out);
    korvane_drive_lib::StateRegistry states;
    korvane_drive_lib::register_managed_states(states);
    kwd_config::Settings settings = kwd_config::read_settings();
    kwd_client_core::http::set_stall_timeout(settings.stall_timeout);
    korvane_drive_lib::App app{executor, sink, states, std::move(settings)};
    korvane_drive_lib::Router router(app);
    korvane_drive_lib::register_all_commands(router);

    // Lines handed to the loop whose dispatch has not finished yet.
    std::atomic<long> loop_pending{0};
    auto on_loop = [&](std::function<void()> job) {
      ++loop_pending;
      // The job counts as outstanding until it has let go of loop_pending, not only until it answers:
      // the answer lets the teardown begin.
      outstanding.add();
      executor.post_main([&loop_pending, &outstanding, job = std::move(job)] {
        job();
        --loop_pending;
        outstanding.done();
      });
    };

    // The input is taken by the threads that wait for it (see CallInput). An async command met while
    // no earlier line waits for the loop is run by the thread that took it, while another thread
    // waits for the next line: the command starts at once (as the app's main thread hands it to a
    // waiting pool thread), and no call waits for an earlier one to end.
    kwd_invoke::CallInput input(STDIN_FILENO);
    std::function<void(bool)> listen;
    // Each thread is counted in `listening` before it starts (a thread handed to the pool may start
    // only after every call is answered), and gives its count back when it leaves.
    const auto hand_over = [&] {
      listening.add();
      loop.run_blocking([&listen] { listen(true); });
    };
    listen = [&](bool joined) {
      const CountTaken inside(listening);
      if (!joined && !input.enter()) return;
      while (std::optional<kwd_invoke::CallInput::Line> line = input.next()) {
        const long line_no = line->number;
        auto read = kwd_invoke::read_call_line(line->text);
        if (read && !*read) {  // blank
          input.handed();
          continue;
        }
        outstanding.add();
        input.handed();
        // A malformed line is answered through the loop too, so answers keep the order of the calls.
        if (!read) {
          on_loop([&out, &outstanding, line_no, why = std::move(read.error())] {
            out.write(answer_line(line_no, std::unexpected(why)));
            outstanding.done();
          });
          continue;
        }
        std::string name = std::move((*read)->cmd);
        Json args = std::move((*read)->args);
        const auto answer = [&out, &outstanding, line_no](Answer a) {
          out.write(answer_line(line_no, a));
          outstanding.done();
        };
        const auto mode = router.mode_of(name);
        if (mode == korvane_drive_lib::Mode::Async && loop_pending.load() == 0) {
          if (!input.leave_to_run()) hand_over();
          out.answering_job([&] { router.dispatch_here(name, std::move(args), answer); });
          if (!input.enter()) return;
          continue;
        }
        // A thread command only starts its work and answers: where no earlier line waits for the
        // loop, the thread that took it runs it, as the app's main thread runs it where the call
        // arrives, rather than passing it on to the loop first.
        if (mode == korvane_drive_lib::Mode::Thread && loop_pending.load() == 0) {
          out.answering_job([&] { router.dispatch_here(name, std::move(args), answer); });
          continue;
        }
        // Sync commands run on the event-loop thread, as in the app.
        on_loop([&router, answer, name = std::move(name), args = std::move(args)]() mutable {
          if (!router.dispatch(name, std::move(args), answer))
            answer(std::unexpected(korvane_drive_lib::not_found_text(name)));
        });
      }
    };
    listening.add();
    listen(false);
    input.wait_taken();
    outstanding.wait_zero();
    // A thread that answered its call may still be on its way back to the input.
    listening.wait_zero();
    if (wait_ms > 0) loop.wait_spawned(std::chrono::milliseconds(wait_ms));
    background_left = loop.spawned_running() > 0;
    if (background_left) {
      // Threads still running use the app: leave without tearing it down under them.
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(0);
    }
  }
  return 0;
}

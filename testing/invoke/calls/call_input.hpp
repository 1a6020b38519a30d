#pragma once
// The runner's standard input, shared by the threads that take calls from it. A thread that runs a
// call itself leaves others waiting for the next line, so a call never waits for an earlier one to
// end; and since each waits on an exclusive wait, a line wakes one of them and the thread that takes
// it hands nothing over. Only when none would be left, or a line already read waits for a thread,
// does it ask for a new one.
//
//   if (!input.enter()) return;
//   while (auto line = input.next()) {
//     count(line); input.handed();
//     if (!input.leave_to_run()) start_another_thread_here();
//     run(line);
//     if (!input.enter()) return;
//   }
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "line_reader.hpp"

namespace kwd_invoke {

class CallInput {
 public:
  // Threads kept waiting for input at once (a thread done with a call goes back to waiting only
  // while fewer wait): two, so that sequential calls never need a new one.
  static constexpr int KEPT_WAITING = 2;

  explicit CallInput(int fd);
  ~CallInput();
  CallInput(const CallInput&) = delete;
  CallInput& operator=(const CallInput&) = delete;

  struct Line {
    long number;  // 1-based, blank lines counted
    std::string text;
  };

  // Joins the threads that take lines; false (not joined) when enough already do or the input is
  // over. A thread asked for by leave_to_run() is joined already.
  bool enter();
  // The next line for a joined thread; none once every line is taken (the thread has then left).
  // The caller reports back with handed() once the line's call is counted wherever it goes.
  std::optional<Line> next();
  void handed();
  // Leaves to run a call. False when no other thread would be left, or when a whole line already
  // read waits (the threads left may all sleep on an input that brings nothing more): the caller then
  // starts one, which counts as joined from now on.
  bool leave_to_run();
  // Waits until every line has been taken and handed on.
  void wait_taken();

 private:
  void wait_readable();
  bool readable_now() const;

  const int fd_;
  const int wake_all_;  // an eventfd written once the input has ended: every waiting thread wakes
  bool pollable_ = false;
  mutable std::mutex mutex_;
  std::condition_variable taken_;
  LineReader reader_;
  long line_no_ = 0;
  int joined_ = 0;
  int in_hand_ = 0;  // lines taken and not yet handed on
  bool all_taken_ = false;
};

}  // namespace kwd_invoke

#pragma once
// A display-free Executor for tests and the headless runner: one event-loop thread fed by a queue, a
// bounded pool of blocking threads (like an async runtime's blocking pool) and counted background
// work (plain threads and background jobs of the pool). Also WorkPool, a small bounded pool whose
// workers are background jobs of an Executor.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lib/app.hpp"

namespace korvane_drive_lib {

class LoopExecutor final : public Executor {
 public:
  // The blocking pool grows on demand up to max_blocking threads; further work waits in its queue.
  explicit LoopExecutor(std::size_t max_blocking = 64);
  // Runs what is already queued, then stops and joins the loop and the pool threads (so background
  // jobs are waited for). Plain threads started by spawn are not (see wait_spawned); those already
  // ended are joined.
  ~LoopExecutor() override;
  LoopExecutor(const LoopExecutor&) = delete;
  LoopExecutor& operator=(const LoopExecutor&) = delete;

  void post_main(std::function<void()> fn) override;
  void run_blocking(std::function<void()> fn) override;
  bool run_background(std::function<void()> fn) override;
  bool spawn(std::function<void()> fn) override;

  bool on_main_thread() const { return std::this_thread::get_id() == loop_thread_.get_id(); }
  // Waits until the background work (every thread started by spawn, every job of run_background)
  // has ended; false when the time ran out first. On true the threads are joined: their thread-local
  // state (the TLS library's, say) is freed too.
  bool wait_spawned(std::chrono::milliseconds timeout);
  // Background work still running: plain threads started by spawn and jobs of run_background.
  std::size_t spawned_running() const;
  // Threads of the blocking pool started so far (never more than max_blocking).
  std::size_t blocking_threads() const;

 private:
  void loop();
  void blocking_worker();

  // Spawned threads are kept joinable: a thread that has run its job still frees its thread-local
  // state afterwards, and only a join waits for that. Once its job has returned, each thread moves
  // its own handle from running_threads to ended; ended threads are joined by the next spawn,
  // wait_spawned or the destructor. Threads still running when the executor goes (abandoned) are
  // detached.
  struct Spawned {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
    std::uint64_t next_id = 0;
    std::unordered_map<std::uint64_t, std::thread> running_threads;
    std::vector<std::thread> ended;
    bool abandoned = false;
    std::mutex joining;
  };
  // Joins the threads whose jobs have ended.
  void join_ended();

  mutable std::mutex mutex_;
  std::condition_variable loop_cv_;
  std::condition_variable pool_cv_;
  std::deque<std::function<void()>> main_queue_;
  std::deque<std::function<void()>> blocking_queue_;
  std::vector<std::thread> pool_;
  std::size_t idle_blocking_ = 0;
  std::size_t max_blocking_;
  bool stopping_ = false;
  std::shared_ptr<Spawned> spawned_ = std::make_shared<Spawned>();
  std::thread loop_thread_;
};

// At most max_workers jobs at a time, in submission order. Workers are background jobs of the
// Executor given to submit (threads of its blocking pool); each ends when the queue is empty, so an
// idle pool holds no thread. The pool's state outlives the WorkPool object for as long as a worker
// runs.
class WorkPool {
 public:
  explicit WorkPool(std::size_t max_workers);

  // Queues job. False (job dropped, not run) only when no worker runs and none could be started.
  bool submit(Executor& executor, std::function<void()> job);

  std::size_t max_workers() const;

 private:
  struct State {
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    std::size_t workers = 0;
    std::size_t max_workers = 1;
  };
  static void work(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace korvane_drive_lib

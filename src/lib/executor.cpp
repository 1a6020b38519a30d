#include "lib/executor.hpp"

#include <system_error>
#include <utility>

namespace korvane_drive_lib {

namespace {
// A failing job ends itself, not its thread or the process (the router answers its own failures
// before they get here).
void run_guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
  }
}
}  // namespace

LoopExecutor::LoopExecutor(std::size_t max_blocking)
    : max_blocking_(max_blocking == 0 ? 1 : max_blocking), loop_thread_([this] { loop(); }) {}

LoopExecutor::~LoopExecutor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  loop_cv_.notify_all();
  pool_cv_.notify_all();
  if (loop_thread_.joinable()) loop_thread_.join();
  // The pool vector no longer grows once the loop has ended and stopping_ is set.
  std::vector<std::thread> pool;
  {
    std::lock_guard lock(mutex_);
    pool.swap(pool_);
  }
  for (auto& t : pool) t.join();
  // Spawned threads still running go on alone (the headless runner leaves without waiting for them).
  {
    std::lock_guard lock(spawned_->mutex);
    spawned_->abandoned = true;
    for (auto& [id, t] : spawned_->running_threads) t.detach();
  }
  join_ended();
}

void LoopExecutor::post_main(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    main_queue_.push_back(std::move(fn));
  }
  loop_cv_.notify_one();
}

void LoopExecutor::loop() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      loop_cv_.wait(lock, [&] { return stopping_ || !main_queue_.empty(); });
      if (main_queue_.empty()) return;  // stopping and drained
      fn = std::move(main_queue_.front());
      main_queue_.pop_front();
    }
    run_guarded(fn);
  }
}

void LoopExecutor::run_blocking(std::function<void()> fn) {
  std::unique_lock lock(mutex_);
  blocking_queue_.push_back(std::move(fn));
  if (idle_blocking_ == 0 && pool_.size() < max_blocking_ && !stopping_) {
    try {
      pool_.emplace_back([this] { blocking_worker(); });
    } catch (const std::system_error&) {
      // No new thread: the job waits for a running one. With none at all, run it here rather
      // than never.
      if (pool_.empty()) {
        auto job = std::move(blocking_queue_.back());
        blocking_queue_.pop_back();
        lock.unlock();
        job();
        return;
      }
    }
  }
  lock.unlock();
  pool_cv_.notify_one();
}

void LoopExecutor::blocking_worker() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      ++idle_blocking_;
      pool_cv_.wait(lock, [&] { return stopping_ || !blocking_queue_.empty(); });
      --idle_blocking_;
      if (blocking_queue_.empty()) return;  // stopping and drained
      fn = std::move(blocking_queue_.front());
      blocking_queue_.pop_front();
    }
    run_guarded(fn);
  }
}

bool LoopExecutor::run_background(std::function<void()> fn) {
  auto counter = spawned_;
  {
    std::lock_guard lock(counter->mutex);
    ++counter->running;
  }
  run_blocking([fn = std::move(fn), counter]() mutable {
    run_guarded(fn);
    fn = nullptr;  // release what the job holds before counting it finished
    std::lock_guard lock(counter->mutex);
    if (--counter->running == 0) counter->idle.notify_all();
  });
  return true;
}

bool LoopExecutor::spawn(std::function<void()> fn) {
  join_ended();
  auto counter = spawned_;
  std::lock_guard lock(counter->mutex);
  const std::uint64_t id = counter->next_id++;
  // The thread's end waits for this lock, so its handle is stored before the thread looks for it.
  auto finish = [counter, id] {
    std::lock_guard end_lock(counter->mutex);
    auto it = counter->running_threads.find(id);
    if (it != counter->running_threads.end()) {
      if (!counter->abandoned) counter->ended.push_back(std::move(it->second));
      counter->running_threads.erase(it);
    }
    if (--counter->running == 0) counter->idle.notify_all();
  };
  try {
    std::thread thread([fn = std::move(fn), finish]() mutable {
      run_guarded(fn);
      fn = nullptr;  // release what the job holds before counting it finished
      finish();
    });
    ++counter->running;
    counter->running_threads.emplace(id, std::move(thread));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool LoopExecutor::wait_spawned(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(spawned_->mutex);
    if (!spawned_->idle.wait_for(lock, timeout, [&] { return spawned_->running == 0; })) return false;
  }
  join_ended();
  return true;
}

void LoopExecutor::join_ended() {
  // One joiner at a time: whoever returns from here has seen every ended thread joined.
  std::lock_guard joining(spawned_->joining);
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(spawned_->mutex);
    ended.swap(spawned_->ended);
  }
  for (auto& t : ended) t.join();
}

std::size_t LoopExecutor::spawned_running() const {
  std::lock_guard lock(spawned_->mutex);
  return spawned_->running;
}

std::size_t LoopExecutor::blocking_threads() const {
  std::lock_guard lock(mutex_);
  return pool_.size();
}

WorkPool::WorkPool(std::size_t max_workers) : state_(std::make_shared<State>()) {
  state_->max_workers = max_workers == 0 ? 1 : max_workers;
}

std::size_t WorkPool::max_workers() const { return state_->max_workers; }

bool WorkPool::submit(Executor& executor, std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(job));
    if (state_->workers >= state_->max_workers) return true;
    ++state_->workers;
  }
  if (executor.run_background([state = state_] { work(state); })) return true;
  std::lock_guard lock(state_->mutex);
  --state_->workers;
  if (state_->workers > 0) return true;  // a running worker will take it
  // Nobody will run the queue: give this job back as refused. Earlier jobs cannot be waiting here,
  // since a queue with jobs always has a worker.
  state_->queue.pop_back();
  return false;
}

void WorkPool::work(const std::shared_ptr<State>& state) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(state->mutex);
      if (state->queue.empty()) {
        --state->workers;
        return;
      }
      job = std::move(state->queue.front());
      state->queue.pop_front();
    }
    run_guarded(job);
  }
}

}  // namespace korvane_drive_lib

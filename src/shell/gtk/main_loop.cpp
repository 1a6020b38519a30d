/*
 * Moves work between threads: tasks go to the main loop or to a pool, and page events are queued
 * as scripts from any thread, then evaluated on the main loop. Each task is a heap copy that its
 * runner frees.
 */
#include "main_loop.hpp"

#include "shell/core/bridge.hpp"

namespace korvane_drive_lib::shell {
namespace {

using Task = std::function<void()>;

gboolean run_task_once(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<Task*>(data); }

void pool_worker(gpointer data, gpointer) {
  std::unique_ptr<Task> task(static_cast<Task*>(data));
  (*task)();
}

}  // namespace

MainLoopExecutor::MainLoopExecutor() { pool_ = g_thread_pool_new(&pool_worker, nullptr, 32, FALSE, nullptr); }

MainLoopExecutor::~MainLoopExecutor() {
  // Does not wait: tasks already running go on, queued ones are not run.
  if (pool_ != nullptr) g_thread_pool_free(pool_, TRUE, FALSE);
}

// An idle source rather than g_main_context_invoke: invoke runs at once when called on the main
// thread, and "later" must mean later, in the order posted.
void MainLoopExecutor::post_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_task_once, new Task(std::move(fn)), &delete_task);
}

void MainLoopExecutor::run_blocking(std::function<void()> fn) {
  g_thread_pool_push(pool_, new Task(std::move(fn)), nullptr);
}

void PageEvents::emit(std::string_view event, const korvane_drive_lib::Json& payload) {
  std::string script = event_script(event, payload);
  std::lock_guard lock(mutex_);
  scripts_.push_back(std::move(script));
  // One idle source serves a whole batch: three events sent before the loop turns cause one drain.
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &PageEvents::drain, this, nullptr);
  }
}

gboolean PageEvents::drain(gpointer raw) {
  auto* self = static_cast<PageEvents*>(raw);
  std::deque<std::string> batch;
  {
    // Queue and flag change under one lock, so an event arriving after the swap schedules a new
    // drain. The scripts run outside the lock and do not block senders.
    std::lock_guard lock(self->mutex_);
    batch.swap(self->scripts_);
    self->drain_scheduled_ = false;
  }
  for (const std::string& script : batch) {
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace korvane_drive_lib::shell

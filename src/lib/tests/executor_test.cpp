/*
 * Tests the threads behind LoopExecutor and WorkPool: order on the main loop, the limits on
 * parallel jobs, and the counting of background work. Jobs are held at a shared future, the gate,
 * so that a test can look at a known number of running jobs before it lets them go. Promises,
 * latches and wait_spawned take the place of sleeps, which keeps the results independent of
 * machine speed.
 */
#include "lib/executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

namespace korvane_drive_lib {
namespace {

using namespace std::chrono_literals;

// Tracks how many jobs run at once.
struct Concurrency {
  std::atomic<int> now{0};
  std::atomic<int> peak{0};
  void enter() {
    int n = ++now;
    int p = peak.load();
    // Raises peak to n unless it is already as high. A failed exchange loads the current peak into
    // p: with n = 3 and p = 2, if another thread has just stored 4, p becomes 4 and the loop ends.
    while (n > p && !peak.compare_exchange_weak(p, n)) {
    }
  }
  void leave() { --now; }
};

TEST(LoopExecutor, MainWorkRunsInOrderOnTheLoopThread) {
  LoopExecutor exec;
  std::vector<int> order;
  std::promise<void> finished;
  for (int i = 0; i < 5; ++i) {
    exec.post_main([&, i] {
      EXPECT_TRUE(exec.on_main_thread());
      order.push_back(i);
      if (i == 4) finished.set_value();
    });
  }
  // The vector needs no lock: only the loop thread writes it, and set_value in the last job makes
  // those writes visible to the thread that waits here.
  finished.get_future().wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(exec.on_main_thread());
}

TEST(LoopExecutor, BlockingPoolIsBounded) {
  LoopExecutor exec(8);
  Concurrency c;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::latch eight_running(8);
  std::latch all_done(20);
  for (int i = 0; i < 20; ++i) {
    exec.run_blocking([&] {
      c.enter();
      eight_running.count_down();
      gate.wait();
      c.leave();
      all_done.count_down();
    });
  }
  eight_running.wait();
  EXPECT_EQ(exec.blocking_threads(), 8u);
  release.set_value();
  all_done.wait();
  EXPECT_EQ(c.peak.load(), 8);
  EXPECT_EQ(exec.blocking_threads(), 8u);
}

// Background work, on plain threads of its own or as jobs of the blocking pool, is counted until it
// ends.
TEST(LoopExecutor, BackgroundWorkIsCountedUntilItEnds) {
  using Start = bool (LoopExecutor::*)(std::function<void()>);
  // spawn and run_background share one signature, so the same checks run for both through a member
  // pointer, each with a fresh executor.
  for (Start start : {Start{&LoopExecutor::spawn}, Start{&LoopExecutor::run_background}}) {
    LoopExecutor exec;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    ASSERT_TRUE((exec.*start)([gate] { gate.wait(); }));
    ASSERT_TRUE((exec.*start)([gate] { gate.wait(); }));
    EXPECT_EQ(exec.spawned_running(), 2u);
    // Both jobs are still held at the gate, so the wait must run out and say false.
    EXPECT_FALSE(exec.wait_spawned(10ms));
    release.set_value();
    EXPECT_TRUE(exec.wait_spawned(60s));
    EXPECT_EQ(exec.spawned_running(), 0u);
  }
}

// Set by a thread-local object's destructor, which runs after the thread's job has returned.
std::atomic<int> thread_locals_freed{0};
struct ThreadLocalProbe {
  ~ThreadLocalProbe() { ++thread_locals_freed; }
  void touch() {}
};

TEST(LoopExecutor, SpawnedThreadsHaveFreedTheirThreadLocalStateOnceWaitedFor) {
  LoopExecutor exec;
  // The counter is global and may already have been raised by an earlier repetition, so the
  // difference is compared.
  const int before = thread_locals_freed.load();
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(exec.spawn([] {
      thread_local ThreadLocalProbe probe;
      // A thread-local object is constructed on first use. Without this call there might be no
      // object and so no destructor to count.
      probe.touch();
    }));
  }
  ASSERT_TRUE(exec.wait_spawned(60s));
  // A process may exit right after this: nothing of the threads may still be allocated.
  EXPECT_EQ(thread_locals_freed.load() - before, 8);
}

TEST(LoopExecutor, ASpawnedThreadOutlivingItsExecutorEndsAlone) {
  std::promise<void> release;
  std::promise<void> ended;
  {
    LoopExecutor exec;
    // The gate is moved into the job and `ended` lives outside the block, so the job uses nothing
    // that goes away with the executor. Leaving the block must neither wait for the thread nor
    // stop it.
    ASSERT_TRUE(exec.spawn([gate = release.get_future().share(), &ended] {
      gate.wait();
      ended.set_value();
    }));
  }  // not waited for
  release.set_value();
  ended.get_future().wait();
}

TEST(WorkPool, RunsEveryJobWithAtMostItsWorkersAtOnce) {
  LoopExecutor exec;
  WorkPool pool(4);
  Concurrency c;
  std::atomic<int> ran{0};
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::latch four_running(4);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(pool.submit(exec, [&, i] {
      c.enter();
      // Only the first four jobs wait, one on each worker. The other 46 can't start until the
      // release, which fixes the count of running workers at 4.
      if (i < 4) {
        four_running.count_down();
        gate.wait();
      }
      c.leave();
      ++ran;
    }));
  }
  four_running.wait();
  EXPECT_EQ(exec.spawned_running(), 4u);
  release.set_value();
  ASSERT_TRUE(exec.wait_spawned(60s));  // idle workers end
  EXPECT_EQ(ran.load(), 50);
  EXPECT_EQ(c.peak.load(), 4);
  // An idle pool starts workers again.
  std::promise<void> again;
  ASSERT_TRUE(pool.submit(exec, [&] { again.set_value(); }));
  again.get_future().wait();
  EXPECT_TRUE(exec.wait_spawned(60s));
}

// Stands for a system that can't start another thread: false from spawn and run_background means
// that the job was not taken.
struct RefusingExecutor : Executor {
  void post_main(std::function<void()>) override {}
  void run_blocking(std::function<void()>) override {}
  bool run_background(std::function<void()>) override { return false; }
  bool spawn(std::function<void()>) override { return false; }
};

TEST(WorkPool, RefusesAJobWhenNoWorkerCanStart) {
  RefusingExecutor exec;
  WorkPool pool(4);
  bool ran = false;
  // The caller has to learn of the refusal, as a job that was queued without a worker would never
  // run.
  EXPECT_FALSE(pool.submit(exec, [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace korvane_drive_lib

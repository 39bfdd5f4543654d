/*
 * Tests parallel_for and in_parallel_pass. The tests check that each index runs exactly once at
 * several grain sizes, and that a zero count never calls the body. A nested call runs inline on
 * the worker that makes it. The first exception reaches the caller only after every started task
 * has finished, and the pool still works after that. Several caller threads can share the pool,
 * and the pool works again in a forked child after the parent has used it.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/thread_pool.h"

using namespace lirn;

TEST(ThreadPool, EveryIndexRunsExactlyOnce) {
  for (std::size_t grain : {1u, 7u, 1000u}) {
    std::vector<std::atomic<int>> hits(10007);
    parallel_for(hits.size(), [&](std::size_t i) { hits[i].fetch_add(1); }, grain);
    for (auto& h : hits) ASSERT_EQ(h.load(), 1);
  }
  // A count of zero must return without calling the body at all, so reaching FAIL() here would
  // mean an empty pass still ran a task.
  parallel_for(0, [](std::size_t) { FAIL(); });
}

TEST(ThreadPool, NestedCallRunsInlineOnTheSameThread) {
  std::atomic<int> mismatches{0};
  std::atomic<int> inner{0};
  parallel_for(64, [&](std::size_t) {
    const auto outer_thread = std::this_thread::get_id();
    EXPECT_TRUE(in_parallel_pass());
    // The inner pass must not hand work to other threads: every inner index is checked against the
    // thread that started it, so all 64 × 16 = 1024 inner calls must run there.
    parallel_for(16, [&](std::size_t) {
      if (std::this_thread::get_id() != outer_thread) mismatches.fetch_add(1);
      inner.fetch_add(1);
    });
  });
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(inner.load(), 64 * 16);
  EXPECT_FALSE(in_parallel_pass());
}

TEST(ThreadPool, FirstExceptionReachesTheCallerAfterRunningTasksFinish) {
  std::atomic<int> running{0};
  std::atomic<int> still_running_at_throw{-1};
  try {
    parallel_for(1000, [&](std::size_t i) {
      running.fetch_add(1);
      // Index 3 lowers the counter before throwing, so the counter goes back to 0 only when every
      // other started task has also finished its sleep.
      if (i == 3) {
        running.fetch_sub(1);
        throw std::runtime_error("boom");
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      running.fetch_sub(1);
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // The counter is read in the catch, after parallel_for has returned; a value of 0 proves the
    // exception was held back until no task was still running.
    still_running_at_throw = running.load();
    EXPECT_STREQ(e.what(), "boom");
  }
  EXPECT_EQ(still_running_at_throw.load(), 0);
  // The pool keeps working after a failed pass.
  std::atomic<int> count{0};
  parallel_for(100, [&](std::size_t) { count.fetch_add(1); });
  EXPECT_EQ(count.load(), 100);
}

TEST(ThreadPool, ConcurrentCallersShareThePool) {
  std::atomic<long> total{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] { parallel_for(5000, [&](std::size_t i) { total.fetch_add(long(i)); }); });
  for (auto& c : callers) c.join();
  // Each caller adds 0 + 1 + … + 4999 = 12497500, so four callers must total 49990000, with no
  // index lost or repeated across the shared pool.
  EXPECT_EQ(total.load(), 4L * (4999L * 5000L / 2));
}

TEST(ThreadPool, WorksInAForkedChild) {
  std::atomic<int> warm{0};
  parallel_for(100, [&](std::size_t) { warm.fetch_add(1); });  // the parent's pool exists
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::atomic<int> count{0};
    parallel_for(1000, [&](std::size_t) { count.fetch_add(1); });
    // _exit reports the result through the exit status and skips the atexit handlers and stream
    // flushes that the child inherited from the parent test process.
    _exit(count.load() == 1000 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

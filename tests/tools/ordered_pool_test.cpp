// ordered_pool_test.cpp - the tool's ordered work pool: jobs come back in the
// order they went in whatever order the workers finish them, the pool never
// holds more than its capacity, failures surface at the failed job, and a
// pool dropped with work in it stops cleanly.

#include "ordered_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

struct Job {
  int seq = 0;
  int result = 0;
  int worker = -1;
};

// Later jobs finish sooner, so workers complete them out of order.
void slow_for_early(Job& job, int worker) {
  std::this_thread::sleep_for(std::chrono::microseconds(((job.seq * 7919) % 13) * 20));
  job.result = job.seq * 3 + 1;
  job.worker = worker;
}

TEST(OrderedPool, ReturnsJobsInSubmissionOrder) {
  for (int threads : {0, 1, 2, 5}) {
    SCOPED_TRACE(threads);
    zqtool::OrderedPool<Job> pool(threads, 2 * static_cast<size_t>(threads), slow_for_early);
    EXPECT_EQ(pool.threads(), threads <= 1 ? 1 : threads);
    int next_out = 0;
    for (int seq = 0; seq < 200; ++seq) {
      if (pool.full()) {
        const Job done = pool.collect();
        EXPECT_EQ(done.seq, next_out++);
        EXPECT_EQ(done.result, done.seq * 3 + 1);
        EXPECT_GE(done.worker, 0);
        EXPECT_LT(done.worker, pool.threads());
      }
      pool.submit(Job{seq});
      EXPECT_LE(pool.pending(), pool.capacity());
    }
    while (pool.pending() > 0) EXPECT_EQ(pool.collect().seq, next_out++);
    EXPECT_EQ(next_out, 200);
  }
}

// Every worker runs jobs, and no more than `threads` run at once.
TEST(OrderedPool, RunsJobsConcurrentlyOnItsWorkers) {
  std::atomic<int> running{0}, most{0};
  std::atomic<unsigned> workers_seen{0};
  zqtool::OrderedPool<Job> pool(4, 8, [&](Job&, int worker) {
    const int now = ++running;
    for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {}
    workers_seen |= 1u << worker;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --running;
  });
  for (int seq = 0; seq < 64; ++seq) {
    if (pool.full()) pool.collect();
    pool.submit(Job{seq});
  }
  while (pool.pending() > 0) pool.collect();
  EXPECT_LE(most.load(), 4);
  EXPECT_GE(most.load(), 2);
  EXPECT_EQ(workers_seen.load(), 0xFu);
}

// A job whose work throws is reported when it is collected, in its place;
// the jobs before it come back normally.
TEST(OrderedPool, RethrowsAFailureAtItsJob) {
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    zqtool::OrderedPool<Job> pool(threads, 6, [](Job& job, int) {
      if (job.seq == 4) throw std::runtime_error("job 4 failed");
      job.result = job.seq;
    });
    for (int seq = 0; seq < 6; ++seq) pool.submit(Job{seq});
    for (int seq = 0; seq < 4; ++seq) EXPECT_EQ(pool.collect().result, seq);
    EXPECT_THROW(pool.collect(), std::runtime_error);
    EXPECT_EQ(pool.collect().result, 5);
  }
}

// Dropping a pool with queued and running jobs (a write failed, say) joins
// its workers without running what was never started to the end.
TEST(OrderedPool, StopsWithJobsLeft) {
  std::atomic<int> started{0};
  {
    zqtool::OrderedPool<Job> pool(2, 50, [&](Job&, int) {
      ++started;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    for (int seq = 0; seq < 50; ++seq) pool.submit(Job{seq});
  }
  EXPECT_LT(started.load(), 50);
}

TEST(OrderedPool, UsableCoresIsPositive) { EXPECT_GE(zqtool::usable_cores(), 1); }

}  // namespace

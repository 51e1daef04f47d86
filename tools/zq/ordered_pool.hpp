// ordered_pool.hpp - up to a fixed number of worker threads that run jobs in any
// order and hand them back in the order they were submitted. The verbs that work
// block by block (bzip2 in both directions) read a block, submit it, and write
// whatever comes back, so the output is the same whatever the thread count.
//
// The pool holds at most `capacity` jobs at once (waiting, running, or done
// and not yet collected): the caller collects the oldest before it submits
// more, and memory stays bounded by that many jobs whatever the input size.
// One thread (or fewer) starts no worker: submit() then runs the job at once
// in the caller, so the single-threaded path is the plain sequential loop.
// Workers start only when a job finds none free.
//
// Use from one thread (the reader/writer); the work function runs on the
// workers, each with its own index 0..threads-1, so it can keep scratch
// memory per worker. An exception thrown by the work is caught on the worker
// and thrown again from collect() for that job.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zqtool {

template <class Job>
class OrderedPool {
 public:
  using Work = std::function<void(Job& job, int worker)>;

  // Up to `threads` workers, none for threads <= 1; they start as jobs come
  // in and find no worker free, so a short input starts few. `capacity`
  // below 1 counts as 1.
  OrderedPool(int threads, size_t capacity, Work work)
      : work_(std::move(work)), capacity_(capacity < 1 ? 1 : capacity), max_workers_(threads > 1 ? threads : 0) {
    workers_.reserve(static_cast<size_t>(max_workers_));
  }
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;
  // Jobs not yet started are dropped; running ones finish first.
  ~OrderedPool() { stop_workers(); }

  // Jobs submitted and not yet collected.
  size_t pending() const {
    std::lock_guard lock(mutex_);
    return slots_.size();
  }
  bool full() const { return pending() >= capacity_; }
  size_t capacity() const { return capacity_; }
  int threads() const { return max_workers_ > 0 ? max_workers_ : 1; }

  // Adds a job behind the others. The pool must not be full().
  void submit(Job job) {
    std::unique_lock lock(mutex_);
    slots_.push_back(Slot{std::move(job), false, nullptr});
    const size_t unclaimed = first_seq_ + slots_.size() - next_seq_;
    if (unclaimed > static_cast<size_t>(idle_) && workers_.size() < static_cast<size_t>(max_workers_)) {
      const int index = static_cast<int>(workers_.size());
      try {
        workers_.emplace_back([this, index] { run_worker(index); });
      } catch (const std::system_error&) {
        // No thread to be had: the workers there are will do, and with none
        // the caller runs the job itself.
        max_workers_ = static_cast<int>(workers_.size());
      }
    }
    if (workers_.empty()) {
      Slot& slot = slots_.back();
      lock.unlock();
      run_one(slot, 0);
      return;
    }
    work_ready_.notify_one();
  }

  // Waits for the oldest job and returns it, or throws what its work threw.
  // There must be a pending job.
  Job collect() {
    std::unique_lock lock(mutex_);
    job_done_.wait(lock, [&] { return slots_.front().done; });
    Slot slot = std::move(slots_.front());
    slots_.pop_front();
    ++first_seq_;
    lock.unlock();
    if (slot.failure) std::rethrow_exception(slot.failure);
    return std::move(slot.job);
  }

 private:
  struct Slot {
    Job job;
    bool done = false;
    std::exception_ptr failure;
  };

  void run_one(Slot& slot, int worker) {
    try {
      work_(slot.job, worker);
    } catch (...) {
      slot.failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    slot.done = true;
  }

  void run_worker(int worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      work_ready_.wait(lock, [&] { return stopping_ || next_seq_ < first_seq_ + slots_.size(); });
      --idle_;
      if (stopping_) return;
      // A deque keeps references to its elements valid while others are
      // added at the back; a slot leaves the front only once it is done.
      Slot& slot = slots_[next_seq_ - first_seq_];
      ++next_seq_;
      lock.unlock();
      try {
        work_(slot.job, worker);
      } catch (...) {
        slot.failure = std::current_exception();
      }
      lock.lock();
      slot.done = true;
      job_done_.notify_all();
    }
  }

  void stop_workers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& t : workers_)
      if (t.joinable()) t.join();
    workers_.clear();
  }

  Work work_;
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable job_done_;
  std::deque<Slot> slots_;  // pending jobs, oldest first
  size_t first_seq_ = 0;    // sequence number of slots_.front()
  size_t next_seq_ = 0;     // the next job a worker takes
  int max_workers_;         // 0: jobs run in the caller
  int idle_ = 0;            // workers waiting for a job
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The number of cores this process may run on (at least 1).
int usable_cores();

}  // namespace zqtool

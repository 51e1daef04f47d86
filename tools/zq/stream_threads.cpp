// stream_threads.cpp - the reading and writing threads of the streaming verbs.

#include "stream_threads.hpp"

#include <system_error>
#include <utility>

namespace zqtool {

// Moves blocks between a caller and one background thread through a bounded queue, with one mutex
// and one condition variable for both directions of waiting. When reading, run() fills and queues
// blocks and next() takes them in order; when writing, put() queues them and run() writes them.
// Used buffers return through a spare list to be filled again. A thread that is not joinable
// selects the inline path, and finish() has to come before a WriteBehind is destroyed if its
// queued blocks are to be written.
ReadAhead::ReadAhead(ReadFunction read, size_t block, size_t depth)
    : read_(std::move(read)), block_(block), depth_(depth < 1 ? 1 : depth) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::exception&) {
    // No thread to be had: next() reads inline.
  }
}

ReadAhead::~ReadAhead() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// Joins short reads: with a block of 100, reads of 60 and 40 make one full block, while 60 and
// then 0 leave a block of 60, which the callers take as the end.
void ReadAhead::fill(std::vector<uint8_t>& b) {
  b.resize(block_);
  size_t got = 0;
  while (got < block_) {
    const size_t n = read_(b.data() + got, block_ - got);
    if (n == 0) break;
    got += n;
  }
  b.resize(got);
}

void ReadAhead::run() {
  for (;;) {
    std::vector<uint8_t> b;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || ready_.size() < depth_; });
      if (stopping_) return;
      if (!spare_.empty()) {
        b = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    bool last = false;
    try {
      fill(b);
      last = b.size() < block_;
    } catch (...) {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      ended_ = true;
      changed_.notify_all();
      return;
    }
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(b));
    ended_ = last;
    changed_.notify_all();
    if (last) return;
  }
}

// The short last block still comes with true, even when empty: 200 bytes in blocks of 100 give two
// full blocks, an empty one, then false.
bool ReadAhead::next(std::vector<uint8_t>& out) {
  if (delivered_end_) {
    out.clear();
    return false;
  }
  if (!thread_.joinable()) {
    fill(out);
    delivered_end_ = out.size() < block_;
    return true;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !ready_.empty() || failure_; });
  // Blocks queued before a failure are delivered first; failure_ stays set, so a further call
  // throws again.
  if (ready_.empty()) std::rethrow_exception(failure_);
  if (out.capacity() && spare_.size() < depth_) spare_.push_back(std::move(out));
  out = std::move(ready_.front());
  ready_.pop_front();
  delivered_end_ = out.size() < block_;
  changed_.notify_all();
  return true;
}

WriteBehind::WriteBehind(WriteFunction write, size_t depth) : write_(std::move(write)), depth_(depth < 1 ? 1 : depth) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::exception&) {
    // No thread to be had: put() writes inline.
  }
}

WriteBehind::~WriteBehind() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();  // without finish() the output is abandoned
  }
  changed_.notify_all();
  thread_.join();
}

bool WriteBehind::put(std::vector<uint8_t>& block) {
  if (!thread_.joinable()) {
    if (!failed_ && !write_(block.data(), block.size())) failed_ = true;
    block.clear();
    return !failed_;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failed_ || queue_.size() < depth_; });
  if (failed_) return false;
  queue_.push_back(std::move(block));
  // A moved-from vector has unspecified contents, so this makes sure the caller gets an empty one
  // when there is no spare.
  block = std::vector<uint8_t>();
  if (!spare_.empty()) {
    block = std::move(spare_.back());
    spare_.pop_back();
  }
  changed_.notify_all();
  return true;
}

bool WriteBehind::finish() {
  if (!thread_.joinable()) return !failed_;
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: the last block may have left it and still be in write_, which
  // busy_ shows.
  changed_.wait(lock, [&] { return failed_ || (queue_.empty() && !busy_); });
  return !failed_;
}

void WriteBehind::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // The destructor empties the queue when it sets stopping_, so waking to an empty queue means
    // it is time to leave.
    if (queue_.empty()) return;
    std::vector<uint8_t> b = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    const bool ok = write_(b.data(), b.size());
    b.clear();
    lock.lock();
    busy_ = false;
    if (!ok) {
      failed_ = true;
      queue_.clear();
    }
    if (spare_.size() < depth_) spare_.push_back(std::move(b));
    changed_.notify_all();
  }
}

}  // namespace zqtool

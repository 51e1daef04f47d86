// stream_threads.hpp - a reading thread and a writing thread beside the one
// that does the work: ReadAhead reads the input in blocks ahead of its
// consumer, WriteBehind writes blocks while its producer makes the next
// ones. Each holds at most `depth` blocks, so memory stays bounded whatever
// the input size. When no thread can be started, the work is done inline
// on the caller's thread with the same results.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zqtool {

// Fills buf[0..capacity) with up to `capacity` bytes; 0 at the end.
using ReadFunction = std::function<size_t(uint8_t* buf, size_t capacity)>;
// Writes all of data[0..size); false on failure.
using WriteFunction = std::function<bool(const uint8_t* data, size_t size)>;

class ReadAhead {
 public:
  // Blocks of exactly `block` bytes (the last one shorter, possibly empty),
  // whatever sizes the reads return.
  ReadAhead(ReadFunction read, size_t block, size_t depth);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next block into `out` (its old buffer is kept for reuse); false
  // once the input has ended (out is then empty). Throws what the reading
  // thread threw (an allocation failure).
  bool next(std::vector<uint8_t>& out);

 private:
  void fill(std::vector<uint8_t>& b);
  void run();

  ReadFunction read_;
  const size_t block_, depth_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> ready_;
  std::vector<std::vector<uint8_t>> spare_;
  std::exception_ptr failure_;
  bool ended_ = false;     // the reader has queued its last block
  bool stopping_ = false;  // the consumer has gone
  bool delivered_end_ = false;
  std::thread thread_;     // not joinable: reads happen inline
};

class WriteBehind {
 public:
  WriteBehind(WriteFunction write, size_t depth);
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Queues `block` for writing and hands back an empty buffer to fill next
  // (with the capacity of an old one). False once a write has failed.
  bool put(std::vector<uint8_t>& block);
  // Waits until every queued block is written; false if any write failed.
  bool finish();

 private:
  void run();

  WriteFunction write_;
  const size_t depth_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> queue_;
  std::vector<std::vector<uint8_t>> spare_;
  bool failed_ = false;
  bool stopping_ = false;
  bool busy_ = false;
  std::thread thread_;
};

}  // namespace zqtool

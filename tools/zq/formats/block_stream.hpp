// block_stream.hpp - what the block formats (LZ4 frames, lzop, bzip2) share when
// they stream: where bytes come from and go to, a buffer that grows without
// clearing, a buffered reader with exact reads, and a writer thread that
// takes finished blocks off the decoding thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zqtool {

// Supplies up to `capacity` bytes at `buf`, the number given; 0 at the end.
// Sets `failed` (and returns 0) on a read error.
using ByteSource = std::function<size_t(uint8_t* buf, size_t capacity, bool& failed)>;
// Takes bytes in order; false stops the job ("write error").
using ByteSink = std::function<bool(const uint8_t* data, size_t size)>;

// Hands out the bytes of one buffer in order: a ByteSource for callers that
// hold their whole input (the whole-buffer functions and the tests).
class MemorySource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t operator()(uint8_t* buf, size_t capacity) {
    const size_t n = std::min(capacity, size_ - at_);
    if (n) std::memcpy(buf, data_ + at_, n);
    at_ += n;
    return n;
  }
  size_t operator()(uint8_t* buf, size_t capacity, bool&) { return (*this)(buf, capacity); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A sink that appends what it is given to `out`.
inline auto append_to(std::vector<uint8_t>& out) {
  return [&out](const uint8_t* p, size_t n) {
    out.insert(out.end(), p, p + n);
    return true;
  };
}

// A byte buffer that grows without clearing: every byte is written before it
// is read, so the zeros a vector stores on growth would be wasted work.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(size_t size) { resize(size); }
  ByteBuffer(ByteBuffer&& other) noexcept { *this = std::move(other); }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  void clear() { size_ = 0; }
  // Keeps the first min(size, n) bytes; bytes beyond are unset.
  void resize(size_t n) {
    if (n > capacity_) {
      std::unique_ptr<uint8_t[]> grown(new uint8_t[n]);
      if (size_) std::memcpy(grown.get(), data_.get(), size_);
      data_ = std::move(grown);
      capacity_ = n;
    }
    size_ = n;
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0, capacity_ = 0;
};

// Reads a ByteSource through a buffer: exact reads, peeks, and skips.
class ByteReader {
 public:
  explicit ByteReader(ByteSource source, size_t buffer_bytes = size_t{64} << 10)
      : source_(std::move(source)), buffer_(buffer_bytes) {}

  // Copies exactly n bytes to `to`; false (with fewer copied) at the end or
  // on a read error.
  bool read(uint8_t* to, size_t n) {
    while (n > 0) {
      if (at_ == end_ && !fill_some(n)) return false;
      if (at_ == end_) {
        // A large read goes straight to the caller's memory.
        const size_t got = pull(to, n);
        if (got == 0) return false;
        to += got;
        n -= got;
        continue;
      }
      const size_t k = std::min(n, end_ - at_);
      std::memcpy(to, buffer_.data() + at_, k);
      at_ += k;
      to += k;
      n -= k;
    }
    return true;
  }
  // Makes n bytes (n <= the buffer size) available at peek(); false when
  // fewer remain, with available() telling how many do.
  bool want(size_t n) {
    if (end_ - at_ >= n) return true;
    std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
    end_ -= at_;
    at_ = 0;
    while (end_ < n) {
      const size_t got = pull(buffer_.data() + end_, buffer_.size() - end_);
      if (got == 0) return false;
      end_ += got;
    }
    return true;
  }
  const uint8_t* peek() const { return buffer_.data() + at_; }
  size_t available() const { return end_ - at_; }
  void consume(size_t n) { at_ += n; }
  // Passes over n bytes; false when the input ends first. With a seek
  // function (a regular file), what the buffer does not hold is passed over
  // by seeking instead of reading.
  void set_seek(std::function<bool(uint64_t n)> seek) { seek_ = std::move(seek); }
  bool skip(uint64_t n) {
    if (seek_) {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, end_ - at_));
      at_ += k;
      n -= k;
      if (n == 0) return true;
      if (failed_ || ended_ || !seek_(n)) return false;
      pulled_ += n;
      return true;
    }
    while (n > 0) {
      if (at_ == end_ && !want(1)) return false;
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, end_ - at_));
      at_ += k;
      n -= k;
    }
    return true;
  }
  // True at the end of the input (reads ahead to find out).
  bool at_end() { return !want(1); }
  bool failed() const { return failed_; }
  // Bytes taken from the source so far, and consumed by the caller.
  uint64_t position() const { return pulled_ - (end_ - at_); }

 private:
  // Refills the empty buffer unless the read is large (it then goes direct).
  bool fill_some(size_t n) {
    if (n >= buffer_.size()) return true;
    return want(1);
  }
  size_t pull(uint8_t* to, size_t n) {
    if (failed_ || ended_) return 0;
    bool failed = false;
    const size_t got = source_(to, n, failed);
    if (failed) failed_ = true;
    if (got == 0) ended_ = true;
    pulled_ += got;
    return got;
  }

  ByteSource source_;
  std::function<bool(uint64_t)> seek_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0, end_ = 0;
  uint64_t pulled_ = 0;
  bool failed_ = false, ended_ = false;
};

// Reads up to n bytes from a source, looping over short reads; fewer only at
// the end or on a read error (then `failed`).
inline size_t read_full(const ByteSource& source, uint8_t* to, size_t n, bool& failed) {
  size_t total = 0;
  while (total < n) {
    const size_t got = source(to + total, n - total, failed);
    if (failed || got == 0) break;
    total += got;
  }
  return total;
}

// A thread that writes finished buffers to a sink in the order given, so that
// the thread which makes them (a decoder bound to the order of its blocks)
// never waits for the output. At most `depth` buffers wait; used buffers come
// back through take_free() for the next blocks (up to `keep` of them are
// kept). `each` (optional) sees every buffer's bytes on the writer thread
// before they are written (a running checksum).
class WriterThread {
 public:
  WriterThread(const ByteSink& sink, size_t depth, std::function<void(const uint8_t*, size_t)> each = {},
               size_t keep = 0)
      : sink_(sink), depth_(depth < 1 ? 1 : depth), keep_(std::max(keep, depth_ + 1)), each_(std::move(each)),
        thread_([this] { run(); }) {}
  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;
  ~WriterThread() { finish(); }

  // Queues bytes [offset, offset + size) of `buffer`; false once a write
  // has failed.
  bool put(ByteBuffer&& buffer, size_t offset, size_t size) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < depth_ || failed_; });
    if (failed_) return false;
    queue_.push_back(Item{std::move(buffer), offset, size});
    ready_.notify_one();
    return true;
  }
  // A buffer that has been written, or an empty one.
  ByteBuffer take_free() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return {};
    ByteBuffer b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  // Waits until everything queued so far is written (and seen by `each`);
  // false if a write failed.
  bool drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return (queue_.empty() && !busy_) || !thread_.joinable(); });
    return !failed_;
  }
  // Waits until everything queued is written and ends the thread; false if
  // a write failed.
  bool finish() {
    {
      std::unique_lock lock(mutex_);
      if (!thread_.joinable()) return !failed_;
      stopping_ = true;
      ready_.notify_one();
    }
    thread_.join();
    return !failed_;
  }

 private:
  struct Item {
    ByteBuffer buffer;
    size_t offset, size;
  };
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) return;
      Item item = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      bool ok = true;
      if (!failed_) {
        const uint8_t* p = item.buffer.data() + item.offset;
        if (each_) each_(p, item.size);
        ok = sink_(p, item.size);
      }
      lock.lock();
      busy_ = false;
      if (!ok) failed_ = true;
      if (free_.size() < keep_) free_.push_back(std::move(item.buffer));
      room_.notify_one();
      if (queue_.empty()) idle_.notify_all();
    }
  }

  const ByteSink& sink_;
  const size_t depth_, keep_;
  std::function<void(const uint8_t*, size_t)> each_;
  std::mutex mutex_;
  std::condition_variable ready_, room_, idle_;
  std::deque<Item> queue_;
  std::vector<ByteBuffer> free_;
  bool failed_ = false, stopping_ = false, busy_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace zqtool

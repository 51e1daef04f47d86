// guarded_buffer.hpp - memory whose first byte past the end (or before the
// start) is an inaccessible page, so any overread or overwrite faults at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zqtest {

class GuardedBuffer {
 public:
  enum class Guard { After, Before };
  explicit GuardedBuffer(size_t size, Guard guard = Guard::After);
  GuardedBuffer(const uint8_t* bytes, size_t size, Guard guard = Guard::After);
  GuardedBuffer(const std::vector<uint8_t>& bytes, Guard guard = Guard::After)
      : GuardedBuffer(bytes.data(), bytes.size(), guard) {}
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* map_ = nullptr;
  size_t map_size_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace zqtest

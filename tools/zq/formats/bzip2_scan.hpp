// bzip2_scan.hpp - bit-level access to a bzip2 stream: a bounded
// most-significant-bit-first reader for the block headers, and the scanner
// that finds 48-bit block magics at any bit offset, which is how the parallel
// reader finds where blocks may begin without decoding what comes before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zqtool::bzip2_format {

// Reads bits most significant first from `size` bytes. Reading past the end
// gives zero bits and sets overrun(): callers check once after a header.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size, uint64_t bit_pos) : data_(data), size_(size), pos_(bit_pos) {}

  // The next `count` bits (1 to 32) as a number.
  uint32_t get(int count) {
    const uint32_t value = peek(count);
    pos_ += static_cast<uint64_t>(count);
    return value;
  }
  uint32_t peek(int count) const;
  // The next 48 bits (a block or end-of-stream magic).
  uint64_t peek48() const { return (uint64_t{peek(24)} << 24) | BitReader(data_, size_, pos_ + 24).peek(24); }
  void skip(uint64_t count) { pos_ += count; }

  uint64_t position() const { return pos_; }
  // True when a read went past the end of the data.
  bool overrun() const { return pos_ > uint64_t{size_} * 8; }
  // Bits left before the end (0 once past it).
  uint64_t bits_left() const { return overrun() ? 0 : uint64_t{size_} * 8 - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t pos_;
};

// Appends to `found` every bit position p in [from_bit, to_bit) at which the
// 48-bit `magic` starts within data[0..size), in increasing order. A magic
// that would run past the end of the data is not reported.
void find_magic(const uint8_t* data, size_t size, uint64_t from_bit, uint64_t to_bit, uint64_t magic,
                std::vector<uint64_t>& found);

}  // namespace zqtool::bzip2_format

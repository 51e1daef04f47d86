// deflate_bits.hpp - the Deflate suites' bit writer and reader: bits packed
// least significant first, as RFC 1951 sends them, with Huffman codes sent
// from their most significant bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zqtest {

struct DeflateBitWriter {
  std::vector<uint8_t> bytes;
  uint64_t acc = 0;
  int pending = 0;
  size_t total = 0;  // bits written

  // `count` bits of `value`, the lowest first.
  void put(uint32_t value, int count) {
    acc |= uint64_t{value} << pending;
    pending += count;
    total += static_cast<size_t>(count);
    while (pending >= 8) {
      bytes.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      pending -= 8;
    }
  }
  // A Huffman code of `len` bits, its most significant bit first.
  void put_huff(uint32_t code, int len) {
    for (int i = len; i-- > 0;) put((code >> i) & 1, 1);
  }
  // The bytes so far with the partial last byte, its unused bits zero.
  std::vector<uint8_t> with_partial() const {
    std::vector<uint8_t> out = bytes;
    if (pending > 0) out.push_back(static_cast<uint8_t>(acc));
    return out;
  }
  std::vector<uint8_t> finish() {
    if (pending > 0) bytes.push_back(static_cast<uint8_t>(acc));
    acc = 0;
    pending = 0;
    return bytes;
  }
};

struct DeflateBitReader {
  const std::vector<uint8_t>& bytes;
  size_t bit = 0;
  explicit DeflateBitReader(const std::vector<uint8_t>& b) : bytes(b) {}
  // `count` bits, the first read into the lowest; zeros past the end.
  uint32_t get(int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i, ++bit) {
      const uint32_t b = bit / 8 < bytes.size() ? (bytes[bit / 8] >> (bit % 8)) & 1u : 0u;
      v |= b << i;
    }
    return v;
  }
};

}  // namespace zqtest

// bit_writer.hpp - the LSB-first bit writer of the Deflate encoders: bits
// gather from bit 0 of a 64-bit accumulator and leave as whole bytes into a
// destination of known capacity.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zq::deflate_common {

// Bits in the order they go out (first bit in bit 0) and how many.
struct Code {
  uint32_t bits = 0;
  uint32_t count = 0;
};

struct BitWriter {
  uint8_t* dst;        // where byte 0 of this writer goes
  uint64_t capacity;   // bytes this writer may store
  uint64_t stored = 0;
  uint64_t acc = 0;
  uint32_t pending = 0;  // bits in acc; callers keep it below 64

  uint64_t room() const { return capacity - stored; }
  void put(uint32_t bits, uint32_t count) {
    acc |= static_cast<uint64_t>(bits) << pending;
    pending += count;
  }
  void put(Code c) { put(c.bits, c.count); }

  // Stores every complete byte that has room. While 8 bytes of room remain it
  // stores the whole accumulator in one go, so bytes past the complete ones
  // (within the capacity) may be written and later overwritten.
  void store_complete() {
    if (room() >= 8) [[likely]] {
      std::memcpy(dst + stored, &acc, 8);
      const uint32_t complete = pending >> 3;
      stored += complete;
      acc >>= 8 * complete;
      pending &= 7;
      return;
    }
    const uint64_t take = std::min<uint64_t>(pending >> 3, room());
    if (take == 0) return;
    for (uint64_t i = 0; i < take; ++i) dst[stored + i] = static_cast<uint8_t>(acc >> (8 * i));
    stored += take;
    acc = take == 8 ? 0 : acc >> (8 * take);
    pending -= static_cast<uint32_t>(8 * take);
  }
  void emit(Code c) {
    put(c);
    store_complete();
  }
  // Bits that would stay unstored after adding `bits` more.
  uint64_t left_over_after(uint32_t bits) const {
    const uint64_t total = uint64_t{pending} + bits;
    return total - 8 * std::min(total >> 3, room());
  }

  // The exact forms write no byte past the complete ones: a 32-bit word
  // once 32 bits are complete, and at the end the remaining complete bytes.
  void store_word_if_full() {
    if (pending >= 32) {
      const uint32_t word = static_cast<uint32_t>(acc);
      std::memcpy(dst + stored, &word, 4);
      stored += 4;
      acc >>= 32;
      pending -= 32;
    }
  }
  void store_complete_exact() {
    store_word_if_full();
    while (pending >= 8) {
      dst[stored++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      pending -= 8;
    }
  }
  // The last partial byte as well, its unused high bits zero.
  void store_all_exact() {
    store_complete_exact();
    if (pending > 0) {
      dst[stored++] = static_cast<uint8_t>(acc);
      acc = 0;
      pending = 0;
    }
  }
};

}  // namespace zq::deflate_common

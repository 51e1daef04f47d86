// block_symbols.cpp - the scalar symbol pass of the fused block decoder, one
// symbol at a time: the reference for the vector pass.

#include "bzip2/block_symbols.hpp"

#include <cstring>

namespace zq::bzip2 {

SymbolResult decode_symbols_scalar(const uint16_t* src, int32_t len, uint8_t* block, uint32_t capacity,
                                   uint32_t n_in_use, const uint8_t* values, uint32_t* counts) {
  // With no value in use no symbol describes a byte.
  if (n_in_use == 0) return {zqStsError, 0, false};
  uint8_t list[256];
  std::memcpy(list, values, sizeof list);
  uint32_t m = 0;
  int32_t i = 0;
  while (i < len) {
    uint32_t sym = src[i];
    if (sym <= 1) {
      uint64_t run = 0;
      int digits = 0;
      do {
        if (digits == kMaxRunDigits) return {zqStsError, m, true};
        run += uint64_t(sym + 1) << digits;
        ++digits;
        ++i;
      } while (i < len && (sym = src[i]) <= 1);
      if (run > capacity - m) return {zqStsError, m, true};
      std::memset(block + m, list[0], size_t(run));
      counts[list[0]] += uint32_t(run);
      m += uint32_t(run);
    } else {
      const uint32_t p = sym - 1;
      if (p >= n_in_use) return {zqStsError, m, false};
      if (m == capacity) return {zqStsError, m, true};
      const uint8_t b = list[p];
      std::memmove(list + 1, list, p);
      list[0] = b;
      block[m++] = b;
      ++counts[b];
      ++i;
    }
  }
  return {zqStsOk, m, true};
}

}  // namespace zq::bzip2

// block_symbols.hpp - the first pass of the fused block decoder: zero-run
// decoding, inverse move-to-front and alphabet expansion of a block's symbols
// into its bytes. The scalar pass is the reference; the AVX2 pass keeps the
// front of the list in a vector and gives the same results.
#pragma once

#include "zqdc.h"

#include <cstdint>

namespace zq::bzip2 {

// A run's digit k is worth at least 2^k: once a run holds this many digits it
// is longer than any capacity (below 2^24), and its length still fits.
inline constexpr int kMaxRunDigits = 24;

struct SymbolResult {
  ZqStatus status;
  uint32_t length;    // bytes decoded
  bool length_known;  // zqStsOk, or the capacity failed: length is reported
};

// Decodes src[0, len) into block[0, capacity): runs of the list's front byte
// and move-to-front positions over `values` (the n_in_use byte values in
// use, in increasing order; 256 bytes readable). Results: zqStsOk with the
// length; zqStsError with length_known when the block would pass the
// capacity (length = bytes decoded before the run or byte that did not fit);
// zqStsError otherwise for a position at or beyond n_in_use, or any symbol
// when n_in_use is 0.
//
// counts[256] (zeroed by the caller) receive the count of every byte value
// written; on zqStsOk they describe block[0, length).
//
// The scalar pass writes only block[0, capacity). The AVX2 pass may write up
// to 31 bytes past the block's end as long as they stay below
// `writable` (>= capacity): the fused decoder's work buffer is 4 * capacity
// bytes.
SymbolResult decode_symbols_scalar(const uint16_t* src, int32_t len, uint8_t* block, uint32_t capacity,
                                   uint32_t n_in_use, const uint8_t* values, uint32_t* counts);
SymbolResult decode_symbols_avx2(const uint16_t* src, int32_t len, uint8_t* block, uint32_t capacity,
                                 uint64_t writable, uint32_t n_in_use, const uint8_t* values, uint32_t* counts);

}  // namespace zq::bzip2

// lzss.hpp - the LZSS codec's constants, the layout of its state record and
// the coder kernels behind the six entry points (checked arguments only).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zqdc.h"

namespace zq::lzss {

// Token fields: a flag bit, then a 15-bit offset and an 8-bit length - 3.
inline constexpr int kOffsetBits = 15;
inline constexpr int kLengthBits = 8;
inline constexpr int kLiteralBits = 1 + 8;
inline constexpr int kMatchBits = 1 + kOffsetBits + kLengthBits;
inline constexpr int32_t kMinMatch = 3;
inline constexpr int32_t kMaxMatch = kMinMatch + (1 << kLengthBits) - 1;  // 258
// Offsets 1..32767 reach back at most kHistory - 1 bytes.
inline constexpr int32_t kHistory = 1 << kOffsetBits;  // 32768
inline constexpr int32_t kHistoryMask = kHistory - 1;

// Encoder areas: one chain entry per position of the history, one head per
// 15-bit hash value, and a window of twice the history so that it slides
// only once per 32 KiB of input.
inline constexpr int32_t kHashValues = 1 << 15;
inline constexpr int32_t kChainEntries = kHistory;
inline constexpr int32_t kEncodeWindowBytes = 2 * kHistory;
inline constexpr int32_t kNoPosition = -kHistory;  // an empty chain or head: always too far back
inline constexpr size_t kHeaderBytes = 64;
inline constexpr size_t kChainOffset = kHeaderBytes;
inline constexpr size_t kHeadOffset = kChainOffset + sizeof(int32_t) * kChainEntries;
inline constexpr size_t kEncodeWindowOffset = kHeadOffset + sizeof(int32_t) * kHashValues;
inline constexpr size_t kDecodeWindowOffset = kHeaderBytes;
inline constexpr size_t kStateBytes = kEncodeWindowOffset + kEncodeWindowBytes;

static_assert(kStateBytes == zqLZSSStateSize);
static_assert(sizeof(ZqLZSSState) == kStateBytes);
static_assert(offsetof(ZqLZSSState, position) == 40 && offsetof(ZqLZSSState, bitsLow) == 52);
static_assert(offsetof(ZqLZSSState, areas) == kHeaderBytes);
// The encoder's pending bits are left-aligned in 64 bits: bits 63..32 in
// bitsHigh, 31..0 in bitsLow.
inline constexpr int kEncoderBufferBits = 64;

// The hash-value table: three sub-tables of 256 15-bit values, indexed by
// the bytes at positions i, i+1 and i+2.
inline constexpr int kHashTableEntries = 3 * 256;
const uint16_t* hash_values();

// The fields both directions start from: position 0, no bits, no pending match.
inline void clear_progress(ZqLZSSState& state) {
  state.position = 0;
  state.bitCount = 0;
  state.bitsHigh = 0;
  state.bitsLow = 0;
  state.matchOffset = 0;
  state.matchLeft = 0;
}

void encode_init(ZqLZSSState& state);
ZqStatus encode(const uint8_t*& src, int32_t& src_len, uint8_t*& dst, int32_t& dst_capacity, ZqLZSSState& state);
ZqStatus flush(uint8_t*& dst, int32_t& dst_capacity, ZqLZSSState& state);

void decode_init(ZqLZSSState& state);
ZqStatus decode(const uint8_t*& src, int32_t& src_len, uint8_t*& dst, int32_t& dst_capacity, ZqLZSSState& state);

}  // namespace zq::lzss

// lz4_encode.hpp - the fast LZ4 block encoder with its single-candidate hash
// table, in the plain form (one self-contained block) and the stream forms
// (a block that may copy from history before it, or from a dictionary).
#pragma once

#include "zqdc.h"

#include <cstddef>
#include <cstdint>

namespace zq::lz4 {

constexpr int32_t kHashTableBytes = 16384;
constexpr int32_t kHashSlots = 4096;
constexpr int32_t kHashBits = 12;
static_assert(kHashSlots == 1 << kHashBits && kHashTableBytes == kHashSlots * 4);
// Sources below this length fit 16-bit slots.
constexpr int32_t kWideSlotsFrom = 65536;

// Where a block's matches may copy from.
enum class History {
  None,        // self-contained block, positions are source offsets
  Prefix,      // stream positions; the src_idx bytes before src are history
  Dictionary,  // stream positions; positions before src_idx are the dictionary's tail
};

struct FastEncodeJob {
  const uint8_t* src;
  int32_t src_len;
  uint8_t* dst;
  int32_t capacity;  // < 0: the caller promises room for the longest block
  uint8_t* table;
  History history = History::None;
  bool wide_slots = false;  // 32-bit slots (always for the stream forms)
  int32_t src_idx = 0;
  const uint8_t* dict = nullptr;
  int32_t dict_len = 0;
};

struct FastEncodeResult {
  ZqStatus status;    // zqStsOk, or zqStsDstFull when only `consumed` bytes fit
  int32_t block_len;  // bytes written
  int32_t consumed;   // source bytes the block encodes
};

// Encodes one block. The table must be prepared by the caller.
FastEncodeResult encode_fast(const FastEncodeJob& job);

}  // namespace zq::lz4

// lz4_hc.hpp - the high-compression LZ4 block encoder: hash chains over
// caller-owned head and chain tables that persist across the blocks of a
// stream, longest-match search and a three-match lookahead.
#pragma once

#include "zqdc.h"

#include <cstdint>

namespace zq::lz4 {

constexpr int32_t kHcHeadEntries = 32768;
constexpr int32_t kHcChainEntries = 65536;
constexpr int32_t kHcMinLevel = 1;
constexpr int32_t kHcMaxLevel = 9;

struct HcJob {
  const uint8_t* src;
  int32_t src_idx;  // stream position of src[0]
  int32_t src_len;
  uint8_t* dst;
  int32_t capacity;
  int32_t* head;
  int32_t* chain;
  const uint8_t* dict;  // null: positions before src_idx lie in memory before src
  int32_t dict_len;
  int32_t level;  // 1..9
};

struct HcResult {
  ZqStatus status;  // zqStsOk or zqStsDstFull
  int32_t block_len;
};

HcResult encode_hc(const HcJob& job);

}  // namespace zq::lz4

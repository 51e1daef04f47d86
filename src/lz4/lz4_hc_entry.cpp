// lz4_hc_entry.cpp - entry points of the high-compression LZ4 encoder: table
// sizes, table clearing, and the encoder's argument handling.

#include "api/checks.hpp"
#include "kernels/memory.hpp"
#include "lz4/lz4_hc.hpp"

#include <algorithm>
#include <cstdint>

namespace {
using zq::api::any_below_one;
using zq::api::any_null;
// Each entry is a 4-byte int32_t, so the head table takes 32768 * 4 = 131072 bytes and the chain
// table 262144.
constexpr int32_t kHeadBytes = zq::lz4::kHcHeadEntries * 4;
constexpr int32_t kChainBytes = zq::lz4::kHcChainEntries * 4;
static_assert(kHeadBytes == ZQ_LZ4HC_HEAD_TABLE_BYTES && kChainBytes == ZQ_LZ4HC_CHAIN_TABLE_BYTES);
}  // namespace

ZQ_EXPORT ZqStatus zqsEncodeLZ4HCHashTableGetSize_8u(int32_t* pHashTableSize, int32_t* pChainTableSize) {
  if (any_null(pHashTableSize, pChainTableSize)) return zqStsNullPtr;
  *pHashTableSize = kHeadBytes;
  *pChainTableSize = kChainBytes;
  return zqStsOk;
}

// ppHashTables[0] is the head table and [1] the chain table, the same order the encoder reads.
// ZeroWords32 gets entry counts, not byte sizes. If clearing the head table fails, the chain table
// is left untouched.
ZQ_EXPORT ZqStatus zqsEncodeLZ4HCHashTableInit_8u(int32_t** ppHashTables) {
  if (any_null(ppHashTables)) return zqStsNullPtr;
  const ZqStatus head =
      zq::kernels::ZeroWords32(reinterpret_cast<uint32_t*>(ppHashTables[0]), zq::lz4::kHcHeadEntries);
  if (head != zqStsOk) return head;
  return zq::kernels::ZeroWords32(reinterpret_cast<uint32_t*>(ppHashTables[1]), zq::lz4::kHcChainEntries);
}

ZQ_EXPORT ZqStatus zqsEncodeLZ4HC_8u(const uint8_t* pSrc, int32_t srcIdx, int32_t* pSrcLen, uint8_t* pDst,
                                     int32_t* pDstLen, int32_t** ppHashTables, const uint8_t* pDict,
                                     int32_t dictLen, int32_t level) {
  // Must run before the clamp, which would turn 0 into level 1 instead of 9. Other values
  // saturate: -3 becomes 1 and 12 becomes 9.
  if (level == 0) level = zq::lz4::kHcMaxLevel;
  level = std::clamp(level, zq::lz4::kHcMinLevel, zq::lz4::kHcMaxLevel);
  bool separate_dict = !(pDict == nullptr || dictLen == 0);
  if (separate_dict) {
    if (dictLen < 0) return zqStsBadSize;
    // A dictionary that ends right where the source starts, with srcIdx equal to its length, is
    // plain preceding history, so the job gets a null dict and looks back from src in memory.
    if (srcIdx == dictLen && pDict + dictLen == pSrc) separate_dict = false;
  }
  if (any_null(pSrc, pSrcLen, pDst, pDstLen, ppHashTables)) return zqStsNullPtr;
  if (any_null(ppHashTables[0], ppHashTables[1])) return zqStsNullPtr;
  // A length of at least 1 also keeps INT32_MAX - *pSrcLen below from overflowing.
  if (any_below_one(*pSrcLen)) return zqStsBadSize;
  // Positions must be valid stream positions: not negative, not past the
  // signed 32-bit range, and with a dictionary not inside it.
  if (srcIdx < 0 || srcIdx > INT32_MAX - *pSrcLen) return zqStsBadArg;
  // With dictLen 100, srcIdx 50 is refused and 100 passes.
  if (separate_dict && srcIdx < dictLen) return zqStsBadArg;
  const zq::lz4::HcJob job{pSrc,
                           srcIdx,
                           *pSrcLen,
                           pDst,
                           *pDstLen,
                           ppHashTables[0],
                           ppHashTables[1],
                           separate_dict ? pDict : nullptr,
                           separate_dict ? dictLen : 0,
                           level};
  const auto result = zq::lz4::encode_hc(job);
  // On failure *pDstLen still holds the caller's capacity; only success replaces it with the block
  // length.
  if (result.status != zqStsOk) return result.status;
  *pDstLen = result.block_len;
  return zqStsOk;
}

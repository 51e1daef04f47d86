// lz4_encode_entry.cpp - entry points of the fast and dictionary LZ4
// encoders: table sizing and clearing, argument checks, then encode_fast.

#include "api/checks.hpp"
#include "kernels/memory.hpp"
#include "lz4/lz4_encode.hpp"

// The public size is the table the encoder indexes.
static_assert(zq::lz4::kHashTableBytes == ZQ_LZ4_HASH_TABLE_BYTES);

namespace {

using zq::api::any_below_one;
using zq::api::any_null;
using zq::lz4::FastEncodeJob;
using zq::lz4::History;
using zq::lz4::kHashSlots;

// Empties the plain encoder's table in the slot width that srcLen selects.
ZqStatus clear_fast_table(uint8_t* table, int32_t src_len) {
  // The test matches the one that sets wide_slots in the plain entry points, so clearing and
  // encoding agree on slot width. A 65535-byte source has offsets up to 65534, which fit 16 bits;
  // its 4096 slots take only the first 8192 bytes of the table.
  if (src_len < zq::lz4::kWideSlotsFrom)
    return zq::kernels::ZeroWords16(reinterpret_cast<uint16_t*>(table), kHashSlots);
  return zq::kernels::ZeroWords32(reinterpret_cast<uint32_t*>(table), kHashSlots);
}

// The stream encoders' table: empty at the start of a stream, otherwise no
// slot may name a position at or after this block's first byte.
ZqStatus prepare_stream_table(uint8_t* table, int32_t src_idx) {
  // Zero and negative indexes both start from an empty table; the entry points reject a negative
  // index later, in valid_stream_start.
  if (src_idx <= 0) return zq::kernels::ZeroWords32(reinterpret_cast<uint32_t*>(table), kHashSlots);
  // Slots left by earlier blocks stay usable as history. With src_idx 65536 the highest position a
  // slot may keep is 65535, the byte just before this block.
  return zq::kernels::ClampWords32(reinterpret_cast<int32_t*>(table), kHashSlots, src_idx - 1);
}

// Chooses the prefix or the dictionary form; false with *status set when
// dictLen is negative.
bool choose_history(const uint8_t* pSrc, int32_t srcIdx, const uint8_t* pDict, int32_t dictLen,
                    FastEncodeJob& job, ZqStatus& status) {
  job.history = History::Prefix;
  // A null pDict means no dictionary whatever dictLen holds, so a negative length is an error only
  // with a non-null pDict.
  if (pDict == nullptr || dictLen == 0) return true;
  if (dictLen < 0) {
    status = zqStsBadSize;
    return false;
  }
  // A dictionary that ends exactly where the source begins is ordinary prefix history. With srcIdx
  // and dictLen both 4096, pSrc - srcIdx equals pDict, so stream position 0 is the dictionary's
  // first byte and one base address covers both.
  if (srcIdx == dictLen && pDict + dictLen == pSrc) return true;
  job.history = History::Dictionary;
  job.dict = pDict;
  job.dict_len = dictLen;
  return true;
}

// A block's stream positions must be signed 32-bit: srcIdx >= 0 and
// srcIdx + srcLen within range.
bool valid_stream_start(int32_t src_idx, int32_t src_len) { return src_idx >= 0 && src_idx <= INT32_MAX - src_len; }

}  // namespace

ZQ_EXPORT ZqStatus zqsEncodeLZ4HashTableGetSize_8u(int32_t* pSize) {
  if (any_null(pSize)) return zqStsNullPtr;
  *pSize = zq::lz4::kHashTableBytes;
  return zqStsOk;
}

// Optional before the plain encoders, which clear the table themselves on each call.
ZQ_EXPORT ZqStatus zqsEncodeLZ4HashTableInit_8u(uint8_t* pHashTable, int32_t srcLen) {
  if (any_null(pHashTable)) return zqStsNullPtr;
  if (any_below_one(srcLen)) return zqStsBadSize;
  return clear_fast_table(pHashTable, srcLen);
}

ZQ_EXPORT ZqStatus zqsEncodeLZ4_8u(const uint8_t* pSrc, int32_t srcLen, uint8_t* pDst, int32_t* pDstLen,
                                   uint8_t* pHashTable) {
  if (any_null(pHashTable)) return zqStsNullPtr;
  // Runs before the remaining checks, so a call rejected below has still cleared the table.
  clear_fast_table(pHashTable, srcLen);
  if (any_null(pSrc, pDst, pDstLen)) return zqStsNullPtr;
  if (any_below_one(srcLen)) return zqStsBadSize;
  // Capacity -1 means that pDst must have room for the longest possible block; *pDstLen is output
  // only here.
  FastEncodeJob job{pSrc, srcLen, pDst, -1, pHashTable};
  job.wide_slots = srcLen >= zq::lz4::kWideSlotsFrom;
  *pDstLen = zq::lz4::encode_fast(job).block_len;
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsEncodeLZ4Safe_8u(const uint8_t* pSrc, int32_t* pSrcLen, uint8_t* pDst, int32_t* pDstLen,
                                       uint8_t* pHashTable) {
  // pSrcLen is tested this early because its value selects the slot width to clear.
  if (any_null(pSrcLen, pHashTable)) return zqStsNullPtr;
  clear_fast_table(pHashTable, *pSrcLen);
  if (any_null(pSrc, pDst, pDstLen)) return zqStsNullPtr;
  if (any_below_one(*pSrcLen, *pDstLen)) return zqStsBadSize;
  FastEncodeJob job{pSrc, *pSrcLen, pDst, *pDstLen, pHashTable};
  job.wide_slots = *pSrcLen >= zq::lz4::kWideSlotsFrom;
  const auto result = zq::lz4::encode_fast(job);
  *pSrcLen = result.consumed;
  *pDstLen = result.block_len;
  // Both lengths are written back even with zqStsDstFull, so the caller can tell how much source
  // the block covers.
  return result.status;
}

ZQ_EXPORT ZqStatus zqsEncodeLZ4DictHashTableInit_8u(uint8_t* pHashTable, int32_t srcLen) {
  if (any_null(pHashTable)) return zqStsNullPtr;
  if (any_below_one(srcLen)) return zqStsBadSize;
  // Stream tables use 32-bit slots at any length, so srcLen is only validated and does not select
  // a width.
  return zq::kernels::ZeroWords32(reinterpret_cast<uint32_t*>(pHashTable), kHashSlots);
}

ZQ_EXPORT ZqStatus zqsEncodeLZ4Dict_8u(const uint8_t* pSrc, int32_t srcIdx, int32_t srcLen, uint8_t* pDst,
                                       int32_t* pDstLen, uint8_t* pHashTable, const uint8_t* pDict,
                                       int32_t dictLen) {
  if (any_null(pHashTable)) return zqStsNullPtr;
  prepare_stream_table(pHashTable, srcIdx);
  FastEncodeJob job{pSrc, srcLen, pDst, -1, pHashTable};
  ZqStatus status = zqStsOk;
  // Only compares pSrc and never reads through it, so it can precede the null checks; a negative
  // dictLen is therefore reported first.
  if (!choose_history(pSrc, srcIdx, pDict, dictLen, job, status)) return status;
  if (any_null(pSrc, pDst, pDstLen)) return zqStsNullPtr;
  if (any_below_one(srcLen)) return zqStsBadSize;
  // Must follow the length check: INT32_MAX - srcLen cannot overflow once srcLen is positive. A
  // srcLen of 1000 allows srcIdx up to 2147482647.
  if (!valid_stream_start(srcIdx, srcLen)) return zqStsBadArg;
  // Slots hold stream positions, which can pass 65535 even when the block is short.
  job.wide_slots = true;
  job.src_idx = srcIdx;
  *pDstLen = zq::lz4::encode_fast(job).block_len;
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsEncodeLZ4DictSafe_8u(const uint8_t* pSrc, int32_t srcIdx, int32_t* pSrcLen, uint8_t* pDst,
                                           int32_t* pDstLen, uint8_t* pHashTable, const uint8_t* pDict,
                                           int32_t dictLen) {
  if (any_null(pHashTable)) return zqStsNullPtr;
  prepare_stream_table(pHashTable, srcIdx);
  // Both lengths start at 0 because pSrcLen and pDstLen have not been tested for null yet; they
  // are filled in after the checks.
  FastEncodeJob job{pSrc, 0, pDst, 0, pHashTable};
  ZqStatus status = zqStsOk;
  if (!choose_history(pSrc, srcIdx, pDict, dictLen, job, status)) return status;
  if (any_null(pSrc, pSrcLen, pDst, pDstLen)) return zqStsNullPtr;
  if (any_below_one(*pSrcLen, *pDstLen)) return zqStsBadSize;
  if (!valid_stream_start(srcIdx, *pSrcLen)) return zqStsBadArg;
  job.src_len = *pSrcLen;
  job.capacity = *pDstLen;
  job.wide_slots = true;
  job.src_idx = srcIdx;
  const auto result = zq::lz4::encode_fast(job);
  *pSrcLen = result.consumed;
  *pDstLen = result.block_len;
  return result.status;
}

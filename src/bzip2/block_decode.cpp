// block_decode.cpp - the fused bzip2 block decoder: zero-run decoding, inverse
// move-to-front and alphabet expansion in one pass over the symbols into
// the work buffer, then the Burrows-Wheeler inverse over 32-bit entries in it.

#include "api/checks.hpp"
#include "bzip2/block_symbols.hpp"
#include "bzip2/bwt_walk.hpp"
#include "bzip2/values_in_use.hpp"
#include "kernels/memory.hpp"

#include <cstdint>
#include <cstring>

using zq::api::any_below_one;
using zq::api::any_null;

ZQ_EXPORT ZqStatus zqsDecodeBlockGetSize_BZ2_8u(int32_t len, int32_t* pSize) {
  if (any_null(pSize)) return zqStsNullPtr;
  if (len < 0 || len >= zq::bzip2::kPackedLimit) return zqStsBadSize;
  *pSize = 4 * len;
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsDecodeBlock_BZ2_16u8u(const uint16_t* pSrc, int32_t len, uint8_t* pDst, int32_t* pDstLen,
                                            int32_t index, uint32_t nInUse, const uint8_t* pInUse,
                                            uint8_t* pBuffer) {
  using namespace zq::bzip2;
  if (any_null(pSrc, pDst, pDstLen, pInUse, pBuffer)) return zqStsNullPtr;
  if (any_below_one(len)) return zqStsBadSize;
  const uint32_t capacity = uint32_t(*pDstLen);
  if (capacity >= uint32_t(kPackedLimit)) return zqStsBadSize;
  if (index < 0 || uint32_t(index) >= capacity) return zqStsBadSize;
  if (nInUse > 256) return zqStsBadSize;

  uint8_t values[256] = {};
  if (list_values_in_use(pInUse, values) != nInUse) return zqStsError;
  // The symbol pass writes the block's bytes at the start of the work
  // buffer; the entries take the whole buffer once the block is known good.
  uint32_t counts[256] = {};
  const SymbolResult symbols =
      decode_symbols_avx2(pSrc, len, pBuffer, capacity, uint64_t(capacity) * 4, nInUse, values, counts);
  if (symbols.length_known) *pDstLen = int32_t(symbols.length);
  if (symbols.status != zqStsOk) return symbols.status;
  const int32_t m = int32_t(symbols.length);
  if (index >= m) return zqStsError;
  // The bytes move to the output, the links are made from them there, and
  // the walk writes the block over them.
  zq::kernels::copy_bytes(pBuffer, pDst, m);
  auto* entries = reinterpret_cast<UnalignedWord*>(pBuffer);
  link_bytes(pDst, m, counts, entries);
  walk_entries(entries, m, index, pDst);
  return zqStsOk;
}

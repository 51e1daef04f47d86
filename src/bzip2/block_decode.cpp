// block_decode.cpp - the fused bzip2 block decoder: zero-run decoding, inverse
// move-to-front and alphabet expansion in one pass over the symbols into
// 32-bit entries, then the Burrows-Wheeler inverse over the same entries.

#include "api/checks.hpp"
#include "bzip2/bwt_walk.hpp"

#include <cstdint>
#include <cstring>

namespace zq::bzip2 {
namespace {

// A run's digits give at least 2^k for digit k: once a run holds this many
// digits it is longer than any capacity, and its length still fits 64 bits.
inline constexpr int kMaxRunDigits = 24;
static_assert((int64_t{1} << kMaxRunDigits) >= kPackedLimit);

// The byte values in use, in increasing order, as the initial move-to-front
// list; returns their number.
uint32_t build_list(const uint8_t* in_use, uint8_t* list) {
  uint32_t count = 0;
  for (int v = 0; v < 256; ++v) {
    if (in_use[v] != 0) list[count++] = uint8_t(v);
  }
  return count;
}

struct SymbolResult {
  ZqStatus status;
  uint32_t length;    // entries written
  bool length_known;  // the failure was the capacity: length tells how far it got
};

SymbolResult decode_symbols(const uint16_t* src, int32_t len, UnalignedWord* entries, uint32_t capacity,
                            uint32_t n_in_use, uint8_t* list) {
  // With no value in use no symbol describes a byte.
  if (n_in_use == 0) return {zqStsError, 0, false};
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
      const uint8_t b = list[0];
      for (uint32_t k = 0; k < uint32_t(run); ++k) entries[m + k] = b;
      m += uint32_t(run);
    } else {
      const uint32_t p = sym - 1;
      if (p >= n_in_use) return {zqStsError, m, false};
      if (m == capacity) return {zqStsError, m, true};
      const uint8_t b = list[p];
      std::memmove(list + 1, list, p);
      list[0] = b;
      entries[m++] = b;
      ++i;
    }
  }
  return {zqStsOk, m, true};
}

}  // namespace
}  // namespace zq::bzip2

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

  uint8_t list[256];
  if (build_list(pInUse, list) != nInUse) return zqStsError;
  auto* entries = reinterpret_cast<UnalignedWord*>(pBuffer);
  const SymbolResult symbols = decode_symbols(pSrc, len, entries, capacity, nInUse, list);
  if (symbols.length_known) *pDstLen = int32_t(symbols.length);
  if (symbols.status != zqStsOk) return symbols.status;
  const int32_t m = int32_t(symbols.length);
  if (index >= m) return zqStsError;
  // The block is known to decode now: its bytes move to the output, whose
  // bytes are then read to link the entries, and the walk writes over them.
  for (int32_t i = 0; i < m; ++i) pDst[i] = uint8_t(entries[i]);
  link_bytes(pDst, m, entries);
  walk_entries(entries, m, index, pDst);
  return zqStsOk;
}

// bwt_inverse.cpp - the Burrows-Wheeler inverse of one block from its
// transformed bytes and primary index, over the caller's work buffer.

#include "api/checks.hpp"
#include "bzip2/bwt_walk.hpp"
#include "kernels/memory.hpp"

#include <cstdint>

namespace zq::bzip2 {
namespace {

// The work buffer: 1,024 bytes (room for 256 counters) ahead of 4 bytes per
// block byte; its size must stay a signed 32-bit number.
inline constexpr int32_t kWorkHead = 1024;
inline constexpr int32_t kLargestBlock = (INT32_MAX - kWorkHead) / 4;

// Blocks too long for 24-bit links: plain 32-bit links, bytes read from the source.
void inverse_wide(const uint8_t* src, uint8_t* dst, int32_t n, int32_t index, UnalignedWord* links) {
  uint32_t starts[256];
  count_bytes(src, n, starts);
  uint32_t sum = 0;
  for (auto& place : starts) {
    const uint32_t count = place;
    place = sum;
    sum += count;
  }
  for (int32_t j = 0; j < n; ++j) links[starts[src[j]]++] = uint32_t(j);
  uint32_t r = uint32_t(index);
  for (int32_t k = 0; k < n; ++k) {
    r = links[r];
    dst[k] = src[r];
  }
}

}  // namespace
}  // namespace zq::bzip2

using zq::api::any_below_one;
using zq::api::any_null;

ZQ_EXPORT ZqStatus zqsBWTInvGetSize_8u(int32_t len, int32_t* pSize) {
  if (any_null(pSize)) return zqStsNullPtr;
  if (any_below_one(len) || len > zq::bzip2::kLargestBlock) return zqStsBadSize;
  *pSize = 4 * len + zq::bzip2::kWorkHead;
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsBWTInv_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, int32_t index, uint8_t* pBuffer) {
  if (any_null(pSrc, pDst, pBuffer)) return zqStsNullPtr;
  if (any_below_one(len) || index < 0 || index >= len) return zqStsBadSize;
  if (len == 1) {
    zq::kernels::copy_bytes(pSrc, pDst, 1);
    return zqStsOk;
  }
  auto* words = reinterpret_cast<zq::bzip2::UnalignedWord*>(pBuffer + zq::bzip2::kWorkHead);
  if (len < zq::bzip2::kPackedLimit) {
    // Bytes and links packed into one entry.
    uint32_t counts[256];
    zq::bzip2::count_bytes(pSrc, len, counts);
    zq::bzip2::link_bytes(pSrc, len, counts, words);
    zq::bzip2::walk_entries(words, len, index, pDst);
  } else {
    zq::bzip2::inverse_wide(pSrc, pDst, len, index, words);
  }
  return zqStsOk;
}

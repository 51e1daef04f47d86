// bwt_forward.cpp - the four entry points of the forward Burrows-Wheeler
// transform: the two size queries, the standard transform and the transform
// with a chosen sorting method.

#include "api/checks.hpp"
#include "bzip2/bwt_forward.hpp"
#include "bzip2/bwt_suffix_sort.hpp"

#include <climits>

using zq::api::any_below_one;
using zq::api::any_null;
using zq::api::in_range;

namespace zq::bzip2::bwtfwd {

int64_t size_for_mode(int64_t n, int32_t mode) {
  switch (mode) {
    case 0:
    case 1:
      return main_size(n);
    case 2:
      return fallback_size(n);
    case 3:
      return any_size(n);
    default:
      return -1;
  }
}

namespace {

bool fits(int64_t size) { return size <= INT32_MAX; }

// The routes for blocks of 100 bytes and more that may take a faster way to
// the same output bytes (and a valid primary index), within the buffer of
// their mode. Mode 0 has no such route: whether it reports the limit depends
// on the main method's own work.

// zqsBWTFwd_8u (mode 3's buffer).
void transform_default(const uint8_t* src, uint8_t* dst, int32_t n, int32_t* index, uint8_t* buffer) {
  bwt_by_suffix_sort(src, dst, n, index, buffer);
}

// Mode 1 (the main method's buffer, which holds the suffix sort's work only
// for the shorter blocks).
void transform_unlimited(const uint8_t* src, uint8_t* dst, int32_t n, int32_t* index, uint8_t* buffer) {
  if (bwt_suffix_sort_work_bytes(n) <= size_t(main_size(n))) {
    bwt_by_suffix_sort(src, dst, n, index, buffer);
  } else {
    main_transform(src, dst, n, index, buffer, false);
  }
}

// Mode 3 (the larger buffer).
void transform_limited_or_fallback(const uint8_t* src, uint8_t* dst, int32_t n, int32_t* index, uint8_t* buffer) {
  bwt_by_suffix_sort(src, dst, n, index, buffer);
}

}  // namespace
}  // namespace zq::bzip2::bwtfwd

namespace fwd = zq::bzip2::bwtfwd;

ZQ_EXPORT ZqStatus zqsBWTFwdGetSize_8u(int32_t len, int32_t* pSize) {
  if (any_null(pSize)) return zqStsNullPtr;
  if (any_below_one(len)) return zqStsBadSize;
  const int64_t size = fwd::any_size(len);
  if (!fwd::fits(size)) return zqStsBadSize;
  *pSize = int32_t(size);
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsBWTFwdGetBufSize_SelectSort_8u(int32_t len, int32_t* pSize, int32_t mode) {
  if (any_null(pSize)) return zqStsNullPtr;
  if (any_below_one(len)) return zqStsBadSize;
  if (!in_range(mode, 0, 3)) return zqStsOk;
  const int64_t size = fwd::size_for_mode(len, mode);
  if (!fwd::fits(size)) return zqStsBadSize;
  *pSize = int32_t(size);
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsBWTFwd_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, int32_t* pIndex, uint8_t* pBuffer) {
  if (any_null(pSrc, pDst, pIndex)) return zqStsNullPtr;
  if (any_null(pBuffer)) return zqStsNullPtr;
  if (any_below_one(len)) return zqStsBadSize;
  if (!fwd::fits(fwd::any_size(len))) return zqStsBadSize;
  if (len < fwd::kDirectBelow) {
    fwd::direct_transform(pSrc, pDst, len, pIndex, pBuffer);
  } else {
    fwd::transform_default(pSrc, pDst, len, pIndex, pBuffer);
  }
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsBWTFwd_SelectSort_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, int32_t* pIndex,
                                           uint8_t* pBuffer, int32_t mode) {
  if (any_null(pSrc, pDst, pIndex, pBuffer)) return zqStsNullPtr;
  if (any_below_one(len)) return zqStsBadSize;
  if (len < fwd::kDirectBelow) {
    // Mode 2's buffer (18n + 80 bytes) is too small for the direct method's
    // layout below 4 bytes; the fallback gives the same result there.
    if (mode == 2 && len < 4) {
      fwd::fallback_transform(pSrc, pDst, len, pIndex, pBuffer);
    } else {
      fwd::direct_transform(pSrc, pDst, len, pIndex, pBuffer);
    }
    return zqStsOk;
  }
  if (!in_range(mode, 0, 3)) return zqStsOk;
  if (!fwd::fits(fwd::size_for_mode(len, mode))) return zqStsBadSize;
  switch (mode) {
    case 0:
      if (fwd::main_transform(pSrc, pDst, len, pIndex, pBuffer, true) == fwd::SortResult::LimitExceeded)
        return zqStsSortLimit;
      return zqStsOk;
    case 1:
      fwd::transform_unlimited(pSrc, pDst, len, pIndex, pBuffer);
      return zqStsOk;
    case 2:
      fwd::fallback_transform(pSrc, pDst, len, pIndex, pBuffer);
      return zqStsOk;
    default:
      fwd::transform_limited_or_fallback(pSrc, pDst, len, pIndex, pBuffer);
      return zqStsOk;
  }
}

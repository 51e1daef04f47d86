// bwt_suffix_sort.hpp - the Burrows-Wheeler forward transform by a suffix sort
// of the block's least rotation (induced sorting, linear time, no work limit).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq::bzip2 {

// Bytes of work buffer that bwt_by_suffix_sort needs for a block of n bytes,
// counting the slack for a buffer that is not aligned. For every n from 1 up
// it is at most max(6n + 524,484, 18n + 80), the size the transform's size
// query reports.
size_t bwt_suffix_sort_work_bytes(int32_t n);

// Writes the transform of src[0..n) to dst[0..n) and a valid primary index to
// *index. The rotations of the block are sorted through the suffixes of its
// least rotation: that rotation is a power v^k of a word v whose rotations sort
// as its suffixes, so one suffix sort of |v| bytes gives the order and each
// output byte of v's transform stands k times. Where rotations are identical
// the index is the first place of their group. `work` holds
// bwt_suffix_sort_work_bytes(n) bytes, at any alignment. n >= 1; dst may not
// overlap work (it may be src).
void bwt_by_suffix_sort(const uint8_t* src, uint8_t* dst, int32_t n, int32_t* index, uint8_t* work);

}  // namespace zq::bzip2

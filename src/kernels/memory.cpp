// memory.cpp - the validating forms of the memory primitives: null pointers,
// then counts, and nothing written on failure; the work is the bare form's.

#include "kernels/memory.hpp"

#include "kernels/memory_paths.hpp"

#include "api/checks.hpp"

namespace zq::kernels {

using api::any_below_one;
using api::any_null;

ZqStatus CopyBytes(const uint8_t* src, uint8_t* dst, int32_t count) {
  if (any_null(src, dst)) return zqStsNullPtr;
  if (any_below_one(count)) return zqStsBadSize;
  // The count is at least 1 here, which copy_bytes relies on: it casts to size_t, where -1 would
  // become 2^64 - 1 bytes.
  copy_bytes(src, dst, count);
  return zqStsOk;
}
ZqStatus CopyWords32(const uint32_t* src, uint32_t* dst, int32_t count) {
  if (any_null(src, dst)) return zqStsNullPtr;
  // The upper limit protects the 32-bit multiplication in copy_words32: 2^29 elements times 4
  // would be 2^31, one past the largest int32_t.
  if (any_below_one(count) || count > kCopyWords32Max) return zqStsBadSize;
  copy_words32(src, dst, count);
  return zqStsOk;
}
ZqStatus MoveBytes(const uint8_t* src, uint8_t* dst, int32_t count_words32) {
  if (any_null(src, dst)) return zqStsNullPtr;
  if (any_below_one(count_words32)) return zqStsBadSize;
  // Widening before multiplying lets every positive count through without an upper limit. Going
  // through move_bytes would not do, as its int32_t byte count cannot hold the 2^31 bytes of 2^29
  // elements.
  move_bytes_sized(src, dst, size_t(count_words32) * sizeof(uint32_t));
  return zqStsOk;
}
ZqStatus ZeroWords16(uint16_t* dst, int32_t count) {
  if (any_null(dst)) return zqStsNullPtr;
  if (any_below_one(count)) return zqStsBadSize;
  zero_words16(dst, count);
  return zqStsOk;
}
ZqStatus ZeroWords32(uint32_t* dst, int32_t count) {
  if (any_null(dst)) return zqStsNullPtr;
  if (any_below_one(count)) return zqStsBadSize;
  zero_words32(dst, count);
  return zqStsOk;
}
ZqStatus FillWords32(uint32_t value, uint32_t* dst, int32_t count) {
  if (any_null(dst)) return zqStsNullPtr;
  if (any_below_one(count)) return zqStsBadSize;
  // An address that is not a multiple of 4 is no error: fill_words32 then stores element by
  // element.
  fill_words32(value, dst, count);
  return zqStsOk;
}
ZqStatus ClampWords32(int32_t* dst, int32_t count, int32_t bound) {
  if (any_null(dst)) return zqStsNullPtr;
  if (any_below_one(count)) return zqStsBadSize;
  clamp_words32(dst, count, bound);
  return zqStsOk;
}
ZqStatus MaxWords32(const int32_t* src, int32_t count, int32_t* result) {
  if (any_null(src, result)) return zqStsNullPtr;
  // An empty run has no maximum, so a count of 0 is refused and *result keeps its old value.
  if (any_below_one(count)) return zqStsBadSize;
  *result = max_words32(src, count);
  return zqStsOk;
}

}  // namespace zq::kernels

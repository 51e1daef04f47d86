// memory.cpp - provisional portable primitives; the vector kernels replace them.

#include "kernels/memory.hpp"

#include "frame/checks.hpp"

#include <cstring>

namespace zq::kernels {

using frame::any_null;

void copy_bytes(const uint8_t* src, uint8_t* dst, int32_t count) { std::memcpy(dst, src, size_t(count)); }
void copy_words32(const uint32_t* src, uint32_t* dst, int32_t count) { std::memcpy(dst, src, size_t(count) * 4); }
void move_bytes(const uint8_t* src, uint8_t* dst, int32_t count) { std::memmove(dst, src, size_t(count)); }
void zero_bytes(uint8_t* dst, int32_t count) { std::memset(dst, 0, size_t(count)); }
void zero_words16(uint16_t* dst, int32_t count) { std::memset(dst, 0, size_t(count) * 2); }
void zero_words32(uint32_t* dst, int32_t count) { std::memset(dst, 0, size_t(count) * 4); }
void fill_bytes(int32_t value, uint8_t* dst, int32_t count) { std::memset(dst, value & 0xFF, size_t(count)); }
void fill_words32(uint32_t value, uint32_t* dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[i] = value;
}
void clamp_words32(int32_t* dst, int32_t count, int32_t bound) {
  for (int32_t i = 0; i < count; ++i)
    if (dst[i] > bound) dst[i] = bound;
}
int32_t max_words32(const int32_t* src, int32_t count) {
  int32_t m = src[0];
  for (int32_t i = 1; i < count; ++i)
    if (src[i] > m) m = src[i];
  return m;
}

ZqStatus CopyBytes(const uint8_t* src, uint8_t* dst, int32_t count) {
  if (any_null(src, dst)) return zqStsNullPtr;
  if (count < 1) return zqStsBadSize;
  copy_bytes(src, dst, count);
  return zqStsOk;
}
ZqStatus CopyWords32(const uint32_t* src, uint32_t* dst, int32_t count) {
  if (any_null(src, dst)) return zqStsNullPtr;
  if (count < 1) return zqStsBadSize;
  copy_words32(src, dst, count);
  return zqStsOk;
}
ZqStatus MoveBytes(const uint8_t* src, uint8_t* dst, int32_t count_words32) {
  if (any_null(src, dst)) return zqStsNullPtr;
  if (count_words32 < 1) return zqStsBadSize;
  std::memmove(dst, src, size_t(count_words32) * 4);
  return zqStsOk;
}
ZqStatus ZeroWords16(uint16_t* dst, int32_t count) {
  if (any_null(dst)) return zqStsNullPtr;
  if (count < 1) return zqStsBadSize;
  zero_words16(dst, count);
  return zqStsOk;
}
ZqStatus ZeroWords32(uint32_t* dst, int32_t count) {
  if (any_null(dst)) return zqStsNullPtr;
  if (count < 1) return zqStsBadSize;
  zero_words32(dst, count);
  return zqStsOk;
}
ZqStatus FillBytes(int32_t value, uint8_t* dst, int32_t count) {
  if (any_null(dst)) return zqStsNullPtr;
  if (count < 1) return zqStsBadSize;
  fill_bytes(value, dst, count);
  return zqStsOk;
}
ZqStatus FillWords32(uint32_t value, uint32_t* dst, int32_t count) {
  if (any_null(dst)) return zqStsNullPtr;
  if (count < 1) return zqStsBadSize;
  fill_words32(value, dst, count);
  return zqStsOk;
}
ZqStatus ClampWords32(int32_t* dst, int32_t count, int32_t bound) {
  if (any_null(dst)) return zqStsNullPtr;
  if (count < 1) return zqStsBadSize;
  clamp_words32(dst, count, bound);
  return zqStsOk;
}
ZqStatus MaxWords32(const int32_t* src, int32_t count, int32_t* result) {
  if (any_null(src, result)) return zqStsNullPtr;
  if (count < 1) return zqStsBadSize;
  *result = max_words32(src, count);
  return zqStsOk;
}

}  // namespace zq::kernels

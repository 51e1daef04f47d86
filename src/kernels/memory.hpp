// memory.hpp - bulk memory primitives shared by the codecs: copy, overlap-safe
// move, zero, fill, clamp and maximum. Each has a bare form (valid pointers
// and a count of at least 1 are the caller's promise) and, where codecs need
// it, a validating form that returns zqStsNullPtr / zqStsBadSize and writes
// nothing on failure. Counts are element counts; byte sizes are worked out in
// 64 bits, so no count of 32-bit elements overflows.
//
// Every primitive writes exactly the plain result (copy_bytes is memcpy,
// move_bytes memmove, fill_bytes memset of the value's low 8 bits, ...) and
// nothing outside the count; how it gets there depends on size and
// addresses (memory_paths.hpp): short work and all zeroing run in 32-byte
// AVX2 vectors, large copies and fills may take non-temporal stores ended by
// a store fence, large copies the string-move instruction. copy_bytes above
// 4 MiB and the fills above 2 MiB ask the core library for the largest cache
// on every call.
#pragma once

#include "zqdc.h"

#include <cstdint>

namespace zq::kernels {

// Bare forms. clamp_words32 and max_words32 compare as signed numbers;
// fill_words32 also accepts a destination that is not 4-byte aligned;
// copy_words32 takes counts up to kCopyWords32Max only.
void copy_bytes(const uint8_t* src, uint8_t* dst, int32_t count);
void copy_words32(const uint32_t* src, uint32_t* dst, int32_t count);
void move_bytes(const uint8_t* src, uint8_t* dst, int32_t count);
void zero_bytes(uint8_t* dst, int32_t count);
void zero_words16(uint16_t* dst, int32_t count);
void zero_words32(uint32_t* dst, int32_t count);
void fill_bytes(int32_t value, uint8_t* dst, int32_t count);
void fill_words32(uint32_t value, uint32_t* dst, int32_t count);
void clamp_words32(int32_t* dst, int32_t count, int32_t bound);
int32_t max_words32(const int32_t* src, int32_t count);

// copy_words32 and CopyWords32 are one copy_bytes of 4 * count bytes, whose
// byte count is a signed 32-bit number: counts above kCopyWords32Max (the
// largest whose byte size is below 2^31) are outside their domain. The bare
// form takes them on the caller's promise; CopyWords32 refuses them with
// zqStsBadSize, writing nothing.
inline constexpr int32_t kCopyWords32Max = (int32_t{1} << 29) - 1;
static_assert(int64_t{kCopyWords32Max} * 4 < (int64_t{1} << 31));

// Validating forms.
ZqStatus CopyBytes(const uint8_t* src, uint8_t* dst, int32_t count);
ZqStatus CopyWords32(const uint32_t* src, uint32_t* dst, int32_t count);
// Moves 4 * count bytes (count is in 32-bit elements), overlap allowed.
ZqStatus MoveBytes(const uint8_t* src, uint8_t* dst, int32_t count_words32);
ZqStatus ZeroWords16(uint16_t* dst, int32_t count);
ZqStatus ZeroWords32(uint32_t* dst, int32_t count);
ZqStatus FillWords32(uint32_t value, uint32_t* dst, int32_t count);
ZqStatus ClampWords32(int32_t* dst, int32_t count, int32_t bound);
ZqStatus MaxWords32(const int32_t* src, int32_t count, int32_t* result);

}  // namespace zq::kernels

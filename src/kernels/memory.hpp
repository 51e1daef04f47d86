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
// addresses (memory_paths.hpp): short work runs in 32-byte AVX2 vectors, large
// copies and fills may take non-temporal stores ended by a store fence, large
// copies and zeroing the string instructions. copy_bytes above 4 MiB and the
// fills above 2 MiB ask the core library for the largest cache on every call.
#pragma once

#include "zqdc.h"

#include <cstdint>

namespace zq::kernels {

// Bare forms. clamp_words32 and max_words32 compare as signed numbers;
// fill_words32 also accepts a destination that is not 4-byte aligned.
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

// copy_words32 and CopyWords32 go through copy_bytes, whose byte count is a
// signed 32-bit number. A count up to kWords32ChunkAbove (the largest whose
// byte size is below 2^31) is one copy; larger counts go in chunks of
// kWords32Chunk elements (2^31 - 32 bytes, the largest whole number of
// 32-byte vectors below 2^31) while more than kWords32ChunkAbove remain, then
// one copy of the rest (at least 8 elements).
inline constexpr int32_t kWords32ChunkAbove = (int32_t{1} << 29) - 1;
inline constexpr int32_t kWords32Chunk = int32_t((int64_t{1} << 31) - 32) / 4;
static_assert(kWords32Chunk == 536870904 && kWords32ChunkAbove == 536870911);
// The number of elements the next copy takes when `remaining` are left.
int32_t words32_copy_chunk(int32_t remaining);

// Validating forms.
ZqStatus CopyBytes(const uint8_t* src, uint8_t* dst, int32_t count);
ZqStatus CopyWords32(const uint32_t* src, uint32_t* dst, int32_t count);
// Moves 4 * count bytes (count is in 32-bit elements), overlap allowed.
ZqStatus MoveBytes(const uint8_t* src, uint8_t* dst, int32_t count_words32);
ZqStatus ZeroWords16(uint16_t* dst, int32_t count);
ZqStatus ZeroWords32(uint32_t* dst, int32_t count);
ZqStatus FillBytes(int32_t value, uint8_t* dst, int32_t count);
ZqStatus FillWords32(uint32_t value, uint32_t* dst, int32_t count);
ZqStatus ClampWords32(int32_t* dst, int32_t count, int32_t bound);
ZqStatus MaxWords32(const int32_t* src, int32_t count, int32_t* result);

}  // namespace zq::kernels

// memory_paths.hpp - the strategies behind the memory primitives and the rules
// that choose among them: vector kernels, streaming (non-temporal) passes, the
// backward block copy and the string-move instruction. Every strategy writes
// exactly the plain result; the choice only decides speed. Internal to
// src/kernels and its tests; codecs call memory.hpp.
#pragma once

#include "kernels/core_services.hpp"

#include <cstddef>
#include <cstdint>

namespace zq::kernels {

// Copies of this many bytes or more leave the vector kernel for one of the
// large-copy strategies below.
inline constexpr size_t kCopyLargeFrom = 32768;
// Copies above 4 MiB ask the core library for the largest cache and stream
// when they are at least half of it (they would evict it anyway).
inline constexpr size_t kCopyStreamAbove = size_t{4} << 20;
// A destination that lies 0 to 159 bytes further into its 4096-byte page than
// the source into its own makes forward loads look like they depend on the
// stores just made (4 KiB aliasing); such copies run backwards.
inline constexpr uint32_t kPageBytes = 4096;
inline constexpr uint32_t kPageAliasWindow = 160;
// Fills above 2 MiB ask for the largest cache and stream when larger than it.
inline constexpr size_t kFillStreamAbove = size_t{2} << 20;

enum class CopyPath : uint8_t {
  Vector,     // the vector copy kernel
  Streaming,  // non-temporal stores to the 64-byte-aligned destination
  Backward,   // 64-byte blocks from the end, for page-aliased pairs
  String,     // the repeated string-move instruction
};

// The largest-cache query: true and the size in bytes when answered.
using CacheQuery = bool (*)(int32_t* size_bytes);

// The strategy copy_bytes takes. For counts above kCopyStreamAbove this asks
// `ask` (the core library unless a test says otherwise), anew on every call.
CopyPath choose_copy_path(const uint8_t* src, const uint8_t* dst, size_t count,
                          CacheQuery ask = largest_cache_size);

// Whether a fill of `bytes` streams. Above kFillStreamAbove this asks `ask`,
// anew on every call.
bool fill_should_stream(size_t bytes, CacheQuery ask = largest_cache_size);

// Copy strategies (memory_copy.cpp); source and destination do not overlap.
// backward_block_copy needs a count of at least 64.
void vector_copy(const uint8_t* src, uint8_t* dst, size_t count);
void streaming_copy(const uint8_t* src, uint8_t* dst, size_t count);
void backward_block_copy(const uint8_t* src, uint8_t* dst, size_t count);

// The string-move instruction (memory_string.cpp), with the direction flag
// saved, cleared for the work and restored to its entry state afterwards.
// string_copy moves forwards one element at a time in the widest unit on
// which source and destination agree, so it is also correct for overlapping
// ranges with the source above the destination.
void string_copy(const uint8_t* src, uint8_t* dst, size_t count);

// Fill strategies (memory_fill.cpp). `pattern` is the 4-byte group repeated
// from dst on: the byte replicated for byte fills, the element for 32-bit
// fills (then dst is 4-byte aligned and count a multiple of 4).
// streaming_fill needs a count of at least 64.
void vector_fill(uint8_t* dst, size_t count, uint32_t pattern);
void streaming_fill(uint8_t* dst, size_t count, uint32_t pattern);

// Overlap-safe byte move (memory_move.cpp).
void move_bytes_sized(const uint8_t* src, uint8_t* dst, size_t count);

// The AVX-512 kernel set's twins (memory_avx512.cpp), run only when the
// kernel set is Avx512: vector_copy and vector_fill hand counts of kWideFrom
// and more to them, and so does backward_block_copy, whose page-aliased pairs
// that set copies forwards with line-aligned stores (faster there than the
// backward pass); the move with the source below the destination takes
// move_down_avx512 (count of at least 128) from kWideFrom on, and the
// forward vector loop of the move, move_up_avx512.
inline constexpr size_t kWideFrom = 256;
void vector_copy_avx512(const uint8_t* src, uint8_t* dst, size_t count);
void move_up_avx512(const uint8_t* src, uint8_t* dst, size_t count);
void move_down_avx512(const uint8_t* src, uint8_t* dst, size_t count);
void vector_fill_avx512(uint8_t* dst, size_t count, uint32_t pattern);

}  // namespace zq::kernels

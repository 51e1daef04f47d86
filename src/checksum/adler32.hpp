// adler32.hpp - Adler-32 internals: the modulus, the longest run between two
// reductions, the 16-byte step kernels (AVX2 and the scalar reference) and
// the update of each kernel set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq::checksum {

inline constexpr uint32_t kAdlerBase = 65521;  // the largest prime below 65536

// The most bytes that can be added to sums a, b (each at most `start`) before
// b, the larger, might pass 32 bits: b grows by at most
// (n + 1) * start + 255 * n * (n + 1) / 2 over n bytes.
constexpr uint32_t adler_max_run(uint64_t start) {
  uint64_t n = 0;
  while ((n + 2) * start + 255 * (n + 1) * (n + 2) / 2 <= UINT32_MAX) ++n;
  return static_cast<uint32_t>(n);
}
static_assert(adler_max_run(kAdlerBase - 1) == 5552);

inline constexpr size_t kAdlerStepBytes = 16;
// 16-byte steps between reductions: the most whole steps that, with up to 15
// alignment bytes in front of the first group, stay within the bound, even
// for unreduced 16-bit halves passed in by a caller.
inline constexpr size_t kAdlerStepsPerReduction = 346;
static_assert((kAdlerStepBytes - 1) + kAdlerStepsPerReduction * kAdlerStepBytes <= adler_max_run(0xFFFF));
static_assert((kAdlerStepBytes - 1) + (kAdlerStepsPerReduction + 1) * kAdlerStepBytes >
              adler_max_run(kAdlerBase - 1));

struct AdlerSums {
  uint32_t a;
  uint32_t b;
};

// Adds `steps` (at most kAdlerStepsPerReduction) 16-byte steps at p to the
// sums without reducing them. Both give identical sums.
AdlerSums adler32_steps_avx2(AdlerSums s, const uint8_t* p, size_t steps);
AdlerSums adler32_steps_scalar(AdlerSums s, const uint8_t* p, size_t steps);

// The whole schedule: alignment bytes, groups of steps, tail, reductions
// (the AVX2 kernel set).
uint32_t adler32_update(uint32_t adler, const uint8_t* src, size_t len);

// The same value with AVX-512 (BW and VNNI) on aligned 64-byte blocks; runs
// only on a processor of the AVX-512 kernel set.
uint32_t adler32_update_avx512(uint32_t adler, const uint8_t* src, size_t len);

}  // namespace zq::checksum

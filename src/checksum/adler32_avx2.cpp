// adler32_avx2.cpp - Adler-32 steps with AVX2: sum-of-absolute-differences
// against zero gives the byte sums for a; per-position byte sums, multiplied
// and added against the descending weights once per group, the weighted sums
// for b (a multiply-add per 16-byte step gives the same sums, more slowly).
//
// Over a block of m bytes, b gains m * a plus the bytes weighted m, m-1, ..., 1,
// and a gains their sum; summed over consecutive blocks, b also gains m times
// the byte sums of the blocks before each one. That is exactly what the 16-byte
// steps (weights 16 down to 1) give one after another, so the sums are identical.

#include "checksum/adler32.hpp"

#include <immintrin.h>

namespace zq::checksum {
namespace {

constexpr size_t kBlockBytes = 64;  // two 32-byte vectors
constexpr size_t kStepsPerBlock = kBlockBytes / kAdlerStepBytes;

inline uint32_t sum_lanes32(__m256i v) {
  __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}

inline uint32_t sum_lanes32(__m128i x) {
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}

inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Weighs the per-position byte sums of one unpacked half: 16-bit lane k of an
// unpack-low holds byte positions k (k < 8) and k + 8 (k >= 8) of its 16-byte
// half, an unpack-high the positions 8 above those.
inline __m256i weigh(__m256i position_sums, __m256i weights) { return _mm256_madd_epi16(position_sums, weights); }

// Per 64-byte block only the byte sums (for a) and the running total of
// earlier byte sums (for the 64 * a part of b) are kept; the weighted part of
// b is taken once per group from 16-bit sums of each byte position. Those
// stay below 32768 (a signed multiply-add reads them): a group holds at most
// kAdlerStepsPerReduction / 4 blocks of bytes up to 255.
static_assert(255 * (kAdlerStepsPerReduction / kStepsPerBlock) < 32768);

AdlerSums add_blocks(AdlerSums s, const uint8_t* p, size_t blocks) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i byte_sums = zero;     // a's gain, in 64-bit lanes
  __m256i earlier_sums = zero;  // the byte sums before each block
  __m256i low0 = zero, high0 = zero, low1 = zero, high1 = zero;  // per-position sums
  const auto add_block = [&](const uint8_t* block) {
    const __m256i d0 = load32(block), d1 = load32(block + 32);
    earlier_sums = _mm256_add_epi32(earlier_sums, byte_sums);
    byte_sums = _mm256_add_epi32(byte_sums, _mm256_add_epi32(_mm256_sad_epu8(d0, zero), _mm256_sad_epu8(d1, zero)));
    low0 = _mm256_add_epi16(low0, _mm256_unpacklo_epi8(d0, zero));
    high0 = _mm256_add_epi16(high0, _mm256_unpackhi_epi8(d0, zero));
    low1 = _mm256_add_epi16(low1, _mm256_unpacklo_epi8(d1, zero));
    high1 = _mm256_add_epi16(high1, _mm256_unpackhi_epi8(d1, zero));
  };
  size_t i = 0;
  for (; i + 2 <= blocks; i += 2, p += 2 * kBlockBytes) {
    add_block(p);
    add_block(p + kBlockBytes);
  }
  if (i < blocks) add_block(p);
  // Byte j of a block weighs 64 - j.
  const __m256i w_low0 = _mm256_setr_epi16(64, 63, 62, 61, 60, 59, 58, 57, 48, 47, 46, 45, 44, 43, 42, 41);
  const __m256i w_high0 = _mm256_setr_epi16(56, 55, 54, 53, 52, 51, 50, 49, 40, 39, 38, 37, 36, 35, 34, 33);
  const __m256i w_low1 = _mm256_setr_epi16(32, 31, 30, 29, 28, 27, 26, 25, 16, 15, 14, 13, 12, 11, 10, 9);
  const __m256i w_high1 = _mm256_setr_epi16(24, 23, 22, 21, 20, 19, 18, 17, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i weighted = _mm256_add_epi32(_mm256_add_epi32(weigh(low0, w_low0), weigh(high0, w_high0)),
                                            _mm256_add_epi32(weigh(low1, w_low1), weigh(high1, w_high1)));
  // Every term below is part of the final b, which stays within 32 bits.
  s.b += static_cast<uint32_t>(blocks * kBlockBytes) * s.a +
         static_cast<uint32_t>(kBlockBytes) * sum_lanes32(earlier_sums) + sum_lanes32(weighted);
  s.a += sum_lanes32(byte_sums);
  return s;
}

AdlerSums add_step(AdlerSums s, const uint8_t* p) {
  const __m128i weights = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i weighted = _mm_madd_epi16(_mm_maddubs_epi16(d, weights), _mm_set1_epi16(1));
  s.b += static_cast<uint32_t>(kAdlerStepBytes) * s.a + sum_lanes32(weighted);
  s.a += sum_lanes32(_mm_sad_epu8(d, _mm_setzero_si128()));
  return s;
}

}  // namespace

AdlerSums adler32_steps_avx2(AdlerSums s, const uint8_t* p, size_t steps) {
  const size_t blocks = steps / kStepsPerBlock;
  if (blocks) s = add_blocks(s, p, blocks);
  p += blocks * kBlockBytes;
  for (size_t i = blocks * kStepsPerBlock; i < steps; ++i, p += kAdlerStepBytes) s = add_step(s, p);
  return s;
}

}  // namespace zq::checksum

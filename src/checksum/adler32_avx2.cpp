// adler32_avx2.cpp - Adler-32 steps with AVX2: sum-of-absolute-differences
// against zero gives the byte sums for a. For the weighted sums of b, the
// first half of each 64-byte block is multiplied and added against its
// descending weights at once, the second half is summed per byte position and
// weighted once per group: splitting the work between the multiply and the
// shuffle units runs faster than either alone, with the same sums.
//
// Over a chunk of m bytes, b gains m * a plus the bytes weighted m, m-1, ..., 1,
// and a gains their sum; summed over consecutive chunks, b also gains m times
// the byte sums of everything before each chunk. That is exactly what the
// 16-byte steps (weights 16 down to 1) give one after another, so the sums are
// identical.

#include "checksum/adler32.hpp"

#include <immintrin.h>

namespace zq::checksum {
namespace {

constexpr size_t kBlockBytes = 64;  // two 32-byte vectors
constexpr size_t kStepsPerBlock = kBlockBytes / kAdlerStepBytes;

// Per-position byte sums are 16-bit and a signed multiply-add reads them, so
// they must stay below 32768: a group adds at most its blocks and two
// trailing chunks of bytes up to 255 to each. (A first-half multiply-add
// gives at most 255 * (64 + 63) per 16-bit lane, within range too.)
static_assert(255 * (kAdlerStepsPerReduction / kStepsPerBlock + 2) < 32768);

inline uint32_t sum_lanes32(__m256i v) {
  __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}

inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The running sums of one group. Byte sums sit in the low halves of 64-bit
// lanes; all lanes are parts of the final a or b, which stay within 32 bits.
struct Lanes {
  __m256i byte_sums;     // a's gain
  __m256i earlier_sums;  // the byte sums before each 64-byte block
  __m256i b_extra;       // chunk size times the byte sums before each trailing chunk
  __m256i weighted0;     // weighted sums of the first half of each block
  __m256i low1, high1;   // per-position byte sums of the second half
};

inline void add_block(Lanes& l, const uint8_t* p) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i d0 = load32(p), d1 = load32(p + 32);
  l.earlier_sums = _mm256_add_epi32(l.earlier_sums, l.byte_sums);
  l.byte_sums = _mm256_add_epi32(l.byte_sums, _mm256_add_epi32(_mm256_sad_epu8(d0, zero), _mm256_sad_epu8(d1, zero)));
  const __m256i w0 = _mm256_setr_epi8(64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45,
                                      44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33);
  l.weighted0 = _mm256_add_epi32(l.weighted0, _mm256_madd_epi16(_mm256_maddubs_epi16(d0, w0), _mm256_set1_epi16(1)));
  l.low1 = _mm256_add_epi16(l.low1, _mm256_unpacklo_epi8(d1, zero));
  l.high1 = _mm256_add_epi16(l.high1, _mm256_unpackhi_epi8(d1, zero));
}

// A trailing chunk of 32 or 16 bytes, right-aligned in a vector with zeros in
// front: its last byte sits where a block's last byte does, so it weighs 1.
inline void add_trailing_chunk(Lanes& l, __m256i d, int log2_chunk_bytes) {
  const __m256i zero = _mm256_setzero_si256();
  l.b_extra = _mm256_add_epi32(l.b_extra, _mm256_sll_epi32(l.byte_sums, _mm_cvtsi32_si128(log2_chunk_bytes)));
  l.byte_sums = _mm256_add_epi32(l.byte_sums, _mm256_sad_epu8(d, zero));
  l.low1 = _mm256_add_epi16(l.low1, _mm256_unpacklo_epi8(d, zero));
  l.high1 = _mm256_add_epi16(l.high1, _mm256_unpackhi_epi8(d, zero));
}

// Byte j of a block weighs 64 - j. Lane k of an unpack-low holds byte
// positions k and k + 8 of the two 16-byte halves, an unpack-high 8 above.
// The second half of a block, and the trailing chunks, weigh 32 down to 1.
inline __m256i weighted_sums(const Lanes& l) {
  const __m256i w_low1 = _mm256_setr_epi16(32, 31, 30, 29, 28, 27, 26, 25, 16, 15, 14, 13, 12, 11, 10, 9);
  const __m256i w_high1 = _mm256_setr_epi16(24, 23, 22, 21, 20, 19, 18, 17, 8, 7, 6, 5, 4, 3, 2, 1);
  return _mm256_add_epi32(l.weighted0,
                          _mm256_add_epi32(_mm256_madd_epi16(l.low1, w_low1), _mm256_madd_epi16(l.high1, w_high1)));
}

}  // namespace

AdlerSums adler32_steps_avx2(AdlerSums s, const uint8_t* p, size_t steps) {
  const __m256i zero = _mm256_setzero_si256();
  Lanes l{zero, zero, zero, zero, zero, zero};
  const size_t blocks = steps / kStepsPerBlock;
  size_t i = 0;
  for (; i + 2 <= blocks; i += 2, p += 2 * kBlockBytes) {
    add_block(l, p);
    add_block(l, p + kBlockBytes);
  }
  if (i < blocks) {
    add_block(l, p);
    p += kBlockBytes;
  }
  size_t left = steps % kStepsPerBlock;
  if (left >= 2) {
    add_trailing_chunk(l, load32(p), 5);
    p += 32;
    left -= 2;
  }
  if (left) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    add_trailing_chunk(l, _mm256_inserti128_si256(zero, d, 1), 4);
  }
  const __m256i b_lanes = _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(l.earlier_sums, 6), l.b_extra),
                                           weighted_sums(l));
  s.b += static_cast<uint32_t>(steps * kAdlerStepBytes) * s.a + sum_lanes32(b_lanes);
  s.a += sum_lanes32(l.byte_sums);
  return s;
}

}  // namespace zq::checksum

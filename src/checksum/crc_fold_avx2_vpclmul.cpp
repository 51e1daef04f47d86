// crc_fold_avx2_vpclmul.cpp - the folding paths of CRC-32, the bzip2 CRC and
// CRC-32C in the AVX2 + VPCLMULQDQ kernel set (processors with 256-bit
// carry-less multiplication but no AVX-512): four 32-byte accumulators (eight
// lanes) fold forward 128 bytes per step, then 32 bytes, then 16 bytes per
// step; the last lane is finished as on the other paths. Loads are unaligned,
// so no byte outside [src, src + len) is read. Every function here carries the
// kernel set's target attribute; the file itself is compiled for the baseline.

#include "checksum/crc32.hpp"

#include "checksum/crc_fold.hpp"
#include "kernels/position_hash.hpp"

#include <immintrin.h>

namespace zq::checksum {
namespace {

// Reduces a message to one 16-byte lane that has the same remainder modulo the CRC polynomial,
// then derives the register from that lane and the 0 to 15 bytes left over. The three entry points
// differ only in the policy type they pass to fold_to_lane, which supplies the byte order, the
// fold constants and the place where the incoming register is XORed in. fold_to_lane advances the
// caller's pointer and length by reference, so the closing byte-wise call sees just the tail.
// Nothing is kept between calls except the register passed in and returned.
constexpr size_t kLane = 16;
constexpr size_t kVector = 32;
constexpr size_t kStep = 4 * kVector;

// Both lanes move the same distance, so both get the same pair; the order of the halves must match
// the 0x00 and 0x11 selectors in the folds.
ZQ_TARGET_AVX2_VPCLMUL inline __m256i pair_vector256(FoldPair k) {
  return _mm256_broadcastsi128_si256(_mm_set_epi64x(int64_t(k.high_half), int64_t(k.low_half)));
}
ZQ_TARGET_AVX2_VPCLMUL inline __m128i pair_vector128(FoldPair k) {
  return _mm_set_epi64x(int64_t(k.high_half), int64_t(k.low_half));
}

// Within each 128-bit lane, low half times low constant and high half times high constant; each
// product has at most 127 bits, so nothing spills into the neighbouring lane.
ZQ_TARGET_AVX2_VPCLMUL inline __m256i fold256(__m256i lanes, __m256i k) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(lanes, k, 0x00), _mm256_clmulepi64_epi128(lanes, k, 0x11));
}
ZQ_TARGET_AVX2_VPCLMUL inline __m256i fold256(__m256i lanes, __m256i k, __m256i next) {
  return _mm256_xor_si256(fold256(lanes, k), next);
}
ZQ_TARGET_AVX2_VPCLMUL inline __m128i fold128(__m128i lane, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)), next);
}

template <uint32_t Poly>
struct Reflected {
  static constexpr FoldPair fold(uint64_t distance_bits) { return reflected_fold(distance_bits, Poly); }
  ZQ_TARGET_AVX2_VPCLMUL static __m256i load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  ZQ_TARGET_AVX2_VPCLMUL static __m128i load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  ZQ_TARGET_AVX2_VPCLMUL static __m128i injected(uint32_t reg) { return _mm_cvtsi32_si128(int(reg)); }
  ZQ_TARGET_AVX2_VPCLMUL static __m128i to_message_order(__m128i v) { return v; }
};

struct MsbFirst {
  static constexpr FoldPair fold(uint64_t distance_bits) { return msb_first_fold(distance_bits, kCrc32Poly); }
  ZQ_TARGET_AVX2_VPCLMUL static __m256i load(const uint8_t* p) {
    // The shuffle works inside each 128-bit lane, so bytes are reversed per 16 while the two lanes
    // stay in memory order.
    const __m256i reverse = _mm256_broadcastsi128_si256(
        _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), reverse);
  }
  ZQ_TARGET_AVX2_VPCLMUL static __m128i load16(const uint8_t* p) {
    return to_message_order(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  // After the reversal the first four message bytes sit in the top word, so the register goes
  // there.
  ZQ_TARGET_AVX2_VPCLMUL static __m128i injected(uint32_t reg) { return _mm_set_epi32(int(reg), 0, 0, 0); }
  ZQ_TARGET_AVX2_VPCLMUL static __m128i to_message_order(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  }
};

// See crc_fold_avx512.cpp: the same schedule at half the width.
template <typename Crc>
ZQ_TARGET_AVX2_VPCLMUL __m128i fold_to_lane(uint32_t reg, const uint8_t*& p, size_t& left) {
  __m128i x;
  if (left >= kVector) {
    // The zero extension keeps the upper lane free of undefined bits; the register must enter
    // once, at the very start of the message.
    __m256i y = _mm256_xor_si256(Crc::load(p), _mm256_zextsi128_si256(Crc::injected(reg)));
    p += kVector;
    left -= kVector;
    // Taken from 128 bytes of input on. For 300 bytes: 128 are loaded, one step leaves 44, one
    // 32-byte fold leaves 12 for the tail.
    if (left >= kStep - kVector) {
      __m256i y1 = Crc::load(p), y2 = Crc::load(p + kVector), y3 = Crc::load(p + 2 * kVector);
      p += kStep - kVector;
      left -= kStep - kVector;
      const __m256i k1024 = pair_vector256(Crc::fold(1024));
      for (; left >= kStep; p += kStep, left -= kStep) {
        y = fold256(y, k1024, Crc::load(p));
        y1 = fold256(y1, k1024, Crc::load(p + kVector));
        y2 = fold256(y2, k1024, Crc::load(p + 2 * kVector));
        y3 = fold256(y3, k1024, Crc::load(p + 3 * kVector));
      }
      // y lies 96 bytes (768 bits) before y3, y1 64 bytes and y2 32 bytes, hence the three
      // distances.
      const __m256i a = fold256(y, pair_vector256(Crc::fold(768)), y3);
      const __m256i b = fold256(y1, pair_vector256(Crc::fold(512)), fold256(y2, pair_vector256(Crc::fold(256))));
      y = _mm256_xor_si256(a, b);
    }
    const __m256i k256 = pair_vector256(Crc::fold(256));
    for (; left >= kVector; p += kVector, left -= kVector) y = fold256(y, k256, Crc::load(p));
    // The low lane holds the earlier 16 bytes, so it is the one folded onto the upper lane.
    x = fold128(_mm256_castsi256_si128(y), pair_vector128(Crc::fold(128)), _mm256_extracti128_si256(y, 1));
  } else {
    // Loads 16 bytes unconditionally, so callers must pass at least kLane bytes.
    x = _mm_xor_si128(Crc::load16(p), Crc::injected(reg));
    p += kLane;
    left -= kLane;
  }
  const __m128i k128 = pair_vector128(Crc::fold(128));
  // Runs at most once, since fewer than 32 bytes remain here.
  for (; left >= kLane; p += kLane, left -= kLane) x = fold128(x, k128, Crc::load16(p));
  return x;
}

template <typename Crc>
ZQ_TARGET_AVX2_VPCLMUL inline void store_lane(uint8_t* lane16, __m128i x) {
  // Undoes the policy's byte order, so the stored lane reads as ordinary message bytes.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lane16), Crc::to_message_order(x));
}

}  // namespace

ZQ_TARGET_AVX2_VPCLMUL uint32_t crc32_fold_vpclmul(uint32_t reg, const uint8_t* src, size_t len) {
  if (len < kLane) return low_end_bytes(kCrc32Tables[0], reg, src, len);
  const __m128i x = fold_to_lane<Reflected<kCrc32Poly>>(reg, src, len);
  alignas(kLane) uint8_t lane[kLane];
  store_lane<Reflected<kCrc32Poly>>(lane, x);
  return low_end_bytes(kCrc32Tables[0], crc32_lane_register(lane), src, len);
}

ZQ_TARGET_AVX2_VPCLMUL uint32_t bz2_fold_vpclmul(uint32_t reg, const uint8_t* src, size_t len) {
  if (len < kLane) return msb_first_bytes(reg, src, len);
  const __m128i x = fold_to_lane<MsbFirst>(reg, src, len);
  alignas(kLane) uint8_t lane[kLane];
  store_lane<MsbFirst>(lane, x);
  return msb_first_bytes(bz2_lane_register(lane), src, len);
}

ZQ_TARGET_AVX2_VPCLMUL uint32_t crc32c_fold_vpclmul(uint32_t reg, const uint8_t* src, size_t len) {
  if (len < kLane) return crc32c_bytes(reg, src, len);
  const __m128i x = fold_to_lane<Reflected<kCrc32cPoly>>(reg, src, len);
  alignas(kLane) uint8_t lane[kLane];
  store_lane<Reflected<kCrc32cPoly>>(lane, x);
  // Starts from zero because reg was already folded into the lane; using it again would count it
  // twice.
  return crc32c_bytes(crc32c_bytes(0, lane, kLane), src, len);
}

}  // namespace zq::checksum

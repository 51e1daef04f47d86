// crc32_clmul.cpp - the carry-less multiplication (folding) paths of CRC-32
// and the bzip2 CRC in the AVX2 kernel set (128-bit PCLMULQDQ). The data is
// taken in 16-byte-aligned lanes; four lanes are folded forward 64 bytes at a
// time, then merged into one lane whose CRC the byte tables finish
// (crc_fold.hpp has the arithmetic).

#include "checksum/crc32.hpp"

#include "checksum/crc_fold.hpp"

#include <immintrin.h>

namespace zq::checksum {
namespace {

constexpr size_t kLaneBytes = 16;
constexpr size_t kLanes = 4;
constexpr size_t kBlockBytes = kLanes * kLaneBytes;
// The first two lanes must be complete: 32 bytes counted from the aligned
// start of the first lane.
constexpr size_t kHeadWindowBytes = 2 * kLaneBytes;

inline __m128i pair_vector(FoldPair k) {
  return _mm_set_epi64x(static_cast<int64_t>(k.high_half), static_cast<int64_t>(k.low_half));
}

inline __m128i fold(__m128i lane, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11));
}

inline __m128i fold_into(__m128i lane, __m128i k, __m128i next) { return _mm_xor_si128(fold(lane, k), next); }

inline __m128i byte_reverse(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

struct ReflectedCrc32 {
  static constexpr FoldPair k512 = reflected_fold(512, kCrc32Poly), k256 = reflected_fold(256, kCrc32Poly),
                            k128 = reflected_fold(128, kCrc32Poly);
  static __m128i lane(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
  static __m128i to_message_order(__m128i v) { return v; }
  static uint32_t register_bytes(uint32_t reg) { return reg; }  // the register's first byte is its low one
  static uint32_t lane_register(const uint8_t* lane16) { return crc32_lane_register(lane16); }
  static uint32_t bytes(uint32_t reg, const uint8_t* p, size_t n) { return low_end_bytes(kCrc32Tables[0], reg, p, n); }
};

struct MsbFirstBz2 {
  static constexpr FoldPair k512 = msb_first_fold(512, kCrc32Poly), k256 = msb_first_fold(256, kCrc32Poly),
                            k128 = msb_first_fold(128, kCrc32Poly);
  static __m128i lane(const uint8_t* p) {
    return byte_reverse(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static __m128i to_message_order(__m128i v) { return byte_reverse(v); }
  static uint32_t register_bytes(uint32_t reg) { return byte_swap32(reg); }  // the top byte meets the data first
  static uint32_t lane_register(const uint8_t* lane16) { return bz2_lane_register(lane16); }
  static uint32_t bytes(uint32_t reg, const uint8_t* p, size_t n) { return msb_first_bytes(reg, p, n); }
};

template <typename Crc>
uint32_t fold_crc(uint32_t reg, const uint8_t* src, size_t len) {
  const size_t misalignment = reinterpret_cast<uintptr_t>(src) % kLaneBytes;
  if (len < kHeadWindowBytes - misalignment) return Crc::bytes(reg, src, len);

  // The first two aligned lanes, with the bytes before src counting as zero
  // (leading zeros leave a zero register unchanged) and the register XORed
  // into the first four bytes at src. Built in a local window, so nothing
  // before src is read.
  alignas(kLaneBytes) uint8_t window[kHeadWindowBytes] = {};
  const size_t head = kHeadWindowBytes - misalignment;
  std::memcpy(window + misalignment, src, head);
  const uint32_t first_word = load_le32(window + misalignment) ^ Crc::register_bytes(reg);
  std::memcpy(window + misalignment, &first_word, sizeof first_word);
  __m128i x0 = Crc::lane(window);
  __m128i x1 = Crc::lane(window + kLaneBytes);
  const uint8_t* p = src + head;
  size_t left = len - head;

  if (left >= 2 * kLaneBytes) {
    __m128i x2 = Crc::lane(p);
    __m128i x3 = Crc::lane(p + kLaneBytes);
    p += 2 * kLaneBytes;
    left -= 2 * kLaneBytes;
    const __m128i k512 = pair_vector(Crc::k512);
    for (; left >= kBlockBytes; p += kBlockBytes, left -= kBlockBytes) {
      x0 = fold_into(x0, k512, Crc::lane(p));
      x1 = fold_into(x1, k512, Crc::lane(p + kLaneBytes));
      x2 = fold_into(x2, k512, Crc::lane(p + 2 * kLaneBytes));
      x3 = fold_into(x3, k512, Crc::lane(p + 3 * kLaneBytes));
    }
    const __m128i k256 = pair_vector(Crc::k256);
    x0 = fold_into(x0, k256, x2);
    x1 = fold_into(x1, k256, x3);
  }
  if (left >= 2 * kLaneBytes) {
    const __m128i k256 = pair_vector(Crc::k256);
    x0 = fold_into(x0, k256, Crc::lane(p));
    x1 = fold_into(x1, k256, Crc::lane(p + kLaneBytes));
    p += 2 * kLaneBytes;
    left -= 2 * kLaneBytes;
  }
  const __m128i k128 = pair_vector(Crc::k128);
  __m128i x = fold_into(x0, k128, x1);
  if (left >= kLaneBytes) {
    x = fold_into(x, k128, Crc::lane(p));
    p += kLaneBytes;
    left -= kLaneBytes;
  }

  // The remaining lane is the whole message so far, reduced: its CRC from a
  // zero register is the register. The last 0 to 15 bytes follow one at a time.
  alignas(kLaneBytes) uint8_t last[kLaneBytes];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), Crc::to_message_order(x));
  return Crc::bytes(Crc::lane_register(last), p, left);
}

}  // namespace

uint32_t crc32_fold(uint32_t reg, const uint8_t* src, size_t len) { return fold_crc<ReflectedCrc32>(reg, src, len); }

uint32_t bz2_fold(uint32_t reg, const uint8_t* src, size_t len) { return fold_crc<MsbFirstBz2>(reg, src, len); }

}  // namespace zq::checksum

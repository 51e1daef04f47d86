// crc_fold_avx512.cpp - the folding paths of CRC-32, the bzip2 CRC and CRC-32C
// in the AVX-512 kernel set: 512-bit carry-less multiplication folds four
// 64-byte accumulators (sixteen lanes) forward 256 bytes per step, then
// 64 bytes per step, then 16 bytes per step; the last lane is finished as on
// the narrower paths (tables for CRC-32 and bzip2, the CRC-32C instruction for
// CRC-32C). Loads are unaligned, so no byte before src or from src + len on
// is ever read. Every function here carries the AVX-512 target attribute; the
// file itself is compiled for the library's baseline.

#include "checksum/crc32.hpp"

#include "checksum/crc_fold.hpp"
#include "kernels/position_hash.hpp"

#include <immintrin.h>

#include <cstring>

namespace zq::checksum {
namespace {

constexpr size_t kLane = 16;
constexpr size_t kVector = 64;
constexpr size_t kStep = 4 * kVector;
// Inputs from this size on are read with software prefetches.
constexpr size_t kPrefetchFrom = size_t{1} << 21;
constexpr size_t kPrefetchAhead = 8192;


ZQ_TARGET_AVX512 inline __m512i pair_vector512(FoldPair k) {
  const int64_t lo = int64_t(k.low_half), hi = int64_t(k.high_half);
  return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}
template <int Lane>
ZQ_TARGET_AVX512 inline __m128i lane_of(__m512i v) {
  return _mm512_extracti32x4_epi32(v, Lane);
}
ZQ_TARGET_AVX512 inline __m128i pair_vector128(FoldPair k) {
  return _mm_set_epi64x(int64_t(k.high_half), int64_t(k.low_half));
}

// lane * k, both halves, XORed with `next`: one three-way XOR.
ZQ_TARGET_AVX512 inline __m512i fold512(__m512i lanes, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lanes, k, 0x00), _mm512_clmulepi64_epi128(lanes, k, 0x11),
                                   next, 0x96);
}
ZQ_TARGET_AVX512 inline __m512i fold512(__m512i lanes, __m512i k) {
  return _mm512_xor_si512(_mm512_clmulepi64_epi128(lanes, k, 0x00), _mm512_clmulepi64_epi128(lanes, k, 0x11));
}
ZQ_TARGET_AVX512 inline __m128i fold128(__m128i lane, __m128i k, __m128i next) {
  return _mm_ternarylogic_epi64(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11), next, 0x96);
}

// Reflected CRCs (CRC-32, CRC-32C): lanes as they lie in memory, the register
// XORed into the first four bytes.
template <uint32_t Poly>
struct Reflected {
  static constexpr FoldPair fold(uint64_t distance_bits) { return reflected_fold(distance_bits, Poly); }
  ZQ_TARGET_AVX512 static __m512i load(const uint8_t* p) { return _mm512_loadu_si512(p); }
  ZQ_TARGET_AVX512 static __m512i load_masked(__mmask64 keep, const uint8_t* p) {
    return _mm512_maskz_loadu_epi8(keep, p);
  }
  ZQ_TARGET_AVX512 static __m128i load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  ZQ_TARGET_AVX512 static __m128i injected(uint32_t reg) { return _mm_cvtsi32_si128(int(reg)); }
  static uint32_t register_bytes(uint32_t reg) { return reg; }  // the register's low byte meets the data first
  ZQ_TARGET_AVX512 static __m512i from_memory_order(__m512i v) { return v; }
  ZQ_TARGET_AVX512 static __m128i to_message_order(__m128i v) { return v; }

  // The register of a finished lane from a zero register, M * x^32 mod P,
  // in registers: the earlier half moved on by 96 bits onto the later one
  // (a 96-bit value), its first 32 bits moved on by 64 onto the rest (a
  // 64-bit value), then the remainder of that by the quotient floor(x^64 / P).
  // Reflected values are reversed, so every product lands one bit low, which
  // the constants' extra shift makes up for, and the halves that hold the
  // earlier bits are the low ones.
  ZQ_TARGET_AVX512 static uint32_t lane_register(__m128i x) {
    const __m128i k = _mm_set_epi64x(int64_t(reflected_constant(64, Poly)), int64_t(reflected_constant(96, Poly)));
    const __m128i barrett = _mm_set_epi64x(int64_t(reflect33((uint64_t{1} << 32) | Poly)),
                                           int64_t(reflect33(barrett_quotient(Poly))));
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    const __m128i v = _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_srli_si128(x, 8));
    const __m128i u = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(v, low32), k, 0x10), _mm_srli_si128(v, 4));
    const __m128i q = _mm_clmulepi64_si128(_mm_and_si128(u, low32), barrett, 0x00);
    const __m128i r = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x10), u);
    return uint32_t(_mm_extract_epi32(r, 1));
  }
};

// The bzip2 CRC: every lane byte-reversed, so the register's top byte meets
// the first data byte; the register XORed into the first four bytes lands in
// the lane's top word.
struct MsbFirst {
  static constexpr FoldPair fold(uint64_t distance_bits) { return msb_first_fold(distance_bits, kCrc32Poly); }
  ZQ_TARGET_AVX512 static __m512i reverse_mask() {
    constexpr int64_t lo = 0x08090A0B0C0D0E0F, hi = 0x0001020304050607;
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
  }
  ZQ_TARGET_AVX512 static __m512i load(const uint8_t* p) {
    return _mm512_shuffle_epi8(_mm512_loadu_si512(p), reverse_mask());
  }
  ZQ_TARGET_AVX512 static __m512i load_masked(__mmask64 keep, const uint8_t* p) {
    return _mm512_shuffle_epi8(_mm512_maskz_loadu_epi8(keep, p), reverse_mask());
  }
  static uint32_t register_bytes(uint32_t reg) { return byte_swap32(reg); }  // the top byte meets the data first
  ZQ_TARGET_AVX512 static __m512i from_memory_order(__m512i v) { return _mm512_shuffle_epi8(v, reverse_mask()); }
  ZQ_TARGET_AVX512 static __m128i load16(const uint8_t* p) {
    return to_message_order(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  ZQ_TARGET_AVX512 static __m128i injected(uint32_t reg) { return _mm_set_epi32(int(reg), 0, 0, 0); }
  ZQ_TARGET_AVX512 static __m128i to_message_order(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  }

  // The register of a finished lane from a zero register, M * x^32 mod P:
  // the earlier (high) half moved on by 96 bits onto the later one shifted
  // up by 32 (a 96-bit value), its top 32 bits moved on by 64 onto the rest
  // (a 64-bit value), then the remainder of that by the quotient
  // floor(x^64 / P).
  ZQ_TARGET_AVX512 static uint32_t lane_register(__m128i x) {
    const __m128i k = _mm_set_epi64x(int64_t(x_pow_mod(64, kCrc32Poly)), int64_t(x_pow_mod(96, kCrc32Poly)));
    const __m128i barrett = _mm_set_epi64x(int64_t(kCrc32Poly), int64_t(barrett_quotient(kCrc32Poly)));
    const __m128i t = _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x01), _mm_slli_si128(_mm_move_epi64(x), 4));
    const __m128i u = _mm_xor_si128(_mm_clmulepi64_si128(t, k, 0x11), _mm_move_epi64(t));
    const __m128i q = _mm_srli_epi64(_mm_clmulepi64_si128(_mm_srli_epi64(u, 32), barrett, 0x00), 32);
    const __m128i r = _mm_xor_si128(_mm_clmulepi64_si128(q, barrett, 0x10), u);
    return uint32_t(_mm_cvtsi128_si32(r));
  }
};

// The four lanes of one vector into one: the first three folded forward by
// 48, 32 and 16 bytes onto the last.
template <typename Crc>
ZQ_TARGET_AVX512 inline __m128i lanes_to_one(__m512i z) {
  constexpr FoldPair k384 = Crc::fold(384), k256 = Crc::fold(256), k128 = Crc::fold(128);
  const __m512i k = _mm512_set_epi64(0, 0, int64_t(k128.high_half), int64_t(k128.low_half), int64_t(k256.high_half),
                                     int64_t(k256.low_half), int64_t(k384.high_half), int64_t(k384.low_half));
  const __m512i t = fold512(z, k);  // lane 3 multiplied by zero
  const __m128i a = _mm_xor_si128(_mm512_castsi512_si128(t), lane_of<1>(t));
  const __m128i b = _mm_xor_si128(lane_of<2>(t), lane_of<3>(z));
  return _mm_xor_si128(a, b);
}

// Folds src[0, len) (len of at least 16) with reg injected into its first
// four bytes down to one lane, and leaves p and left at the 0 to 15 bytes
// that follow it.
//
// With `Prefetch` (inputs far larger than the caches) each step also asks for
// the cache lines 8 KiB ahead, which the hardware prefetchers alone leave
// the loop waiting for.
template <typename Crc, bool Prefetch>
ZQ_TARGET_AVX512 __m128i fold_to_lane(uint32_t reg, const uint8_t*& p, size_t& left) {
  __m128i x;
  if (left >= kVector) {
    __m512i z;
    __m512i carried = _mm512_setzero_si512();  // the register's bytes that fall into the second vector
    const size_t misalignment = reinterpret_cast<uintptr_t>(p) % kVector;
    if (misalignment != 0 && left >= kStep + kVector) {
      // Long inputs are read in aligned vectors, so that no load spans two
      // cache lines: the first vector starts at the boundary below p, with
      // the bytes before p masked off (neither read nor able to fault) and
      // counting as zero, which leaves a zero register unchanged; the
      // register is XORed into the four bytes at p.
      // The four bytes at p, as two 64-bit words of the 128 bytes from the
      // boundary, built in registers.
      const uint64_t bytes = Crc::register_bytes(reg);
      const unsigned word = unsigned(misalignment / 8), shift = unsigned(misalignment % 8) * 8;
      const uint64_t low = bytes << shift, high = shift != 0 ? bytes >> (64 - shift) : 0;
      __m512i injection = _mm512_maskz_set1_epi64(__mmask8(1u << word), int64_t(low));
      if (word + 1 < 8) {
        injection = _mm512_or_si512(injection, _mm512_maskz_set1_epi64(__mmask8(1u << (word + 1)), int64_t(high)));
      } else {
        carried = Crc::from_memory_order(_mm512_maskz_set1_epi64(1, int64_t(high)));
      }
      const uint8_t* base = p - misalignment;
      z = _mm512_xor_si512(Crc::load_masked(~__mmask64{0} << misalignment, base), Crc::from_memory_order(injection));
      p = base + kVector;
      left -= kVector - misalignment;
    } else {
      z = _mm512_xor_si512(Crc::load(p), _mm512_zextsi128_si512(Crc::injected(reg)));
      p += kVector;
      left -= kVector;
    }
    if (left >= kStep - kVector) {
      __m512i z1 = _mm512_xor_si512(Crc::load(p), carried), z2 = Crc::load(p + kVector),
              z3 = Crc::load(p + 2 * kVector);
      p += kStep - kVector;
      left -= kStep - kVector;
      const __m512i k2048 = pair_vector512(Crc::fold(2048));
      for (; left >= kStep; p += kStep, left -= kStep) {
        if constexpr (Prefetch) {
          // Addresses past the input are only hinted, never read.
          for (size_t line = 0; line < kStep; line += kVector)
            _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchAhead + line), _MM_HINT_T0);
        }
        z = fold512(z, k2048, Crc::load(p));
        z1 = fold512(z1, k2048, Crc::load(p + kVector));
        z2 = fold512(z2, k2048, Crc::load(p + 2 * kVector));
        z3 = fold512(z3, k2048, Crc::load(p + 3 * kVector));
      }
      const __m512i a = fold512(z, pair_vector512(Crc::fold(1536)), z3);
      const __m512i b = fold512(z1, pair_vector512(Crc::fold(1024)));
      z = _mm512_ternarylogic_epi64(a, b, fold512(z2, pair_vector512(Crc::fold(512))), 0x96);
    }
    const __m512i k512 = pair_vector512(Crc::fold(512));
    for (; left >= kVector; p += kVector, left -= kVector) z = fold512(z, k512, Crc::load(p));
    x = lanes_to_one<Crc>(z);
  } else {
    x = _mm_xor_si128(Crc::load16(p), Crc::injected(reg));
    p += kLane;
    left -= kLane;
  }
  const __m128i k128 = pair_vector128(Crc::fold(128));
  for (; left >= kLane; p += kLane, left -= kLane) x = fold128(x, k128, Crc::load16(p));
  return x;
}

// The lane of the whole input, with or without prefetches.
template <typename Crc>
ZQ_TARGET_AVX512 inline __m128i fold_input(uint32_t reg, const uint8_t*& p, size_t& left) {
  return left >= kPrefetchFrom ? fold_to_lane<Crc, true>(reg, p, left) : fold_to_lane<Crc, false>(reg, p, left);
}

// Byte selectors for pshufb: 16 cleared bytes, the indices 0 to 15, 16
// cleared bytes. Sixteen bytes from position s select a lane shifted by s.
alignas(16) constexpr uint8_t kShiftSelectors[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// The last 1 to 15 bytes (`tail` of them, ending at `end`, with at least 16
// bytes of the input before `end`) taken into the lane x that precedes
// them. In message order the lane and the tail are 16 + tail bytes: the
// first `tail` bytes of the lane, led by zero bytes (which change nothing),
// make a lane that is folded over the 16 bytes after it, which are the rest
// of the lane followed by the tail. The tail comes from the 16 bytes that end
// at `end`, so no byte outside the input is read.
template <typename Crc>
ZQ_TARGET_AVX512 inline __m128i fold_tail(__m128i x, const uint8_t* end, size_t tail) {
  const __m128i message = Crc::to_message_order(x);
  const __m128i to_end = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShiftSelectors + tail));
  const __m128i to_start = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShiftSelectors + 16 + tail));
  const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - kLane));
  const __m128i head = _mm_shuffle_epi8(message, to_end);
  // Where to_end clears a byte (its top bit set), the rest of the lane; else the tail.
  const __m128i rest = _mm_blendv_epi8(last, _mm_shuffle_epi8(message, to_start), to_end);
  return fold128(Crc::to_message_order(head), pair_vector128(Crc::fold(128)), Crc::to_message_order(rest));
}

template <typename Crc>
ZQ_TARGET_AVX512 inline void store_lane(uint8_t* lane16, __m128i x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lane16), Crc::to_message_order(x));
}

}  // namespace

// The whole input folded to one lane, the tail included, and that lane's
// register: no byte goes through the tables once the input fills a lane.
template <typename Crc>
ZQ_TARGET_AVX512 inline uint32_t fold_whole(uint32_t reg, const uint8_t* src, size_t len) {
  const uint8_t* const end = src + len;
  __m128i x = fold_input<Crc>(reg, src, len);
  if (len != 0) x = fold_tail<Crc>(x, end, len);
  return Crc::lane_register(x);
}

ZQ_TARGET_AVX512 uint32_t crc32_fold_avx512(uint32_t reg, const uint8_t* src, size_t len) {
  if (len < kLane) return low_end_bytes(kCrc32Tables[0], reg, src, len);
  return fold_whole<Reflected<kCrc32Poly>>(reg, src, len);
}

ZQ_TARGET_AVX512 uint32_t bz2_fold_avx512(uint32_t reg, const uint8_t* src, size_t len) {
  if (len < kLane) return msb_first_bytes(reg, src, len);
  return fold_whole<MsbFirst>(reg, src, len);
}

namespace {

// --- CRC-32C: folding and the CRC-32C instruction side by side ---------------
//
// The carry-less multiplier and the CRC-32C instruction run on different
// units, so long inputs are taken in blocks of which 2048 bytes are folded
// while three streams of the instruction take the 3 x 256 bytes after them,
// all in one loop. Each stream starts from a zero register; at the end of a
// block the three are shifted over the bytes that follow them (one carry-less
// multiplication and one instruction each) into the register at the block's
// end, which is XORed into the first four bytes of the next block's folded
// part. The accumulators fold over the streams' bytes in the same step.

constexpr size_t kHybridSteps = 8;                    // folding steps per block
constexpr size_t kHybridFolded = kHybridSteps * kStep;  // 2048
constexpr size_t kStreamWords = 4;                    // words per stream per step
constexpr size_t kStreamBytes = kHybridSteps * kStreamWords * 8;  // 256
constexpr size_t kStreams = 3;
constexpr size_t kHybridBlock = kHybridFolded + kStreams * kStreamBytes;  // 2816
// Below two blocks the plain folding path is as fast.
constexpr size_t kHybridFrom = 2 * kHybridBlock + kVector;

// A register r shifted over n bytes is r * x^(8n) mod P. The carry-less
// product of r and K = x^(8n - 33) mod P, both reflected, is r * K * x (one
// bit low); one CRC-32C step over that 64-bit product multiplies by x^32 and
// reduces.
constexpr uint64_t crc32c_shift_constant(size_t n_bytes) {
  return x_pow_mod_reflected(8 * n_bytes - 33, kCrc32cPoly);
}

ZQ_TARGET_AVX512 inline uint32_t crc32c_shift(uint32_t r, uint64_t k) {
  const __m128i product =
      _mm_clmulepi64_si128(_mm_cvtsi32_si128(int(r)), _mm_cvtsi64_si128(int64_t(k)), 0x00);
  return uint32_t(_mm_crc32_u64(0, uint64_t(_mm_cvtsi128_si64(product))));
}

// Whole blocks from p, which is 64-byte aligned, while at least `blocks`
// remain; returns the register after them.
template <bool Prefetch>
ZQ_TARGET_AVX512 uint32_t crc32c_hybrid_blocks(uint32_t reg, const uint8_t* p, size_t blocks) {
  using Crc = Reflected<kCrc32cPoly>;
  const __m512i k_step = pair_vector512(Crc::fold(8 * kStep));
  const __m512i k_block = pair_vector512(Crc::fold(8 * (kStep + kStreams * kStreamBytes)));
  __m512i a0 = _mm512_xor_si512(Crc::load(p), _mm512_zextsi128_si512(Crc::injected(reg)));
  __m512i a1 = Crc::load(p + kVector), a2 = Crc::load(p + 2 * kVector), a3 = Crc::load(p + 3 * kVector);
  uint32_t carry = 0;
  for (size_t b = 0; b < blocks; ++b, p += kHybridBlock) {
    const uint8_t* stream = p + kHybridFolded;
    uint64_t s0 = 0, s1 = 0, s2 = 0;
    for (size_t t = 0; t < kHybridSteps; ++t) {
      const uint8_t* f = p + t * kStep;
      if constexpr (Prefetch) {
        for (size_t line = 0; line < kStep; line += kVector)
          _mm_prefetch(reinterpret_cast<const char*>(f + kPrefetchAhead + line), _MM_HINT_T0);
      }
      if (t > 0) {
        a0 = fold512(a0, k_step, Crc::load(f));
        a1 = fold512(a1, k_step, Crc::load(f + kVector));
        a2 = fold512(a2, k_step, Crc::load(f + 2 * kVector));
        a3 = fold512(a3, k_step, Crc::load(f + 3 * kVector));
      } else if (b > 0) {
        // Over the previous block's streams; the register at their end meets
        // the first four bytes.
        a0 = fold512(a0, k_block, _mm512_xor_si512(Crc::load(f), _mm512_zextsi128_si512(Crc::injected(carry))));
        a1 = fold512(a1, k_block, Crc::load(f + kVector));
        a2 = fold512(a2, k_block, Crc::load(f + 2 * kVector));
        a3 = fold512(a3, k_block, Crc::load(f + 3 * kVector));
      }
      const uint8_t* w = stream + t * kStreamWords * 8;
      for (size_t i = 0; i < kStreamWords; ++i) {
        s0 = _mm_crc32_u64(s0, kernels::load_le64(w + 8 * i));
        s1 = _mm_crc32_u64(s1, kernels::load_le64(w + kStreamBytes + 8 * i));
        s2 = _mm_crc32_u64(s2, kernels::load_le64(w + 2 * kStreamBytes + 8 * i));
      }
    }
    constexpr uint64_t k_two = crc32c_shift_constant(2 * kStreamBytes), k_one = crc32c_shift_constant(kStreamBytes);
    carry = crc32c_shift(uint32_t(s0), k_two) ^ crc32c_shift(uint32_t(s1), k_one) ^ uint32_t(s2);
  }
  // The accumulators end where the last block's streams start: their lane's
  // register, shifted over the streams, meets the streams' register.
  __m512i z = fold512(a0, pair_vector512(Crc::fold(8 * 3 * kVector)), a3);
  z = _mm512_ternarylogic_epi64(z, fold512(a1, pair_vector512(Crc::fold(8 * 2 * kVector))),
                                fold512(a2, pair_vector512(Crc::fold(8 * kVector))), 0x96);
  alignas(kLane) uint8_t lane[kLane];
  store_lane<Crc>(lane, lanes_to_one<Crc>(z));
  constexpr uint64_t k_streams = crc32c_shift_constant(kStreams * kStreamBytes);
  return crc32c_shift(crc32c_bytes(0, lane, kLane), k_streams) ^ carry;
}

}  // namespace

ZQ_TARGET_AVX512 uint32_t crc32c_fold_avx512(uint32_t reg, const uint8_t* src, size_t len) {
  if (len < kLane) return crc32c_bytes(reg, src, len);
  if (len >= kHybridFrom) {
    const size_t head = (kVector - reinterpret_cast<uintptr_t>(src) % kVector) % kVector;
    reg = crc32c_bytes(reg, src, head);
    src += head;
    len -= head;
    const size_t blocks = len / kHybridBlock;
    reg = len >= kPrefetchFrom ? crc32c_hybrid_blocks<true>(reg, src, blocks)
                               : crc32c_hybrid_blocks<false>(reg, src, blocks);
    src += blocks * kHybridBlock;
    len -= blocks * kHybridBlock;
    if (len < kLane) return crc32c_bytes(reg, src, len);
  }
  const __m128i x = fold_input<Reflected<kCrc32cPoly>>(reg, src, len);
  alignas(kLane) uint8_t lane[kLane];
  store_lane<Reflected<kCrc32cPoly>>(lane, x);
  return crc32c_bytes(crc32c_bytes(0, lane, kLane), src, len);
}

}  // namespace zq::checksum

// adler32_avx512.cpp - Adler-32 in the AVX-512 kernel set. The input is read
// in 64-byte blocks aligned in memory; the first and the last block are
// loaded with the bytes outside [src, src + len) masked off (neither read nor
// able to fault) and counted as zero, and their weights corrected. For each
// block, a sum-of-absolute-differences against zero gives its byte sums for
// A and a VNNI multiply-add against the weights 64 down to 1 its weighted
// sums for B; four blocks per step run on independent accumulators.
//
// Over a block of m bytes, B gains m * A plus the bytes weighted m, m-1, ...,
// 1, and A gains their sum. Over n blocks, B gains 64 n A (the A before them),
// 64 times the sum over blocks of the byte sums of the blocks before it, and
// the weighted sums. The lane sums are added up in 64 bits and both sums are
// reduced at the end of each group of blocks: a group is small enough that no
// 32-bit lane of the weighted sums can pass 2^32. The result is the same as
// that of any other schedule.

#include "checksum/adler32.hpp"

#include "kernels/kernel_targets.hpp"

#include <immintrin.h>

namespace zq::checksum {
namespace {

constexpr size_t kBlock = 64;     // one vector
constexpr size_t kRun = 2 * kBlock;  // weighed as a unit
constexpr size_t kStep = 2 * kRun;
// Each weighted-sum lane gains at most 4 * 255 * 127 per step; 2^20 bytes
// per group keeps them far below 2^32.
constexpr size_t kStepsPerGroup = (size_t{1} << 20) / kStep;
static_assert(uint64_t{kStepsPerGroup} * 4 * 255 * 127 < (uint64_t{1} << 32));
// Inputs from this size on are read with software prefetches.
constexpr size_t kPrefetchFrom = size_t{1} << 21;
constexpr size_t kPrefetchAhead = 8192;

struct Sums64 {
  uint64_t a, b;
};

// The weights top, top - 1, ..., top - 63 for the bytes of one vector.
ZQ_TARGET_AVX512 inline __m512i weights(int top) {
  alignas(64) static constexpr int8_t kDescending[2 * kBlock] = {
      127, 126, 125, 124, 123, 122, 121, 120, 119, 118, 117, 116, 115, 114, 113, 112, 111, 110, 109, 108, 107, 106,
      105, 104, 103, 102, 101, 100, 99,  98,  97,  96,  95,  94,  93,  92,  91,  90,  89,  88,  87,  86,  85,  84,
      83,  82,  81,  80,  79,  78,  77,  76,  75,  74,  73,  72,  71,  70,  69,  68,  67,  66,  65,  64,  63,  62,
      61,  60,  59,  58,  57,  56,  55,  54,  53,  52,  51,  50,  49,  48,  47,  46,  45,  44,  43,  42,  41,  40,
      39,  38,  37,  36,  35,  34,  33,  32,  31,  30,  29,  28,  27,  26,  25,  24,  23,  22,  21,  20,  19,  18,
      17,  16,  15,  14,  13,  12,  11,  10,  9,   8,   7,   6,   5,   4,   3,   2,   1,   0};
  return _mm512_loadu_si512(kDescending + (127 - top));
}

ZQ_TARGET_AVX512 inline __m512i byte_sums(__m512i d) { return _mm512_sad_epu8(d, _mm512_setzero_si512()); }

ZQ_TARGET_AVX512 inline uint64_t sum_lanes64(__m512i v) { return uint64_t(_mm512_reduce_add_epi64(v)); }

// The 32-bit lanes of v, added up in 64 bits.
ZQ_TARGET_AVX512 inline uint64_t sum_lanes32(__m512i v) {
  const __m512i zero = _mm512_setzero_si512();
  return sum_lanes64(_mm512_add_epi64(_mm512_unpacklo_epi32(v, zero), _mm512_unpackhi_epi32(v, zero)));
}

// The bytes of one block at positions [from, to) (the others masked off).
ZQ_TARGET_AVX512 inline Sums64 partial_block(Sums64 s, const uint8_t* block, unsigned from, unsigned to) {
  const __mmask64 keep = (to == kBlock ? ~__mmask64{0} : (__mmask64{1} << to) - 1) & (~__mmask64{0} << from);
  const __m512i d = _mm512_maskz_loadu_epi8(keep, block);
  const uint64_t sum = sum_lanes64(byte_sums(d));
  const uint64_t weighted = sum_lanes32(_mm512_dpbusd_epi32(_mm512_setzero_si512(), d, weights(kBlock)));
  // Position j weighs 64 - j in the block; in a run ending at `to` it weighs to - j.
  s.b += (to - from) * s.a + weighted - (kBlock - to) * sum;
  s.a += sum;
  return s;
}

// `pairs` (at most kPairsPerGroup) aligned runs of 128 bytes, two per step.
// A run's byte j weighs 128 - j in B: a multiply-add against 127 - j (which
// fits the instruction's signed weights) plus the run's byte sum. Run k of
// each step keeps its own byte sums S_k and the sum T_k of S_k before each
// step, so that every chain from one step to the next is one instruction.
// Over all runs, the byte sums before each run add up to 2 (T_0 + T_1) + S_0.
// With `Prefetch` (inputs far larger than the caches), each step also asks
// for the cache lines 8 KiB ahead: the hardware prefetchers alone leave the
// loop waiting on memory (64 MiB ran at 30 GB/s without, 36 to 44 with it).
template <bool Prefetch>
ZQ_TARGET_AVX512 Sums64 whole_runs(Sums64 s, const uint8_t* p, size_t steps) {
  const __m512i w_first = weights(kRun - 1), w_second = weights(kBlock - 1);
  const __m512i zero = _mm512_setzero_si512();
  __m512i s0 = zero, s1 = zero;                        // byte sums (64-bit lanes)
  __m512i t0 = zero, t1 = zero;                        // byte sums before each step
  __m512i w0 = zero, w1 = zero, w2 = zero, w3 = zero;  // weighted sums (32-bit lanes)
  for (size_t i = 0; i < steps; ++i, p += kStep) {
    if constexpr (Prefetch) {
      // Addresses past the input are only hinted, never read.
      for (size_t line = 0; line < kStep; line += kBlock)
        _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchAhead + line), _MM_HINT_T0);
    }
    const __m512i d0 = _mm512_load_si512(p), d1 = _mm512_load_si512(p + kBlock);
    const __m512i d2 = _mm512_load_si512(p + 2 * kBlock), d3 = _mm512_load_si512(p + 3 * kBlock);
    w0 = _mm512_dpbusd_epi32(w0, d0, w_first);
    w1 = _mm512_dpbusd_epi32(w1, d1, w_second);
    w2 = _mm512_dpbusd_epi32(w2, d2, w_first);
    w3 = _mm512_dpbusd_epi32(w3, d3, w_second);
    t0 = _mm512_add_epi64(t0, s0);
    t1 = _mm512_add_epi64(t1, s1);
    s0 = _mm512_add_epi64(s0, _mm512_add_epi64(byte_sums(d0), byte_sums(d1)));
    s1 = _mm512_add_epi64(s1, _mm512_add_epi64(byte_sums(d2), byte_sums(d3)));
  }
  const uint64_t sums = sum_lanes64(_mm512_add_epi64(s0, s1));
  const uint64_t before = 2 * sum_lanes64(_mm512_add_epi64(t0, t1)) + sum_lanes64(s0);
  const uint64_t weighted = sum_lanes32(w0) + sum_lanes32(w1) + sum_lanes32(w2) + sum_lanes32(w3) + sums;
  s.b += kRun * (2 * steps * s.a + before) + weighted;
  s.a += sums;
  return s;
}

inline Sums64 reduce(Sums64 s) { return {s.a % kAdlerBase, s.b % kAdlerBase}; }

}  // namespace

ZQ_TARGET_AVX512 uint32_t adler32_update_avx512(uint32_t adler, const uint8_t* src, size_t len) {
  Sums64 s{adler & 0xFFFF, adler >> 16};
  if (len > 0) {
    const unsigned lead = unsigned(reinterpret_cast<uintptr_t>(src) % kBlock);
    const uint8_t* block = src - lead;  // the bytes below src are masked off
    if (lead + len <= kBlock) {
      s = partial_block(s, block, lead, unsigned(lead + len));
    } else {
      size_t left = len;
      if (lead != 0) {
        s = partial_block(s, block, lead, kBlock);
        block += kBlock;
        left -= kBlock - lead;
      }
      for (size_t steps = left / kStep; steps > 0;) {
        const size_t group = steps < kStepsPerGroup ? steps : kStepsPerGroup;
        s = reduce(len >= kPrefetchFrom ? whole_runs<true>(s, block, group) : whole_runs<false>(s, block, group));
        block += group * kStep;
        steps -= group;
      }
      for (size_t blocks = left % kStep / kBlock; blocks > 0; --blocks, block += kBlock)
        s = partial_block(s, block, 0, kBlock);
      if (left % kBlock != 0) s = partial_block(s, block, 0, unsigned(left % kBlock));
    }
  }
  s = reduce(s);
  return uint32_t(s.a | (s.b << 16));
}

}  // namespace zq::checksum

// zero_run.cpp - bzip2's zero-run coding between the move-to-front bytes and
// the Huffman stage's 16-bit symbols: runs of zeros as RUNA/RUNB digits in
// bijective base 2, every other byte b as the symbol b + 1; with the symbol
// counts the Huffman tables are built from.

#include <immintrin.h>

#include <cstdint>

#include "api/checks.hpp"
#include "bzip2/stage_vector.hpp"

namespace zq::bzip2 {
namespace {

constexpr uint16_t kRunA = 0;  // run digit 1
constexpr uint16_t kRunB = 1;  // run digit 2

// The longest run of zeros that `digits` run symbols can hold (all RUNB):
// 2^(digits + 1) - 2. From 31 digits on it passes any source length.
constexpr int64_t longest_run(int64_t digits) {
  return digits >= 31 ? int64_t{1} << 40 : (int64_t{1} << (digits + 1)) - 2;
}
static_assert(longest_run(0) == 0 && longest_run(1) == 2 && longest_run(9) == 1022);

// A run of more digits than this is longer than any output (2^31 - 1 bytes
// at most): the decoder leaves it unread without adding it up.
constexpr int32_t kMostRunDigits = 31;

// ---------------------------------------------------------------- encoder

struct ZeroRunEncoder {
  const uint8_t* src;
  int32_t src_len;
  uint16_t* dst;
  int32_t capacity;
  uint32_t* freq;
  int32_t s = 0;
  int32_t d = 0;

  void put(uint16_t symbol) {
    dst[d++] = symbol;
    ++freq[symbol];
  }

  // Writes the digits of a run of `zeros`, least significant first.
  void put_run(int64_t zeros) {
    while (zeros > 0) {
      --zeros;
      put(uint16_t(zeros & 1));
      zeros >>= 1;
    }
  }

  // The zeros from s on; s moves past them.
  int32_t take_zeros() {
    const int32_t start = s;
    while (src_len - s >= 32) {
      const uint32_t zero = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load32(src + s), _mm256_setzero_si256())));
      if (zero != 0xFFFFFFFFu) {
        s += int32_t(__builtin_ctz(~zero));
        return s - start;
      }
      s += 32;
    }
    while (s < src_len && src[s] == 0) ++s;
    return s - start;
  }

  // Sixteen non-zero bytes at once while source and room allow.
  void take_values() {
    while (src_len - s >= 16 && capacity - d >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + s));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())) != 0) return;
      const __m256i symbols = _mm256_add_epi16(_mm256_cvtepu8_epi16(bytes), _mm256_set1_epi16(1));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + d), symbols);
      for (int k = 0; k < 16; ++k) ++freq[src[s + k] + 1];
      s += 16;
      d += 16;
    }
  }

  // Writes a pending run of `zeros` into `digits` free symbols, or as much
  // of it as fits; the zeros that do not fit are given back to the source.
  // Returns false when some were given back.
  bool put_run_within(int32_t zeros, int32_t digits) {
    const int64_t fits = longest_run(digits);
    if (zeros <= fits) {
      put_run(zeros);
      return true;
    }
    put_run(fits);
    s -= int32_t(zeros - fits);
    return false;
  }

  void run() {
    int32_t zeros = 0;
    while (s < src_len) {
      if (d == capacity) break;
      if (src[s] == 0) {
        zeros += take_zeros();
        continue;
      }
      // The run and the value are due; one symbol is kept for the value.
      if (zeros > 0) {
        if (!put_run_within(zeros, capacity - d - 1)) return;
        zeros = 0;
      }
      put(uint16_t(src[s] + 1));
      ++s;
      take_values();
    }
    if (zeros > 0) put_run_within(zeros, capacity - d);
  }
};

ZqStatus zero_run_encode(const uint8_t*& src, int32_t& src_len, uint16_t* dst, int32_t& dst_len, uint32_t* freq) {
  ZeroRunEncoder e{src, src_len, dst, dst_len, freq};
  e.run();
  // Only a capacity of one symbol before a run and a value gets nowhere.
  if (e.d == 0) return zqStsBadSize;
  src += e.s;
  src_len -= e.s;
  dst_len = e.d;
  return src_len == 0 ? zqStsOk : zqStsDstFull;
}

// ---------------------------------------------------------------- decoder

struct ZeroRunDecoder {
  const uint16_t* src;
  int32_t src_len;
  uint8_t* dst;
  int32_t capacity;
  int32_t s = 0;
  int32_t d = 0;

  // Sixteen value symbols at once while source and room allow; stops at the
  // first run digit.
  void take_values() {
    while (src_len - s >= 16 && capacity - d >= 16) {
      const __m256i symbols = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + s));
      // A digit is a symbol whose bits above bit 0 are all clear.
      const __m256i high = _mm256_and_si256(symbols, _mm256_set1_epi16(int16_t(0xFFFE)));
      const uint32_t digits = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi16(high, _mm256_setzero_si256())));
      const __m256i low = _mm256_and_si256(_mm256_sub_epi16(symbols, _mm256_set1_epi16(1)), _mm256_set1_epi16(0xFF));
      const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
      if (digits == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + d), bytes);
        s += 16;
        d += 16;
        continue;
      }
      const uint32_t k = uint32_t(__builtin_ctz(digits)) / 2;
      alignas(16) uint8_t lane[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(lane), bytes);
      copy_upto64(dst + d, lane, k);
      s += int32_t(k);
      d += int32_t(k);
      return;
    }
  }

  void run() {
    while (s < src_len) {
      take_values();
      if (s == src_len) return;
      // Add up the run digits from s on (none when a value comes first).
      int32_t t = s;
      int64_t zeros = 0;
      for (int32_t k = 0; t < src_len && src[t] <= kRunB; ++k, ++t) {
        if (k == kMostRunDigits) return;
        zeros += int64_t(src[t] + 1) << k;
      }
      const int64_t room = capacity - d;
      if (t == src_len || zeros == room) {
        // Digits at the end of the source, or a run that exactly fills the
        // output before its value.
        if (zeros > room) return;
        fill_run(dst + d, 0, zeros);
        d += int32_t(zeros);
        s = t;
        return;
      }
      if (zeros + 1 > room) return;
      fill_run(dst + d, 0, zeros);
      d += int32_t(zeros);
      dst[d++] = uint8_t(src[t] - 1);
      s = t + 1;
    }
  }
};

ZqStatus zero_run_decode(const uint16_t*& src, int32_t& src_len, uint8_t* dst, int32_t& dst_len) {
  ZeroRunDecoder dec{src, src_len, dst, dst_len};
  dec.run();
  // The next run does not fit the output, value included: no progress.
  if (dec.s == 0) return zqStsBadSize;
  src += dec.s;
  src_len -= dec.s;
  dst_len = dec.d;
  return src_len == 0 ? zqStsOk : zqStsDstFull;
}

}  // namespace
}  // namespace zq::bzip2

using zq::api::any_below_one;
using zq::api::any_null;

ZQ_EXPORT ZqStatus zqsEncodeZ1Z2_BZ2_8u16u(const uint8_t** ppSrc, int32_t* pSrcLen, uint16_t* pDst, int32_t* pDstLen,
                                           uint32_t* pFreq) {
  if (any_null(ppSrc, pDst, pSrcLen, pDstLen)) return zqStsNullPtr;
  if (any_null(*ppSrc, pFreq)) return zqStsNullPtr;
  if (any_below_one(*pSrcLen, *pDstLen)) return zqStsBadSize;
  return zq::bzip2::zero_run_encode(*ppSrc, *pSrcLen, pDst, *pDstLen, pFreq);
}

ZQ_EXPORT ZqStatus zqsDecodeZ1Z2_BZ2_16u8u(const uint16_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst,
                                           int32_t* pDstLen) {
  if (any_null(ppSrc, pDst, pSrcLen, pDstLen)) return zqStsNullPtr;
  if (any_null(*ppSrc)) return zqStsNullPtr;
  if (any_below_one(*pSrcLen, *pDstLen)) return zqStsBadSize;
  return zq::bzip2::zero_run_decode(*ppSrc, *pSrcLen, pDst, *pDstLen);
}

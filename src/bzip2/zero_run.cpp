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
  // The two digits are the most frequent symbols: counted in registers, so
  // that their increments do not wait on each other through memory.
  uint32_t run_a = 0;
  uint32_t run_b = 0;

  // Writes the digits of a run of `zeros`, least significant first.
  void put_run(int64_t zeros) {
    while (zeros > 0) {
      --zeros;
      const uint16_t digit = uint16_t(zeros & 1);
      dst[d++] = digit;
      run_b += digit;
      run_a += digit ^ 1;
      zeros >>= 1;
    }
  }

  // The zeros from s on; s moves past them. Short runs byte by byte, long
  // ones 32 bytes at a time.
  int32_t take_zeros() {
    const int32_t start = s;
    for (int i = 0; i < 8; ++i) {
      if (s == src_len || src[s] != 0) return s - start;
      ++s;
    }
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
      const uint8_t b = src[s];
      if (b == 0) {
        zeros += take_zeros();
        continue;
      }
      // The run and the value are due; one symbol is kept for the value.
      if (zeros > 0) {
        const bool whole = put_run_within(zeros, capacity - d - 1);
        zeros = 0;
        if (!whole) break;
      }
      dst[d++] = uint16_t(b + 1);
      ++freq[b + 1];
      ++s;
    }
    if (zeros > 0) put_run_within(zeros, capacity - d);
    freq[kRunA] += run_a;
    freq[kRunB] += run_b;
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
  const uint16_t* in;
  const uint16_t* in_end;
  uint8_t* out;
  uint8_t* out_end;

  // Decodes until the source ends or the next item does not fit.
  void run() {
    while (in < in_end) {
      const uint16_t v = *in;
      if (v > kRunB) {
        if (out == out_end) return;
        *out++ = uint8_t(v - 1);
        ++in;
        continue;
      }
      // Add up the run digits.
      const uint16_t* t = in;
      int64_t zeros = 0;
      int32_t k = 0;
      do {
        if (k == kMostRunDigits) return;
        zeros += int64_t(*t + 1) << k;
        ++k;
        ++t;
      } while (t < in_end && *t <= kRunB);
      const int64_t room = out_end - out;
      if (t == in_end || zeros == room) {
        // Digits at the end of the source, or a run that exactly fills the
        // output before its value.
        if (zeros > room) return;
        fill_run(out, 0, zeros);
        out += zeros;
        in = t;
        return;
      }
      if (zeros + 1 > room) return;
      fill_run(out, 0, zeros);
      out += zeros;
      *out++ = uint8_t(*t - 1);
      in = t + 1;
    }
  }
};

ZqStatus zero_run_decode(const uint16_t*& src, int32_t& src_len, uint8_t* dst, int32_t& dst_len) {
  ZeroRunDecoder dec{src, src + src_len, dst, dst + dst_len};
  dec.run();
  // The next run does not fit the output, value included: no progress.
  if (dec.in == src) return zqStsBadSize;
  src_len -= int32_t(dec.in - src);
  src = dec.in;
  dst_len = int32_t(dec.out - dst);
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

// zero_run.cpp - bzip2's zero-run coding between the move-to-front bytes and
// the Huffman stage's 16-bit symbols: runs of zeros as RUNA/RUNB digits in
// bijective base 2, every other byte b as the symbol b + 1; with the symbol
// counts the Huffman tables are built from.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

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

  // The fast phase takes the source 32 bytes at a time: one compare finds
  // the window's values, and one step per value (its bit in the mask) writes
  // the run before it and the value, with no branch on the bytes. A run of up
  // to 14 zeros has at most three digits: they and the value go out in one
  // 64-bit store (the digits of z are the bits of z + 1 below its leading
  // one). The symbols go to a stage and are copied out, so that nothing past
  // the symbols written is touched. Each window has room for its 32 values
  // and the digits of the longest run, so no run is cut here. Returns the
  // zeros still pending.
  static constexpr int32_t kStage = 2048;
  static constexpr int32_t kWindowRoom = 32 + kMostRunDigits + 8;

  int32_t run_fast() {
    uint32_t zeros = 0;
    if (src_len - s < 64 || capacity - d < 4 * kWindowRoom) return 0;
    alignas(32) uint16_t stage[kStage + kWindowRoom];
    // Locals, so that the counter stores need not be taken to touch them.
    const uint8_t* const in = src;
    const int32_t n = src_len;
    uint32_t* const counts = freq;
    int32_t pos = s;
    uint32_t digits = 0, b_digits = 0;
    for (;;) {
      uint16_t* o = stage;
      const int32_t room = capacity - d < kStage ? capacity - d : kStage;
      uint16_t* const o_last = stage + room - kWindowRoom;
      while (o <= o_last && n - pos >= 32) {
        const uint8_t* const window = in + pos;
        uint32_t values =
            ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load32(window), _mm256_setzero_si256())));
        pos += 32;
        // next: the window position after the last value (or 0).
        uint32_t next = 0;
        while (values != 0) {
          const uint32_t at = uint32_t(__builtin_ctz(values));
          values &= values - 1;
          const uint32_t z = zeros + (at - next);
          const uint32_t b = window[at];
          next = at + 1;
          zeros = 0;
          ++counts[b + 1];
          if (z >= 15) [[unlikely]] {
            for (uint32_t left = z; left > 0; left >>= 1) {
              --left;
              *o++ = uint16_t(left & 1);
              b_digits += left & 1;
              ++digits;
            }
            *o++ = uint16_t(b + 1);
            continue;
          }
          const uint32_t x = z + 1;
          const uint32_t k = 31 - uint32_t(__builtin_clz(x));
          const uint32_t bits = x - (1u << k);
          const uint64_t word = _pdep_u64(bits, 0x0001000100010001ull) | (uint64_t(b + 1) << (16 * k));
          std::memcpy(o, &word, 8);
          o += k + 1;
          digits += k;
          b_digits += uint32_t(__builtin_popcount(bits));
        }
        zeros += 32 - next;
      }
      const int32_t count = int32_t(o - stage);
      std::memcpy(dst + d, stage, size_t(count) * sizeof(uint16_t));
      d += count;
      if (o <= o_last || capacity - d < 4 * kWindowRoom) break;  // the source or the room nears its end
    }
    s = pos;
    run_b += b_digits;
    run_a += digits - b_digits;
    return int32_t(zeros);
  }

  void run() {
    int32_t zeros = run_fast();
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

// The decoder's fast phase writes into a stage on the stack and copies it
// out, so that its unconditional 16-byte stores never reach the caller's
// bytes past those it reports written.
constexpr int64_t kStageBytes = 4096;
// The longest run the fast phase writes: a run of this many zeros and its
// value fit one 16-byte store.
constexpr int64_t kShortRun = 15;

struct ZeroRunDecoder {
  const uint16_t* in;
  const uint16_t* in_end;
  uint8_t* out;
  uint8_t* out_end;

  // Decodes short runs and values without branching on the symbols, until
  // the source ends, the room nears its end, or a run grows past kShortRun.
  // Digits of a run not yet written are left unread.
  void run_fast() {
    const int64_t room = out_end - out;
    if (room < 2 * (kShortRun + 1)) return;
    alignas(32) uint8_t stage[kStageBytes + 32];
    uint8_t* const stage_last = stage + (room < kStageBytes ? room : kStageBytes) - (kShortRun + 1);
    uint8_t* so = stage;
    const uint16_t* p = in;
    uint32_t zeros = 0, digits = 0;
    const __m128i zero = _mm_setzero_si128();
    while (p < in_end && so <= stage_last) {
      const uint32_t v = *p++;
      // All ones for a digit, 0 for a value.
      const uint32_t digit = 0u - uint32_t(v <= kRunB);
      // A value writes the pending zeros and itself; a digit adds to them.
      // Both store: what a digit stores lies in the 16 bytes that the next
      // symbol's zero store covers again, and past what is copied out.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(so), zero);
      so[zeros] = uint8_t(v - 1);
      so += (zeros + 1) & ~digit;
      zeros = (zeros + ((v + 1) << digits)) & digit;
      digits = (digits + 1) & digit;
      if (zeros > kShortRun) break;
    }
    p -= digits;
    const size_t written = size_t(so - stage);
    if (written) std::memcpy(out, stage, written);
    out += written;
    in = p;
  }

  // One item by the exact rules: a value, or a run with its value. Returns
  // false when the call stops.
  bool step() {
    if (in == in_end) return false;
    const uint16_t v = *in;
    if (v > kRunB) {
      if (out == out_end) return false;
      *out++ = uint8_t(v - 1);
      ++in;
      return true;
    }
    // Add up the run digits.
    const uint16_t* t = in;
    int64_t zeros = 0;
    int32_t k = 0;
    do {
      if (k == kMostRunDigits) return false;
      zeros += int64_t(*t + 1) << k;
      ++k;
      ++t;
    } while (t < in_end && *t <= kRunB);
    const int64_t room = out_end - out;
    if (t == in_end || zeros == room) {
      // Digits at the end of the source, or a run that exactly fills the
      // output before its value.
      if (zeros > room) return false;
      fill_run(out, 0, zeros);
      out += zeros;
      in = t;
      return false;
    }
    if (zeros + 1 > room) return false;
    fill_run(out, 0, zeros);
    out += zeros;
    *out++ = uint8_t(*t - 1);
    in = t + 1;
    return true;
  }

  void run() {
    do {
      run_fast();
    } while (step());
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

// rle.cpp - bzip2's initial run-length coding: the streaming encoder (runs of
// 4 to 259 equal bytes become four bytes and a count byte, cut anywhere by the
// caller's buffers), its in-use table, and the decoder that drains a whole
// coded block into output space of any size.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "api/checks.hpp"
#include "bzip2/rle_kernels.hpp"
#include "bzip2/stage_vector.hpp"
#include "kernels/core_services.hpp"

namespace zq::bzip2 {
namespace {

// A run is coded as kRunHead equal bytes and a count byte holding the
// length minus kRunHead, so one coded run holds at most 4 + 255 bytes.
constexpr int32_t kRunHead = 4;
constexpr int32_t kLongestRun = kRunHead + 255;

// ---------------------------------------------------------------- encoder

// Bit j of the result is set when the four bytes at p + j are equal
// (j = 0..31; reads p[0..34]).
inline uint32_t run_starts(const uint8_t* p) {
  const __m256i v0 = load32(p);
  const __m256i e1 = _mm256_cmpeq_epi8(v0, load32(p + 1));
  const __m256i e2 = _mm256_cmpeq_epi8(v0, load32(p + 2));
  const __m256i e3 = _mm256_cmpeq_epi8(v0, load32(p + 3));
  return uint32_t(_mm256_movemask_epi8(_mm256_and_si256(_mm256_and_si256(e1, e2), e3)));
}

// The bytes that the encoder's fast copy step reads past the run's start.
constexpr int32_t kScanReach = 35;
// The room the fast copy step needs: its longest copy is 31 + 4 - 1 bytes.
constexpr int32_t kFastCopyRoom = 64;

struct Encoder {
  const uint8_t* src;
  int32_t src_len;
  uint8_t* dst;
  int32_t capacity;
  uint8_t* in_use;
  int32_t run_value;
  int32_t run_count;
  int32_t s = 0;
  int32_t d = 0;
  // The AVX-512 kernel set copies in 64-byte steps and looks the marks of a
  // whole copy up at once.
  bool wide = kernels::kernel_set() == kernels::KernelSet::Avx512;
  // The last copy step found no run: literals go on, and the wide step pays.
  bool in_literals = false;

  void mark(const uint8_t* bytes, int32_t count) {
    if (wide && count >= kWideMarkFrom) return mark_in_use_avx512(in_use, bytes, size_t(count));
    for (int32_t i = 0; i < count; ++i) in_use[bytes[i]] = 1;
  }

  // Copy phase, many bytes at once. The current run (run_count bytes, 1 to 3)
  // began at q = s - run_count inside this call's source. Finds the first
  // place at or after q where four equal bytes begin; copies up to and
  // including the fourth of them, or 32 bytes when none begins in the next 32
  // places. Leaves run_value and run_count as the byte-by-byte rule would.
  void copy_fast() {
    const uint8_t* const q = src + s - run_count;
    const uint32_t starts = run_starts(q);
    if (starts == 0) {
      store32(dst + d, load32(src + s));
      mark(src + s, 32);
      s += 32;
      d += 32;
      // No four equal bytes end here, so the run now ending has 1 to 3 bytes.
      const uint8_t last = src[s - 1];
      run_count = 1 + (src[s - 2] == last) + (src[s - 2] == last && src[s - 3] == last);
      run_value = last;
      in_literals = true;
      return;
    }
    in_literals = false;
    const int32_t fourth = int32_t(q - src) + int32_t(__builtin_ctz(starts)) + 3;
    const int32_t count = fourth + 1 - s;
    copy_upto64(dst + d, src + s, uint32_t(count));
    mark(src + s, count);
    s += count;
    d += count;
    run_value = src[fourth];
    run_count = kRunHead;
  }

  // The same in a 64-byte step (the AVX-512 kernel set), which leaves a run
  // that begins in the window's last places to copy_fast. Taken only in a
  // stretch of literals (the last step found no run): near runs the narrow
  // step finds the next one sooner.
  void copy_wide() {
    const WideCopy r = copy_window_avx512(src + s - run_count, run_count, dst + d, in_use);
    if (r.count == 0) return copy_fast();
    s += r.count;
    d += r.count;
    const uint8_t last = src[s - 1];
    run_value = last;
    run_count = r.run_found ? kRunHead : 1 + (src[s - 2] == last) + (src[s - 2] == last && src[s - 3] == last);
    in_literals = !r.run_found;
  }

  void copy_phase() {
    while (run_count < kRunHead && s < src_len && d < capacity) {
      if (wide && in_literals && run_count >= 1 && run_count <= s && src_len - (s - run_count) >= kWideScanReach &&
          capacity - d >= kFastCopyRoom) {
        copy_wide();
        continue;
      }
      if (run_count >= 1 && run_count <= s && src_len - (s - run_count) >= kScanReach &&
          capacity - d >= kFastCopyRoom) {
        copy_fast();
        continue;
      }
      const uint8_t b = src[s++];
      dst[d++] = b;
      in_use[b] = 1;
      run_count = (int32_t(b) == run_value) ? run_count + 1 : 1;
      run_value = b;
    }
  }

  // Count phase: source bytes equal to the run's byte join it while it stays
  // at most kLongestRun long.
  void count_phase() {
    const __m256i value = _mm256_set1_epi8(char(run_value));
    // (A record whose runValue is no byte value matches no byte.)
    const bool byte_value = run_value >= 0 && run_value <= 255;
    while (byte_value && src_len - s >= 32 && kLongestRun - run_count >= 32) {
      const uint32_t same = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load32(src + s), value)));
      if (same != 0xFFFFFFFFu) {
        const int32_t k = int32_t(__builtin_ctz(~same));
        s += k;
        run_count += k;
        return;
      }
      s += 32;
      run_count += 32;
    }
    while (s < src_len && run_count < kLongestRun && int32_t(src[s]) == run_value) {
      ++s;
      ++run_count;
    }
  }

  void run() {
    for (;;) {
      copy_phase();
      // The output is full, or the source ended before a run reached four.
      if (d == capacity || run_count < kRunHead) return;
      count_phase();
      // The count byte stays owed until the run is known to be over.
      if (s == src_len) return;
      const uint8_t count_byte = uint8_t(run_count - kRunHead);
      dst[d++] = count_byte;
      in_use[count_byte] = 1;
      run_count = 0;
    }
  }
};

ZqStatus rle_encode(const uint8_t*& src, int32_t& src_len, uint8_t* dst, int32_t& dst_len, ZqRLEState_BZ2& state) {
  Encoder e{src, src_len, dst, dst_len, state.inUse, state.runValue, state.runCount};
  e.run();
  state.runValue = e.run_value;
  state.runCount = e.run_count;
  src += e.s;
  src_len -= e.s;
  dst_len = e.d;
  return src_len == 0 ? zqStsOk : zqStsDstFull;
}

ZqStatus rle_encode_flush(uint8_t* dst, int32_t& dst_len, ZqRLEState_BZ2& state) {
  dst_len = 0;
  if (state.runCount >= kRunHead) {
    const uint8_t count_byte = uint8_t(state.runCount - kRunHead);
    dst[0] = count_byte;
    state.inUse[count_byte] = 1;
    state.runCount = 0;
    dst_len = 1;
  }
  return zqStsOk;
}

// ---------------------------------------------------------------- decoder

// The longest pending run a state can hold. Merging stops before the part
// of a run that does not fit the output could pass it (only a source of
// hundreds of megabytes of groups of one byte value gets there).
constexpr int64_t kMostPending = INT32_MAX;

struct Decoder {
  const uint8_t* in;
  const uint8_t* in_end;
  uint8_t* out;
  uint8_t* out_end;
  int32_t run_value;
  int32_t run_count;

  // True when a coded run opens at p: four equal bytes with a count byte
  // after them inside the source.
  bool run_opens(const uint8_t* p) const {
    return in_end - p > kRunHead && p[0] == p[1] && p[0] == p[2] && p[0] == p[3];
  }

  // Decodes the run that opens at `in`, merged with the groups of the same
  // byte that follow it. Returns false when the output filled up before its
  // end (the rest is pending).
  bool decode_run() {
    const uint8_t b = in[0];
    int64_t length = kRunHead + in[4];
    in += kRunHead + 1;
    const int64_t room = out_end - out;
    while (in_end - in > kRunHead && in[0] == b && in[1] == b && in[2] == b && in[3] == b &&
           length - room <= kMostPending - kLongestRun) {
      length += kRunHead + in[4];
      in += kRunHead + 1;
    }
    if (length <= room) {
      fill_run(out, b, length);
      out += length;
      return true;
    }
    fill_run(out, b, room);
    out = out_end;
    run_value = b;
    run_count = int32_t(length - room);
    return false;
  }

  // Literal bytes 32 at a time while no run opens among them. Stops at the
  // first place where one opens (in then points at it, and a run opening
  // there has its count byte inside the source) or when source or room run
  // short.
  void copy_literals() {
    while (in_end - in > kScanReach && out_end - out >= 32) {
      const uint32_t starts = run_starts(in);
      if (starts == 0) {
        store32(out, load32(in));
        in += 32;
        out += 32;
        continue;
      }
      const uint32_t k = uint32_t(__builtin_ctz(starts));
      copy_upto64(out, in, k);
      in += k;
      out += k;
      return;
    }
  }

  void run() {
    while (in < in_end && out < out_end) {
      copy_literals();
      if (in == in_end || out == out_end) return;
      if (run_opens(in)) {
        if (!decode_run()) return;
      } else {
        *out++ = *in++;
      }
    }
  }
};

ZqStatus rle_decode(const uint8_t*& src, int32_t& src_len, uint8_t*& dst, int32_t& space, ZqRLEState_BZ2& state) {
  int32_t run_count = state.runCount;
  int32_t run_value = state.runValue;
  uint8_t* out = dst;
  if (run_count > space) {
    fill_run(out, uint8_t(run_value), space);
    state.runCount = run_count - space;
    dst += space;
    space = 0;
    return zqStsDstFull;
  }
  if (run_count > 0) {
    fill_run(out, uint8_t(run_value), run_count);
    out += run_count;
    run_count = 0;
    run_value = -1;
  }
  Decoder dec{src, src + src_len, out, dst + space, run_value, run_count};
  dec.run();
  state.runValue = dec.run_value;
  state.runCount = dec.run_count;
  src_len -= int32_t(dec.in - src);
  src = dec.in;
  space -= int32_t(dec.out - dst);
  dst = dec.out;
  return (src_len > 0 || dec.run_count > 0) ? zqStsDstFull : zqStsOk;
}

ZqStatus rle_decode_flush(ZqRLEState_BZ2& state, uint8_t*& dst, int32_t& space) {
  // A negative free space is no space.
  const int32_t room = space > 0 ? space : 0;
  const int32_t pending = state.runCount > 0 ? state.runCount : 0;
  const int32_t n = pending < room ? pending : room;
  fill_run(dst, uint8_t(state.runValue), n);
  state.runCount -= n;
  dst += n;
  space -= n;
  if (n == pending) {
    state.runValue = -1;
    return zqStsOk;
  }
  return zqStsDstFull;
}

}  // namespace
}  // namespace zq::bzip2

using zq::api::any_below_one;
using zq::api::any_null;

ZQ_EXPORT ZqStatus zqsRLEGetSize_BZ2_8u(int32_t* pSize) {
  if (any_null(pSize)) return zqStsNullPtr;
  *pSize = int32_t(sizeof(ZqRLEState_BZ2));
  return zqStsOk;
}
static_assert(sizeof(ZqRLEState_BZ2) == ZQ_RLE_STATE_BZ2_SIZE);

ZQ_EXPORT ZqStatus zqsEncodeRLEInit_BZ2_8u(ZqRLEState_BZ2* pState) {
  if (any_null(pState)) return zqStsNullPtr;
  std::memset(pState->inUse, 0, sizeof pState->inUse);
  pState->runValue = -1;
  pState->runCount = 0;
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsEncodeRLE_BZ2_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst, int32_t* pDstLen,
                                       ZqRLEState_BZ2* pState) {
  if (any_null(ppSrc, pDst, pSrcLen, pDstLen)) return zqStsNullPtr;
  if (any_null(*ppSrc, pState)) return zqStsNullPtr;
  if (any_below_one(*pSrcLen, *pDstLen)) return zqStsBadSize;
  return zq::bzip2::rle_encode(*ppSrc, *pSrcLen, pDst, *pDstLen, *pState);
}

ZQ_EXPORT ZqStatus zqsEncodeRLEFlush_BZ2_8u(uint8_t* pDst, int32_t* pDstLen, ZqRLEState_BZ2* pState) {
  if (any_null(pDst, pDstLen, pState)) return zqStsNullPtr;
  if (any_below_one(*pDstLen)) return zqStsBadSize;
  return zq::bzip2::rle_encode_flush(pDst, *pDstLen, *pState);
}

ZQ_EXPORT ZqStatus zqsRLEGetInUseTable_8u(uint8_t* pInUse, const ZqRLEState_BZ2* pState) {
  if (any_null(pInUse, pState)) return zqStsNullPtr;
  std::memcpy(pInUse, pState->inUse, sizeof pState->inUse);
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsDecodeRLEStateInit_BZ2_8u(ZqRLEState_BZ2* pState) {
  if (any_null(pState)) return zqStsNullPtr;
  pState->runValue = -1;
  pState->runCount = 0;
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsDecodeRLEState_BZ2_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst,
                                            int32_t* pDstLen, ZqRLEState_BZ2* pState) {
  if (any_null(ppSrc, pSrcLen, ppDst, pDstLen)) return zqStsNullPtr;
  if (any_null(*ppSrc, *ppDst, pState)) return zqStsNullPtr;
  if (any_below_one(*pSrcLen, *pDstLen)) return zqStsBadSize;
  return zq::bzip2::rle_decode(*ppSrc, *pSrcLen, *ppDst, *pDstLen, *pState);
}

ZQ_EXPORT ZqStatus zqsDecodeRLEStateFlush_BZ2_8u(ZqRLEState_BZ2* pState, uint8_t** ppDst, int32_t* pDstLen) {
  if (any_null(pState, ppDst, pDstLen)) return zqStsNullPtr;
  if (any_null(*ppDst)) return zqStsNullPtr;
  return zq::bzip2::rle_decode_flush(*pState, *ppDst, *pDstLen);
}

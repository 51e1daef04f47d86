// stages_reference.hpp - slow, obvious versions of the bzip2 run-length and
// zero-run coders for the tests to hold the library's fast ones against, and
// small helpers that drive the streaming calls.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zqdc.h"

namespace stagestest {

using Bytes = std::vector<uint8_t>;
using Symbols = std::vector<uint16_t>;

// The coded form of a whole source: every maximal run of equal bytes is cut
// into pieces of 259 and a rest; a piece of 4 or more is four bytes and its
// length minus 4, a shorter one is written unchanged.
inline Bytes rle_reference_encode(const Bytes& in) {
  Bytes out;
  for (size_t i = 0; i < in.size();) {
    size_t run = 1;
    while (i + run < in.size() && in[i + run] == in[i]) ++run;
    for (size_t left = run; left > 0;) {
      const size_t piece = left < 259 ? left : 259;
      if (piece >= 4) {
        out.insert(out.end(), 4, in[i]);
        out.push_back(uint8_t(piece - 4));
      } else {
        out.insert(out.end(), piece, in[i]);
      }
      left -= piece;
    }
    i += run;
  }
  return out;
}

// One decoder call, byte by byte: the pending run, then literals and merged
// runs while source and space remain. Appends the output to `out`.
struct RleDecodeCall {
  ZqStatus status;
  int32_t consumed;
};
inline RleDecodeCall rle_reference_decode(const uint8_t* src, int32_t n, int32_t space, int32_t& run_value,
                                          int32_t& run_count, Bytes& out) {
  if (run_count > space) {
    out.insert(out.end(), size_t(space), uint8_t(run_value));
    run_count -= space;
    return {zqStsDstFull, 0};
  }
  if (run_count > 0) {
    out.insert(out.end(), size_t(run_count), uint8_t(run_value));
    space -= run_count;
    run_count = 0;
    run_value = -1;
  }
  int32_t s = 0;
  auto four_equal = [&](int32_t at, int32_t b) {
    return at + 4 < n && src[at] == b && src[at + 1] == b && src[at + 2] == b && src[at + 3] == b;
  };
  while (s < n && space > 0) {
    if (four_equal(s, src[s])) {
      const uint8_t b = src[s];
      int64_t length = 0;
      do {
        length += 4 + src[s + 4];
        s += 5;
      } while (four_equal(s, b));
      if (length <= space) {
        out.insert(out.end(), size_t(length), b);
        space -= int32_t(length);
      } else {
        out.insert(out.end(), size_t(space), b);
        run_value = b;
        run_count = int32_t(length - space);
        space = 0;
      }
    } else {
      out.push_back(src[s++]);
      --space;
    }
  }
  return {(s < n || run_count > 0) ? zqStsDstFull : zqStsOk, s};
}

// Zero-run digits of a run of z zeros, least significant first.
inline void put_zero_run(int64_t z, Symbols& out) {
  while (z > 0) {
    --z;
    out.push_back(uint16_t(z & 1));
    z >>= 1;
  }
}

inline Symbols zero_run_reference_encode(const Bytes& in) {
  Symbols out;
  int64_t zeros = 0;
  for (uint8_t b : in) {
    if (b == 0) {
      ++zeros;
      continue;
    }
    put_zero_run(zeros, out);
    zeros = 0;
    out.push_back(uint16_t(b + 1));
  }
  put_zero_run(zeros, out);
  return out;
}

inline Bytes zero_run_reference_decode(const Symbols& in) {
  Bytes out;
  for (size_t i = 0; i < in.size();) {
    int64_t zeros = 0;
    for (int k = 0; i < in.size() && in[i] <= 1; ++i, ++k) zeros += int64_t(in[i] + 1) << k;
    out.insert(out.end(), size_t(zeros), 0);
    if (i < in.size()) out.push_back(uint8_t(in[i++] - 1));
  }
  return out;
}

// Encodes `in` in one call with ample room, then flushes.
inline Bytes rle_encode_whole(const Bytes& in, ZqRLEState_BZ2* state_out = nullptr) {
  ZqRLEState_BZ2 state;
  zqsEncodeRLEInit_BZ2_8u(&state);
  Bytes out(in.size() * 5 / 4 + 16);
  int32_t written = 0;
  if (!in.empty()) {
    const uint8_t* src = in.data();
    int32_t len = int32_t(in.size());
    written = int32_t(out.size());
    zqsEncodeRLE_BZ2_8u(&src, &len, out.data(), &written, &state);
  }
  int32_t flushed = 1;
  zqsEncodeRLEFlush_BZ2_8u(out.data() + written, &flushed, &state);
  out.resize(size_t(written + flushed));
  if (state_out) *state_out = state;
  return out;
}

// Decodes a whole coded block into space of `room` bytes per call.
inline Bytes rle_decode_whole(const Bytes& coded, int32_t room) {
  ZqRLEState_BZ2 state;
  zqsDecodeRLEStateInit_BZ2_8u(&state);
  Bytes out;
  std::vector<uint8_t> buf(static_cast<size_t>(room));
  const uint8_t* src = coded.data();
  int32_t len = int32_t(coded.size());
  while (len > 0) {
    uint8_t* dst = buf.data();
    int32_t space = room;
    zqsDecodeRLEState_BZ2_8u(&src, &len, &dst, &space, &state);
    out.insert(out.end(), buf.data(), dst);
  }
  ZqStatus st;
  do {
    uint8_t* dst = buf.data();
    int32_t space = room;
    st = zqsDecodeRLEStateFlush_BZ2_8u(&state, &dst, &space);
    out.insert(out.end(), buf.data(), dst);
  } while (st == zqStsDstFull);
  return out;
}

// What a corpus round trip codes of a file: all of it, or its first 200 kB
// under the sanitizers.
inline Bytes corpus_sample(const Bytes& file) {
#ifdef ZQ_SANITIZE_BUILD
  return Bytes(file.begin(), file.begin() + long(std::min<size_t>(file.size(), 200000)));
#else
  return file;
#endif
}

}  // namespace stagestest

// bzip2_rle_fuzz.cpp - libFuzzer target for bzip2's initial run-length coding.
// The input, taken as coded bytes, is decoded in source pieces into output
// space of sizes drawn from the input, every call held against a byte-by-byte
// decoder, in exact-size heap buffers (AddressSanitizer faults on any byte
// outside them); then the input, taken as data, is encoded in pieces at drawn
// capacities, must equal the one-piece coded form, and must decode back.
//
// Input: two bytes that seed the piece and space sizes, then the bytes.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bzip2/stages_reference.hpp"
#include "fuzz_support.hpp"
#include "zqdc.h"

namespace {

using zqfuzz::Heap;
using zqfuzz::require;
using zqfuzz::Sizes;

// Piece and space sizes: mostly tiny, sometimes large.
constexpr Sizes::Bands kBands{1, 8, 300, 70000};

constexpr size_t kMaxOutput = 1 << 22;

void decode_against_reference(const uint8_t* data, size_t size, Sizes& pieces, Sizes& spaces) {
  ZqRLEState_BZ2 state;
  require(zqsDecodeRLEStateInit_BZ2_8u(&state) == zqStsOk);
  int32_t ref_value = -1, ref_count = 0;
  size_t produced = 0;
  const bool whole = zqfuzz::for_each_piece(data, size, pieces, [&](const Heap& in, size_t piece) {
    const uint8_t* src = in.bytes;
    int32_t len = int32_t(piece);
    while (len > 0) {
      const int32_t space = spaces.next();
      Heap out(static_cast<size_t>(space));
      uint8_t* dst = out.bytes;
      int32_t left = space;
      stagestest::Bytes expected;
      const auto ref = stagestest::rle_reference_decode(src, len, space, ref_value, ref_count, expected);
      const ZqStatus st = zqsDecodeRLEState_BZ2_8u(&src, &len, &dst, &left, &state);
      require(st == ref.status);
      require(src == in.bytes + piece - len);
      require(int32_t(piece) - len - int32_t(src - in.bytes) == 0);
      require(dst - out.bytes == space - left && size_t(space - left) == expected.size());
      require(expected.empty() || std::memcmp(out.bytes, expected.data(), expected.size()) == 0);
      require(state.runCount == ref_count && state.runValue == ref_value);
      produced += expected.size();
      if (produced > kMaxOutput) return false;
    }
    return true;
  });
  if (!whole) return;
  for (ZqStatus st = zqStsDstFull; st == zqStsDstFull;) {
    const int32_t space = spaces.next();
    Heap out(static_cast<size_t>(space));
    uint8_t* dst = out.bytes;
    int32_t left = space;
    const int32_t pending = state.runCount;
    st = zqsDecodeRLEStateFlush_BZ2_8u(&state, &dst, &left);
    require(space - left == std::min(pending, space));
    produced += size_t(space - left);
    if (produced > kMaxOutput) return;
  }
  require(state.runCount == 0 && state.runValue == -1);
}

void encode_round_trip(const uint8_t* data, size_t size, Sizes& pieces, Sizes& spaces) {
  const stagestest::Bytes original(data, data + size);
  const stagestest::Bytes expected = stagestest::rle_reference_encode(original);
  ZqRLEState_BZ2 state;
  require(zqsEncodeRLEInit_BZ2_8u(&state) == zqStsOk);
  stagestest::Bytes coded;
  zqfuzz::for_each_piece(data, size, pieces, [&](const Heap& in, size_t piece) {
    const uint8_t* src = in.bytes;
    int32_t len = int32_t(piece);
    while (len > 0) {
      const int32_t cap = spaces.next();
      Heap out(static_cast<size_t>(cap));
      int32_t written = cap;
      const int32_t len_before = len;
      const ZqStatus st = zqsEncodeRLE_BZ2_8u(&src, &len, out.bytes, &written, &state);
      require(st == (len == 0 ? zqStsOk : zqStsDstFull));
      require(written >= 0 && written <= cap && (written > 0 || len < len_before));
      coded.insert(coded.end(), out.bytes, out.bytes + written);
    }
    return true;
  });
  uint8_t last = 0;
  int32_t one = 1;
  require(zqsEncodeRLEFlush_BZ2_8u(&last, &one, &state) == zqStsOk);
  if (one) coded.push_back(last);
  require(coded == expected);
  uint8_t in_use[256];
  require(zqsRLEGetInUseTable_8u(in_use, &state) == zqStsOk);
  for (int v = 0; v < 256; ++v) require(in_use[v] == (std::find(coded.begin(), coded.end(), uint8_t(v)) != coded.end()));
  if (!coded.empty()) require(stagestest::rle_decode_whole(coded, spaces.next()) == original);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 20)) return 0;
  const uint8_t piece_seed = data[0], space_seed = data[1];
  data += 2;
  size -= 2;
  {
    Sizes pieces(piece_seed, kBands), spaces(space_seed, kBands);
    decode_against_reference(data, size, pieces, spaces);
  }
  Sizes pieces(space_seed, kBands), spaces(piece_seed, kBands);
  encode_round_trip(data, size, pieces, spaces);
  return 0;
}

// bzip2_zero_run_fuzz.cpp - libFuzzer target for bzip2's zero-run coding. The
// input, taken as 16-bit symbols, is decoded at capacities drawn from the
// input into exact-size heap buffers (AddressSanitizer faults on any byte
// outside them), the bytes held against a plain decoder; then the input,
// taken as move-to-front bytes, is encoded at drawn capacities and each
// call's symbols decode back to the bytes it consumed.
//
// Input: two bytes that seed the capacities, then the symbols or bytes.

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

// Capacities: mostly one or two, sometimes large.
constexpr Sizes::Bands kBands{2, 8, 300, 70000};

// The output of a whole symbol sequence, up to the first run longer than
// `limit`.
stagestest::Bytes plain_decode(const uint16_t* symbols, size_t n, int64_t limit) {
  stagestest::Bytes out;
  for (size_t i = 0; i < n;) {
    int64_t zeros = 0;
    size_t t = i;
    for (int k = 0; t < n && symbols[t] <= 1; ++t, ++k) {
      if (k >= 40) return out;
      zeros += int64_t(symbols[t] + 1) << k;
    }
    if (zeros > limit) return out;
    out.insert(out.end(), size_t(zeros), 0);
    if (t < n) out.push_back(uint8_t(symbols[t++] - 1));
    i = t;
  }
  return out;
}

constexpr int32_t kBigRoom = 1 << 20;

void decode_symbols(const uint8_t* data, size_t size, Sizes& caps) {
  const size_t n = size / 2;
  if (n == 0) return;
  Heap in(data, n * 2);
  const uint16_t* symbols = reinterpret_cast<const uint16_t*>(in.bytes);
  const stagestest::Bytes expected = plain_decode(symbols, n, kBigRoom);
  const uint16_t* src = symbols;
  int32_t len = int32_t(n);
  size_t total = 0;
  bool refused = false;
  while (len > 0) {
    const int32_t cap = refused ? kBigRoom : caps.next();
    Heap out(static_cast<size_t>(cap));
    int32_t written = cap;
    const uint16_t* before = src;
    const ZqStatus st = zqsDecodeZ1Z2_BZ2_16u8u(&src, &len, out.bytes, &written);
    if (st == zqStsBadSize) {
      require(src == before && written == cap);
      if (refused) break;  // a run longer than the big room
      refused = true;
      continue;
    }
    refused = false;
    require(st == (len == 0 ? zqStsOk : zqStsDstFull));
    require(src > before && written >= 0 && written <= cap);
    require(total + size_t(written) <= expected.size());
    require(written == 0 || std::memcmp(out.bytes, expected.data() + total, size_t(written)) == 0);
    total += size_t(written);
  }
  if (len == 0) require(total == expected.size());
}

void encode_round_trip(const uint8_t* data, size_t size, Sizes& caps) {
  if (size == 0) return;
  Heap in(data, size);
  const uint8_t* src = in.bytes;
  int32_t len = int32_t(size);
  std::vector<uint32_t> freq(257, 0), counted(257, 0);
  stagestest::Bytes back;
  while (len > 0) {
    const int32_t cap = 1 + caps.next();  // two symbols always make progress
    std::vector<uint16_t> out(static_cast<size_t>(cap));
    int32_t written = cap;
    const uint8_t* before = src;
    const ZqStatus st = zqsEncodeZ1Z2_BZ2_8u16u(&src, &len, out.data(), &written, freq.data());
    require(st == (len == 0 ? zqStsOk : zqStsDstFull));
    require(src > before && written > 0 && written <= cap);
    out.resize(size_t(written));
    for (uint16_t s : out) require(s <= 256), ++counted[s];
    const stagestest::Bytes piece = stagestest::zero_run_reference_decode(out);
    require(piece.size() == size_t(src - before) && std::memcmp(piece.data(), before, piece.size()) == 0);
    back.insert(back.end(), piece.begin(), piece.end());
  }
  require(freq == counted);
  require(back.size() == size);
  // One call with room for every byte gives the whole code.
  std::vector<uint16_t> whole(size);
  const uint8_t* p = in.bytes;
  int32_t n = int32_t(size), room = int32_t(size);
  require(zqsEncodeZ1Z2_BZ2_8u16u(&p, &n, whole.data(), &room, freq.data()) == zqStsOk);
  whole.resize(size_t(room));
  require(whole == stagestest::zero_run_reference_encode(stagestest::Bytes(data, data + size)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 20)) return 0;
  Sizes decode_caps(data[0], kBands), encode_caps(data[1], kBands);
  data += 2;
  size -= 2;
  decode_symbols(data, size, decode_caps);
  encode_round_trip(data, size, encode_caps);
  return 0;
}

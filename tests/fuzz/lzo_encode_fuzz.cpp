// lzo_encode_fuzz.cpp - libFuzzer target for the LZO1X encoder: the input is
// compressed from an exact-size heap buffer into exactly the documented
// bound, with a dictionary of stale entries drawn from the input, and the
// stream must decode back to the source with the checking decoder.
//
// Input: byte 0: how the dictionary is prefilled (zeros, small positions,
// positions near the end, garbage); rest: the source.

#include "fuzz_support.hpp"
#include "zqdc.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using zqfuzz::Heap;
using zqfuzz::require;

void prefill(ZqLZOEncodeState& state, uint8_t mode, uint32_t n) {
  uint32_t x = 0x9E3779B9u * (mode + 1u);
  for (auto& entry : state.dictionary) {
    x = x * 1664525u + 1013904223u;
    switch (mode % 4) {
      case 0: entry = 0; break;
      case 1: entry = x % 64; break;
      case 2: entry = n > 0 ? n - 1 - x % (n < 64 ? n : 64) : 0; break;
      default: entry = x; break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto n = static_cast<uint32_t>(size - 1);
  Heap src(n);
  std::memcpy(src.bytes, data + 1, n);
  auto state = std::make_unique<ZqLZOEncodeState>();
  require(zqsEncodeLZOInit_8u(0, 0, state.get()) == zqStsOk);
  prefill(*state, data[0], n);

  const uint32_t bound = ZQ_LZO_ENCODE_BOUND(n);
  Heap stream(bound);
  uint32_t stream_len = 0;
  require(zqsEncodeLZO_8u(src.bytes, n, stream.bytes, &stream_len, state.get()) == zqStsOk);
  require(stream_len <= bound);
  if (n == 0) {
    require(stream_len == 0);
    return 0;
  }
  Heap back(n);
  uint32_t back_len = n;
  require(zqsDecodeLZOSafe_8u(stream.bytes, stream_len, back.bytes, &back_len) == zqStsOk);
  require(back_len == n && std::memcmp(back.bytes, src.bytes, n) == 0);
  return 0;
}

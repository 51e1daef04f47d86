// lzo_decode_fuzz.cpp - libFuzzer target for the LZO1X decoders: the input,
// taken as LZO data, is decoded by both decoders into an exact-size heap
// buffer (AddressSanitizer faults on any byte outside source or output); they
// must agree and report only success or zqStsLzoBadStream. Then the input,
// taken as data, is encoded and must decode back unchanged.
//
// Input: two bytes that give the output capacity, then the data.

#include "fuzz_support.hpp"
#include "zqdc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr size_t kMaxOutput = 1 << 20;  // keeps long-match streams fast

using zqfuzz::Heap;
using zqfuzz::require;

// Mostly small capacities, with exact fits likely; the top values reach kMaxOutput.
size_t capacity_from(uint8_t hi, uint8_t lo) {
  const size_t v = (size_t{hi} << 8) | lo;
  return v < 0xF000 ? v % 4096 : (v - 0xF000) * (kMaxOutput / 0x1000);
}

void decode_both(const uint8_t* data, size_t size, size_t capacity) {
  Heap src(size);
  if (size) std::memcpy(src.bytes, data, size);
  Heap checked(capacity), trusted(capacity);
  uint32_t checked_len = static_cast<uint32_t>(capacity), trusted_len = checked_len;
  const ZqStatus a = zqsDecodeLZOSafe_8u(src.bytes, static_cast<uint32_t>(size), checked.bytes, &checked_len);
  const ZqStatus b = zqsDecodeLZO_8u(src.bytes, static_cast<uint32_t>(size), trusted.bytes, &trusted_len);
  require(a == zqStsOk || a == zqStsLzoBadStream);
  require(a == b && checked_len == trusted_len);
  if (a == zqStsOk) {
    require(checked_len <= capacity);
    require(checked_len == 0 || std::memcmp(checked.bytes, trusted.bytes, checked_len) == 0);
  } else {
    require(checked_len == capacity);
  }
}

void round_trip(const uint8_t* data, size_t size) {
  if (size == 0) return;
  auto state = std::make_unique<ZqLZOEncodeState>();
  std::memset(state.get(), 0, sizeof(ZqLZOEncodeState));
  require(zqsEncodeLZOInit_8u(0, 0, state.get()) == zqStsOk);
  const size_t bound = ZQ_LZO_ENCODE_BOUND(size);
  Heap stream(bound), back(size);
  uint32_t stream_len = 0;
  require(zqsEncodeLZO_8u(data, static_cast<uint32_t>(size), stream.bytes, &stream_len, state.get()) == zqStsOk);
  require(stream_len <= bound);
  uint32_t back_len = static_cast<uint32_t>(size);
  require(zqsDecodeLZOSafe_8u(stream.bytes, stream_len, back.bytes, &back_len) == zqStsOk);
  require(back_len == size && std::memcmp(back.bytes, data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  decode_both(data + 2, size - 2, capacity_from(data[0], data[1]));
  round_trip(data + 2, size - 2);
  return 0;
}

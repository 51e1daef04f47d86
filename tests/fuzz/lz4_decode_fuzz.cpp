// lz4_decode_fuzz.cpp - libFuzzer target for zqsDecodeLZ4_8u. The block and
// the output sit in exact-size heap buffers (AddressSanitizer faults on any
// byte outside them). A block that decodes must decode to the same bytes
// into a capacity of exactly its output (the exact phase) and into a roomy
// one (the wide phase).
//
// Input: two bytes giving the capacity, then the block.

#include "fuzz_support.hpp"
#include "zqdc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

using zqfuzz::Heap;
using zqfuzz::require;

// Whether a well-formed block has a match of offset 0, which keeps whatever
// its bytes held (and so may differ between the wide and the exact phase).
bool has_offset_zero(const uint8_t* p, size_t n) {
  size_t i = 0;
  auto length = [&](size_t v) {
    if (v == 15)
      while (i < n) {
        const uint8_t b = p[i++];
        v += b;
        if (b != 255) break;
      }
    return v;
  };
  while (i < n) {
    const uint8_t token = p[i++];
    i += length(token >> 4);
    if (i + 2 > n) return false;
    if ((p[i] | p[i + 1]) == 0) return true;
    i += 2;
    length(token & 15);
  }
  return false;
}

bool known(ZqStatus st) { return st == zqStsOk || st == zqStsSrcEnded || st == zqStsDstFull || st == zqStsBadStream; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int32_t capacity = 1 + (data[0] | data[1] << 8);
  const auto src_len = static_cast<int32_t>(size - 2);
  Heap src(static_cast<size_t>(src_len));
  std::memcpy(src.bytes, data + 2, static_cast<size_t>(src_len));

  Heap out(static_cast<size_t>(capacity));
  std::memset(out.bytes, 0, static_cast<size_t>(capacity));
  int32_t len = capacity;
  const ZqStatus st = zqsDecodeLZ4_8u(src.bytes, src_len, out.bytes, &len);
  require(known(st));
  if (st != zqStsOk) {
    require(st < 0 || len == -1);
    return 0;
  }
  require(len >= 0 && len <= capacity);
  if (len == 0) return 0;
  for (int32_t cap : {len, len + 200}) {
    Heap again(static_cast<size_t>(cap));
    std::memset(again.bytes, 0, static_cast<size_t>(cap));
    int32_t again_len = cap;
    require(zqsDecodeLZ4_8u(src.bytes, src_len, again.bytes, &again_len) == zqStsOk && again_len == len);
    require(has_offset_zero(src.bytes, static_cast<size_t>(src_len)) ||
            std::memcmp(again.bytes, out.bytes, static_cast<size_t>(len)) == 0);
  }
  return 0;
}

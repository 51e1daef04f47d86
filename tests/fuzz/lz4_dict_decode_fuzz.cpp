// lz4_dict_decode_fuzz.cpp - libFuzzer target for zqsDecodeLZ4Dict_8u with a
// separate dictionary and with a prefix of earlier output. Source,
// dictionary and destination are exact-size heap buffers, so any read before
// the dictionary or the prefix, or past any end, faults under
// AddressSanitizer.
//
// Input: byte 0: dictionary length / 2; byte 1: prefix length; bytes 2-3:
// capacity; then the dictionary bytes, then the block.

#include "fuzz_support.hpp"
#include "zqdc.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using zqfuzz::Heap;
using zqfuzz::require;

bool known(ZqStatus st) { return st == zqStsOk || st == zqStsSrcEnded || st == zqStsDstFull || st == zqStsBadStream; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const size_t dict_len = std::min<size_t>(2u * data[0], size - 5);
  const size_t prefix = data[1];
  const int32_t capacity = 1 + (data[2] | data[3] << 8);
  const uint8_t* rest = data + 4;
  const size_t block_len = size - 4 - dict_len;

  Heap dict(dict_len), src(block_len);
  std::memcpy(dict.bytes, rest, dict_len);
  std::memcpy(src.bytes, rest + dict_len, block_len);

  // Separate dictionary: the dictionary stands for the first dict_len
  // positions, output starts after them.
  {
    Heap buf(dict_len + static_cast<size_t>(capacity));
    auto src_len = static_cast<int32_t>(block_len);
    int32_t len = capacity;
    const ZqStatus st = zqsDecodeLZ4Dict_8u(src.bytes, &src_len, buf.bytes, static_cast<int32_t>(dict_len), &len,
                                            dict.bytes, static_cast<int32_t>(dict_len));
    require(known(st) || (dict_len == 0 && st == zqStsBadSize && block_len == 0));
    require(src_len == static_cast<int32_t>(block_len) || dict_len == 0);
    if (st == zqStsOk) require(len >= 0 && len <= capacity);
  }
  // Prefix of earlier output in front of dstPos, no dictionary.
  {
    Heap buf(prefix + static_cast<size_t>(capacity));
    auto src_len = static_cast<int32_t>(block_len);
    int32_t len = capacity;
    const ZqStatus st =
        zqsDecodeLZ4Dict_8u(src.bytes, &src_len, buf.bytes, static_cast<int32_t>(prefix), &len, nullptr, 0);
    require(known(st) || (st == zqStsBadSize && block_len == 0));
    if (st == zqStsOk) require(len >= 0 && len <= capacity && src_len == static_cast<int32_t>(block_len));
  }
  return 0;
}

// lz4_encode_fuzz.cpp - libFuzzer target for the LZ4 encoders: the input is
// compressed by the fast, safe, dictionary and high-compression encoders
// from exact-size heap buffers (any read past the source or write past the
// capacity faults) and every block must decode back to its source.
//
// Input: byte 0: high-compression level; byte 1: safe capacity / 16; rest:
// the source.

#include "fuzz_support.hpp"
#include "zqdc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using zqfuzz::Heap;
using zqfuzz::require;

// The block decodes to src[0 .. n).
void require_decodes(const uint8_t* block, int32_t block_len, const uint8_t* src, int32_t n) {
  Heap out(static_cast<size_t>(n));
  int32_t len = n;
  require(n == 0 ? block_len == 1 && block[0] == 0
                 : zqsDecodeLZ4_8u(block, block_len, out.bytes, &len) == zqStsOk && len == n &&
                       std::memcmp(out.bytes, src, static_cast<size_t>(n)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int level = data[0] % 12 - 1;
  const auto n = static_cast<int32_t>(size - 2);
  Heap src(static_cast<size_t>(n));
  std::memcpy(src.bytes, data + 2, static_cast<size_t>(n));
  const int32_t bound = n + n / 255 + 2;
  std::vector<uint8_t> table(16384);
  std::vector<int32_t> head(32768), chain(65536);
  int32_t* tables[2] = {head.data(), chain.data()};

  Heap fast(static_cast<size_t>(bound));
  int32_t fast_len = 0;
  require(zqsEncodeLZ4_8u(src.bytes, n, fast.bytes, &fast_len, table.data()) == zqStsOk && fast_len <= bound);
  require_decodes(fast.bytes, fast_len, src.bytes, n);

  const int32_t cap = 1 + data[1] * 16;
  Heap safe(static_cast<size_t>(cap));
  int32_t src_len = n, safe_len = cap;
  const ZqStatus st = zqsEncodeLZ4Safe_8u(src.bytes, &src_len, safe.bytes, &safe_len, table.data());
  require((st == zqStsOk && src_len == n) || (st == zqStsDstFull && src_len < n));
  require(safe_len <= cap);
  require_decodes(safe.bytes, safe_len, src.bytes, src_len);

  Heap dict(static_cast<size_t>(bound));
  int32_t dict_len = 0;
  require(zqsEncodeLZ4Dict_8u(src.bytes, 0, n, dict.bytes, &dict_len, table.data(), nullptr, 0) == zqStsOk);
  require_decodes(dict.bytes, dict_len, src.bytes, n);

  Heap hc(static_cast<size_t>(bound));
  zqsEncodeLZ4HCHashTableInit_8u(tables);
  src_len = n;
  int32_t hc_len = bound;
  require(zqsEncodeLZ4HC_8u(src.bytes, 0, &src_len, hc.bytes, &hc_len, tables, nullptr, 0, level) == zqStsOk);
  require_decodes(hc.bytes, hc_len, src.bytes, n);
  return 0;
}

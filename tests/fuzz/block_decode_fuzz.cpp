// block_decode_fuzz.cpp - libFuzzer target for the fused bzip2 block
// decoder: symbols, capacity, index and in-use table drawn from the input, in
// exact-size heap buffers (the sanitizer reports any byte touched outside
// them); status, length and bytes must be those of the step-by-step model.
//
// Input: 3 bytes of capacity (below 2^20), 3 bytes of index, a byte that
// picks nInUse (the table's count, or another number), 32 bytes of in-use
// bitmap, then the symbols: a byte below 250 is that symbol, 250 to 254 a run
// of 8 to 12 RUNB digits, 255 takes the next two bytes as a raw symbol.

#include "bzip2/decode_reference.hpp"
#include "fuzz_support.hpp"

#include <cstring>
#include <vector>

#include "zqdc.h"

namespace {

// The step-by-step model, with the one argument check that depends on the
// input.
zqtest::bzip2::Decoded model(const std::vector<uint16_t>& symbols, int32_t capacity, int32_t index, uint32_t n_in_use,
                             const uint8_t* in_use) {
  if (n_in_use > 256) return {zqStsBadSize, capacity, {}};
  return zqtest::bzip2::decode_block(symbols, capacity, index, n_in_use, in_use);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHead = 3 + 3 + 1 + 32;
  if (size < kHead + 1 || size > (1 << 18)) return 0;
  const int32_t capacity = 1 + int32_t((data[0] | data[1] << 8 | data[2] << 16) & 0xFFFFF);
  const int32_t index = int32_t((data[3] | data[4] << 8 | data[5] << 16) % uint32_t(capacity));
  uint8_t in_use[256];
  uint32_t count = 0;
  for (int v = 0; v < 256; ++v) {
    in_use[v] = (data[7 + v / 8] >> (v % 8)) & 1;
    count += in_use[v];
  }
  const uint32_t n_in_use = data[6] < 240 ? count : data[6] - 240 + (data[6] & 1 ? count : 0);
  std::vector<uint16_t> symbols;
  for (size_t i = kHead; i < size; ++i) {
    const uint8_t b = data[i];
    if (b < 250) {
      symbols.push_back(b);
    } else if (b < 255) {
      symbols.insert(symbols.end(), size_t(b - 242), 1);
    } else if (i + 2 < size) {
      symbols.push_back(uint16_t(data[i + 1] | data[i + 2] << 8));
      i += 2;
    }
  }
  if (symbols.empty()) return 0;
  int32_t work_size = 0;
  zqfuzz::require(zqsDecodeBlockGetSize_BZ2_8u(capacity, &work_size) == zqStsOk && work_size == 4 * capacity);
  zqfuzz::Heap src(symbols.data(), symbols.size() * 2), dst{size_t(capacity)}, work{size_t(work_size)},
      table(in_use, 256);
  int32_t length = capacity;
  const ZqStatus st = zqsDecodeBlock_BZ2_16u8u(reinterpret_cast<const uint16_t*>(src.bytes), int32_t(symbols.size()),
                                               dst.bytes, &length, index, n_in_use, table.bytes, work.bytes);
  const zqtest::bzip2::Decoded want = model(symbols, capacity, index, n_in_use, in_use);
  zqfuzz::require(st == want.status && length == want.length);
  if (st == zqStsOk) zqfuzz::require(std::memcmp(dst.bytes, want.bytes.data(), want.bytes.size()) == 0);
  return 0;
}

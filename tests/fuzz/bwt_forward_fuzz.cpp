// bwt_forward_fuzz.cpp - libFuzzer target for the forward Burrows-Wheeler
// transform: every mode and zqsBWTFwd_8u, each with a work buffer of exactly
// the reported size (the sanitizer reports any byte touched past its end),
// must give the same bytes, and the inverse of each result must rebuild the
// block. Mode 0 may instead report its limit and leave the output alone.
//
// Input: byte 0: the work buffer's offset from the heap's alignment (low 6
// bits); rest: the block.

#include "bzip2/bwt_reference.hpp"
#include "fuzz_support.hpp"
#include "zqdc.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using zqfuzz::Heap;
using zqfuzz::require;

constexpr int kDefault = -1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 16385) return 0;
  const size_t misalign = data[0] & 63;
  const auto n = static_cast<int32_t>(size - 1);
  const std::vector<uint8_t> block(data + 1, data + size);
  Heap src{static_cast<size_t>(n)};
  std::memcpy(src.bytes, block.data(), size_t(n));

  std::vector<uint8_t> first;
  for (int mode : {2, 0, 1, 3, kDefault}) {
    int32_t buf_size = 0;
    require((mode == kDefault ? zqsBWTFwdGetSize_8u(n, &buf_size)
                              : zqsBWTFwdGetBufSize_SelectSort_8u(n, &buf_size, mode)) == zqStsOk);
    Heap work{static_cast<size_t>(buf_size) + misalign};
    Heap dst{static_cast<size_t>(n)};
    std::memset(dst.bytes, 0x5C, size_t(n));
    int32_t index = -1;
    const ZqStatus st =
        mode == kDefault ? zqsBWTFwd_8u(src.bytes, dst.bytes, n, &index, work.bytes + misalign)
                         : zqsBWTFwd_SelectSort_8u(src.bytes, dst.bytes, n, &index, work.bytes + misalign, mode);
    if (mode == 0 && st == zqStsSortLimit) {
      require(n >= 100 && index == -1);
      for (int32_t i = 0; i < n; ++i) require(dst.bytes[i] == 0x5C);
      continue;
    }
    require(st == zqStsOk);
    require(std::memcmp(src.bytes, block.data(), size_t(n)) == 0);
    const std::vector<uint8_t> out(dst.bytes, dst.bytes + n);
    if (first.empty()) first = out;
    require(out == first);
    require(zqtest::inverse_bwt(out, index) == block);
  }
  return 0;
}

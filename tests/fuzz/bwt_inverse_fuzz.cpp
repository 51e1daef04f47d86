// bwt_inverse_fuzz.cpp - libFuzzer target for the Burrows-Wheeler inverse:
// any bytes with any index in range, in exact-size heap buffers (the
// sanitizer reports any byte touched outside them), must give the bytes of
// the step-by-step walk.
//
// Input: four bytes of index (taken modulo the length), a byte r, then bytes
// that, written r + 1 times over (each copy with its number added), make the
// transform: long blocks with few distinct values and short cycles, where the
// walk runs many chains at once.

#include "bzip2/bwt_reference.hpp"
#include "fuzz_support.hpp"

#include <cstring>
#include <vector>

#include "zqdc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6 || size > (1 << 16)) return 0;
  uint32_t raw;
  std::memcpy(&raw, data, 4);
  const size_t copies = size_t(data[4]) + 1;
  data += 5;
  size -= 5;
  std::vector<uint8_t> last;
  for (size_t c = 0; c < copies; ++c)
    for (size_t i = 0; i < size; ++i) last.push_back(uint8_t(data[i] + c));
  data = last.data();
  size = last.size();
  const int32_t n = int32_t(size);
  const int32_t index = int32_t(raw % uint32_t(n));
  int32_t work_size = 0;
  zqfuzz::require(zqsBWTInvGetSize_8u(n, &work_size) == zqStsOk && work_size == 4 * n + 1024);
  zqfuzz::Heap src(data, size), dst{size}, work{size_t(work_size) + 3};
  // The work buffer starts anywhere: no alignment is promised.
  uint8_t* work_start = work.bytes + raw % 4;
  zqfuzz::require(zqsBWTInv_8u(src.bytes, dst.bytes, n, index, work_start) == zqStsOk);
  const std::vector<uint8_t> want = zqtest::inverse_bwt(last, index);
  zqfuzz::require(std::memcmp(want.data(), dst.bytes, size) == 0);
  return 0;
}

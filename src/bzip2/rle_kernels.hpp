// rle_kernels.hpp - the run-length encoder's kernels (rle.cpp) that live in
// their own kernel-set files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq::bzip2 {

// in_use[b] = 1 for every byte b of bytes[0, count), count at most 64 (the
// AVX-512 kernel set). Reads nothing outside the bytes and the 256 entries.
// Fewer bytes than kWideMarkFrom are marked faster one by one, with fewer
// stores than the lookup takes steps.
inline constexpr int32_t kWideMarkFrom = 16;
void mark_in_use_avx512(uint8_t* in_use, const uint8_t* bytes, size_t count);

// One copy step of the encoder (the AVX-512 kernel set). The current run of
// run_count (1 to 3) bytes began at q; the step reads q[0, 67), finds the
// first place q + j where four equal bytes begin and copies from q +
// run_count up to and including the fourth of them into out, or, when none
// begins in the 64 places, the 64 - run_count bytes up to q + 64; it marks
// the copied values in use. A start found past kWideLastStart (whose copy
// would pass 64 bytes) is left to the narrower step: nothing is done and the
// count is 0.
inline constexpr int32_t kWideScanReach = 67;
inline constexpr int32_t kWideLastStart = 60;
struct WideCopy {
  int32_t count;   // bytes copied (and written to out: exactly these)
  bool run_found;  // the copy ends with the fourth of four equal bytes
};
WideCopy copy_window_avx512(const uint8_t* q, int32_t run_count, uint8_t* out, uint8_t* in_use);

}  // namespace zq::bzip2

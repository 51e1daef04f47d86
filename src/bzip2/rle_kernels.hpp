// rle_kernels.hpp - the run-length encoder's kernels (rle.cpp) that live in
// their own kernel-set files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq::bzip2 {

// in_use[b] = 1 for every byte b of bytes[0, count), count at most 64 (the
// AVX-512 kernel set). Reads nothing outside the bytes and the 256 entries.
void mark_in_use_avx512(uint8_t* in_use, const uint8_t* bytes, size_t count);

}  // namespace zq::bzip2

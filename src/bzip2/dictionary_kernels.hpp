// dictionary_kernels.hpp - the byte-map kernels of the alphabet reduction
// (dictionary.cpp) that live in their own kernel-set files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq::bzip2 {

// bytes[i] = map[bytes[i]] for i below len, in place (the AVX-512 kernel
// set); map has 256 entries. Reads and writes nothing outside the buffer.
void apply_map_avx512(const uint8_t* map, uint8_t* bytes, size_t len);

}  // namespace zq::bzip2

// peer_deflate.hpp - raw Deflate streams made by the peer encoders (zlib and
// libdeflate), for the decoding tests.
#pragma once

#include <cstdint>
#include <vector>

namespace zqtest {

// zlib's raw stream (no wrapper) at `level`, with its strategy and window.
std::vector<uint8_t> zlib_raw_deflate(const std::vector<uint8_t>& data, int level, int strategy = 0,
                                      int window_bits = 15);

// libdeflate's raw stream at `level` (1..12).
std::vector<uint8_t> libdeflate_raw_deflate(const std::vector<uint8_t>& data, int level);

}  // namespace zqtest

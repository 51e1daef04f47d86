// peer_deflate.hpp - raw Deflate streams made by the peer encoders (zlib and
// libdeflate), for the decoding tests, and zlib's raw inflate as the judge of
// the streams we write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zqtest {

// zlib's raw stream (no wrapper) at `level`, with its strategy and window.
std::vector<uint8_t> zlib_raw_deflate(const std::vector<uint8_t>& data, int level, int strategy = 0,
                                      int window_bits = 15);

// libdeflate's raw stream at `level` (1..12).
std::vector<uint8_t> libdeflate_raw_deflate(const std::vector<uint8_t>& data, int level);

// zlib's raw inflate of a whole stream, optionally with a preset dictionary;
// false on any error and unless the stream ends exactly at the end of
// `stream` (`out` is given room for one byte more than `expected_size`).
bool zlib_inflate_raw(const std::vector<uint8_t>& stream, size_t expected_size, std::vector<uint8_t>& out,
                      const std::vector<uint8_t>& dictionary = {});

}  // namespace zqtest

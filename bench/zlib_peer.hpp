// zlib_peer.hpp - zlib as the benchmark's peer and checker for raw Deflate
// streams (window bits -15, no wrapper), and libdeflate's raw streams for the
// decoding sections.
#pragma once

#include <cstdint>
#include <vector>

namespace zqbench {

// The raw Deflate stream of `in` at zlib `level` (default strategy).
std::vector<uint8_t> zlib_raw_deflate(const std::vector<uint8_t>& in, int level);

// The raw Deflate stream of `in` at libdeflate `level`.
std::vector<uint8_t> libdeflate_raw_deflate(const std::vector<uint8_t>& in, int level);

// True when zlib decodes `stream` to exactly `original`, ending the stream.
bool zlib_inflates_to(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& original);

}  // namespace zqbench

// bzip2_peer.hpp - the peer library as the bzip2 benchmark sections use it:
// whole-buffer compression (the run ends if it fails) and a check that it
// restores a stream.
#pragma once

#include <bzlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zqbench::bzip2 {

// `data` compressed by libbz2 at block size `level` (room: 1% and 600 bytes
// more, its documented bound).
inline std::vector<uint8_t> libbz2_compress(const std::vector<uint8_t>& data, int level) {
  std::vector<uint8_t> out(data.size() + data.size() / 100 + 600);
  unsigned int size = static_cast<unsigned int>(out.size());
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                               const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                               static_cast<unsigned int>(data.size()), level, 0, 0) != BZ_OK) {
    std::fprintf(stderr, "zqbench: libbz2 compression failed\n");
    std::exit(1);
  }
  out.resize(size);
  return out;
}

// Whether libbz2 decodes `stream` to exactly `original`.
inline bool libbz2_restores(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& original) {
  std::vector<uint8_t> back(original.size() + 1);
  unsigned int size = static_cast<unsigned int>(back.size());
  const int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(back.data()), &size,
                                            const_cast<char*>(reinterpret_cast<const char*>(stream.data())),
                                            static_cast<unsigned int>(stream.size()), 0, 0);
  back.resize(size);
  return rc == BZ_OK && back == original;
}

}  // namespace zqbench::bzip2

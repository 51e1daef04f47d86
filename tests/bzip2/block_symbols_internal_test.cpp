// block_symbols_internal_test.cpp - the vector symbol pass of the fused block
// decoder against the scalar one, symbol streams of every kind: shallow and
// deep move-to-front positions, runs of every length, every failure.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bzip2/block_symbols.hpp"

namespace {

using zq::bzip2::SymbolResult;

// Feeds 3,000 seeded random symbol streams to both decoders from identical inputs and requires the
// same outcome. Status and known lengths must agree in every round; output bytes and byte counts
// are compared only after success.
TEST(BlockSymbols, VectorPassMatchesScalar) {
  std::mt19937 rng(99);
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    const uint32_t n_in_use = round % 10 == 0 ? 256 : 1 + rng() % 256;
    uint8_t values[256];
    // Values may repeat, so the table need not be a permutation.
    for (int v = 0; v < 256; ++v) values[v] = uint8_t(rng());
    const size_t count = 1 + rng() % 600;
    std::vector<uint16_t> symbols(count);
    const int mode = round % 4;  // deep positions, shallow ones, runs, hostile
    for (auto& s : symbols) {
      const uint32_t r = rng();
      if (mode == 3) {
        // The last branch reaches n_in_use + 2, two above the largest symbol the other modes draw.
        s = uint16_t(r % 5 == 0 ? r >> 16 : r % 2 == 0 ? r % 2 : 2 + (r >> 8) % (n_in_use + 1));
      } else if (r % 4 == 0 && mode >= 1) {
        // Takes the top bit, since the low bits already chose this branch.
        s = uint16_t(r >> 31);
      } else {
        // Mode 1 keeps symbols within 2 to 17, however many values are in use.
        const uint32_t limit = mode == 1 ? std::min<uint32_t>(n_in_use, 17) : n_in_use;
        // With a limit of 1 the modulus would be zero, so only symbols 0 and 1 are drawn.
        s = limit > 1 ? uint16_t(2 + (r >> 8) % (limit - 1)) : uint16_t(r & 1);
      }
    }
    const uint32_t capacity = 1 + rng() % (round % 3 == 0 ? 700 : 100000);
    std::vector<uint8_t> a(size_t(capacity) * 4, 0x5A), b(size_t(capacity) * 4, 0x5A);
    uint32_t counts_a[256] = {}, counts_b[256] = {};
    const SymbolResult ra = zq::bzip2::decode_symbols_scalar(symbols.data(), int32_t(count), a.data(), capacity,
                                                             n_in_use, values, counts_a);
    const SymbolResult rb = zq::bzip2::decode_symbols_avx2(symbols.data(), int32_t(count), b.data(), capacity,
                                                           uint64_t(capacity) * 4, n_in_use, values, counts_b);
    ASSERT_EQ(ra.status, rb.status);
    ASSERT_EQ(ra.length_known, rb.length_known);
    if (ra.length_known) {
      ASSERT_EQ(ra.length, rb.length);
    }
    if (ra.status == zqStsOk) {
      ASSERT_EQ(std::memcmp(a.data(), b.data(), ra.length), 0);
      // Recounting from the output catches a miscount that both decoders share.
      uint32_t counted[256] = {};
      for (uint32_t k = 0; k < ra.length; ++k) ++counted[a[k]];
      ASSERT_EQ(std::memcmp(counted, counts_a, sizeof counted), 0);
      ASSERT_EQ(std::memcmp(counted, counts_b, sizeof counted), 0);
    }
  }
}

}  // namespace

// checksum_internal_test.cpp - the compile-time CRC tables, every entry,
// against bit-at-a-time references, and the AVX2 Adler-32 steps against the
// scalar reference steps.

#include "checksum/adler32.hpp"
#include "checksum/crc_tables.hpp"

#include "support/corpus.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace zq::checksum;

// Register after shifting `bytes` (low byte first) through a reflected register.
uint32_t slow_reflected(uint32_t poly_reflected, uint32_t reg, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) {
    reg ^= b;
    for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ ((reg & 1u) ? poly_reflected : 0u);
  }
  return reg;
}

uint32_t slow_msb_first(uint32_t reg, uint8_t byte) {
  reg ^= uint32_t{byte} << 24;
  for (int bit = 0; bit < 8; ++bit) reg = (reg << 1) ^ ((reg >> 31) ? kCrc32Poly : 0u);
  return reg;
}

// Table k, entry i: byte i followed by k zero bytes through a zero register.
template <size_t N>
void expect_low_end_tables(const CrcTables<N>& t, uint32_t poly_reflected) {
  for (size_t k = 0; k < N; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      std::vector<uint8_t> bytes(k + 1, 0);
      bytes[0] = static_cast<uint8_t>(i);
      ASSERT_EQ(t[k][i], slow_reflected(poly_reflected, 0, bytes)) << "table " << k << " entry " << i;
    }
  }
}

TEST(CrcTables, ReflectedTablesMatchBitwiseShifts) {
  expect_low_end_tables(kCrc32Tables, 0xEDB88320u);
  expect_low_end_tables(kCrc32cTables, 0x82F63B78u);
}

TEST(CrcTables, Bzip2TablesMatchBitwiseShifts) {
  for (uint32_t i = 0; i < 256; ++i) {
    ASSERT_EQ(kBz2Table[i], slow_msb_first(0, static_cast<uint8_t>(i))) << i;
    // The byte-reversed register: table k is byte i followed by k zero bytes.
    uint32_t reg = slow_msb_first(0, static_cast<uint8_t>(i));
    for (size_t k = 0; k < 4; ++k) {
      ASSERT_EQ(kBz2ReversedTables[k][i], byte_swap32(reg)) << "table " << k << " entry " << i;
      reg = slow_msb_first(reg, 0);
    }
  }
}

TEST(CrcTables, ZeroShiftTablesShiftOverZeroBytes) {
  for (size_t n : {1, 72, 1152}) {
    const CrcTables<4> t = zero_shift_tables(n, kCrc32cPoly);
    for (uint32_t reg : {1u, 0x80000000u, 0xDEADBEEFu, 0x12345678u}) {
      const uint32_t shifted = t[0][reg & 0xFF] ^ t[1][(reg >> 8) & 0xFF] ^ t[2][(reg >> 16) & 0xFF] ^ t[3][reg >> 24];
      EXPECT_EQ(shifted, slow_reflected(0x82F63B78u, reg, std::vector<uint8_t>(n, 0))) << n << " " << reg;
    }
  }
}

TEST(Adler32Steps, VectorStepsMatchScalarSteps) {
  const std::vector<uint8_t> data = zqtest::random_bytes(kAdlerStepsPerReduction * kAdlerStepBytes + 32, 9);
  const std::vector<uint8_t> all_ones(data.size(), 0xFF);
  for (const std::vector<uint8_t>* bytes : {&data, &all_ones}) {
    for (size_t steps = 0; steps <= kAdlerStepsPerReduction; ++steps) {
      for (size_t align : {0, 3}) {
        const AdlerSums start{65520 + 15 * 255, 65520};
        const AdlerSums v = adler32_steps_avx2(start, bytes->data() + align, steps);
        const AdlerSums s = adler32_steps_scalar(start, bytes->data() + align, steps);
        ASSERT_EQ(v.a, s.a) << steps;
        ASSERT_EQ(v.b, s.b) << steps;
      }
    }
  }
}

}  // namespace

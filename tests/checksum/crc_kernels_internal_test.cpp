// crc_kernels_internal_test.cpp - every CRC kernel of every kernel set that
// this machine runs, called directly, against bit-at-a-time references (and
// so against each other): every alignment from 0 to 63 with every length from
// 0 to 1000, the block boundaries of each kernel, pieces split at every
// offset, and inputs against an inaccessible page on either side. A set the
// machine (or ZQ_CPU) does not allow is skipped by name.

#include "checksum/crc32.hpp"

#include "support/corpus.hpp"
#include "support/feature_override.hpp"
#include "support/guarded_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zq::checksum::CrcKernel;
using zq::kernels::KernelSet;

// One step of each reference over a byte.
uint32_t ref_reflected(uint32_t poly, uint32_t reg, uint8_t byte) {
  reg ^= byte;
  for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ ((reg & 1u) ? poly : 0u);
  return reg;
}
uint32_t ref_crc32(uint32_t reg, uint8_t byte) { return ref_reflected(0xEDB88320u, reg, byte); }
uint32_t ref_crc32c(uint32_t reg, uint8_t byte) { return ref_reflected(0x82F63B78u, reg, byte); }
uint32_t ref_bz2(uint32_t reg, uint8_t byte) {
  reg ^= uint32_t{byte} << 24;
  for (int bit = 0; bit < 8; ++bit) reg = (reg << 1) ^ ((reg >> 31) ? 0x04C11DB7u : 0u);
  return reg;
}

struct Family {
  const char* name;
  uint32_t (*step)(uint32_t reg, uint8_t byte);
  CrcKernel (*kernel)(KernelSet set);
  CrcKernel table;
};

const Family kFamilies[] = {
    {"CRC32", ref_crc32, zq::checksum::crc32_fold_kernel, zq::checksum::crc32_table},
    {"CRC32_BZ2", ref_bz2, zq::checksum::bz2_fold_kernel, zq::checksum::bz2_table},
    {"CRC32C", ref_crc32c, zq::checksum::crc32c_combined_kernel, zq::checksum::crc32c_table},
};

uint32_t reference(const Family& f, uint32_t reg, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) reg = f.step(reg, p[i]);
  return reg;
}

struct Case {
  const Family* family;
  KernelSet set;
};

std::string set_name(KernelSet set) { return zqKernelSetName(int32_t(set)); }

// Names a case for test output (the default printer would dump the record's
// padding bytes).
void PrintTo(const Case& c, std::ostream* os) { *os << c.family->name << " " << set_name(c.set); }

class CrcKernels : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (int32_t(GetParam().set) > zqtest::machine_kernel_set())
      GTEST_SKIP() << "kernel set " << set_name(GetParam().set) << " is not available on this machine (or ZQ_CPU)";
  }
  const Family& family() const { return *GetParam().family; }
  CrcKernel kernel() const { return family().kernel(GetParam().set); }
};

#ifdef ZQ_SANITIZE_BUILD
constexpr size_t kLengthStrideAbove300 = 17;  // sampled: sanitized runs are slow
#else
constexpr size_t kLengthStrideAbove300 = 1;
#endif

TEST_P(CrcKernels, EveryAlignmentAndLengthMatchesReference) {
  const auto data = zqtest::random_bytes(64 + 1000, 21);
  const CrcKernel k = kernel();
  for (size_t align = 0; align < 64; ++align) {
    const uint8_t* p = data.data() + align;
    uint32_t expected = 0x9E3779B9u;  // extended one byte per length
    for (size_t len = 0; len <= 1000; ++len) {
      if (len > 0) expected = family().step(expected, p[len - 1]);
      if (len > 300 && len % kLengthStrideAbove300 != 0) continue;
      ASSERT_EQ(k(0x9E3779B9u, p, len), expected) << "align " << align << " len " << len;
    }
  }
}

// Around each kernel's steps (16, 32, 64, 128 and 256 bytes and their sums)
// and the CRC-32C instruction paths' blocks, from several registers, against
// the table path.
TEST_P(CrcKernels, BlockBoundariesMatchTablePath) {
  const auto data = zqtest::random_bytes((1 << 20) + 17 + 64, 22);
  const CrcKernel k = kernel();
  std::vector<size_t> lengths;
  for (size_t base : {16, 32, 48, 64, 128, 192, 256, 320, 384, 512})
    for (size_t delta = 0; delta <= 34; ++delta) {
      lengths.push_back(base + delta);
      if (delta <= base) lengths.push_back(base - delta);
    }
  // (2816, 5696 and their multiples: the CRC-32C hybrid blocks of the AVX-512 set.)
  for (size_t base : {1024, 1728, 2816, 3072, 4096, 5632, 5696, 6144, 8448, 11264, 65536})
    for (size_t delta : {0, 1, 4, 15, 16, 17, 63, 64, 65, 255, 256, 257}) {
      lengths.push_back(base + delta);
      lengths.push_back(base - delta);
    }
  for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
    for (size_t align : {0, 1, 15, 16, 33, 63}) {
      for (size_t len : lengths) {
        const uint8_t* p = data.data() + align;
        ASSERT_EQ(k(start, p, len), family().table(start, p, len)) << "align " << align << " len " << len;
      }
    }
  }
  for (size_t align : {0, 33})
    for (size_t len : {size_t{1} << 20, (size_t{1} << 20) + 17})
      ASSERT_EQ(k(1, data.data() + align, len), family().table(1, data.data() + align, len)) << len;
}

TEST_P(CrcKernels, PiecesSplitAtEveryOffsetGiveTheWhole) {
  const CrcKernel k = kernel();
  // A short input split everywhere, and one long enough for every kernel's
  // widest steps on both sides of each split (sampled further apart).
  for (size_t size : {700, 12000}) {
    const auto data = zqtest::compressible_bytes(size, 23);
    const uint32_t whole = reference(family(), 0xFFFFFFFFu, data.data(), data.size());
    for (size_t split = 0; split <= data.size(); split += (size < 1000 ? 1 : 1 + kLengthStrideAbove300 * 12)) {
      const uint32_t first = k(0xFFFFFFFFu, data.data(), split);
      ASSERT_EQ(k(first, data.data() + split, data.size() - split), whole) << "size " << size << " split " << split;
    }
  }
}

// A fault here is a read outside [src, src + len).
TEST_P(CrcKernels, ReadsNothingOutsideTheInput) {
  const auto data = zqtest::random_bytes(1300, 24);
  const CrcKernel k = kernel();
  for (auto guard : {zqtest::GuardedBuffer::Guard::After, zqtest::GuardedBuffer::Guard::Before}) {
    for (size_t len = 0; len <= 1300; len += (len < 300 ? 1 : 37)) {
      zqtest::GuardedBuffer buf(data.data(), len, guard);
      ASSERT_EQ(k(0, buf.data(), len), reference(family(), 0, data.data(), len)) << "len " << len;
    }
  }
}

TEST_P(CrcKernels, CorpusMatchesTablePath) {
  ZQ_REQUIRE_CORPUS();
  const CrcKernel k = kernel();
  for (const auto& f : zqtest::corpus_files()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(k(0xFFFFFFFFu, f.bytes.data(), f.bytes.size()),
              family().table(0xFFFFFFFFu, f.bytes.data(), f.bytes.size()));
  }
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const Family& f : kFamilies)
    for (KernelSet set : {KernelSet::Avx2, KernelSet::Avx2Vpclmul, KernelSet::Avx512}) cases.push_back({&f, set});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EverySet, CrcKernels, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& param_info) {
                           std::string name = std::string(param_info.param.family->name) + "_" + set_name(param_info.param.set);
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace

// crc32_test.cpp - CRC-32, the bzip2 CRC and CRC-32C on every code path of
// every kernel set this machine runs (through the library, with the kernel
// set capped by the test's own core-service answer): check values, every path
// against an independent reference over alignments and lengths, pieces, the
// corpus, and inputs ending at a guard page. A set the machine does not run
// is skipped by name.

#include "zqdc.h"

#include "support/corpus.hpp"
#include "support/feature_override.hpp"
#include "support/guarded_buffer.hpp"
#include "zqcore.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

constexpr uint64_t kClmul = ZQ_FEATURE_CLMUL;
constexpr uint64_t kCrc32cInstruction = ZQ_FEATURE_CRC32C;

// Bit-at-a-time references.
uint32_t slow_bz2(uint32_t crc, const uint8_t* p, size_t n) {
  uint32_t r = ~crc;
  for (size_t i = 0; i < n; ++i) {
    r ^= uint32_t{p[i]} << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r << 1) ^ ((r >> 31) ? 0x04C11DB7u : 0u);
  }
  return ~r;
}

uint32_t slow_crc32c(uint32_t reg, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    reg ^= p[i];
    for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ ((reg & 1u) ? 0x82F63B78u : 0u);
  }
  return reg;
}

uint32_t zlib_crc32(uint32_t crc, const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

// A code path: the features denied to reach it, and the questions the
// library must ask on each call to choose it.
struct Path {
  const char* name;
  uint64_t denied;
  uint64_t queries;
};

struct Crc {
  const char* name;
  ZqStatus (*update)(const uint8_t* src, size_t len, uint32_t* crc);
  uint32_t (*reference)(uint32_t crc, const uint8_t* p, size_t n);
  std::vector<Path> paths;
  uint32_t check_start, check_value;  // over "123456789"
};

const std::vector<Crc>& crcs() {
  static const std::vector<Crc> all = {
      {"CRC32",
       [](const uint8_t* s, size_t n, uint32_t* c) { return zqsCRC32_8u(s, static_cast<int32_t>(n), c); },
       zlib_crc32,
       {{"folding", 0, 1}, {"table", kClmul, 1}},
       0,
       0xCBF43926},
      {"CRC32_BZ2",
       [](const uint8_t* s, size_t n, uint32_t* c) { return zqsCRC32_BZ2_8u(s, static_cast<int32_t>(n), c); },
       slow_bz2,
       {{"folding", 0, 1}, {"table", kClmul, 1}},
       0,
       0xFC891918},
      {"CRC32C",
       [](const uint8_t* s, size_t n, uint32_t* c) { return zqsCRC32C_8u(s, static_cast<uint32_t>(n), c); },
       slow_crc32c,
       {{"combined", 0, 1}, {"instruction", kClmul, 2}, {"table", kClmul | kCrc32cInstruction, 2}},
       0xFFFFFFFF,
       0x1CF96D7C},
  };
  return all;
}

struct Case {
  const Crc* crc;
  int32_t set;  // a ZQ_KERNELS_* cap
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.crc->name << " " << zqKernelSetName(c.set); }

// The kernel set cap of the test being run.
int32_t g_set = ZQ_KERNELS_AVX2;

// One call on one path, checking that the library asked its questions anew.
uint32_t run(const Crc& crc, const Path& path, uint32_t value, const uint8_t* p, size_t n) {
  zqtest::DenyFeatures deny(path.denied);
  zqtest::CapKernelSet cap(g_set);
  zqtest::reset_feature_queries();
  EXPECT_EQ(crc.update(p, n, &value), zqStsOk);
  EXPECT_EQ(zqtest::feature_queries(), path.queries) << crc.name << " " << path.name;
  return value;
}

// The paths of one CRC under one kernel set: the paths that depend on the set
// (those that need carry-less multiplication) under every set, the others
// only once, under the narrowest.
class CrcPaths : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ZQ_SKIP_UNLESS_KERNEL_SET(GetParam().set);
    g_set = GetParam().set;
    paths_ = GetParam().crc->paths;
    if (g_set != ZQ_KERNELS_AVX2) std::erase_if(paths_, [](const Path& p) { return (p.denied & kClmul) != 0; });
  }
  void TearDown() override { g_set = ZQ_KERNELS_AVX2; }
  std::vector<Path> paths_;
};

TEST_P(CrcPaths, CheckValueOnEveryPath) {
  const Crc& crc = *GetParam().crc;
  const auto* digits = reinterpret_cast<const uint8_t*>("123456789");
  for (const Path& path : paths_) EXPECT_EQ(run(crc, path, crc.check_start, digits, 9), crc.check_value) << path.name;
}

TEST_P(CrcPaths, EveryPathMatchesReferenceAtEveryAlignmentAndLength) {
  const Crc& crc = *GetParam().crc;
  const auto data = zqtest::random_bytes(256 + 16, 3);
  for (const Path& path : paths_) {
    for (size_t align = 0; align < 16; ++align) {
      for (size_t len = 1; len <= 200; ++len) {
        const uint8_t* p = data.data() + align;
        ASSERT_EQ(run(crc, path, 0x5A5AC3C3, p, len), crc.reference(0x5A5AC3C3, p, len))
            << path.name << " align " << align << " len " << len;
      }
    }
  }
}

// Around the block sizes of the three-stream paths (3072; 1728, 864, 432,
// 216), the 64-byte folding step, and some long inputs.
TEST_P(CrcPaths, EveryPathMatchesReferenceOnLongInputs) {
  const Crc& crc = *GetParam().crc;
  const auto data = zqtest::random_bytes((1 << 20) + 64, 4);
  const std::vector<size_t> lengths = {215, 216, 217, 431, 433, 863, 865, 1727, 1728, 1729, 3071, 3072, 3073,
                                       3096, 3095, 6144, 6143, 6167, 3 * 1728 + 864 + 432 + 216 + 7, 65536,
                                       (1 << 20) + 17};
  for (const Path& path : paths_) {
    for (size_t align : {0, 1, 5, 8, 13}) {
      for (size_t len : lengths) {
        const uint8_t* p = data.data() + align;
        ASSERT_EQ(run(crc, path, 0xFFFFFFFF, p, len), crc.reference(0xFFFFFFFF, p, len))
            << path.name << " align " << align << " len " << len;
      }
    }
  }
}

TEST_P(CrcPaths, PiecesGiveTheWholeValue) {
  const Crc& crc = *GetParam().crc;
  const auto data = zqtest::compressible_bytes(300, 8);
  const uint32_t whole = crc.reference(0, data.data(), data.size());
  for (const Path& path : paths_) {
    SCOPED_TRACE(path.name);
    for (size_t split = 1; split <= 70; ++split) {
      const uint32_t first = run(crc, path, 0, data.data(), split);
      ASSERT_EQ(run(crc, path, first, data.data() + split, data.size() - split), whole) << "split " << split;
    }
    uint32_t value = 0;
    for (size_t i = 0; i < data.size(); ++i) value = run(crc, path, value, data.data() + i, 1);
    EXPECT_EQ(value, whole) << "byte by byte";
  }
}

// Inputs that end at an inaccessible page: no path reads past the end.
TEST_P(CrcPaths, NoPathReadsPastTheEnd) {
  const Crc& crc = *GetParam().crc;
  const auto data = zqtest::random_bytes(4200, 6);
  for (size_t len : {1, 7, 8, 15, 16, 17, 31, 33, 63, 64, 65, 100, 215, 3073, 4200}) {
    zqtest::GuardedBuffer buf(data.data(), len);
    for (const Path& path : paths_)
      ASSERT_EQ(run(crc, path, 0, buf.data(), len), crc.reference(0, data.data(), len)) << path.name << " " << len;
  }
}

TEST_P(CrcPaths, EveryPathMatchesReferenceOnCorpus) {
  ZQ_REQUIRE_CORPUS();
  const Crc& crc = *GetParam().crc;
  for (const auto& f : zqtest::corpus_files()) {
    if (f.bytes.empty()) continue;
    SCOPED_TRACE(f.name);
    const uint32_t expected = crc.reference(0, f.bytes.data(), f.bytes.size());
    for (const Path& path : paths_)
      EXPECT_EQ(run(crc, path, 0, f.bytes.data(), f.bytes.size()), expected) << path.name;
  }
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const Crc& crc : crcs())
    for (int32_t set : {ZQ_KERNELS_AVX2, ZQ_KERNELS_AVX2_VPCLMUL, ZQ_KERNELS_AVX512}) cases.push_back({&crc, set});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Checksums, CrcPaths, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& param_info) {
                           return std::string(param_info.param.crc->name) + "_" +
                                  zqtest::kernel_set_test_name(param_info.param.set);
                         });

}  // namespace

// adler32_kernels_internal_test.cpp - the Adler-32 update of every kernel
// set this machine runs, called directly, against the definition (and so
// against each other): every alignment from 0 to 63 with every length from 0
// to 1000, the boundaries of each kernel's blocks, groups and prefetching,
// the largest sums, pieces split at every offset, and inputs against an
// inaccessible page on either side. A set the machine (or ZQ_CPU) does not
// allow is skipped by name.

#include "checksum/adler32.hpp"
#include "kernels/core_services.hpp"

#include "support/corpus.hpp"
#include "support/feature_override.hpp"
#include "support/reference.hpp"
#include "support/guarded_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zq::kernels::KernelSet;
using Update = uint32_t (*)(uint32_t adler, const uint8_t* src, size_t len);

constexpr uint32_t kBase = 65521;

using zqtest::adler32_by_definition;

struct Kernel {
  KernelSet set;
  Update update;
};

const Kernel kKernels[] = {
    {KernelSet::Avx2, zq::checksum::adler32_update},
    {KernelSet::Avx512, zq::checksum::adler32_update_avx512},
};

std::string set_name(KernelSet set) { return zqKernelSetName(int32_t(set)); }

class Adler32Kernels : public ::testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    if (int32_t(GetParam().set) > zqtest::machine_kernel_set())
      GTEST_SKIP() << "kernel set " << set_name(GetParam().set) << " is not available on this machine (or ZQ_CPU)";
  }
  Update update() const { return GetParam().update; }
};

#ifdef ZQ_SANITIZE_BUILD
constexpr size_t kLengthStrideAbove300 = 17;  // sampled: sanitized runs are slow
#else
constexpr size_t kLengthStrideAbove300 = 1;
#endif

TEST_P(Adler32Kernels, EveryAlignmentAndLengthMatchesDefinition) {
  const auto data = zqtest::random_bytes(64 + 1000, 31);
  for (size_t align = 0; align < 64; ++align) {
    const uint8_t* p = data.data() + align;
    uint32_t a = 0x0021, b = 0x0037;  // extended one byte per length
    for (size_t len = 0; len <= 1000; ++len) {
      if (len > 0) {
        a = (a + p[len - 1]) % kBase;
        b = (b + a) % kBase;
      }
      if (len > 300 && len % kLengthStrideAbove300 != 0) continue;
      ASSERT_EQ(update()(0x00370021, p, len), a | (b << 16)) << "align " << align << " len " << len;
    }
  }
}

// Around the 64-, 128- and 256-byte blocks and steps, the AVX2 set's 5536-byte
// groups, the AVX-512 set's 1 MiB groups and its 2 MiB prefetching threshold.
TEST_P(Adler32Kernels, BlockAndGroupBoundariesMatchDefinition) {
  const auto data = zqtest::random_bytes((size_t{2} << 20) + 64 + 300, 32);
  std::vector<size_t> lengths;
  for (size_t base : {64, 128, 256, 512, 5536, 5552, 11072})
    for (size_t delta : {0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129}) {
      lengths.push_back(base + delta);
      if (delta <= base) lengths.push_back(base - delta);
    }
  for (size_t align : {0, 1, 31, 63}) {
    for (size_t len : lengths)
      ASSERT_EQ(update()(1, data.data() + align, len), adler32_by_definition(1, data.data() + align, len))
          << "align " << align << " len " << len;
  }
  for (size_t len : {size_t{1} << 20, (size_t{1} << 20) + 64 * 3 + 5, size_t{2} << 20, (size_t{2} << 20) + 300})
    ASSERT_EQ(update()(0xFFF0FFF0, data.data() + 7, len), adler32_by_definition(0xFFF0FFF0, data.data() + 7, len)) << len;
}

// All bytes 255 from halves of 65520 (and unreduced halves of 0xFFFF): the
// largest sums any schedule meets.
TEST_P(Adler32Kernels, LargestSumsDoNotOverflow) {
  const std::vector<uint8_t> ones((size_t{1} << 20) + 600, 0xFF);
  for (size_t align : {0, 1, 63}) {
    for (size_t len : {5552, 5553, 65536, (1 << 20) + 500}) {
      for (uint32_t start : {0xFFF0FFF0u, 0xFFFFFFFFu}) {
        const uint8_t* p = ones.data() + align;
        ASSERT_EQ(update()(start, p, len), adler32_by_definition(start, p, len)) << "align " << align << " len " << len;
      }
    }
  }
}

TEST_P(Adler32Kernels, PiecesSplitAtEveryOffsetGiveTheWhole) {
  const auto data = zqtest::compressible_bytes(700, 33);
  const uint32_t whole = adler32_by_definition(1, data.data(), data.size());
  for (size_t split = 0; split <= data.size(); ++split) {
    const uint32_t first = update()(1, data.data(), split);
    ASSERT_EQ(update()(first, data.data() + split, data.size() - split), whole) << "split " << split;
  }
}

// A fault here is a read outside [src, src + len).
TEST_P(Adler32Kernels, ReadsNothingOutsideTheInput) {
  const auto data = zqtest::random_bytes(1300, 34);
  for (auto guard : {zqtest::GuardedBuffer::Guard::After, zqtest::GuardedBuffer::Guard::Before}) {
    for (size_t len = 0; len <= 1300; len += (len < 300 ? 1 : 37)) {
      zqtest::GuardedBuffer buf(data.data(), len, guard);
      ASSERT_EQ(update()(1, buf.data(), len), adler32_by_definition(1, data.data(), len)) << "len " << len;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EverySet, Adler32Kernels, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<Kernel>& param_info) {
                           std::string name = set_name(param_info.param.set);
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace

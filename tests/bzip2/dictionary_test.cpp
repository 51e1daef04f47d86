// dictionary_test.cpp - bzip2 alphabet reduction and expansion: ranks of used
// and unused values, the identity of a full table, the size check, bytes with
// no value, and round trips with the table the run-length encoder delivers.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "bzip2/stages_reference.hpp"
#include "support/corpus.hpp"
#include "support/feature_override.hpp"
#include "support/guarded_buffer.hpp"
#include "zqcore.h"

namespace {

using stagestest::Bytes;

struct Table {
  uint8_t in_use[256] = {};
  explicit Table(std::initializer_list<int> values) {
    for (int v : values) in_use[v] = 1;
  }
};

TEST(Dictionary, ReducesToRanksAndExpandsBack) {
  const Table t{0x41, 0x61};
  Bytes bytes = {'A', 'a', 'A', 0x50, 0x00, 0xFF};
  int32_t n = -1;
  ASSERT_EQ(zqsReduceDictionary_8u_I(t.in_use, bytes.data(), int32_t(bytes.size()), &n), zqStsOk);
  EXPECT_EQ(n, 2);
  // Unused values take the rank of the next value in use (0x50 -> 1, past the
  // last one: 2).
  EXPECT_EQ(bytes, Bytes({0, 1, 0, 1, 0, 2}));

  Bytes ranks = {0, 1, 0};
  ASSERT_EQ(zqsExpandDictionary_8u_I(t.in_use, ranks.data(), 3, 2), zqStsOk);
  EXPECT_EQ(ranks, Bytes({'A', 'a', 'A'}));

  // A size that is not the table's count changes nothing.
  Bytes same = {0, 1, 0};
  EXPECT_EQ(zqsExpandDictionary_8u_I(t.in_use, same.data(), 3, 3), zqStsError);
  EXPECT_EQ(zqsExpandDictionary_8u_I(t.in_use, same.data(), 3, 1), zqStsError);
  EXPECT_EQ(same, Bytes({0, 1, 0}));
}

TEST(Dictionary, FullTableIsTheIdentity) {
  uint8_t all[256];
  std::fill(all, all + 256, 1);
  Bytes bytes(256);
  for (int i = 0; i < 256; ++i) bytes[size_t(i)] = uint8_t(i);
  const Bytes identity = bytes;
  int32_t n = 0;
  ASSERT_EQ(zqsReduceDictionary_8u_I(all, bytes.data(), 256, &n), zqStsOk);
  EXPECT_EQ(n, 256);
  EXPECT_EQ(bytes, identity);
  ASSERT_EQ(zqsExpandDictionary_8u_I(all, bytes.data(), 256, 256), zqStsOk);
  EXPECT_EQ(bytes, identity);
}

// Ranks not below the number of values in use have no value and stay as they
// are; an entry counts as in use when it is not 0.
TEST(Dictionary, BytesWithoutValueStayAndAnyNonZeroEntryCounts) {
  uint8_t in_use[256] = {};
  in_use[10] = 1;
  in_use[20] = 7;
  in_use[30] = 0xFF;
  Bytes bytes = {0, 1, 2, 3, 4, 200, 255};
  ASSERT_EQ(zqsExpandDictionary_8u_I(in_use, bytes.data(), int32_t(bytes.size()), 3), zqStsOk);
  EXPECT_EQ(bytes, Bytes({10, 20, 30, 3, 4, 200, 255}));
  Bytes values = {10, 20, 30, 25};
  int32_t n = 0;
  ASSERT_EQ(zqsReduceDictionary_8u_I(in_use, values.data(), 4, &n), zqStsOk);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(values, Bytes({0, 1, 2, 2}));
}

// Reduction against a per-byte count, expansion back, with the in-use table of
// the run-length encoder, at lengths that leave every tail of the 8-byte
// steps.
TEST(Dictionary, RoundTripsWithTheEncodersTable) {
  std::vector<Bytes> inputs = {zqtest::compressible_bytes(30000, 1), zqtest::random_bytes(1001, 2), Bytes(9, 'x')};
  if (!zqtest::corpus_files().empty()) {
    for (const auto& f : zqtest::corpus_files())
      if (!f.bytes.empty()) inputs.push_back(Bytes(f.bytes.begin(), f.bytes.begin() + long(std::min<size_t>(f.bytes.size(), 300000))));
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    ZqRLEState_BZ2 state;
    Bytes coded = stagestest::rle_encode_whole(inputs[i], &state);
    uint8_t in_use[256];
    zqsRLEGetInUseTable_8u(in_use, &state);
    for (uint8_t b : coded) ASSERT_EQ(in_use[b], 1);
    const Bytes original = coded;
    int32_t n = 0;
    ASSERT_EQ(zqsReduceDictionary_8u_I(in_use, coded.data(), int32_t(coded.size()), &n), zqStsOk);
    ASSERT_EQ(n, std::count(in_use, in_use + 256, 1));
    uint8_t rank[256];
    for (int v = 0; v < 256; ++v) rank[v] = uint8_t(std::count(in_use, in_use + v, 1));
    for (size_t k = 0; k < coded.size(); ++k) ASSERT_EQ(coded[k], rank[original[k]]) << k;
    ASSERT_EQ(zqsExpandDictionary_8u_I(in_use, coded.data(), int32_t(coded.size()), n), zqStsOk);
    ASSERT_EQ(coded, original);
  }
}

// Every kernel set this machine runs maps every byte value alike, at every
// length up to 300 (every tail of the 32- and 64-byte steps) and at offsets
// that leave the buffer unaligned, with an inaccessible page right behind the
// buffer. A set the machine (or ZQ_CPU) does not have is named as skipped.
class DictionarySets : public ::testing::TestWithParam<int32_t> {};

TEST_P(DictionarySets, EveryLengthMapsLikeTheTable) {
  ZQ_SKIP_UNLESS_KERNEL_SET(GetParam());
  zqtest::CapKernelSet cap(GetParam());
  uint8_t in_use[256] = {};
  for (int v = 0; v < 256; v += 3) in_use[v] = 1;
  in_use[255] = 1;
  uint8_t rank[256], value[256];
  int32_t count = 0;
  for (int v = 0; v < 256; ++v) {
    rank[v] = uint8_t(count);
    if (in_use[v]) value[count++] = uint8_t(v);
  }
  for (int r = count; r < 256; ++r) value[r] = uint8_t(r);
  const Bytes data = zqtest::random_bytes(300 + 64, 5);
  for (size_t len = 1; len <= 300; ++len) {
    for (size_t offset : {size_t{0}, size_t{1}, size_t{63}}) {
      SCOPED_TRACE(testing::Message() << "len " << len << " offset " << offset);
      zqtest::GuardedBuffer buffer(data.data() + offset, len);
      int32_t n = 0;
      ASSERT_EQ(zqsReduceDictionary_8u_I(in_use, buffer.data(), int32_t(len), &n), zqStsOk);
      ASSERT_EQ(n, count);
      for (size_t k = 0; k < len; ++k) ASSERT_EQ(buffer.data()[k], rank[data[offset + k]]) << k;
      std::copy(data.begin() + long(offset), data.begin() + long(offset + len), buffer.data());
      ASSERT_EQ(zqsExpandDictionary_8u_I(in_use, buffer.data(), int32_t(len), count), zqStsOk);
      for (size_t k = 0; k < len; ++k) ASSERT_EQ(buffer.data()[k], value[data[offset + k]]) << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EverySet, DictionarySets,
                         ::testing::ValuesIn(zqtest::kEveryKernelSet),
                         [](const auto& param_info) { return zqtest::kernel_set_test_name(param_info.param); });

}  // namespace

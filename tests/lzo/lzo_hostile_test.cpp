// lzo_hostile_test.cpp - damaged and random LZO data through both decoders,
// with source and output at an inaccessible page: no fault, no status but
// success or zqStsLzoBadStream, and never a success that invents bytes.

#include "lzo/lzo_test_util.hpp"
#include "support/corpus.hpp"

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <algorithm>
#include <random>

namespace {

using zqtest::GuardedBuffer;
using zqtest::lzo::decode_guarded;
using zqtest::lzo::kDecoders;
using Bytes = std::vector<uint8_t>;

#ifdef ZQ_SANITIZE_BUILD
constexpr int kMutations = 600;
#else
constexpr int kMutations = 4000;
#endif

// Streams with every instruction form: ours, and liblzo2's best compressor
// (which also writes 2-byte and 3-byte matches and long far matches).
std::vector<std::pair<Bytes, Bytes>> sample_streams() {
  std::vector<std::pair<Bytes, Bytes>> out;  // (original, stream)
  std::vector<Bytes> inputs = {zqtest::compressible_bytes(3000, 1), zqtest::compressible_bytes(40000, 2),
                               zqtest::random_bytes(500, 3), Bytes(3000, 0)};
  EXPECT_EQ(lzo_init(), LZO_E_OK);
  Bytes work(LZO1X_999_MEM_COMPRESS);
  for (const auto& in : inputs) {
    out.push_back({in, zqtest::lzo::encode_fresh(in)});
    Bytes stream(in.size() + in.size() / 16 + 64 + 3);
    lzo_uint len = stream.size();
    lzo1x_999_compress(in.data(), in.size(), stream.data(), &len, work.data());
    stream.resize(len);
    out.push_back({in, stream});
  }
  return out;
}

// What any decode of untrusted bytes may do.
void expect_sane(const zqtest::lzo::Decoded& d, size_t capacity) {
  ASSERT_TRUE(d.status == zqStsOk || d.status == zqStsLzoBadStream) << d.status;
  if (d.status == zqStsOk) ASSERT_LE(d.len, capacity);
  else ASSERT_EQ(d.len, capacity);
}

TEST(LzoDecodeHostile, EveryTruncationFailsOrGivesAPrefix) {
  for (const auto& [original, stream] : sample_streams()) {
    if (stream.size() > 4000) continue;  // every cut of the small ones
    for (size_t cut = 0; cut < stream.size(); ++cut) {
      SCOPED_TRACE(cut);
      const Bytes src(stream.begin(), stream.begin() + cut);
      const auto d = decode_guarded(zqsDecodeLZOSafe_8u, src, original.size());
      expect_sane(d, original.size());
      if (d.status == zqStsOk) {
        ASSERT_TRUE(std::equal(d.dst.begin(), d.dst.begin() + d.len, original.begin()));
      }
    }
  }
}

TEST(LzoDecodeHostile, DamagedStreamsStayInBounds) {
  std::mt19937 rng(42);
  const auto samples = sample_streams();
  for (int i = 0; i < kMutations; ++i) {
    const auto& [original, stream] = samples[rng() % samples.size()];
    Bytes src = stream;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) src[rng() % src.size()] = static_cast<uint8_t>(rng());
    if (rng() % 4 == 0) src.resize(rng() % src.size());
    const size_t capacity = rng() % 2 ? original.size() : rng() % (2 * original.size() + 1);
    const auto guard = rng() % 2 ? GuardedBuffer::Guard::After : GuardedBuffer::Guard::Before;
    SCOPED_TRACE(i);
    const auto checking = decode_guarded(zqsDecodeLZOSafe_8u, src, capacity, guard);
    const auto trusting = decode_guarded(zqsDecodeLZO_8u, src, capacity, guard);
    expect_sane(checking, capacity);
    ASSERT_EQ(trusting.status, checking.status);
    ASSERT_EQ(trusting.len, checking.len);
  }
}

TEST(LzoDecodeHostile, RandomBytesAndContainerHeaders) {
  std::mt19937 rng(9);
  for (int i = 0; i < kMutations; ++i) {
    Bytes src = zqtest::random_bytes(1 + rng() % 300, static_cast<uint32_t>(i));
    if (i % 2) {  // a container header with random lengths, and an end marker where part 0 may end
      const uint8_t n = static_cast<uint8_t>(1 + rng() % 32);
      src.resize(std::max<size_t>(src.size(), 3 + 4 * n + 3));
      src[0] = 0x55;
      src[1] = n;
      src[2] = n ^ 0x55;
      if (n > 1) {
        const uint32_t first_len = 3 + rng() % (src.size() - 3 - 4 * n - 2);
        for (int b = 0; b < 4; ++b) src[7 + b] = static_cast<uint8_t>(first_len >> (8 * b));
        const size_t end = 3 + 4 * n + first_len;
        src[end - 3] = 0x11, src[end - 2] = 0, src[end - 1] = 0;
      }
      src[3] = static_cast<uint8_t>(rng() % 64), src[4] = src[5] = src[6] = 0;
    }
    const size_t capacity = rng() % 128;
    for (const auto& decoder : kDecoders) {
      SCOPED_TRACE(std::to_string(i) + decoder.name);
      expect_sane(decode_guarded(decoder.fn, src, capacity), capacity);
    }
  }
}

}  // namespace

// lz4_hostile_test.cpp - truncated, bit-flipped and random blocks decoded with
// the source, the destination and the dictionary against inaccessible
// pages: any read or write outside the caller's buffers faults.

#include "lz4_test_util.hpp"
#include "support/guarded_buffer.hpp"

#include <gtest/gtest.h>

namespace {

using lz4test::Bytes;
using zqtest::GuardedBuffer;

bool known_status(ZqStatus st) {
  return st == zqStsOk || st == zqStsSrcEnded || st == zqStsDstFull || st == zqStsBadStream;
}

// Decodes `block` with every entry point, each buffer fenced on one side.
void decode_fenced(const Bytes& block, int32_t capacity) {
  if (block.empty() || capacity < 1) return;
  const GuardedBuffer src(block);
  const auto src_len = static_cast<int32_t>(block.size());
  for (auto guard : {GuardedBuffer::Guard::After, GuardedBuffer::Guard::Before}) {
    GuardedBuffer dst(static_cast<size_t>(capacity), guard);
    int32_t len = capacity;
    ASSERT_TRUE(known_status(zqsDecodeLZ4_8u(src.data(), src_len, dst.data(), &len)));
    // With a prefix of 64 bytes before dstPos.
    GuardedBuffer prefixed(static_cast<size_t>(capacity) + 64, guard);
    int32_t in_len = src_len;
    len = capacity;
    ASSERT_TRUE(known_status(zqsDecodeLZ4Dict_8u(src.data(), &in_len, prefixed.data(), 64, &len, nullptr, 0)));
    // With a dictionary fenced on the same side.
    const Bytes dict_bytes = zqtest::random_bytes(300, 1);
    const GuardedBuffer dict(dict_bytes, guard);
    GuardedBuffer out(static_cast<size_t>(capacity) + 300, guard);
    in_len = src_len;
    len = capacity;
    ASSERT_TRUE(known_status(zqsDecodeLZ4Dict_8u(src.data(), &in_len, out.data(), 300, &len, dict.data(), 300)));
  }
}

TEST(Lz4DecodeHostile, TruncatedFlippedAndRandomBlocks) {
  const Bytes text = zqtest::compressible_bytes(20000, 17);
  const Bytes block = lz4test::encode_hc(text, 4);
  uint32_t seed = 99;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
#ifdef ZQ_SANITIZE_BUILD
  const int rounds = 120;
#else
  const int rounds = 600;
#endif
  for (int i = 0; i < rounds; ++i) {
    SCOPED_TRACE(i);
    // Cut anywhere, decode into a capacity that is short or long.
    const size_t cut = 1 + next() % block.size();
    const int32_t cap = static_cast<int32_t>(1 + next() % (text.size() + 100));
    decode_fenced(Bytes(block.begin(), block.begin() + static_cast<ptrdiff_t>(cut)), cap);
    // A few flipped bits.
    Bytes flipped = block;
    for (int k = 0; k < 3; ++k) flipped[next() % flipped.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
    decode_fenced(flipped, cap);
    // Random bytes of a random length.
    decode_fenced(zqtest::random_bytes(1 + next() % 3000, next()), cap);
  }
}

TEST(Lz4DecodeHostile, LongLengthsAndFarOffsets) {
  // Extension runs that sum past the capacity and the signed 32-bit range,
  // offsets to the far end of the window.
  Bytes huge_literals = {0xF0};
  huge_literals.insert(huge_literals.end(), 20000, 0xFF);
  Bytes huge_match = {0x1F, 'a', 1, 0};
  huge_match.insert(huge_match.end(), 20000, 0xFF);
  const Bytes far = {0x40, 'a', 'b', 'c', 'd', 0xFF, 0xFF, 0x00};
  for (const Bytes* b : std::vector<const Bytes*>{&huge_literals, &huge_match, &far})
    for (int32_t cap : {1, 64, 70000}) decode_fenced(*b, cap);
}

}  // namespace

// lz4_interop_test.cpp - our LZ4 encoders and decoders against liblz4 over the
// corpus, in 64 KiB pieces and whole files, both directions: every block we
// write decodes with LZ4_decompress_safe, and we decode liblz4's fast, HC
// and dictionary-linked blocks.

#include "lz4_test_util.hpp"

#include <gtest/gtest.h>
#include <lz4hc.h>

namespace {

using lz4test::Bytes;
using lz4test::Piece;

// An LZ4 offset is 16 bits wide and reaches back at most 65535 bytes, so one preceding block of
// 65536 bytes holds everything a match can refer to.
constexpr size_t kBlock = 65536;

// An ASSERT here returns from this helper only, so the calling loop carries on with its next
// input; `what` is what identifies the failing one. The four-iterator std::equal also fails when
// the lengths differ.
void expect_peer_decodes(const Bytes& block, std::span<const uint8_t> src, const std::string& what) {
  Bytes back;
  ASSERT_TRUE(lz4test::peer_decode(block, src.size(), back)) << what;
  ASSERT_TRUE(std::equal(back.begin(), back.end(), src.begin(), src.end())) << what;
}

// The whole files come after their pieces, so the same bytes are also coded as one longer block.
std::vector<Piece> blocks_and_files() {
  auto all = lz4test::corpus_blocks(kBlock);
  for (auto& f : lz4test::corpus_whole_files()) all.push_back(f);
  return all;
}

TEST(Lz4Interop, PeerDecodesOurFastAndSafeBlocks) {
  ZQ_REQUIRE_CORPUS();
  for (const auto& p : blocks_and_files()) {
    const Bytes block = lz4test::encode_fast(p.bytes);
    expect_peer_decodes(block, p.bytes, p.name + " fast");
    // Safe with just enough room, then with less and less.
    ZqStatus st;
    int32_t consumed;
    // Capacity equal to the fast block's size must not change a byte: the room checks may not cut
    // short a block that just fits.
    EXPECT_EQ(lz4test::encode_safe(p.bytes, static_cast<int32_t>(block.size()), st, consumed), block) << p.name;
    for (int32_t cap : {static_cast<int32_t>(block.size()) - 1, static_cast<int32_t>(block.size() / 2), 40}) {
      // Only capacities below the full size can force a partial block. A 1000-byte block is tried
      // at 999, 500 and 40; a 30-byte block at 29 and 15, with 40 skipped.
      if (cap < 1 || cap >= static_cast<int32_t>(block.size())) continue;
      const Bytes part = lz4test::encode_safe(p.bytes, cap, st, consumed);
      ASSERT_EQ(st, zqStsDstFull) << p.name << " cap " << cap;
      ASSERT_LE(part.size(), static_cast<size_t>(cap));
      // A full destination still leaves a complete block, but one that covers only the first
      // `consumed` source bytes, so the comparison stops there.
      expect_peer_decodes(part, p.bytes.first(static_cast<size_t>(consumed)), p.name + " safe");
    }
  }
}

TEST(Lz4Interop, PeerDecodesOurHighCompressionBlocksAtEveryLevel) {
  ZQ_REQUIRE_CORPUS();
  std::vector<Piece> pieces = lz4test::corpus_sample();
#ifndef ZQ_SANITIZE_BUILD
  // A sanitizer build stays with the sample, since nine levels over every corpus block multiply
  // its running time.
  for (auto& b : lz4test::corpus_blocks(kBlock)) pieces.push_back(b);
#endif
  for (const auto& p : pieces) {
    for (int level = 1; level <= 9; ++level) {
      const Bytes block = lz4test::encode_hc(p.bytes, level);
      ASSERT_FALSE(block.empty());
      expect_peer_decodes(block, p.bytes, p.name + " level " + std::to_string(level));
    }
  }
}

TEST(Lz4Interop, WeDecodePeerFastAndHighCompressionBlocks) {
  ZQ_REQUIRE_CORPUS();
  for (const auto& p : blocks_and_files()) {
    const int n = static_cast<int>(p.bytes.size());
    const auto* src = reinterpret_cast<const char*>(p.bytes.data());
    // With LZ4_compressBound bytes of room liblz4 cannot run out of space, so a zero length below
    // is a real failure.
    Bytes block(static_cast<size_t>(LZ4_compressBound(n)));
    auto* out = reinterpret_cast<char*>(block.data());
    std::vector<int> levels = {0};  // 0: LZ4_compress_default
#ifdef ZQ_SANITIZE_BUILD
    // Under the sanitizer the high-compression levels run only on pieces of at most 64 KiB whose
    // name contains "@0"; the others get level 0 alone.
    if (p.bytes.size() <= kBlock && p.name.find("@0") != std::string::npos) levels.insert(levels.end(), {1, 9, 12});
#else
    if (p.bytes.size() <= kBlock) levels.insert(levels.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
#endif
    for (int level : levels) {
      const int len = level == 0 ? LZ4_compress_default(src, out, n, static_cast<int>(block.size()))
                                 : LZ4_compress_HC(src, out, n, static_cast<int>(block.size()), level);
      ASSERT_GT(len, 0);
      ZqStatus st;
      // The buffer is larger than the block, so it is cut to `len`; the decoder must not see the
      // unused tail as input.
      const Bytes back = lz4test::decode(std::span(block).first(static_cast<size_t>(len)), n, st);
      ASSERT_EQ(st, zqStsOk) << p.name << " level " << level;
      ASSERT_TRUE(std::equal(back.begin(), back.end(), p.bytes.begin(), p.bytes.end())) << p.name;
    }
  }
}

TEST(Lz4Interop, WeDecodePeerLinkedBlocks) {
  ZQ_REQUIRE_CORPUS();
  for (const auto& f : lz4test::corpus_sample()) {
    // The stream object carries match history from call to call, so each file gets its own and its
    // blocks must be compressed in order.
    LZ4_stream_t* stream = LZ4_createStream();
    const auto& src = f.bytes;
    Bytes out(src.size() + 16);
    for (size_t at = 0; at < src.size(); at += kBlock) {
      const int n = static_cast<int>(std::min(kBlock, src.size() - at));
      Bytes block(static_cast<size_t>(LZ4_compressBound(n)));
      const int len = LZ4_compress_fast_continue(stream, reinterpret_cast<const char*>(src.data() + at),
                                                 reinterpret_cast<char*>(block.data()), n,
                                                 static_cast<int>(block.size()), 1);
      ASSERT_GT(len, 0);
      // The earlier output is in front of dstPos: decode without a dictionary.
      int32_t src_len = len, dst_len = n;
      // The destination position is `at`: out[0, at) holds the blocks decoded so far and serves as
      // the history. An error in one block would therefore spread into later ones.
      ASSERT_EQ(zqsDecodeLZ4Dict_8u(block.data(), &src_len, out.data(), static_cast<int32_t>(at), &dst_len, nullptr,
                                    0),
                zqStsOk)
          << f.name << "@" << at;
      ASSERT_EQ(dst_len, n);
      // The previous block as a separate dictionary decodes the same.
      if (at > 0) {
        // Offsets advance in whole blocks, so a nonzero `at` is at least kBlock and the
        // subtraction cannot go below the start.
        const Bytes dict(src.begin() + static_cast<ptrdiff_t>(at - kBlock), src.begin() + static_cast<ptrdiff_t>(at));
        // The first kBlock bytes of the buffer stay zero. A decoder that took history from there
        // rather than from the dictionary would produce wrong output.
        Bytes buf(kBlock + static_cast<size_t>(n));
        src_len = len;
        dst_len = n;
        ASSERT_EQ(zqsDecodeLZ4Dict_8u(block.data(), &src_len, buf.data(), static_cast<int32_t>(kBlock), &dst_len,
                                      dict.data(), static_cast<int32_t>(kBlock)),
                  zqStsOk);
        ASSERT_TRUE(std::equal(buf.begin() + kBlock, buf.end(), src.begin() + static_cast<ptrdiff_t>(at)));
      }
    }
    LZ4_freeStream(stream);
    // The 16 spare bytes are dropped first, because std::equal would otherwise report unequal
    // lengths.
    out.resize(src.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), src.begin(), src.end())) << f.name;
  }
}

}  // namespace

// lz4_stream_test.cpp - blocks that belong to a stream: the dictionary
// encoders in prefix and dictionary form, and the high-compression encoder
// with its persistent tables, in chains of consecutive blocks.

#include "lz4_test_util.hpp"

#include <gtest/gtest.h>

namespace {

using lz4test::Bytes;

constexpr size_t kBlock = 65536;

// `src_idx` is the stream position of src[0], and the table keeps such positions between calls, so
// a chain must reuse one table and pass its blocks in order. A null dictionary selects the prefix
// form, where history is read from the bytes directly before `src`; these must then exist and be
// the real stream.
Bytes encode_dict(const uint8_t* src, int32_t src_idx, int32_t n, uint8_t* table, const uint8_t* dict,
                  int32_t dict_len) {
  Bytes out(lz4test::worst_block_size(static_cast<size_t>(n)));
  // Starting at -1 makes a call that never sets the length yield an empty block, and the clamp
  // keeps the resize valid.
  int32_t len = -1;
  EXPECT_EQ(zqsEncodeLZ4Dict_8u(src, src_idx, n, out.data(), &len, table, dict, dict_len), zqStsOk);
  out.resize(static_cast<size_t>(std::max(len, 0)));
  return out;
}

Bytes encode_hc(const uint8_t* src, int32_t src_idx, int32_t n, lz4test::HcTables& t, const uint8_t* dict,
                int32_t dict_len, int level) {
  Bytes out(lz4test::worst_block_size(static_cast<size_t>(n)));
  // `len` carries the capacity in and the block size out; `src_len` must come back unchanged,
  // because a successful call takes the whole source.
  int32_t src_len = n, len = static_cast<int32_t>(out.size());
  EXPECT_EQ(zqsEncodeLZ4HC_8u(src, src_idx, &src_len, out.data(), &len, t.ptrs, dict, dict_len, level), zqStsOk);
  EXPECT_EQ(src_len, n);
  out.resize(static_cast<size_t>(len));
  return out;
}

// Decodes a dictionary-form block with our decoder at dstPos = dict_len.
Bytes decode_with_dict(const Bytes& block, const uint8_t* dict, int32_t dict_len, size_t n) {
  // The first dict_len bytes stay zero and only stand for the dictionary's place, so matches into
  // history come out right only if they are read from `dict`.
  Bytes buf(static_cast<size_t>(dict_len) + n);
  int32_t src_len = static_cast<int32_t>(block.size()), dst_len = static_cast<int32_t>(n);
  EXPECT_EQ(zqsDecodeLZ4Dict_8u(block.data(), &src_len, buf.data(), dict_len, &dst_len, dict, dict_len), zqStsOk);
  return Bytes(buf.begin() + dict_len, buf.begin() + dict_len + std::max(dst_len, 0));
}

// Whether any match of a block starting at output position `dict_len` of a
// dictionary-form decode copies from both the dictionary and the block.
bool some_match_straddles(const Bytes& block, size_t dict_len) {
  std::vector<lz4test::Sequence> seqs;
  EXPECT_TRUE(lz4test::parse_block(block, seqs));
  // Positions count from the dictionary's start, so it occupies [0, dict_len) and the block
  // follows.
  size_t pos = dict_len;
  for (const auto& s : seqs) {
    pos += s.lit_len;
    // With dict_len 960, a match of 10 at position 970 with offset 15 copies 955 to 964 and
    // straddles. A zero match length marks the closing literals, which have no source.
    if (s.match_len && pos - s.offset < dict_len && pos - s.offset + s.match_len > dict_len) return true;
    pos += s.match_len;
  }
  return false;
}

// Whether some match of a block copies from before the block's first byte.
bool reaches_before_block(const Bytes& block) {
  std::vector<lz4test::Sequence> seqs;
  EXPECT_TRUE(lz4test::parse_block(block, seqs));
  size_t pos = 0;
  for (const auto& s : seqs) {
    pos += s.lit_len;
    // Here positions count from the block's own start: at position 100 an offset of 150 begins 50
    // bytes before the block.
    if (s.match_len && s.offset > pos) return true;
    pos += s.match_len;
  }
  return false;
}

bool has_offset_at_least(const Bytes& block, size_t offset) {
  std::vector<lz4test::Sequence> seqs;
  EXPECT_TRUE(lz4test::parse_block(block, seqs));
  return std::any_of(seqs.begin(), seqs.end(), [&](const auto& s) { return s.offset >= offset; });
}

TEST(Lz4EncodeDict, FreshStreamMatchesTheWideSlotPlainEncoder) {
  const Bytes src = zqtest::compressible_bytes(70000, 21);
  // The table is filled with a nonzero pattern because a call at stream position 0 must not depend
  // on what the table held before.
  Bytes table(16384, 0x55);
  // 70000 bytes is past the 65536 at which the plain encoder changes to wide slots, so the two
  // blocks are comparable.
  EXPECT_EQ(encode_dict(src.data(), 0, 70000, table.data(), nullptr, 0), lz4test::encode_fast(src));
}

TEST(Lz4EncodeDict, ChainsOfBlocksInPrefixAndDictionaryForm) {
  ZQ_REQUIRE_CORPUS();
  for (const auto& f : lz4test::corpus_sample()) {
    SCOPED_TRACE(f.name);
    const Bytes src(f.bytes.begin(), f.bytes.end());
    // Each form keeps its own table, since every call updates the positions stored in it.
    Bytes prefix_table(16384), dict_table(16384);
    bool reached_back = false;
    for (size_t at = 0; at < src.size(); at += kBlock) {
      const auto n = static_cast<int32_t>(std::min(kBlock, src.size() - at));
      const auto idx = static_cast<int32_t>(at);
      // Prefix form: the earlier stream bytes lie before pSrc.
      const Bytes linked = encode_dict(src.data() + at, idx, n, prefix_table.data(), nullptr, 0);
      Bytes back;
      // `at` is a multiple of kBlock, so the history is either empty, for the first block, or
      // exactly the one block before.
      const std::span<const uint8_t> prior = std::span(src).subspan(at >= kBlock ? at - kBlock : 0, at >= kBlock ? kBlock : at);
      ASSERT_TRUE(lz4test::peer_decode_with_dict(linked, prior, static_cast<size_t>(n), back));
      ASSERT_TRUE(std::equal(back.begin(), back.end(), src.begin() + idx));
      reached_back |= reaches_before_block(linked);
      // Dictionary form: the previous block as a separate dictionary, the
      // source copied elsewhere.
      if (at == 0) {
        // The first block has no dictionary; this call only loads the table for the next one, and
        // its output is dropped.
        encode_dict(src.data(), 0, n, dict_table.data(), nullptr, 0);
        continue;
      }
      const Bytes dict(src.begin() + idx - static_cast<ptrdiff_t>(kBlock), src.begin() + idx);
      // The copy lives in its own allocation, so an encoder that looked for history before `src`
      // instead of in the dictionary would not find the stream there.
      const Bytes copy(src.begin() + idx, src.begin() + idx + n);
      const Bytes separate =
          encode_dict(copy.data(), idx, n, dict_table.data(), dict.data(), static_cast<int32_t>(dict.size()));
      EXPECT_EQ(decode_with_dict(separate, dict.data(), static_cast<int32_t>(dict.size()), static_cast<size_t>(n)),
                copy);
      // Dictionary and source are not adjacent in memory, so a match that starts in the dictionary
      // has to end there too.
      EXPECT_FALSE(some_match_straddles(separate, dict.size()));
      ASSERT_TRUE(lz4test::peer_decode_with_dict(separate, dict, static_cast<size_t>(n), back));
      EXPECT_EQ(back, copy);
    }
    // The check covers the whole chain rather than each block, as a single block may have nothing
    // in common with the one before it.
    if (src.size() > 2 * kBlock) {
      EXPECT_TRUE(reached_back) << "no block reached into the one before it";
    }
  }
}

TEST(Lz4EncodeDict, SafeFormStopsCleanlyInBothForms) {
  // Random bytes hardly compress, so a 64 KiB block cannot fit any of the capacities below and
  // each call must report a full destination.
  const Bytes src = zqtest::random_bytes(2 * kBlock, 4);
  const Bytes dict(src.begin(), src.begin() + kBlock);
  const Bytes copy(src.begin() + kBlock, src.end());
  for (const uint8_t* d : {static_cast<const uint8_t*>(nullptr), dict.data()}) {
    SCOPED_TRACE(d ? "dictionary" : "prefix");
    for (int32_t cap : {3000, 1000, 50, 1}) {
      Bytes table(16384);
      // The table is rebuilt for every capacity, because the call under test changes it; both
      // forms start from the same first block.
      encode_dict(src.data(), 0, kBlock, table.data(), nullptr, 0);
      const uint8_t* s = d ? copy.data() : src.data() + kBlock;
      Bytes out(static_cast<size_t>(cap));
      // On return `src_len` is the number of source bytes the partial block covers, and the peer
      // decodes exactly that many.
      int32_t src_len = kBlock, len = cap;
      ASSERT_EQ(zqsEncodeLZ4DictSafe_8u(s, kBlock, &src_len, out.data(), &len, table.data(), d, d ? kBlock : 0),
                zqStsDstFull);
      ASSERT_LE(len, cap);
      out.resize(static_cast<size_t>(len));
      Bytes back;
      // `dict` has the same bytes as the prefix before the source, so one peer check serves both
      // forms.
      ASSERT_TRUE(lz4test::peer_decode_with_dict(out, dict, static_cast<size_t>(src_len), back));
      EXPECT_TRUE(std::equal(back.begin(), back.end(), copy.begin()));
    }
  }
}

TEST(Lz4EncodeDict, DictionaryTailShorterThanEightBytesIsNeverACandidate) {
  // A first call over 1000 stream bytes enters positions up to 955. The next
  // block starts at 960 with the first 960 bytes as its dictionary, so the
  // candidates 953..955 lie within the dictionary's last 7 bytes.
  const Bytes stream = zqtest::random_bytes(1000, 8);
  Bytes table(16384);
  encode_dict(stream.data(), 0, 1000, table.data(), nullptr, 0);
  // The dictionary stops at 960 although the table still knows positions up to 955, whose
  // remaining bytes run into its end: 953 has 7 left and 952 has 8.
  const Bytes dict(stream.begin(), stream.begin() + 960);
  Bytes src = zqtest::random_bytes(200, 9);
  std::copy(stream.begin() + 953, stream.begin() + 960, src.begin() + 5);    // 7 bytes: never a candidate
  std::copy(stream.begin() + 952, stream.begin() + 960, src.begin() + 100);  // 8 bytes: may be used
  const Bytes block = encode_dict(src.data(), 960, 200, table.data(), dict.data(), 960);
  std::vector<lz4test::Sequence> seqs;
  ASSERT_TRUE(lz4test::parse_block(block, seqs));
  // Counting from 960 makes `pos - offset` a stream position, directly comparable with the
  // candidates.
  size_t pos = 960;
  std::vector<size_t> sources;
  for (const auto& s : seqs) {
    pos += s.lit_len;
    if (s.match_len) sources.push_back(pos - s.offset);
    pos += s.match_len;
  }
  EXPECT_TRUE(std::none_of(sources.begin(), sources.end(), [](size_t q) { return q >= 953 && q < 960; }));
  // Exactly one match is expected. This also shows that the table entries were in use, which the
  // absence of 953 to 959 alone would not.
  EXPECT_EQ(sources, std::vector<size_t>{952}) << "the candidate with 8 bytes left is taken";
  EXPECT_EQ(decode_with_dict(block, dict.data(), 960, 200), src);
}

// --- high compression --------------------------------------------------------

TEST(Lz4HC, LevelsAreNormalised) {
  const Bytes src = zqtest::compressible_bytes(50000, 2);
  // Level 0 and levels above 9 act as 9, and negative levels act as 1.
  EXPECT_EQ(lz4test::encode_hc(src, 0), lz4test::encode_hc(src, 9));
  EXPECT_EQ(lz4test::encode_hc(src, 10), lz4test::encode_hc(src, 9));
  EXPECT_EQ(lz4test::encode_hc(src, -3), lz4test::encode_hc(src, 1));
  EXPECT_LE(lz4test::encode_hc(src, 9).size(), lz4test::encode_hc(src, 1).size());
}

TEST(Lz4HC, ShortSourcesAreLiteralsOnly) {
  for (size_t n : {1, 13, 14, 15}) {
    const Bytes src(n, 'k');
    // The token holds the literal count in its high half: one byte 'k' gives 0x10 and the byte,
    // while 15 gives 0xF0, an extension byte 0, then the literals.
    Bytes expected{static_cast<uint8_t>(std::min<size_t>(n, 15) << 4)};
    if (n >= 15) expected.push_back(static_cast<uint8_t>(n - 15));
    expected.insert(expected.end(), src.begin(), src.end());
    EXPECT_EQ(lz4test::encode_hc(src, 9), expected) << n;
  }
  // With history before it, the one search position of a 15-byte source
  // finds its match.
  Bytes stream(35, 'k');
  lz4test::HcTables t;
  // This call is made for its effect on the tables; the next one continues at stream position 20
  // with the same bytes before its source.
  encode_hc(stream.data(), 0, 20, t, nullptr, 0, 9);
  const Bytes second = encode_hc(stream.data() + 20, 20, 15, t, nullptr, 0, 9);
  std::vector<lz4test::Sequence> seqs;
  ASSERT_TRUE(lz4test::parse_block(second, seqs));
  // One literal, a match of 9 and 5 closing literals make up the 15 bytes.
  ASSERT_EQ(seqs.size(), 2u);
  EXPECT_EQ(seqs[0].lit_len, 1u);
  EXPECT_EQ(seqs[0].match_len, 9u) << "the match ends 5 bytes before the source end";
}

TEST(Lz4HC, TooSmallCapacityLeavesBothLengths) {
  const Bytes src = zqtest::compressible_bytes(30000, 6);
  const Bytes block = lz4test::encode_hc(src, 5);
  // One byte short, zero and negative capacities must all fail alike. Unlike the safe fast
  // encoder, this one gives no partial block, so neither length may change.
  for (int32_t cap : {static_cast<int32_t>(block.size()) - 1, 0, -5}) {
    lz4test::HcTables t;
    // The buffer has its full size in every pass; only the capacity passed in is too small.
    Bytes out(block.size());
    int32_t src_len = 30000, len = cap;
    EXPECT_EQ(zqsEncodeLZ4HC_8u(src.data(), 0, &src_len, out.data(), &len, t.ptrs, nullptr, 0, 5), zqStsDstFull);
    EXPECT_EQ(len, cap);
    EXPECT_EQ(src_len, 30000);
  }
}

TEST(Lz4HC, DistanceLimitIs65534) {
  for (size_t distance : {65534, 65535}) {
    Bytes src = zqtest::random_bytes(distance + 200, 13);
    // Repeats 40 bytes at exactly the distance under test, with 110 random bytes after them so
    // that the end of the source does not prevent the match.
    std::copy(src.begin() + 50, src.begin() + 90, src.begin() + 50 + static_cast<ptrdiff_t>(distance));
    const Bytes block = lz4test::encode_hc(src, 9);
    // The format itself could express 65535, but this encoder must not use it; the repeat is then
    // coded without that distance.
    EXPECT_EQ(has_offset_at_least(block, 65534), distance == 65534) << distance;
    Bytes back;
    ASSERT_TRUE(lz4test::peer_decode(block, src.size(), back));
    EXPECT_EQ(back, src);
  }
}

TEST(Lz4HC, ChainsOfBlocksInPrefixAndDictionaryForm) {
  ZQ_REQUIRE_CORPUS();
  for (const auto& f : lz4test::corpus_sample()) {
    // The separate-dictionary part below slices two full blocks out of the source.
    if (f.bytes.size() < 2 * kBlock) continue;
    SCOPED_TRACE(f.name);
    const Bytes src(f.bytes.begin(), f.bytes.end());
    for (int level : {1, 4, 9}) {
      // New tables for each level, so no level finds positions stored by another.
      lz4test::HcTables linked;
      EXPECT_EQ(zqsEncodeLZ4HCHashTableInit_8u(linked.ptrs), zqStsOk);
      for (size_t at = 0; at < src.size(); at += kBlock) {
        const auto n = static_cast<int32_t>(std::min(kBlock, src.size() - at));
        const Bytes block = encode_hc(src.data() + at, static_cast<int32_t>(at), n, linked, nullptr, 0, level);
        Bytes back;
        const auto prior = std::span(src).subspan(at >= kBlock ? at - kBlock : 0, at >= kBlock ? kBlock : at);
        ASSERT_TRUE(lz4test::peer_decode_with_dict(block, prior, static_cast<size_t>(n), back)) << at;
        ASSERT_TRUE(std::equal(back.begin(), back.end(), src.begin() + static_cast<ptrdiff_t>(at)));
      }
      // The second block against the first as a separate dictionary.
      lz4test::HcTables t;
      // Fills the tables from the first block at position 0; the second is then coded at position
      // kBlock from its own copy, with the first as dictionary.
      encode_hc(src.data(), 0, kBlock, t, nullptr, 0, level);
      const Bytes first(src.begin(), src.begin() + kBlock), second(src.begin() + kBlock, src.begin() + 2 * kBlock);
      const Bytes block = encode_hc(second.data(), kBlock, kBlock, t, first.data(), kBlock, level);
      EXPECT_EQ(decode_with_dict(block, first.data(), kBlock, kBlock), second);
      // rfind with start 0 is a prefix test. Samples named "edge/" are exempt from having to reach
      // into the dictionary; their round trip is still checked.
      if (f.name.rfind("edge/", 0) != 0) {
        EXPECT_TRUE(reaches_before_block(block));
      }
    }
  }
}

}  // namespace

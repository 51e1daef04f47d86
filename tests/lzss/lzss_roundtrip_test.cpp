// lzss_roundtrip_test.cpp - LZSS streams of the corpus and of generated data,
// encoded and decoded in random pieces: the exact bytes against a plain model
// of the encoder, and the decoded bytes against the input.

#include <gtest/gtest.h>

#include "lzss/lzss_helpers.hpp"
#include "support/corpus.hpp"

namespace {

using lzsstest::Bytes;

#ifdef ZQ_SANITIZE_BUILD
constexpr size_t kLargestSample = 160 * 1024;  // sanitized runs take a prefix of big files
#else
constexpr size_t kLargestSample = SIZE_MAX;
#endif

Bytes sample(const Bytes& bytes) {
  return Bytes(bytes.begin(), bytes.begin() + std::min(bytes.size(), kLargestSample));
}

// Encodes in random pieces, checks the bytes against the model for the same
// division of the source, and decodes in other random pieces.
void round_trip(const Bytes& in, uint32_t seed, int32_t largest_piece = 200000) {
  std::vector<int32_t> pieces;
  const Bytes stream = lzsstest::encode(in, lzsstest::random_pieces(seed, largest_piece),
                                        lzsstest::random_pieces(seed + 1, largest_piece), 0xA5, &pieces);
  ASSERT_FALSE(testing::Test::HasFailure());
  ASSERT_EQ(stream, lzsstest::model_encode(in, pieces, lzsstest::library_hash_values()));
  EXPECT_LE(stream.size(), (in.size() * 9 + 7) / 8);
  const Bytes out = lzsstest::decode(stream, lzsstest::random_pieces(seed + 2, largest_piece),
                                     lzsstest::random_pieces(seed + 3, largest_piece));
  ASSERT_EQ(out.size(), in.size());
  EXPECT_TRUE(out == in);
}

TEST(LzssRoundTrip, CorpusInRandomPieces) {
  ZQ_REQUIRE_CORPUS();
  uint32_t seed = 1;
  for (const auto& f : zqtest::corpus_files()) {
    SCOPED_TRACE(f.name);
    round_trip(sample(f.bytes), seed += 10);
  }
}

TEST(LzssRoundTrip, CorpusInOneCall) {
  ZQ_REQUIRE_CORPUS();
  for (const auto& f : zqtest::corpus_files()) {
    SCOPED_TRACE(f.name);
    const Bytes in = sample(f.bytes);
    const Bytes stream = lzsstest::encode_whole(in);
    const std::vector<int32_t> one_piece =
        in.empty() ? std::vector<int32_t>{} : std::vector<int32_t>{int32_t(in.size())};
    ASSERT_EQ(stream, lzsstest::model_encode(in, one_piece, lzsstest::library_hash_values()));
    ASSERT_TRUE(lzsstest::decode_whole(stream, in.size()) == in);
  }
}

TEST(LzssRoundTrip, TinyPiecesOnEverySide) {
  // 1- and 2-byte pieces of source and destination, in every combination,
  // over data with many matches (long runs and repeated words).
  const Bytes in = zqtest::compressible_bytes(3000, 7);
  for (int32_t src_piece : {1, 2, 3000}) {
    for (int32_t dst_piece : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << "source pieces " << src_piece << ", room " << dst_piece);
      std::vector<int32_t> pieces;
      const Bytes stream = lzsstest::encode(in, lzsstest::fixed(src_piece), lzsstest::fixed(dst_piece), 0xA5, &pieces);
      ASSERT_EQ(stream, lzsstest::model_encode(in, pieces, lzsstest::library_hash_values()));
      ASSERT_TRUE(lzsstest::decode(stream, lzsstest::fixed(src_piece), lzsstest::fixed(dst_piece)) == in);
    }
  }
}

TEST(LzssRoundTrip, DestinationRoomNeverChangesTheStream) {
  // The pending bits of calls with 1- and 2-byte destinations go out in order:
  // the stream is the one that a roomy destination receives.
  const Bytes in = zqtest::compressible_bytes(20000, 3);
  const Bytes roomy = lzsstest::encode(in, lzsstest::fixed(5000), lzsstest::fixed(1 << 20));
  for (int32_t room : {1, 2}) {
    SCOPED_TRACE(room);
    EXPECT_EQ(lzsstest::encode(in, lzsstest::fixed(5000), lzsstest::fixed(room)), roomy);
  }
  EXPECT_EQ(lzsstest::encode(in, lzsstest::fixed(5000), lzsstest::random_pieces(9, 40)), roomy);
}

TEST(LzssRoundTrip, SameDivisionGivesTheSameStream) {
  // Whatever the state memory held before Init, the same input divided the
  // same way gives the same bytes.
  const Bytes in = zqtest::compressible_bytes(150000, 11);
  const Bytes first = lzsstest::encode(in, lzsstest::random_pieces(5), lzsstest::random_pieces(6), 0x00);
  const Bytes second = lzsstest::encode(in, lzsstest::random_pieces(5), lzsstest::random_pieces(6), 0xFF);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, lzsstest::encode(in, lzsstest::random_pieces(5), lzsstest::fixed(7), 0x5A));
}

TEST(LzssRoundTrip, MatchesReachTheWholeHistoryAcrossCalls) {
  // Random bytes whose tail repeats the bytes 32767 or 32766 back, divided so
  // that the repeat starts a call after calls that leave the window in each
  // of its states: never slid, slid at a call's start, refilled at its end.
  for (int32_t history : {32768, 40000, 65278, 65279, 65536, 100000}) {
    for (int32_t distance : {32767, 32766}) {
      const std::vector<std::vector<int32_t>> divisions = {
          {history, 300}, {history - 20000, 20000, 300}, {1, history - 1, 300}, {history - 258, 258, 300}};
      Bytes in = zqtest::random_bytes(size_t(history), uint32_t(history + distance));
      in.insert(in.end(), in.end() - distance, in.end() - distance + 300);
      for (const auto& division : divisions) {
        SCOPED_TRACE(testing::Message() << history << " then a repeat " << distance << " back, " << division.size()
                                        << " calls");
        size_t next = 0;
        const Bytes stream = lzsstest::encode(
            in, [&] { return division[next++]; }, lzsstest::fixed(1 << 20));
        const Bytes expected = lzsstest::model_encode(in, division, lzsstest::library_hash_values());
        ASSERT_EQ(stream, expected);
        ASSERT_LT(stream.size(), (in.size() * 9 + 7) / 8 - 200) << "the repeat was not found";
        ASSERT_TRUE(lzsstest::decode_whole(stream, in.size()) == in);
      }
    }
  }
}

TEST(LzssRoundTrip, GeneratedData) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes runs;
  for (int i = 0; i < 200; ++i) runs.insert(runs.end(), size_t(1 + i * 37 % 700), uint8_t(i * 7));
  // Repeats just inside and just outside the reach of an offset.
  Bytes far = zqtest::random_bytes(32767, 4);
  const Bytes block = zqtest::random_bytes(300, 5);
  far.insert(far.begin(), block.begin(), block.end());
  far.insert(far.end(), block.begin(), block.end());
  far.insert(far.end(), block.begin(), block.end());
  const Case cases[] = {
      {"random", zqtest::random_bytes(100000, 1)},
      {"zeros", Bytes(300000, 0)},
      {"runs", runs},
      {"far repeats", far},
      {"text", zqtest::compressible_bytes(400000, 2)},
  };
  uint32_t seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    round_trip(c.bytes, seed += 10);
    // Pieces near the window's size make it slide at every boundary.
    round_trip(c.bytes, seed += 10, 70000);
  }
}

}  // namespace

// deflate_roundtrip_test.cpp - streams built from our matcher at every level
// and our Huffman coder (fixed-code and dynamic blocks) decode with zlib's raw
// inflate to the original, with and without a preset dictionary, in one call
// per block or fed in pieces.

#include "lz77_test_util.hpp"
#include "support/corpus.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using zqtest::MatcherTables;

#ifdef ZQ_SANITIZE_BUILD
constexpr size_t kMaxBytes = 48 << 10;  // sanitized runs sample each file
constexpr size_t kFilesPerLevel = 1;
#else
constexpr size_t kMaxBytes = 400 << 10;
constexpr size_t kFilesPerLevel = 3;
#endif

struct StreamOptions {
  int32_t level;
  int32_t room = 16384;          // items per block
  uint32_t piece = 0;            // feed the input this many bytes at a time (flush 0 until the end)
  bool dynamic = true;           // alternate dynamic and fixed blocks; else fixed only
  enum class Dict { None, DictionarySet, UpdateHash } dict = Dict::None;
};

// Raw Deflate of `data` with our pieces; `dictionary` primes the matcher.
std::vector<uint8_t> compress(const std::vector<uint8_t>& data, const StreamOptions& o,
                              const std::vector<uint8_t>& dictionary = {}) {
  MatcherTables t(32768, 65536, static_cast<size_t>(o.room));
  const int32_t mode = o.level % 10 == 0 ? 0 : 1;
  // History and input in one buffer, the input right behind the history.
  std::vector<uint8_t> buffer;
  uint32_t start = 0;
  if (o.dict == StreamOptions::Dict::DictionarySet) {
    start = std::min<uint32_t>(static_cast<uint32_t>(dictionary.size()), t.win_size);
    buffer.assign(start + data.size(), 0);
    EXPECT_EQ(zqsDeflateDictionarySet_8u(dictionary.data(), static_cast<uint32_t>(dictionary.size()), t.head.data(),
                                         t.hash_size, t.prev.data(), buffer.data(), t.win_size, mode),
              zqStsOk);
  } else if (o.dict == StreamOptions::Dict::UpdateHash) {
    buffer = dictionary;
    buffer.resize(dictionary.size() + data.size());
    start = static_cast<uint32_t>(dictionary.size());
    EXPECT_EQ(zqsDeflateUpdateHash_8u(buffer.data(), 0, start, t.head.data(), t.hash_size, t.prev.data(),
                                      t.win_size, mode),
              zqStsOk);
  } else {
    buffer.resize(data.size());
  }
  std::copy(data.begin(), data.end(), buffer.begin() + start);

  zqtest::BlockWriter w;
  const uint8_t* in = buffer.data() + start;
  const uint8_t* end = buffer.data() + buffer.size();
  uint32_t pos = start;
  int block = 0;
  // Without pieces all input is there at once; with pieces it arrives one
  // piece after each call that stopped short of the room.
  size_t supplied = o.piece ? std::min<size_t>(o.piece, data.size()) : data.size();
  while (in < end || block == 0) {
    t.lit_stat = {};
    t.dist_stat = {};
    int32_t room = o.room;
    while (room > 0 && in < end) {
      const uint8_t* call_in = in;
      uint32_t available = static_cast<uint32_t>(buffer.data() + start + supplied - in);
      int32_t flush = supplied == data.size() ? 2 : 0;
      uint32_t left = available;
      EXPECT_EQ(zqsDeflateLZ77_8u(&in, &left, &pos, in, t.win_size, t.head.data(), t.prev.data(), t.hash_size,
                                  t.lit_stat.data(), t.dist_stat.data(), t.lit_len.data() + (o.room - room),
                                  t.dist.data() + (o.room - room), &room, o.level, flush),
                zqStsOk);
      EXPECT_EQ(static_cast<uint32_t>(in - call_in), available - left);
      EXPECT_EQ(pos, static_cast<uint32_t>(in - buffer.data()));
      if (room > 0) supplied = std::min<size_t>(supplied + o.piece, data.size());
    }
    const uint32_t count = static_cast<uint32_t>(o.room - room);
    const bool final = in == end;
    if (o.dynamic && block % 2 == 0) {
      EXPECT_EQ(w.dynamic_block(t.lit_len.data(), t.dist.data(), count, t.lit_stat, t.dist_stat, final), zqStsOk);
    } else {
      w.fixed_block(t.lit_len.data(), t.dist.data(), count, final);
    }
    ++block;
  }
  return w.finish();
}

void expect_round_trip(const std::vector<uint8_t>& data, const StreamOptions& o,
                       const std::vector<uint8_t>& dictionary = {}) {
  auto stream = compress(data, o, dictionary);
  std::vector<uint8_t> restored;
  ASSERT_TRUE(zqtest::zlib_inflate_raw(stream, data.size(), restored, dictionary)) << "zlib refused the stream";
  ASSERT_EQ(restored.size(), data.size());
  EXPECT_TRUE(restored == data);
}

std::vector<uint8_t> sample(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(std::min(bytes.size(), kMaxBytes))};
}

// The regular corpus files (edge/ has its own test), several per level.
std::vector<const zqtest::CorpusFile*> main_files() {
  std::vector<const zqtest::CorpusFile*> out;
  for (const auto& f : zqtest::corpus_files()) {
    if (f.name.rfind("edge/", 0) != 0) out.push_back(&f);
  }
  return out;
}

TEST(DeflateRoundTrip, EveryLevelOverTheCorpus) {
  ZQ_REQUIRE_CORPUS();
  auto files = main_files();
  ASSERT_FALSE(files.empty());
  for (int32_t level = 0; level < 30; ++level) {
    for (size_t k = 0; k < kFilesPerLevel; ++k) {
      const auto* f = files[(static_cast<size_t>(level) * 7 + k * 5) % files.size()];
      SCOPED_TRACE(testing::Message() << "level " << level << ", " << f->name);
      StreamOptions o{level};
      expect_round_trip(sample(f->bytes), o);
    }
  }
}

TEST(DeflateRoundTrip, AwkwardFiles) {
  ZQ_REQUIRE_CORPUS();
  for (const auto& f : zqtest::corpus_files()) {
    if (f.name.rfind("edge/", 0) != 0) continue;
    for (int32_t level : {0, 1, 6, 9, 13, 27}) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", " << f.name);
      expect_round_trip(sample(f.bytes), StreamOptions{level});
    }
  }
}

// Small rooms split the work into many calls and blocks; pieces make the
// matcher stop short of the end without flush and resume behind it.
TEST(DeflateRoundTrip, SmallRoomsAndPieces) {
  const auto data = zqtest::compressible_bytes(150000, 21);
  for (int32_t level : {0, 1, 3, 5, 8, 19, 24}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    StreamOptions rooms{level};
    rooms.room = 1;
    rooms.dynamic = false;
    expect_round_trip(sample(data), rooms);
    rooms.room = 37;
    expect_round_trip(sample(data), rooms);
    StreamOptions pieces{level};
    pieces.piece = 4000;
    expect_round_trip(data, pieces);
  }
  // Around the main-loop bounds.
  for (uint32_t len : {259u, 260u, 261u, 262u, 263u, 264u, 520u, 521u, 522u, 523u}) {
    for (int32_t level : {0, 1, 6}) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", " << len << " bytes");
      std::vector<uint8_t> run(len, 'q');
      StreamOptions pieces{level};
      pieces.piece = 260;
      expect_round_trip(run, pieces);
      expect_round_trip(zqtest::compressible_bytes(len, len), pieces);
    }
  }
}

TEST(DeflateRoundTrip, PresetDictionary) {
  ZQ_REQUIRE_CORPUS();
  auto files = main_files();
  // The dictionary is a file that shares words with the data.
  const auto dict_full = sample(files[0]->bytes);
  const std::vector<uint8_t> long_dict(dict_full.begin(), dict_full.begin() + std::min<size_t>(dict_full.size(), 40000));
  const std::vector<uint8_t> short_dict(dict_full.begin(), dict_full.begin() + 1000);
  const auto data = sample(files[1 % files.size()]->bytes);
  const std::vector<uint8_t> head(data.begin(), data.begin() + std::min<size_t>(data.size(), 60000));
  for (int32_t level : {0, 1, 6, 9, 15, 20, 22}) {
    for (auto kind : {StreamOptions::Dict::DictionarySet, StreamOptions::Dict::UpdateHash}) {
      for (const auto* dict : {&long_dict, &short_dict}) {
        SCOPED_TRACE(testing::Message() << "level " << level << ", dictionary " << dict->size()
                                        << (kind == StreamOptions::Dict::UpdateHash ? " by UpdateHash" : ""));
        StreamOptions o{level};
        o.dict = kind;
        expect_round_trip(head, o, *dict);
        // The dictionary must matter: the data repeated after it compresses to far less.
        if (dict == &short_dict) {
          std::vector<uint8_t> same(dict->begin(), dict->end());
          auto with = compress(same, o, *dict);
          StreamOptions none{level};
          auto without = compress(same, none);
          EXPECT_LT(with.size() * 3, without.size());
        }
      }
    }
  }
}

}  // namespace

// lz77_match_test.cpp - the items, counts and table effects of the Deflate
// LZ77 matchers: known vectors, loop bounds, room, statistics, rebasing,
// dictionaries and the level table.

#include "lz77_test_util.hpp"
#include "support/corpus.hpp"
#include "support/reference.hpp"
#include "support/guarded_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace {

using zqtest::Item;
using zqtest::lit;
using zqtest::match;
using zqtest::MatcherTables;

std::vector<Item> times(int n, Item item) { return std::vector<Item>(static_cast<size_t>(n), item); }
std::vector<Item> join(std::initializer_list<std::vector<Item>> parts) {
  std::vector<Item> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Lz77Vectors, RunOfEqualBytes) {
  const std::vector<uint8_t> run(300, 'a');
  const Item a = lit('a');
  struct Case {
    const char* name;
    int32_t level;
    uint32_t hash_size;
    std::vector<Item> expected;
  };
  const std::vector<Case> cases = {
      // greedy: the tail finds the last inner position one byte back
      {"greedy level 1", 1, 65536, join({{a, match(258, 1), match(38, 1)}, times(3, a)})},
      // lazy: the literal is held back one position, then the long matches win
      {"lazy level 5", 5, 65536, join({{a, match(258, 1), match(38, 1)}, times(3, a)})},
      // single probe, 8-bit hash: the rolling hash of 'aaa' is steady at once
      {"single probe, 256 entries", 0, 256, join({{a, match(258, 1), match(39, 1)}, times(2, a)})},
      // single probe, 16-bit hash: the second position still hashes differently
      {"single probe, 65536 entries", 20, 65536, join({{a, a, match(258, 1), match(38, 1)}, times(2, a)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MatcherTables t(32768, c.hash_size);
    auto r = zqtest::run_level(t, run.data(), 300, c.level, 2);
    ASSERT_EQ(r.status, zqStsOk);
    EXPECT_EQ(r.consumed, 300u);
    EXPECT_EQ(r.end_pos, 300u);
    EXPECT_EQ(r.items, c.expected);
  }
}

// The counts of a vector run: literals by byte, matches by 257 + length code,
// distances by code.
TEST(Lz77Vectors, CountsFollowTheItems) {
  const std::vector<uint8_t> run(300, 'a');
  MatcherTables t;
  t.lit_stat['a'].value = 65535;  // wraps
  t.lit_stat[285].codeLen = 7;    // never touched
  auto r = zqtest::run_level(t, run.data(), 300, 1, 2);
  ASSERT_EQ(r.items.size(), 6u);
  EXPECT_EQ(t.lit_stat['a'].value, 3);  // 65535 + 4 literals
  EXPECT_EQ(t.lit_stat[285].value, 1);  // 258
  EXPECT_EQ(t.lit_stat[285].codeLen, 7);
  EXPECT_EQ(t.lit_stat[257 + 16].value, 1);  // 38: symbol 273 (35..42)
  EXPECT_EQ(t.dist_stat[0].value, 2);
  uint32_t total = 0;
  for (const auto& e : t.lit_stat) total += e.value;
  EXPECT_EQ(total, 3u + 2u);
}

TEST(Lz77Bounds, WithoutFlushTheLastBytesWait) {
  const auto data = zqtest::random_bytes(400, 7);
  struct Case {
    int32_t level;
    uint32_t len;
    uint32_t consumed;
  };
  // Random bytes give literals, so the positions processed are the bytes consumed.
  const Case cases[] = {
      {1, 260, 0}, {1, 261, 1}, {1, 262, 1}, {1, 263, 2},  // greedy
      {0, 260, 0}, {0, 261, 1}, {0, 262, 2},               // single probe
      {5, 260, 0}, {5, 261, 1}, {5, 262, 1}, {5, 264, 3},  // lazy and its fallback
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << ", " << c.len << " bytes");
    MatcherTables t;
    auto r = zqtest::run_level(t, data.data(), c.len, c.level, 0);
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(r.items.size(), c.consumed);
  }
}

// Flushed calls consume everything; the last three bytes (two in the
// single-probe mode) are literals even inside a run.
TEST(Lz77Bounds, FlushedTailIsLiteral) {
  for (int32_t level : {0, 1, 4, 5, 9, 19}) {
    for (uint32_t len : {1u, 3u, 4u, 5u, 100u, 262u, 1000u}) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", " << len << " bytes");
      std::vector<uint8_t> run(len, 'z');
      MatcherTables t;
      auto r = zqtest::run_level(t, run.data(), len, level, 2);
      EXPECT_EQ(r.consumed, len);
      uint32_t covered = 0;
      for (const Item& item : r.items) covered += item.length ? item.length : 1;
      EXPECT_EQ(covered, len);
      const size_t tail = std::min<size_t>(level % 10 == 0 ? 2 : 3, len);
      for (size_t i = r.items.size() - tail; i < r.items.size(); ++i) EXPECT_EQ(r.items[i], lit('z'));
    }
  }
}

// No mode reads a byte past the input: it ends at an inaccessible page.
TEST(Lz77Bounds, InputEndingAtAGuardPage) {
  for (uint32_t len : {1u, 2u, 3u, 4u, 5u, 8u, 259u, 260u, 261u, 262u, 263u, 300u, 777u}) {
    for (bool run : {true, false}) {
      std::vector<uint8_t> bytes = run ? std::vector<uint8_t>(len, 'r') : zqtest::compressible_bytes(len, len);
      zqtest::GuardedBuffer guarded(bytes);
      for (int32_t level : {0, 1, 4, 5, 9, 13, 20, 29}) {
        for (int32_t flush : {0, 2}) {
          SCOPED_TRACE(testing::Message() << len << " bytes, level " << level << ", flush " << flush);
          MatcherTables t;
          auto r = zqtest::run_level(t, guarded.data(), len, level, flush);
          EXPECT_EQ(r.status, zqStsOk);
          if (flush) {
            EXPECT_EQ(r.consumed, len);
          }
        }
      }
    }
  }
}

// The last three positions of a flushed call are not entered; their chain
// entries, pointing before the entry position, are reset to -winSize.
TEST(Lz77Bounds, LastThreeChainEntriesReset) {
  const auto data = zqtest::random_bytes(1000, 9);
  for (int32_t level : {1, 5, 0}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    MatcherTables t(4096, 65536);
    auto r = zqtest::run_level(t, data.data(), 1000, level, 2, 50);
    ASSERT_EQ(r.consumed, 1000u);
    const int32_t reset = level == 0 ? zqtest::kFreshEntry : -4096;  // the single-probe mode never touches the chain
    for (uint32_t pos : {1047u, 1048u, 1049u}) EXPECT_EQ(t.prev[pos & 4095], reset) << pos;
    if (level != 0) {
      EXPECT_EQ(t.prev[1046 & 4095], zqtest::kFreshEntry);  // entered: chained to its fresh head
    }
    EXPECT_EQ(std::count(t.head.begin(), t.head.end(), 1049), 0);
  }
}

// The greedy function enters the inner positions of a long match only up to
// lazyLen: levels 1 and 21 differ in nothing else.
TEST(Lz77Levels, LazyLenGatesInnerPositions) {
  auto x = zqtest::random_bytes(300, 12);
  std::vector<uint8_t> data = x;
  data.insert(data.end(), x.begin(), x.end());
  auto tail = zqtest::random_bytes(300, 13);
  data.insert(data.end(), tail.begin(), tail.end());
  for (int32_t level : {1, 21}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    MatcherTables t;
    auto r = zqtest::run_level(t, data.data(), static_cast<uint32_t>(data.size()), level, 2);
    ASSERT_GE(r.items.size(), 301u);
    EXPECT_EQ(r.items[300], match(258, 300));
    const auto inner = std::count_if(t.head.begin(), t.head.end(), [](int32_t e) { return e > 300 && e < 558; });
    if (level == 1) {
      EXPECT_EQ(inner, 0);
    } else {
      EXPECT_GT(inner, 250);
    }
  }
}

TEST(Lz77Room, StopsWhenTheItemsFill) {
  const auto data = zqtest::compressible_bytes(5000, 3);
  for (int32_t level : {0, 1, 5, 9}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    MatcherTables t;
    auto none = zqtest::run_level(t, data.data(), 5000, level, 2, 0, 0);
    EXPECT_EQ(none.consumed, 0u);
    EXPECT_TRUE(none.items.empty());
    EXPECT_TRUE(std::all_of(t.head.begin(), t.head.end(), [](int32_t e) { return e == zqtest::kFreshEntry; }));
    for (int32_t room : {1, 2, 10}) {
      MatcherTables u;
      auto r = zqtest::run_level(u, data.data(), 5000, level, 2, 0, room);
      EXPECT_LE(r.items.size(), static_cast<size_t>(room));
      EXPECT_GE(r.items.size(), 1u);
      uint32_t covered = 0;
      for (const Item& item : r.items) covered += item.length ? item.length : 1;
      EXPECT_EQ(covered, r.consumed);
    }
  }
}

TEST(Lz77Levels, OutOfRangeLevelsAreBadSize) {
  uint8_t byte = 0;
  for (int32_t level : {30, -1, 1000}) {
    MatcherTables t;
    EXPECT_EQ(zqtest::run_level(t, &byte, 1, level, 2).status, zqStsBadSize) << level;
  }
}

// A level runs the function and parameters of its row.
TEST(Lz77Levels, LevelsRunTheirFunctionAndParameters) {
  ZQ_REQUIRE_CORPUS();
  const auto& file = zqtest::corpus_files().front().bytes;
  const uint32_t len = static_cast<uint32_t>(std::min<size_t>(file.size(), 60000));
  struct Case {
    int32_t level;
    zqtest::MatchFn fn;
    ZqDeflateLZ77Params params;
  };
  const Case cases[] = {
      {5, zqsDeflateLZ77Slow_8u, {32, 8, 32, 16}},   {20, zqsDeflateLZ77Fast_8u, {0, 0, 0, 0}},
      {9, zqsDeflateLZ77Slow_8u, {256, 32, 258, 258}}, {14, zqsDeflateLZ77Fast_8u, {16, 32, 32, 258}},
      {1, zqsDeflateLZ77Fast_8u, {4, 8, 8, 8}},       {18, zqsDeflateLZ77Slow_8u, {192, 32, 258, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level);
    MatcherTables a, b;
    auto by_level = zqtest::run_level(a, file.data(), len, c.level, 2);
    auto by_params = zqtest::run_params(b, c.fn, c.params, file.data(), len, 2);
    EXPECT_EQ(by_level.items, by_params.items);
    EXPECT_EQ(a.head, b.head);
    EXPECT_EQ(a.prev, b.prev);
  }
}

// RFC 1951 codes from the bit patterns of the values.
int length_code(uint32_t length) {
  if (length == 258) return 28;
  uint32_t x = length - 3;
  if (x < 8) return static_cast<int>(x);
  int n = 31 - __builtin_clz(x);
  return 4 * n - 4 + static_cast<int>((x >> (n - 2)) & 3);
}
int distance_code(uint32_t distance) {
  uint32_t x = distance - 1;
  if (x < 4) return static_cast<int>(x);
  int n = 31 - __builtin_clz(x);
  return 2 * n + static_cast<int>((x >> (n - 1)) & 1);
}

// Matches never reach winSize back; the single-probe mode never writes the
// chain table; counts equal the items' symbols.
TEST(Lz77Invariants, DistancesChainsAndCounts) {
  ZQ_REQUIRE_CORPUS();
  for (uint32_t win : {256u, 4096u}) {
    for (int32_t level : {0, 1, 4, 6, 9, 13, 25}) {
      SCOPED_TRACE(testing::Message() << "window " << win << ", level " << level);
      const auto& file = zqtest::corpus_files().front().bytes;
      const uint32_t len = static_cast<uint32_t>(std::min<size_t>(file.size(), 40000));
      MatcherTables t(win, 4096, len);
      auto r = zqtest::run_level(t, file.data(), len, level, 2);
      ASSERT_EQ(r.consumed, len);
      std::array<int, 286> lit_counts{};
      std::array<int, 30> dist_counts{};
      uint32_t max_distance = 0;
      for (const Item& item : r.items) {
        if (!item.length) {
          ++lit_counts[item.value];
          continue;
        }
        if (level % 10 != 0) {
          EXPECT_GE(item.length, 4u);  // the quick check needs four equal bytes
        }
        max_distance = std::max(max_distance, item.value);
        ++lit_counts[257 + length_code(item.length)];
        ++dist_counts[distance_code(item.value)];
      }
      EXPECT_LT(max_distance, win);
      for (size_t s = 0; s < 286; ++s) EXPECT_EQ(t.lit_stat[s].value, lit_counts[s]) << "symbol " << s;
      for (size_t s = 0; s < 30; ++s) EXPECT_EQ(t.dist_stat[s].value, dist_counts[s]) << "distance code " << s;
      if (level % 10 == 0) {
        EXPECT_TRUE(std::all_of(t.prev.begin(), t.prev.end(), [](int32_t e) { return e == zqtest::kFreshEntry; }));
      }
    }
  }
}

// A call whose positions would approach 2^31 first moves every table entry
// back; the items are those of the same data at low positions.
TEST(Lz77Rebase, HighPositionsGiveTheSameItems) {
  const auto data = zqtest::compressible_bytes(3000, 11);
  const uint32_t history = 1000;
  // + 2 * 2000 + 32768 passes 2^31 - 1. The shift, high - 32768, is a
  // multiple of the window, so the chain entries keep their slots.
  const uint32_t high = 0x7FFF8000u;
  auto run_at = [&](uint32_t pos, MatcherTables& t) {
    EXPECT_EQ(zqsDeflateUpdateHash_8u(data.data(), pos - history, history, t.head.data(), t.hash_size, t.prev.data(),
                                      t.win_size, 1),
              zqStsOk);
    return zqtest::run_level(t, data.data() + history, 2000, 6, 2, pos);
  };
  MatcherTables low_t, high_t;
  auto low = run_at(40000, low_t);
  high_t.head[7] = static_cast<int32_t>(high - 40000);  // 7232 behind the rebased window end
  high_t.head[9] = static_cast<int32_t>(high - 70000);  // beyond reach: -32768
  auto high_r = run_at(high, high_t);
  EXPECT_EQ(low.end_pos, 40000u + 2000u);
  EXPECT_EQ(high_r.end_pos, 32768u + 2000u);
  EXPECT_EQ(high_r.items, low.items);
  EXPECT_GT(std::count_if(low.items.begin(), low.items.end(), [](const Item& i) { return i.length != 0; }), 10);
  EXPECT_EQ(high_t.head[9], -32768);
  // Entry 7 may have been written by the call; if not, it moved back by the delta.
  if (low_t.head[7] == zqtest::kFreshEntry) {
    EXPECT_EQ(high_t.head[7], 32768 - 40000);
  }
}

// With a small window the shift comes close to 2^31, and an entry already out
// of reach less that shift is below INT32_MIN: it must stay -32768.
TEST(Lz77Rebase, SmallWindowNearTheCeilingKeepsEntriesInRange) {
  const auto data = zqtest::compressible_bytes(600, 3);
  MatcherTables t(256, 256);
  const uint32_t high = 0x7FFFFF00u;
  auto r = zqtest::run_level(t, data.data(), 600, 1, 2, high, -1, data.data());
  EXPECT_EQ(r.end_pos, 256u + 600u);
  EXPECT_TRUE(std::all_of(t.head.begin(), t.head.end(), [](int32_t e) { return e >= -32768; }));
}

TEST(Lz77Dictionary, CopiesAndEntersPositions) {
  const auto dict = zqtest::compressible_bytes(3000, 5);
  struct Case {
    const char* name;
    uint32_t dict_len;
    uint32_t win;
    int32_t mode;
    uint32_t copied;
    int32_t last_entered;  // -1: none
    bool chain_written;
  };
  const Case cases[] = {
      {"200 bytes", 200, 32768, 1, 200, -1, false},
      {"3 bytes, 4-byte hash", 3, 32768, 1, 0, -1, false},
      {"3 bytes, 3-byte hash", 3, 32768, 0, 3, -1, false},
      {"negative mode needs 4", 3, 32768, -1, 0, -1, false},
      {"258 bytes", 258, 32768, 1, 258, 0, true},
      {"longer than the window", 3000, 1024, 1, 1024, 1024 - 258, true},
      {"negative mode, rolling hash", 3000, 1024, -1, 1024, 1024 - 258, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MatcherTables t(c.win, 4096);
    std::vector<uint8_t> window(32768, 0xEE);
    ASSERT_EQ(zqsDeflateDictionarySet_8u(dict.data(), c.dict_len, t.head.data(), t.hash_size, t.prev.data(),
                                         window.data(), c.win, c.mode),
              zqStsOk);
    const uint32_t skip = c.dict_len - c.copied;
    EXPECT_TRUE(std::equal(window.begin(), window.begin() + c.copied, dict.begin() + skip));
    EXPECT_EQ(window[c.copied], 0xEE);
    int32_t newest = *std::max_element(t.head.begin(), t.head.end());
    EXPECT_EQ(newest, c.last_entered < 0 ? zqtest::kFreshEntry : c.last_entered);
    bool chain_written = std::any_of(t.prev.begin(), t.prev.end(), [](int32_t e) { return e != zqtest::kFreshEntry; });
    // Position 0 chains to a fresh entry, so a written chain shows from position 1 on.
    if (c.last_entered > 0) {
      EXPECT_EQ(chain_written, c.chain_written);
    }
    if (c.last_entered >= 0 && c.chain_written) {
      EXPECT_EQ(t.prev[static_cast<size_t>(c.last_entered) + 1], zqtest::kFreshEntry);
    }
  }
}

// The 4-byte hash is one CRC-32C step over the word: entering "abcd" at
// position 77 puts 77 into the head entry crc & mask.
TEST(Lz77UpdateHash, EntersEveryPositionWithItsHash) {
  const uint8_t abcd[] = {'a', 'b', 'c', 'd', 'e'};
  MatcherTables t(32768, 65536);
  ASSERT_EQ(zqsDeflateUpdateHash_8u(abcd, 77, 5, t.head.data(), 65536, t.prev.data(), 32768, 1), zqStsOk);
  // Reflected CRC-32C of the little-endian words, from 0, no inversion.
  auto crc = [](uint32_t word) { return zqtest::crc32c_word_bitwise(0, word); };
  EXPECT_EQ(t.head[crc(0x64636261u) & 0xFFFF], 77);
  EXPECT_EQ(t.head[crc(0x65646362u) & 0xFFFF], 78);
  EXPECT_EQ(std::count_if(t.head.begin(), t.head.end(), [](int32_t e) { return e != zqtest::kFreshEntry; }), 2);
  EXPECT_EQ(t.prev[77], zqtest::kFreshEntry);  // chained to the fresh head entry
  // Mode 0: the rolling hash, head table only; 3 bytes are enough.
  MatcherTables r(32768, 256);
  ASSERT_EQ(zqsDeflateUpdateHash_8u(abcd, 5, 3, r.head.data(), 256, r.prev.data(), 32768, 0), zqStsOk);
  uint32_t h = ((('a' << 5) ^ 'b') << 5 ^ 'c') & 0xFF;
  EXPECT_EQ(r.head[h], 5);
  EXPECT_TRUE(std::all_of(r.prev.begin(), r.prev.end(), [](int32_t e) { return e == zqtest::kFreshEntry; }));
}

}  // namespace

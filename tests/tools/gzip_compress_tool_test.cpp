// gzip_compress_tool_test.cpp - what zq gzip and zq zlib compress, at each of
// their levels and with --fastest, is restored by gzip -d, pigz -d, zlib and
// zq itself; and the raw Deflate streams behind them: block splitting, stored
// and fixed blocks, progress reports.

#include "formats/deflate_stream.hpp"
#include "support/corpus.hpp"
#include "support/tool_fixture.hpp"

#include "support/peer_deflate.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

#ifdef ZQ_SANITIZE_BUILD
constexpr bool kSampled = true;  // sanitized runs: fewer files and levels
#else
constexpr bool kSampled = false;
#endif


Bytes deflate_raw(const Bytes& data, zqtool::DeflateOptions o) {
  Bytes out;
  std::string error;
  o.terminal_progress = false;
  EXPECT_TRUE(zqtool::deflate_raw(data.data(), data.size(), o, out, error)) << error;
  return out;
}

using GzipCompressTool = zqtest::ToolTest;

// Every corpus file, compressed by zq gzip at each level, comes back through
// gzip -d, pigz -d and zq gzip -d. One shell loop per file runs every level
// and decoder and names each one that fails.
TEST_F(GzipCompressTool, DecodersRestoreEveryLevel) {
  ZQ_REQUIRE_CORPUS();
  std::string levels = "-1 -2 -3 -4 -5 -6 -7 -8 -9 --fastest";
  if (kSampled) levels = "-1 -6 -9 --fastest";
  const std::string zq = ZQ_TOOL_PATH;
  const std::string packed = path("packed.gz");
  const std::string failures = path("failures.txt");
  size_t index = 0;
  size_t checked = 0;
  for (const auto& f : zqtest::corpus_files()) {
    if (kSampled && (f.bytes.size() > (256u << 10) || index++ % 3 != 0)) continue;
    SCOPED_TRACE(f.name);
    const std::string script =
        "for level in " + levels + "; do " + zq + " gzip $level -c '" + f.path + "' > " + packed +
        " || echo \"$level: zq gzip failed\"; "
        "gzip -d -c " + packed + " | cmp -s - '" + f.path + "' || echo \"$level: gzip -d\"; "
        "pigz -d -c " + packed + " | cmp -s - '" + f.path + "' || echo \"$level: pigz -d\"; " +
        zq + " gzip -d -c " + packed + " 2>/dev/null | cmp -s - '" + f.path + "' || echo \"$level: zq gzip -d\"; "
        "done > " + failures + " 2>&1";
    ASSERT_EQ(run(script), 0);
    const Bytes report = zqtest::read_file(failures);
    EXPECT_EQ(std::string(report.begin(), report.end()), "");
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

// zq zlib writes streams that zlib's uncompress restores.
TEST_F(GzipCompressTool, ZlibStreamsDecodeWithZlib) {
  ZQ_REQUIRE_CORPUS();
  const Bytes data = zqtest::compressible_bytes(200000, 8);
  const std::string original = path("data");
  {
    std::ofstream out(original, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  for (const char* level : {"-1", "-6", "-9", "--fastest"}) {
    SCOPED_TRACE(level);
    ASSERT_EQ(run(std::string(ZQ_TOOL_PATH) + " zlib " + level + " -c " + original + " > " + path("data.zz")), 0);
    const Bytes packed = zqtest::read_file(path("data.zz"));
    Bytes out(data.size() + 1);
    uLongf out_len = out.size();
    ASSERT_EQ(uncompress(out.data(), &out_len, packed.data(), packed.size()), Z_OK);
    out.resize(out_len);
    EXPECT_TRUE(out == data);
  }
}

// Many small blocks, the block kinds and the levels' order of sizes.
TEST(DeflateStream, BlocksAndLevels) {
  const Bytes text = zqtest::compressible_bytes(300000, 4);
  const Bytes noise = zqtest::random_bytes(200000, 5);
  struct Case {
    const char* name;
    const Bytes* data;
    zqtool::DeflateOptions options;
  };
  zqtool::DeflateOptions small_blocks;
  small_blocks.block_items = 100;
  zqtool::DeflateOptions single_probe;
  single_probe.matcher_level = 0;
  single_probe.block_items = 5000;
  zqtool::DeflateOptions fastest;
  fastest.fastest = true;
  const Case cases[] = {
      {"text, 100-item blocks", &text, small_blocks},     {"noise, 100-item blocks", &noise, small_blocks},
      {"text, single probe", &text, single_probe},       {"noise, default", &noise, {}},
      {"text, fastest", &text, fastest},                 {"noise, fastest", &noise, fastest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = deflate_raw(*c.data, c.options);
    Bytes back;
    ASSERT_TRUE(zqtest::zlib_inflate_raw(stream, c.data->size(), back));
    EXPECT_TRUE(back == *c.data);
  }
  // Random bytes do not pay for coding: stored blocks, 5 bytes per 65535.
  const Bytes stored = deflate_raw(noise, {});
  EXPECT_LT(stored.size(), noise.size() + noise.size() / 1000);
  // Empty input: one final fixed block with only its end code.
  EXPECT_EQ(deflate_raw({}, {}), (Bytes{0x03, 0x00}));
  // A few bytes: a fixed block, smaller than any dynamic header.
  const Bytes few = {'a', 'b', 'c'};
  EXPECT_LE(deflate_raw(few, {}).size(), 6u);
  EXPECT_LE(deflate_raw(few, fastest).size(), 6u);
  // Higher levels compress text no worse.
  size_t previous = SIZE_MAX;
  for (int level = 1; level <= 9; ++level) {
    zqtool::DeflateOptions o;
    o.level = level;
    const size_t size = deflate_raw(text, o).size();
    EXPECT_LE(size, previous + previous / 100) << "level " << level;
    previous = size;
  }
}

// Where the statistics change a block ends: four stretches of 16-letter
// noise, from two alphabets in turn, shorter than the longest block: coded as
// one stream they take under 2% more than as four streams (blocks cut only
// every 65535 items take 7% more), at a greedy and a lazy level.
TEST(DeflateStream, BlocksEndWhereTheStatisticsChange) {
  std::vector<Bytes> stretches;
  Bytes joined;
  for (uint32_t i = 0; i < 4; ++i) {
    Bytes s = zqtest::random_bytes(40000, 20 + i);
    for (uint8_t& b : s) b = static_cast<uint8_t>((b & 0x0F) | (i % 2 ? 0xF0 : 0x40));
    joined.insert(joined.end(), s.begin(), s.end());
    stretches.push_back(std::move(s));
  }
  for (int level : {1, 6}) {
    SCOPED_TRACE(level);
    zqtool::DeflateOptions o;
    o.level = level;
    const Bytes stream = deflate_raw(joined, o);
    size_t apart = 0;
    for (const Bytes& s : stretches) apart += deflate_raw(s, o).size();
    EXPECT_LT(stream.size(), apart + apart / 50) << "apart " << apart;
    Bytes back;
    ASSERT_TRUE(zqtest::zlib_inflate_raw(stream, joined.size(), back));
    EXPECT_TRUE(back == joined);
  }
}

// Dynamic blocks code only the symbols that occur: one distance code (a long
// run), no distance code at all (a counter whose 4-byte words never repeat),
// a few literals; every such code stays complete, which zlib insists on.
TEST(DeflateStream, DynamicCodesForFewSymbols) {
  Bytes run(1000000, 'a');
  Bytes counter;
  for (uint32_t i = 0; i < 30000; ++i) counter.insert(counter.end(), {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)});
  Bytes two_letters = zqtest::random_bytes(200000, 31);
  for (uint8_t& b : two_letters) b = (b & 1) ? 'x' : 'y';
  for (const Bytes* data : {&run, &counter, &two_letters}) {
    for (int level : {1, 6}) {
      SCOPED_TRACE(level);
      zqtool::DeflateOptions o;
      o.level = level;
      const Bytes stream = deflate_raw(*data, o);
      ASSERT_FALSE(stream.empty());
      EXPECT_EQ((stream[0] >> 1) & 3, 2) << "a dynamic first block";
      Bytes back;
      ASSERT_TRUE(zqtest::zlib_inflate_raw(stream, data->size(), back));
      EXPECT_TRUE(back == *data);
    }
  }
}

// Matching tables kept from piece to piece (the dictionary loaded behind the
// last piece's positions instead of into filled tables) give the bytes of
// fresh tables, whatever ran before: other levels, the one-pass encoder,
// dictionaries of every size, final and unfinished pieces.
TEST(DeflateStream, KeptTablesGiveTheBytesOfFreshOnes) {
  const Bytes text = zqtest::compressible_bytes(kSampled ? 150000 : 400000, 9);
  struct Piece {
    size_t at, size, dict;
    int level;
    bool fastest;
  };
  const size_t n = text.size();
  const Piece pieces[] = {
      {0, 70000, 0, 1, false},          {70000, 50000, 70000, 6, false},    {1000, 30000, 1000, 1, false},
      {n - 60000, 60000, 40000, 0, false}, {20000, 40000, 300, 6, true},     {5000, 100000, 3, 6, false},
      {n - 90000, 90000, 257, 9, false},   {n - 90000, 90000, 258, 9, false}, {n - 90000, 90000, 32768, 1, false},
      {0, n, 0, 4, false},
  };
  zqtool::DeflateScratch kept;
  for (bool final : {true, false}) {
    for (const Piece& p : pieces) {
      SCOPED_TRACE(testing::Message() << "piece at " << p.at << ", level " << p.level << ", dictionary " << p.dict
                                      << (final ? ", final" : ""));
      zqtool::DeflateOptions o;
      o.level = p.level;
      o.fastest = p.fastest;
      Bytes with_kept, with_fresh;
      std::string error;
      ASSERT_TRUE(zqtool::deflate_chunk(text.data() + p.at, p.size, p.dict, final, o, kept, with_kept, error));
      zqtool::DeflateScratch fresh;
      ASSERT_TRUE(zqtool::deflate_chunk(text.data() + p.at, p.size, p.dict, final, o, fresh, with_fresh, error));
      EXPECT_TRUE(with_kept == with_fresh);
    }
  }
  // The whole-buffer form keeps its tables too.
  EXPECT_EQ(deflate_raw(text, {}), deflate_raw(text, {}));
}

TEST(DeflateStream, ReportsProgress) {
  const Bytes text = zqtest::compressible_bytes(400000, 6);
  for (bool fastest : {false, true}) {
    zqtool::DeflateOptions o;
    o.fastest = fastest;
    o.block_items = 2000;
    std::vector<uint64_t> seen;
    o.progress = [&](uint64_t done, uint64_t total) {
      EXPECT_EQ(total, text.size());
      seen.push_back(done);
    };
    deflate_raw(text, o);
    ASSERT_GE(seen.size(), fastest ? 1u : 2u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), text.size());
  }
}

}  // namespace

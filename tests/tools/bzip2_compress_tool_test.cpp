// bzip2_compress_tool_test.cpp - what zq bzip2 writes at -1, -5 and -9, on one
// and on several threads, is restored by bzip2 -d, lbzip2 -d and libbz2; the
// stream is the same for every thread count; blocks end where the standard
// tool ends them; the bit joiner that puts the blocks together; and the file
// handling of the verb (-c, -f, refusal to overwrite, no partial output).

#include "formats/bzip2_bits.hpp"
#include "formats/bzip2_format.hpp"
#include "support/corpus.hpp"
#include "support/tool_fixture.hpp"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;
namespace bz = zqtool::bzip2_format;

#ifdef ZQ_SANITIZE_BUILD
constexpr bool kSampled = true;  // sanitized runs: fewer and smaller files
#else
constexpr bool kSampled = false;
#endif

Bytes compress(const Bytes& data, int level, int threads) {
  zqtool::Bzip2Options o;
  o.level = level;
  o.threads = threads;
  o.terminal_progress = false;
  Bytes out;
  std::string error;
  EXPECT_TRUE(zqtool::bzip2_compress_buffer(data.data(), data.size(), o, out, error)) << error;
  return out;
}

bool libbz2_restores(const Bytes& stream, const Bytes& original) {
  Bytes back(original.size() + 1);
  unsigned int size = static_cast<unsigned int>(back.size());
  const int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(back.data()), &size,
                                            const_cast<char*>(reinterpret_cast<const char*>(stream.data())),
                                            static_cast<unsigned int>(stream.size()), 0, 0);
  back.resize(size);
  return rc == BZ_OK && back == original;
}

// Places where the 48-bit block magic starts, at any bit offset.
size_t count_blocks(const Bytes& stream) {
  size_t found = 0;
  uint64_t window = 0;
  const uint64_t mask = (uint64_t{1} << 48) - 1;
  for (size_t bit = 0; bit < 8 * stream.size(); ++bit) {
    window = ((window << 1) | ((stream[bit / 8] >> (7 - bit % 8)) & 1u)) & mask;
    if (bit >= 47 && window == bz::kBlockMagic) ++found;
  }
  return found;
}

// Bytes with no two equal neighbours: the run-length coder copies them as
// they are, so n of them fill exactly n bytes of a block.
Bytes without_runs(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = static_cast<uint8_t>(rng());
    if (i > 0 && b == out[i - 1]) b = static_cast<uint8_t>(b + 1);
    out[i] = b;
  }
  return out;
}

TEST(Bzip2Bits, JoinsBitStringsAtEveryOffset) {
  // A reference built bit by bit against the writer's byte-wise join.
  std::mt19937 rng(7);
  for (int lead = 0; lead < 8; ++lead) {
    for (uint64_t bits : {0ull, 1ull, 7ull, 8ull, 9ull, 63ull, 64ull, 1000ull, 4099ull}) {
      SCOPED_TRACE(std::to_string(lead) + " + " + std::to_string(bits));
      Bytes piece((bits + 7) / 8);
      for (auto& b : piece) b = static_cast<uint8_t>(rng());
      bz::MsbBits joined;
      joined.put(0x5A, lead);
      joined.append(piece.data(), bits);
      joined.put(1, 1);
      std::vector<int> want;
      for (int i = lead - 1; i >= 0; --i) want.push_back((0x5A >> i) & 1);
      for (uint64_t i = 0; i < bits; ++i) want.push_back((piece[i / 8] >> (7 - i % 8)) & 1);
      want.push_back(1);
      EXPECT_EQ(joined.bit_count(), want.size());
      joined.align();
      ASSERT_EQ(joined.bytes().size(), (want.size() + 7) / 8);
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ((joined.bytes()[i / 8] >> (7 - i % 8)) & 1, want[i]) << "bit " << i;
      for (size_t i = want.size(); i < 8 * joined.bytes().size(); ++i)
        ASSERT_EQ((joined.bytes()[i / 8] >> (7 - i % 8)) & 1, 0) << "padding bit " << i;
    }
  }
}

TEST(Bzip2Bits, HandsTheUnfinishedByteToTheLibraryAndBack) {
  bz::MsbBits bits;
  bits.put(0b101, 3);
  uint32_t code = 0;
  int32_t code_bits = 0;
  bits.hand_over(code, code_bits);
  EXPECT_EQ(code, 0xA0000000u);
  EXPECT_EQ(code_bits, 3);
  EXPECT_EQ(bits.bit_count(), 0u);
  // The library would write whole bytes and keep up to 31 bits pending.
  *bits.grow_by(1) = 0xB7;
  bits.take_back(0xFFFF0000u | 0x8000u, 17);
  EXPECT_EQ(bits.bit_count(), 8u + 17u);
  bits.align();
  EXPECT_EQ(bits.bytes(), (Bytes{0xB7, 0xFF, 0xFF, 0x80}));
}

// The stream's frame around no block: magic, level, end magic, CRC 0.
TEST(Bzip2Compress, EmptyInputIsTheBareFrame) {
  for (int level : {1, 9}) {
    const Bytes out = compress({}, level, 1);
    const Bytes want = {'B', 'Z', 'h', static_cast<uint8_t>('0' + level), 0x17, 0x72, 0x45, 0x38, 0x50, 0x90,
                        0, 0, 0, 0};
    EXPECT_EQ(out, want);
    EXPECT_TRUE(libbz2_restores(out, {}));
  }
}

// A block holds level x 100000 - 19 bytes after run-length coding, plus the
// count byte that a run cut at the edge still owes; one byte more makes a
// second block.
TEST(Bzip2Compress, BlocksEndAtTheStandardTarget) {
  for (int level : {1, 2}) {
    if (kSampled && level > 1) break;
    SCOPED_TRACE(level);
    const size_t target = static_cast<size_t>(bz::block_target(level));
    const Bytes exact = without_runs(target, 3);
    Bytes plus_one = exact;
    plus_one.push_back(static_cast<uint8_t>(exact.back() + 1));
    // A run of four at the very edge: its count byte goes past the target.
    Bytes run_at_edge(exact.begin(), exact.end() - 4);
    run_at_edge.insert(run_at_edge.end(), 300, static_cast<uint8_t>(exact[target - 5] + 1));
    // The target reached in the middle of a run's first three bytes.
    Bytes run_across(exact.begin(), exact.end() - 2);
    run_across.insert(run_across.end(), 1000, static_cast<uint8_t>(exact[target - 3] + 1));
    struct Case {
      const char* name;
      const Bytes* data;
      size_t blocks;
    };
    for (const Case& c : {Case{"exactly one block", &exact, 1}, Case{"one block + 1 byte", &plus_one, 2},
                          Case{"run at the edge", &run_at_edge, 2}, Case{"run across the edge", &run_across, 2}}) {
      SCOPED_TRACE(c.name);
      const Bytes out = compress(*c.data, level, 2);
      EXPECT_EQ(count_blocks(out), c.blocks);
      EXPECT_TRUE(libbz2_restores(out, *c.data));
    }
  }
}

// The same blocks come out of every thread count, and the decoders restore
// them: many small blocks (-1) of text, noise and long runs.
TEST(Bzip2Compress, SameStreamOnEveryThreadCount) {
  const size_t n = kSampled ? 250000 : 900000;
  Bytes data = zqtest::compressible_bytes(n, 11);
  const Bytes noise = zqtest::random_bytes(n / 4, 12);
  data.insert(data.end(), noise.begin(), noise.end());
  data.insert(data.end(), 3 * (size_t{1} << 20) / (kSampled ? 4 : 1), 'z');  // runs across read chunks
  const Bytes one = compress(data, 1, 1);
  EXPECT_GE(count_blocks(one), kSampled ? 2u : 5u);
  EXPECT_TRUE(libbz2_restores(one, data));
  for (int threads : {2, 3, 4, 8}) {
    if (kSampled && threads != 4) continue;
    EXPECT_EQ(compress(data, 1, threads), one) << threads << " threads";
  }
}

// Progress comes once per written block, growing, and ends at the input size.
TEST(Bzip2Compress, ReportsProgressPerBlock) {
  const Bytes data = without_runs(3 * static_cast<size_t>(bz::block_target(1)) + 10, 21);
  std::vector<uint64_t> seen;
  zqtool::Bzip2Options o;
  o.level = 1;
  o.threads = 3;
  o.progress = [&](uint64_t done, uint64_t total) {
    EXPECT_EQ(total, data.size());
    seen.push_back(done);
  };
  Bytes out;
  std::string error;
  ASSERT_TRUE(zqtool::bzip2_compress_buffer(data.data(), data.size(), o, out, error)) << error;
  ASSERT_EQ(seen.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(seen[i], (i + 1) * static_cast<size_t>(bz::block_target(1)));
  EXPECT_EQ(seen.back(), data.size());
}

using Bzip2CompressTool = zqtest::ToolTest;

// Every corpus and edge file, written by zq bzip2 at -1, -5 or -9 (each file
// at one of them in turn: below 100 kB the levels differ only in the header's
// digit) on one and on four threads, comes back through bzip2 -d, lbzip2 -d
// and zq bzip2 -d; -T 1 and -T 4 write the same bytes. One shell loop per
// file names each check that fails.
TEST_F(Bzip2CompressTool, StandardToolsRestoreEveryLevel) {
  ZQ_REQUIRE_CORPUS();
  ASSERT_TRUE(have_program("bzip2") && have_program("lbzip2")) << "scripts/deps installs bzip2 and lbzip2";
  const char* const levels[] = {"-1", "-5", "-9"};
  const std::string zq = ZQ_TOOL_PATH;
  const std::string one = path("one.bz2"), four = path("four.bz2"), failures = path("failures.txt");
  size_t index = 0, checked = 0;
  for (const auto& f : zqtest::corpus_files()) {
    const size_t i = index++;
    if (kSampled && (f.bytes.size() > (200u << 10) || i % 2 != 0)) continue;
    SCOPED_TRACE(f.name);
    const std::string level_list = levels[i % 3];
    const std::string script =
        "for level in " + level_list + "; do " + zq + " bzip2 $level -T 1 -c '" + f.path + "' > " + one +
        " || echo \"$level: zq bzip2 -T 1 failed\"; " + zq + " bzip2 $level -T 4 -c '" + f.path + "' > " + four +
        " || echo \"$level: zq bzip2 -T 4 failed\"; "
        "cmp -s " + one + " " + four + " || echo \"$level: -T 1 and -T 4 differ\"; "
        "bzip2 -d -c " + one + " | cmp -s - '" + f.path + "' || echo \"$level: bzip2 -d\"; "
        "lbzip2 -d -c " + four + " | cmp -s - '" + f.path + "' || echo \"$level: lbzip2 -d\"; " +
        zq + " bzip2 -d -c " + one + " | cmp -s - '" + f.path + "' || echo \"$level: zq bzip2 -d\"; "
        "done > " + failures + " 2>&1";
    ASSERT_EQ(run(script), 0);
    const Bytes report = zqtest::read_file(failures);
    EXPECT_EQ(std::string(report.begin(), report.end()), "");
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

// The generated cases through the standard tools: empty input, exactly one
// block, one block + 1 byte, 300,000 random bytes; on one and four threads.
TEST_F(Bzip2CompressTool, StandardToolsRestoreTheEdgeCases) {
  ASSERT_TRUE(have_program("bzip2") && have_program("lbzip2"));
  const Bytes exact = without_runs(static_cast<size_t>(bz::block_target(1)), 5);
  Bytes plus_one = exact;
  plus_one.push_back(static_cast<uint8_t>(exact.back() + 1));
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {{"empty", {}}, {"exact", exact}, {"plus_one", plus_one},
                        {"random", zqtest::random_bytes(300000, 9)}};
  const std::string zq = ZQ_TOOL_PATH;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = path(c.name);
    write_file(in, c.data);
    for (const char* threads : {"1", "4"}) {
      const std::string out = in + ".T" + threads + ".bz2";
      ASSERT_EQ(run(zq + " bzip2 -1 -T " + threads + " -c " + in + " > " + out), 0);
      EXPECT_EQ(run("bzip2 -d -c " + out + " | cmp -s - " + in), 0) << "bzip2 -d, -T " << threads;
      EXPECT_EQ(run("lbzip2 -d -c " + out + " | cmp -s - " + in), 0) << "lbzip2 -d, -T " << threads;
    }
    EXPECT_EQ(zqtest::read_file(in + ".T1.bz2"), zqtest::read_file(in + ".T4.bz2"));
  }
}

TEST_F(Bzip2CompressTool, FileHandling) {
  const Bytes data = zqtest::compressible_bytes(50000, 4);
  write_file(path("f"), data);
  // FILE.bz2 beside the input, which stays.
  ASSERT_EQ(run(zq("bzip2") + " -T 2 " + path("f")), 0);
  expect_only({"f", "f.bz2"});
  const Bytes packed = zqtest::read_file(path("f.bz2"));
  EXPECT_TRUE(libbz2_restores(packed, data));
  // -c and standard input write the same stream to standard output.
  ASSERT_EQ(run(zq("bzip2") + " -c " + path("f") + " > " + path("c")), 0);
  EXPECT_EQ(zqtest::read_file(path("c")), packed);
  ASSERT_EQ(run(zq("bzip2") + " < " + path("f") + " > " + path("s")), 0);
  EXPECT_EQ(zqtest::read_file(path("s")), packed);
  // An existing output is kept without -f and replaced with it.
  write_file(path("f.bz2"), {'o', 'l', 'd'});
  std::string err;
  EXPECT_EQ(run(zq("bzip2") + " " + path("f"), &err), 1);
  EXPECT_NE(err.find("already exists"), std::string::npos) << err;
  EXPECT_EQ(zqtest::read_file(path("f.bz2")), Bytes({'o', 'l', 'd'}));
  EXPECT_EQ(run(zq("bzip2") + " -f -5 " + path("f")), 0);
  EXPECT_TRUE(libbz2_restores(zqtest::read_file(path("f.bz2")), data));
  EXPECT_EQ(zqtest::read_file(path("f.bz2"))[3], '5');
}

TEST_F(Bzip2CompressTool, FailuresLeaveNoOutput) {
  write_file(path("a"), zqtest::compressible_bytes(2000, 1));
  std::string err;
  // A missing input among others: the others are still done.
  EXPECT_EQ(run(zq("bzip2") + " " + path("a") + " " + path("missing"), &err), 1);
  EXPECT_NE(err.find("missing"), std::string::npos) << err;
  expect_only({"a", "a.bz2"});
  // An input that fails to read once open (reading address 0 of a process's
  // memory is an I/O error): its temporary output is removed.
  if (run("head -c 1 /proc/self/mem > /dev/null 2>&1") != 0) {
    ASSERT_EQ(run("ln -s /proc/self/mem " + path("unreadable")), 0);
    EXPECT_EQ(run(zq("bzip2") + " " + path("unreadable"), &err), 1);
    EXPECT_NE(err.find("read error"), std::string::npos) << err;
    expect_only({"a", "a.bz2", "unreadable"});
    std::filesystem::remove(path("unreadable"));
  }
  // A refused write (a full device) is an error, not a short file.
  EXPECT_EQ(run(zq("bzip2") + " -c " + path("a") + " > /dev/full", &err), 1);
  EXPECT_NE(err.find("(stdout): No space left on device"), std::string::npos) << err;
  // Bad thread counts are usage errors.
  for (const char* bad : {"-T x", "-T -1", "-T"}) {
    EXPECT_EQ(run(zq("bzip2") + " " + bad + " -c " + path("a") + " > /dev/null", &err), 2) << bad;
  }
  EXPECT_EQ(run(zq("bzip2") + " -T0 -c " + path("a") + " > /dev/null"), 0);
  EXPECT_EQ(run(zq("bzip2") + " --threads=3 -c " + path("a") + " > /dev/null"), 0);
}

}  // namespace

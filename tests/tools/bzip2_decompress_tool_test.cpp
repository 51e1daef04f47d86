// bzip2_decompress_tool_test.cpp - zq bzip2 -d against bzip2, lbzip2, pbzip2
// and libbz2: what they write is restored on one thread and on several,
// streams back to back and trailing bytes behave as the standard tool does,
// and damaged, truncated or random input fails cleanly with no output left.
// The reader's core is also driven in-process with small slabs, so that the
// parallel path meets block starts everywhere.

#include "formats/bzip2_read.hpp"
#include "support/corpus.hpp"
#include "support/tool_fixture.hpp"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

#ifdef ZQ_SANITIZE_BUILD
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

Bytes bz2(const Bytes& data, int level) {
  unsigned size = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
  Bytes out(size);
  Bytes in = data;  // the library takes a non-const source
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size, reinterpret_cast<char*>(in.data()),
                                     static_cast<unsigned>(in.size()), level, 0, 0),
            BZ_OK);
  out.resize(size);
  return out;
}

struct Outcome {
  bool ok;
  Bytes out;
  std::string error, warning;
};

Outcome read(const Bytes& packed, int threads = 1, size_t slab = size_t{512} << 10, size_t budget = size_t{16} << 20) {
  Outcome r;
  zqtool::Bzip2ReadOptions options;
  options.threads = threads;
  options.slab_bytes = slab;
  options.slab_output_budget = budget;
  r.ok = zqtool::bzip2_read_buffer(packed.data(), packed.size(), r.out, options, r.error, r.warning);
  return r;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Bzip2DecompressTool : public zqtest::ToolTest {
 protected:
  std::vector<std::pair<std::string, Bytes>> inputs() const {
    std::vector<std::pair<std::string, Bytes>> out = {{"empty", {}}, {"random", zqtest::random_bytes(300000, 3)}};
    std::vector<const char*> names = {"alice29.txt", "html_x_4", "fireworks.jpeg", "edge/x", "edge/zeros",
                                      "edge/backward65536", "edge/quickfox_repeated"};
    if (kSanitized) names = {"alice29.txt", "edge/x", "edge/zeros"};
    for (const char* name : names)
      for (const auto& f : zqtest::corpus_files())
        if (f.name == name) out.push_back({fs::path(name).filename().string(), f.bytes});
    return out;
  }
};

TEST_F(Bzip2DecompressTool, RestoresWhatTheStandardToolsWrite) {
  ZQ_REQUIRE_CORPUS();
  std::vector<std::string> writers = {"bzip2 -1 -c", "bzip2 -9 -c"};
  for (const char* tool : {"lbzip2", "pbzip2"})
    if (have_program(tool)) writers.push_back(std::string(tool) + (tool[0] == 'l' ? " -n 4 -c" : " -p4 -c"));
  for (const std::string& writer : writers) {
    for (const auto& [name, bytes] : inputs()) {
      SCOPED_TRACE(writer + " " + name);
      write_file(path(name), bytes);
      ASSERT_EQ(run(writer + " < " + path(name) + " > " + path(name + ".bz2")), 0);
      fs::remove(path(name));
      ASSERT_EQ(run(zq("bzip2") + " -d -T 1 " + path(name + ".bz2")), 0);
      EXPECT_EQ(zqtest::read_file(path(name)), bytes);
      EXPECT_TRUE(fs::exists(path(name + ".bz2"))) << "the input is kept";
      ASSERT_EQ(run(zq("bzip2") + " -d -T 4 -c < " + path(name + ".bz2") + " > " + path("out")), 0);
      EXPECT_EQ(zqtest::read_file(path("out")), bytes);
      fs::remove(path(name));
      fs::remove(path(name + ".bz2"));
    }
  }
}

TEST_F(Bzip2DecompressTool, StreamsBackToBackAndTrailingBytes) {
  // Over a megabyte of compressed data, so that several threads take part.
  const Bytes a = concat({zqtest::compressible_bytes(kSanitized ? 250000 : 1200000, 1),
                          zqtest::random_bytes(kSanitized ? 1000 : 1000000, 3)});
  const Bytes b = zqtest::random_bytes(5000, 2);
  write_file(path("a"), a);
  write_file(path("b"), b);
  ASSERT_EQ(run("bzip2 -1 -c " + path("a") + " > " + path("ab.bz2") + " && bzip2 -c " + path("b") + " >> " +
                path("ab.bz2")),
            0);
  const Bytes ab = concat({a, b});
  for (const char* threads : {"-T 1", "-T 4", ""}) {
    ASSERT_EQ(run(zq("bzip2") + " -d -c " + threads + " " + path("ab.bz2") + " > " + path("out")), 0);
    EXPECT_EQ(zqtest::read_file(path("out")), ab) << threads;
  }
  // pbzip2 writes one stream per 900k of input.
  if (have_program("pbzip2") && !kSanitized) {
    ASSERT_EQ(run("pbzip2 -1 -p4 -c " + path("a") + " > " + path("p.bz2")), 0);
    for (const char* threads : {"-T 1", "-T 4"}) {
      ASSERT_EQ(run(zq("bzip2") + " -d -c " + threads + " " + path("p.bz2") + " > " + path("out")), 0);
      EXPECT_EQ(zqtest::read_file(path("out")), a) << threads;
    }
  }
  // Zero bytes after the last stream are ignored; other bytes that start no
  // stream are ignored with a warning (status 2, the output kept).
  const Bytes packed = zqtest::read_file(path("ab.bz2"));
  const std::vector<std::tuple<std::string, Bytes, int, std::string>> cases = {
      {"junk", {'j', 'u', 'n', 'k'}, 2, "trailing garbage after the last stream ignored"},
      {"zeros", Bytes(300000, 0), 0, ""},
      {"zeros then junk", concat({Bytes(300000, 0), {'j'}}), 2, "trailing garbage"},
      {"bad level", {'B', 'Z', 'h', '0'}, 2, "trailing garbage"},
      {"a cut stream header", {'B', 'Z'}, 1, "unexpected end of file"},
      {"a stream header alone", {'B', 'Z', 'h', '9'}, 1, "unexpected end of file"},
      {"a stream header and junk", {'B', 'Z', 'h', '9', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'}, 1,
       "no block or end-of-stream magic"},
  };
  for (const auto& [name, tail, rc, message] : cases) {
    SCOPED_TRACE(name);
    write_file(path("t.bz2"), concat({packed, tail}));
    std::string err;
    EXPECT_EQ(run(zq("bzip2") + " -d " + path("t.bz2"), &err), rc);
    if (message.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find("t.bz2: "), std::string::npos) << err;
      EXPECT_NE(err.find(message), std::string::npos) << err;
    }
    if (rc != 1) EXPECT_EQ(zqtest::read_file(path("t")), ab);
    else EXPECT_FALSE(fs::exists(path("t")));
    fs::remove(path("t"));
  }
}

TEST_F(Bzip2DecompressTool, EmptyStreamAndEmptyFile) {
  ASSERT_EQ(run("bzip2 < /dev/null > " + path("e.bz2")), 0);
  std::string err;
  ASSERT_EQ(run(zq("bzip2") + " -d " + path("e.bz2"), &err), 0) << err;
  EXPECT_TRUE(fs::exists(path("e")));
  EXPECT_TRUE(zqtest::read_file(path("e")).empty());
  // A file of no bytes holds no stream at all (as for bzip2).
  write_file(path("z.bz2"), {});
  EXPECT_EQ(run(zq("bzip2") + " -d " + path("z.bz2"), &err), 1);
  EXPECT_NE(err.find("unexpected end of file"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(path("z")));
}

TEST_F(Bzip2DecompressTool, DamagedFilesFailAndLeaveNoOutput) {
  const Bytes data = zqtest::compressible_bytes(350000, 5);
  const Bytes good = bz2(data, 1);  // four blocks
  const size_t n = good.size();
  auto with = [&](size_t at, uint8_t x) {
    Bytes b = good;
    b[at] ^= x;
    return b;
  };
  // The randomised bit follows the stream header (32 bits), the block magic
  // (48) and the block CRC (32): the top bit of byte 14.
  const std::vector<std::tuple<std::string, Bytes, std::string>> cases = {
      {"not bzip2", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "not a bzip2 file"},
      {"randomised", with(14, 0x80), "randomised blocks are not supported"},
      {"block CRC", with(10, 0x01), "block CRC mismatch"},
      {"stream CRC", with(n - 2, 0x10), "CRC mismatch"},
      {"late block damaged", with(n - n / 5, 0x08), ""},
      {"truncated", Bytes(good.begin(), good.end() - 7), "unexpected end of file"},
      {"cut in the last block", Bytes(good.begin(), good.end() - static_cast<long>(n / 8)), ""},
  };
  for (const char* threads : {"-T 1", "-T 4"}) {
    for (const auto& [name, bytes, message] : cases) {
      SCOPED_TRACE(std::string(threads) + " " + name);
      write_file(path("d.bz2"), bytes);
      std::string err;
      EXPECT_EQ(run(zq("bzip2") + " -d " + threads + " " + path("d.bz2"), &err), 1);
      EXPECT_NE(err.find("d.bz2: "), std::string::npos) << err;
      EXPECT_NE(err.find(message), std::string::npos) << err;
      expect_only({"d.bz2"});
    }
  }
}

TEST_F(Bzip2DecompressTool, RefusesToOverwriteWithoutForce) {
  const Bytes data = zqtest::compressible_bytes(1000, 6);
  write_file(path("f.bz2"), bz2(data, 9));
  write_file(path("f"), {'o', 'l', 'd'});
  std::string err;
  EXPECT_EQ(run(zq("bzip2") + " -d " + path("f.bz2"), &err), 1);
  EXPECT_NE(err.find("already exists"), std::string::npos) << err;
  EXPECT_EQ(zqtest::read_file(path("f")), Bytes({'o', 'l', 'd'}));
  EXPECT_EQ(run(zq("bzip2") + " -d -f " + path("f.bz2")), 0);
  EXPECT_EQ(zqtest::read_file(path("f")), data);
}

// --- The reader's core, in-process ---------------------------------------

TEST(Bzip2Read, EveryThreadCountAndSlabSizeGivesTheSameOutput) {
  // Many small blocks (level 1 on 1.3 MB of mixed data), two streams, and
  // slabs from a few bytes (most hold no block start; blocks span many) to
  // larger than the file.
  const Bytes a = zqtest::compressible_bytes(kSanitized ? 300000 : 900000, 11);
  const Bytes b = concat({zqtest::random_bytes(150000, 12), Bytes(300000, 'z'), zqtest::compressible_bytes(50000, 13)});
  const Bytes packed = concat({bz2(a, 1), bz2(b, 2)});
  const Bytes expected = concat({a, b});
  for (int threads : {1, 2, 5}) {
    for (size_t slab : {size_t{64}, size_t{777}, size_t{40000}, size_t{512} << 10, size_t{8} << 20}) {
      if (kSanitized && slab == 64) continue;
      SCOPED_TRACE(testing::Message() << threads << " threads, slab " << slab);
      const Outcome r = read(packed, threads, slab);
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_TRUE(r.warning.empty());
      EXPECT_TRUE(r.out == expected);
    }
  }
  // Workers that keep only a slab's first block leave the rest to the parser.
  const Outcome r = read(packed, 3, size_t{200} << 10, 1);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.out == expected);
}

TEST(Bzip2Read, DamageGivesTheSameErrorOnEveryThreadCount) {
  const Bytes data = zqtest::compressible_bytes(kSanitized ? 250000 : 600000, 51);
  const Bytes good = bz2(data, 1);
  std::mt19937 rng(52);
  for (int i = 0; i < 24; ++i) {
    Bytes damaged = good;
    if (i % 3 == 0) damaged.resize(rng() % good.size());
    else damaged[rng() % good.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    SCOPED_TRACE(i);
    const Outcome one = read(damaged, 1);
    ASSERT_FALSE(one.ok && one.out != data);
    for (size_t slab : {size_t{300}, size_t{20000}}) {
      const Outcome many = read(damaged, 4, slab);
      EXPECT_EQ(many.ok, one.ok);
      EXPECT_EQ(many.error, one.error);
    }
  }
  // Blocks larger than the stream's level allows: workers decode them at
  // the largest size, the parser must still refuse them.
  Bytes big_blocks = bz2(zqtest::random_bytes(kSanitized ? 150000 : 400000, 53), 9);
  big_blocks[3] = '1';
  const Outcome one = read(big_blocks, 1);
  EXPECT_FALSE(one.ok);
  const Outcome many = read(big_blocks, 4, 5000);
  EXPECT_FALSE(many.ok);
  EXPECT_EQ(many.error, one.error);
}

TEST(Bzip2Read, InputMadeOfBlockMagicsFailsAtOnce) {
  // Every 48 bits a candidate block start: the workers must give up on such
  // slabs instead of trying each, and the parser fails on the first block.
  Bytes b = {'B', 'Z', 'h', '9'};
  const uint8_t magic[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  while (b.size() < (kSanitized ? 300000u : 2000000u)) b.insert(b.end(), magic, magic + 6);
  for (int threads : {1, 4}) {
    const Outcome r = read(b, threads, 64 << 10);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
  }
}

TEST(Bzip2Read, EveryCutOfASmallFileFails) {
  const Bytes data = concat({zqtest::compressible_bytes(3000, 21), Bytes(700, 'q')});
  const Bytes packed = concat({bz2(data, 9), bz2(Bytes(10, 'x'), 1)});
  for (size_t cut = 0; cut < packed.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes part(packed.begin(), packed.begin() + static_cast<long>(cut));
    for (int threads : {1, 3}) {
      if (threads > 1 && cut % 8) continue;  // starting threads is slow on a busy machine
      const Outcome r = read(part, threads, 100);
      // A cut right after the first stream leaves a complete file.
      if (cut == packed.size() - bz2(Bytes(10, 'x'), 1).size()) {
        EXPECT_TRUE(r.ok && r.out == data) << r.error;
        continue;
      }
      EXPECT_FALSE(r.ok);
      EXPECT_FALSE(r.error.empty());
    }
  }
}

TEST(Bzip2Read, BitFlipsAreCaughtOrChangeNothing) {
  const Bytes data = concat({zqtest::compressible_bytes(2000, 31), zqtest::random_bytes(300, 32)});
  const Bytes packed = bz2(data, 9);
  std::mt19937 rng(33);
  const size_t flips = kSanitized ? 400 : packed.size() * 8;
  for (size_t i = 0; i < flips; ++i) {
    const size_t bit = kSanitized ? rng() % (packed.size() * 8) : i;
    Bytes damaged = packed;
    damaged[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
    const Outcome r = read(damaged, bit % 32 == 0 ? 3 : 1, 50);
    SCOPED_TRACE(bit);
    // A flip of the level digit (a smaller block still fits) or of a
    // padding bit changes nothing; every other one is an error.
    if (r.ok) EXPECT_TRUE(r.out == data);
    else EXPECT_FALSE(r.error.empty());
  }
}

TEST(Bzip2Read, RandomStreamsFailCleanly) {
  std::mt19937 rng(41);
  const Bytes head = {'B', 'Z', 'h', '9', 0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  for (int i = 0; i < (kSanitized ? 100 : 1000); ++i) {
    Bytes b = head;
    const size_t n = rng() % 2000;
    for (size_t k = 0; k < n; ++k) b.push_back(static_cast<uint8_t>(rng()));
    // Sometimes a plausible header: no randomised bit, a small origin
    // pointer, some byte values in use.
    if (n > 8 && i % 2) b[14] &= 0x7F, b[15] = 0, b[17] = 0xFF;
    const Outcome r = read(b, i % 20 ? 1 : 2, 64);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
  }
}

}  // namespace

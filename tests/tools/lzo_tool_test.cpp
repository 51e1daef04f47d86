// lzo_tool_test.cpp - zq lzo against the lzop program in both directions, and
// the tool's handling of damaged files, existing outputs and joined files.

#include "support/corpus.hpp"
#include "support/tool_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class LzoTool : public zqtest::ToolTest {
 protected:
  void SetUp() override {
    if (!have_program("lzop")) GTEST_SKIP() << "lzop is not installed";
    ToolTest::SetUp();
  }
  // Standard error is not shown: the damaged-file cases fail on purpose.
  int run(const std::string& command) const { return ToolTest::run(command + " 2>/dev/null"); }
  static std::string zq() { return ToolTest::zq("lzo"); }

  // The files every interop test runs over: the corpus and the block-size edges.
  std::vector<std::pair<std::string, Bytes>> inputs() const {
    std::vector<std::pair<std::string, Bytes>> out = {
        {"empty", {}},
        {"one_block", zqtest::compressible_bytes(256 * 1024, 1)},
        {"one_block_plus_one", zqtest::compressible_bytes(256 * 1024 + 1, 2)},
        {"random", zqtest::random_bytes(300000, 3)},
    };
    for (const auto& f : zqtest::corpus_files()) {
      std::string name = f.name;
      for (char& c : name)
        if (c == '/') c = '_';
      out.push_back({name, f.bytes});
    }
    return out;
  }
};

TEST_F(LzoTool, LzopRestoresOurFiles) {
  for (const auto& [name, bytes] : inputs()) {
    SCOPED_TRACE(name);
    write_file(path(name), bytes);
    ASSERT_EQ(run(zq() + " " + path(name)), 0);
    ASSERT_EQ(run("lzop -t -q " + path(name + ".lzo")), 0);
    ASSERT_EQ(run("lzop -d -c " + path(name + ".lzo") + " > " + path("back")), 0);
    EXPECT_EQ(zqtest::read_file(path("back")), bytes);
  }
}

TEST_F(LzoTool, WeRestoreLzopFiles) {
  for (const char* options : {"-1", "-9", "", "--crc32", "-CC", "-F"}) {
    for (const auto& [name, bytes] : inputs()) {
      SCOPED_TRACE(std::string(options) + " " + name);
      write_file(path(name), bytes);
      ASSERT_EQ(run("lzop -q -f " + std::string(options) + " -o " + path("f.lzo") + " " + path(name)), 0);
      ASSERT_EQ(run(zq() + " -d -c " + path("f.lzo") + " > " + path("back")), 0);
      EXPECT_EQ(zqtest::read_file(path("back")), bytes);
    }
  }
}

TEST_F(LzoTool, StandardInputAndIncompressibleBlocks) {
  const Bytes random = zqtest::random_bytes(100000, 4);
  write_file(path("r"), random);
  ASSERT_EQ(run("cat " + path("r") + " | " + zq() + " -c > " + path("r.lzo")), 0);
  const Bytes file = zqtest::read_file(path("r.lzo"));
  // A block that does not shrink is stored: both lengths equal, then the data.
  const Bytes tail(file.end() - 4 - 100000 - 12, file.end() - 100000 - 4);
  EXPECT_EQ(Bytes(tail.begin(), tail.begin() + 8), (Bytes{0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0}));
  ASSERT_EQ(run("lzop -d -c " + path("r.lzo") + " > " + path("back")), 0);
  EXPECT_EQ(zqtest::read_file(path("back")), random);
}

TEST_F(LzoTool, RefusesDamagedFilesAndLeavesNoOutput) {
  const Bytes text = zqtest::compressible_bytes(600000, 5);
  write_file(path("t"), text);
  ASSERT_EQ(run(zq() + " " + path("t")), 0);
  const Bytes good = zqtest::read_file(path("t.lzo"));
  struct Damage {
    const char* name;
    Bytes file;
  };
  const auto flipped = [&](size_t at) {
    Bytes b = good;
    b[at] ^= 0x40;
    return b;
  };
  const std::vector<Damage> damages = {
      {"header byte", flipped(12)},
      {"first block's data", flipped(300)},
      {"last block data", flipped(good.size() - 40)},
      {"truncated", Bytes(good.begin(), good.end() - 5)},
      {"no end mark", Bytes(good.begin(), good.end() - 4)},
      {"trailing garbage", [&] { Bytes b = good; b.push_back('x'); return b; }()},
      {"not lzop", Bytes(100, 'x')},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    fs::remove(path("t"));
    write_file(path("t.lzo"), d.file);
    EXPECT_EQ(run(zq() + " -d " + path("t.lzo")), 1);
    EXPECT_FALSE(fs::exists(path("t"))) << "partial output left behind";
  }
}

TEST_F(LzoTool, JoinedFilesAndTrailingZerosDecode) {
  const Bytes a = zqtest::compressible_bytes(1000, 6), b = zqtest::compressible_bytes(2000, 7);
  write_file(path("a"), a);
  write_file(path("b"), b);
  ASSERT_EQ(run(zq() + " " + path("a") + " " + path("b")), 0);
  ASSERT_EQ(run("cat " + path("a.lzo") + " " + path("b.lzo") + " > " + path("ab.lzo") +
                " && head -c 10 /dev/zero >> " + path("ab.lzo")),
            0);
  ASSERT_EQ(run(zq() + " -d -c " + path("ab.lzo") + " > " + path("back")), 0);
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  EXPECT_EQ(zqtest::read_file(path("back")), both);
}

TEST_F(LzoTool, KeepsExistingOutputsWithoutForce) {
  write_file(path("k"), Bytes(5000, 'k'));
  write_file(path("k.lzo"), Bytes{'o', 'l', 'd'});
  EXPECT_EQ(run(zq() + " " + path("k")), 1);
  EXPECT_EQ(zqtest::read_file(path("k.lzo")), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(run(zq() + " -f " + path("k")), 0);
  EXPECT_EQ(run("lzop -t -q " + path("k.lzo")), 0);
  EXPECT_EQ(run(zq() + " -d " + path("k.lzo")), 1) << "k exists";
  EXPECT_EQ(run(zq() + " -d -f " + path("k.lzo")), 0);
  EXPECT_EQ(zqtest::read_file(path("k")), Bytes(5000, 'k'));
}

}  // namespace

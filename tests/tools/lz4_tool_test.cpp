// lz4_tool_test.cpp - zq lz4 against the standard lz4 command-line tool, both
// ways, and its handling of corrupt, truncated and existing files.

#include "support/corpus.hpp"
#include "support/tool_fixture.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class Lz4Tool : public zqtest::ToolTest {
 protected:
  void SetUp() override {
    if (!have_program("lz4")) GTEST_SKIP() << "no lz4 command-line tool";
    ToolTest::SetUp();
  }
  static std::string zq() { return ToolTest::zq("lz4"); }
};

std::vector<zqtest::CorpusFile> sample_files() {
  std::vector<zqtest::CorpusFile> all = zqtest::corpus_files();
#ifdef ZQ_SANITIZE_BUILD
  std::vector<zqtest::CorpusFile> some;
  for (size_t i = 0; i < all.size(); i += 3) some.push_back(all[i]);
  return some;
#else
  return all;
#endif
}

TEST_F(Lz4Tool, OurFramesDecodeWithTheStandardTool) {
  ZQ_REQUIRE_CORPUS();
  const std::vector<std::string> variants = {"", "-9", "--independent", "-4 --independent --no-frame-crc"};
  size_t i = 0;
  for (const auto& f : sample_files()) {
    // Every file with the defaults, the other variants in turn.
    for (const std::string& flags : {variants[0], variants[1 + i++ % 3]}) {
      SCOPED_TRACE(f.name + " " + flags);
      ASSERT_EQ(run(zq() + " " + flags + " -c '" + f.path + "' > " + path("a.lz4")), 0);
      ASSERT_EQ(run("lz4 -q -d -c " + path("a.lz4") + " > " + path("a.out")), 0);
      EXPECT_EQ(zqtest::read_file(path("a.out")), f.bytes);
    }
  }
  // A block larger than 4 MiB of input, linked: several 4 MiB blocks.
  const auto big = zqtest::compressible_bytes((size_t{9} << 20) + 5, 1);
  write_file(path("big"), big);
  ASSERT_EQ(run(zq() + " " + path("big")), 0);
  ASSERT_EQ(run("lz4 -q -d -c " + path("big.lz4") + " > " + path("big.out")), 0);
  EXPECT_EQ(zqtest::read_file(path("big.out")), big);
}

TEST_F(Lz4Tool, StandardToolFramesDecodeWithOurs) {
  ZQ_REQUIRE_CORPUS();
  const std::vector<std::string> variants = {"-1", "-9", "-12", "-1 --no-frame-crc", "-9 -BD",
                                             "-1 -BD -B4", "-12 -BX --content-size", "-l"};
  auto files = sample_files();
  files.push_back({"empty", "", {}});
  write_file(path("empty"), {});
  files.back().path = path("empty");
  size_t i = 0;
  for (const auto& f : files) {
    for (const std::string& flags : {variants[i % variants.size()], variants[(i + 3) % variants.size()]}) {
      SCOPED_TRACE(f.name + " " + flags);
      ASSERT_EQ(run("lz4 -q " + flags + " -c '" + f.path + "' > " + path("b.lz4")), 0);
      ASSERT_EQ(run(zq() + " -d -c " + path("b.lz4") + " > " + path("b.out")), 0);
      EXPECT_EQ(zqtest::read_file(path("b.out")), f.bytes);
    }
    ++i;
  }
}

TEST_F(Lz4Tool, CorruptTruncatedAndExistingFiles) {
  const auto text = zqtest::compressible_bytes(200000, 3);
  write_file(path("t"), text);
  ASSERT_EQ(run(zq() + " -9 " + path("t")), 0);
  const auto good = zqtest::read_file(path("t.lz4"));
  ASSERT_GT(good.size(), 20u);
  fs::remove(path("t"));
  // Round trip back to the name without the suffix.
  ASSERT_EQ(run(zq() + " -d " + path("t.lz4")), 0);
  EXPECT_EQ(zqtest::read_file(path("t")), text);
  // Existing output is refused without -f, replaced with it.
  EXPECT_NE(run(zq() + " -d " + path("t.lz4") + " 2>/dev/null"), 0);
  EXPECT_EQ(run(zq() + " -d -f " + path("t.lz4")), 0);
  fs::remove(path("t"));

  struct Broken {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2));
  std::vector<uint8_t> bad_header = good;
  bad_header[6] ^= 1;  // the header checksum
  std::vector<uint8_t> bad_block = good;
  bad_block[good.size() / 2] ^= 0x40;
  std::vector<uint8_t> trailing = good;
  trailing.insert(trailing.end(), {0, 0, 0, 0});
  for (const Broken& b : {Broken{"truncated", truncated}, Broken{"header checksum", bad_header},
                          Broken{"flipped block byte", bad_block}, Broken{"trailing bytes", trailing},
                          Broken{"not lz4", std::vector<uint8_t>(text.begin(), text.begin() + 100)}}) {
    SCOPED_TRACE(b.name);
    write_file(path("x.lz4"), b.bytes);
    EXPECT_EQ(run(zq() + " -d " + path("x.lz4") + " 2>" + path("err")), 1);
    EXPECT_FALSE(fs::exists(path("x"))) << "no partial output";
    EXPECT_GT(fs::file_size(path("err")), 0u) << "a message";
  }
}

}  // namespace

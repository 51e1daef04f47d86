// lz4_tool_test.cpp - zq lz4 against the standard lz4 command-line tool, both
// ways and in every block size and mode, the same frames for every thread
// count, memory bounded through pipes, and its handling of corrupt,
// truncated and existing files.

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
    // GTEST_SKIP returns from SetUp at once, so the base class is not set up and the test body
    // does not run.
    if (!have_program("lz4")) GTEST_SKIP() << "no lz4 command-line tool";
    ToolTest::SetUp();
  }
  // Hides the base class's function of the same name, so the tests below call zq() and get the
  // command with the lz4 verb already in it.
  static std::string zq() { return ToolTest::zq("lz4"); }
};

// Under the sanitizers only every third corpus file is used, at indexes 0, 3, 6 and so on; other
// builds take them all.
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
  // The empty file is not taken from the corpus, so its path is filled in afterwards, once the
  // file has been written to the test's directory.
  files.push_back({"empty", "", {}});
  write_file(path("empty"), {});
  files.back().path = path("empty");
  size_t i = 0;
  for (const auto& f : files) {
    // Each file gets two of the eight variants, three places apart: file 0 takes numbers 0 and 3,
    // file 6 takes 6 and 1. Eight files in a row use every variant twice.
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
  // The name must be free again, or the decode below would be refused as an overwrite.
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
  // Four magic bytes and the two descriptor bytes come first; since this frame stores no content
  // size, its header checksum is at offset 6. A content size would push it 8 bytes further.
  bad_header[6] ^= 1;  // the header checksum
  std::vector<uint8_t> bad_block = good;
  // The flipped bit may break the block's structure or merely change a literal. In the second case
  // the block still decodes, and the frame checksum is what exposes it.
  bad_block[good.size() / 2] ^= 0x40;
  for (const Broken& b : {Broken{"truncated", truncated}, Broken{"header checksum", bad_header},
                          Broken{"flipped block byte", bad_block},
                          Broken{"not lz4", std::vector<uint8_t>(text.begin(), text.begin() + 100)}}) {
    SCOPED_TRACE(b.name);
    write_file(path("x.lz4"), b.bytes);
    EXPECT_EQ(run(zq() + " -d " + path("x.lz4") + " 2>" + path("err")), 1);
    // The truncated file and the one with the damaged block have valid headers, so decoding can
    // begin before the error is found; whatever was written by then must be gone.
    EXPECT_FALSE(fs::exists(path("x"))) << "no partial output";
    EXPECT_GT(fs::file_size(path("err")), 0u) << "a message";
  }
  // After the last frame: zero bytes are passed over, other bytes restore
  // with a warning (status 2).
  struct After {
    std::vector<uint8_t> tail;
    int status;
  };
  // Zeros followed by another byte count as other bytes. The last case is the first three bytes of
  // the frame magic 04 22 4D 18: an unfinished start of a frame must give a warning, not fail the
  // whole file.
  for (const After& a : {After{{0, 0, 0, 0, 0}, 0}, After{{0}, 0}, After{{0, 0, 'x'}, 2}, After{{'x'}, 2},
                         After{{0x04, 0x22, 0x4D}, 2}}) {
    std::vector<uint8_t> file = good;
    file.insert(file.end(), a.tail.begin(), a.tail.end());
    write_file(path("x.lz4"), file);
    // Removing the earlier result avoids the refusal to overwrite and proves that this run
    // restored the text, also when it ends with status 2.
    fs::remove(path("x"));
    EXPECT_EQ(run(zq() + " -d " + path("x.lz4") + " 2>" + path("err")), a.status) << a.tail.size();
    EXPECT_EQ(zqtest::read_file(path("x")), text);
    // A message must appear exactly when the status is 2, so passing over zeros has to be silent.
    EXPECT_EQ(fs::file_size(path("err")) > 0, a.status == 2);
  }
}

// Several blocks of the largest size in the release build; blocks of 64 and
// 256 KiB still link and split under the sanitizer.
size_t multi_block_size() {
#ifdef ZQ_SANITIZE_BUILD
  // At 64 KiB this makes five blocks and at 256 KiB two, while the two larger sizes hold it in one
  // block.
  return 300000;
#else
  // 5255225 bytes exceed the largest block of 4 MiB, so even -B7 needs two blocks, the second one
  // short.
  return (size_t{5} << 20) + 12345;
#endif
}

TEST_F(Lz4Tool, StandardToolReadsEveryBlockSizeAndModeWeWrite) {
  const auto data = zqtest::compressible_bytes(multi_block_size(), 11);
  write_file(path("in"), data);
  for (const char* size : {"-B4", "-B5", "-B6", "-B7"}) {
    for (const char* mode : {"-BD", "-BI"}) {
      for (const char* extra : {"", "--content-size", "--no-frame-crc", "--content-size --no-frame-crc -BX -3"}) {
        const std::string flags = std::string(size) + " " + mode + " " + extra;
        SCOPED_TRACE(flags);
        ASSERT_EQ(run(zq() + " -T1 " + flags + " -c " + path("in") + " > " + path("one.lz4")), 0);
        ASSERT_EQ(run(zq() + " -T4 " + flags + " -c " + path("in") + " > " + path("four.lz4")), 0);
        const auto one = zqtest::read_file(path("one.lz4"));
        // Comparing the files byte for byte is stricter than decoding both: it also catches a
        // different split or different matches that would still restore the data.
        EXPECT_EQ(zqtest::read_file(path("four.lz4")), one) << "the frame depends on the thread count";
        ASSERT_EQ(run("lz4 -q -d -c " + path("one.lz4") + " > " + path("out")), 0);
        EXPECT_EQ(zqtest::read_file(path("out")), data);
        // The descriptor says what was asked for; an input that fits one
        // block gets the smallest block size that holds it, unlinked.
        ASSERT_GT(one.size(), 7u);
        // The digit of the option is the code stored in the frame: 4, 5, 6 and 7 mean 64 KiB, 256
        // KiB, 1 MiB and 4 MiB.
        int code = size[2] - '0';
        // Each code step multiplies the block size by four, hence the doubled shift. For 300000
        // bytes and -B7 the data fits; the loop lowers the code to 6, as 1 MiB still holds it, and
        // stops there because 256 KiB does not.
        const bool fits = data.size() < (size_t{65536} << (2 * (code - 4)));
        while (fits && code > 4 && (size_t{65536} << (2 * (code - 5))) >= data.size()) --code;
        // Bit 0x20 marks independent blocks, so it is clear only for linked ones. Linking needs an
        // earlier block to refer to, so -BD has no effect on an input that fits one block.
        EXPECT_EQ((one[4] & 0x20) == 0, std::string(mode) == "-BD" && !fits);
        EXPECT_EQ((one[4] & 0x08) != 0, std::string(extra).find("--content-size") != std::string::npos);
        EXPECT_EQ((one[4] & 0x04) == 0, std::string(extra).find("--no-frame-crc") != std::string::npos);
        // The block size code sits in the upper half of the second descriptor byte.
        EXPECT_EQ(one[5] >> 4, code);
      }
    }
  }
}

TEST_F(Lz4Tool, WeReadWhatTheStandardToolWritesInEveryMode) {
  const auto data = zqtest::compressible_bytes(multi_block_size(), 12);
  write_file(path("in"), data);
  for (const char* flags : {"-B4", "-B5 -BD", "-B6 -BD --content-size", "-B7 -BD -BX", "-B7 --content-size -9",
                            "-B4 -BD -12", "-l", "--no-frame-crc -B5"}) {
    SCOPED_TRACE(flags);
    // The -f is for the standard tool, which has to replace the in.lz4 left by the previous set of
    // flags.
    ASSERT_EQ(run("lz4 -q -f " + std::string(flags) + " " + path("in") + " " + path("in.lz4")), 0);
    for (const char* threads : {"-T1", "-T4"}) {
      ASSERT_EQ(run(zq() + " -d -c " + threads + " " + path("in.lz4") + " > " + path("out")), 0) << threads;
      EXPECT_EQ(zqtest::read_file(path("out")), data) << threads;
    }
    EXPECT_EQ(run(zq() + " -t " + path("in.lz4")), 0);
  }
}

TEST_F(Lz4Tool, TheSameBytesForOneTwoAndEightThreads) {
  const auto data = zqtest::compressible_bytes(multi_block_size(), 13);
  write_file(path("in"), data);
  for (const char* flags : {"", "-BD", "-9 -BD -B5", "-B4 -3"}) {
    SCOPED_TRACE(flags);
    std::vector<uint8_t> first;
    for (const char* threads : {"-T1", "-T2", "-T8"}) {
      ASSERT_EQ(run(zq() + " " + threads + " " + flags + " -c " + path("in") + " > " + path("x.lz4")), 0);
      const auto frame = zqtest::read_file(path("x.lz4"));
      // The single-threaded frame becomes the reference. The check below compares it with itself
      // in the first round and has meaning from -T2 on.
      if (first.empty()) first = frame;
      EXPECT_EQ(frame, first) << threads;
      // Decoding uses the same thread count as encoding, so the parallel reader is exercised as
      // well.
      ASSERT_EQ(run(zq() + " -d -c " + threads + " " + path("x.lz4") + " > " + path("out")), 0);
      EXPECT_EQ(zqtest::read_file(path("out")), data) << threads;
    }
  }
}

TEST_F(Lz4Tool, LevelsAboveNineAreTheStrongestAndOptionsAreExplained) {
  const auto data = zqtest::compressible_bytes(300000, 14);
  write_file(path("in"), data);
  ASSERT_EQ(run(zq() + " -9 -c " + path("in") + " > " + path("nine.lz4")), 0);
  for (const char* level : {"-10", "-11", "-12"}) {
    // The levels above 9 are accepted but must give the very bytes of -9, so this comparison fails
    // as soon as one of them gets a stronger search of its own.
    ASSERT_EQ(run(zq() + " " + level + " -c " + path("in") + " > " + path("x.lz4")), 0);
    EXPECT_EQ(zqtest::read_file(path("x.lz4")), zqtest::read_file(path("nine.lz4"))) << level;
  }
  ASSERT_EQ(run(zq() + " --help > " + path("help")), 0);
  const auto help = zqtest::read_file(path("help"));
  const std::string text(help.begin(), help.end());
  for (const char* option : {"-B4", "-BD", "--content-size", "-12", "--threads", "--no-frame-crc"})
    EXPECT_NE(text.find(option), std::string::npos) << option;
  // A damaged frame fails the test option and writes nothing.
  auto bad = zqtest::read_file(path("nine.lz4"));
  bad[bad.size() / 2] ^= 0x10;
  write_file(path("bad.lz4"), bad);
  EXPECT_EQ(run(zq() + " -t " + path("bad.lz4") + " 2>/dev/null"), 1);
  // The test option only reports; not even the output name may have been created.
  EXPECT_FALSE(fs::exists(path("bad")));
}

TEST_F(Lz4Tool, ListShowsFramesAndSizes) {
  const auto data = zqtest::compressible_bytes(300000, 15);
  write_file(path("in"), data);
  // 300000 bytes are more than one 256 KiB block. A smaller input would be stored unlinked with
  // the smallest fitting block size, and the listing could not show B5D.
  ASSERT_EQ(run(zq() + " -BD --content-size -B5 -c " + path("in") + " > " + path("a.lz4")), 0);
  ASSERT_EQ(run(zq() + " -l " + path("a.lz4") + " > " + path("list")), 0);
  const auto list = zqtest::read_file(path("list"));
  const std::string text(list.begin(), list.end());
  EXPECT_NE(text.find("B5D"), std::string::npos) << text;
  EXPECT_NE(text.find("LZ4Frame"), std::string::npos) << text;
  // The listing divides by 1024: 300000 / 1024 = 292.97.
  EXPECT_NE(text.find("292.97K"), std::string::npos) << text;  // 300000 bytes of content
  write_file(path("junk.lz4"), std::vector<uint8_t>(50, 'j'));
  EXPECT_EQ(run(zq() + " -l " + path("junk.lz4") + " >/dev/null 2>&1"), 1);
}

// Reads a few hundred megabytes through pipes in both directions within an
// address-space limit below the input's size. One malloc arena: the
// allocator otherwise reserves 64 MB of address space for each thread's own
// (thread stacks still count, 8 MB each).
TEST_F(Lz4Tool, MemoryStaysBoundedThroughPipes) {
#ifdef ZQ_SANITIZE_BUILD
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#else
  if (!have_program("prlimit")) GTEST_SKIP() << "no prlimit";
  const auto chunk = zqtest::compressible_bytes(size_t{3} << 20, 16);
  write_file(path("chunk"), chunk);
  // Seventy copies of a 3 MiB chunk are 210 MiB, well over the 128 MiB limit below, so a program
  // that gathered its whole input or output in memory could not finish.
  const std::string generate = "for i in $(seq 70); do cat " + path("chunk") + "; done";
  // The prefix goes before each zq separately, so compressor and decompressor each have their own
  // 128 MiB and the shell and cat are not limited.
  const std::string limit = "MALLOC_ARENA_MAX=1 prlimit --as=" + std::to_string(128 << 20) + " ";
  ASSERT_EQ(run("(" + generate + ") | cksum > " + path("want")), 0);
  for (const char* flags : {"-T1 -BD", "-T4"}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(run("(" + generate + ") | " + limit + zq() + " " + flags + " -c | " + limit + zq() + " -d " + flags +
                  " -c | cksum > " + path("sum")),
              0);
    // cksum prints a CRC and a byte count, so equal lines also rule out a stream that ended early.
    EXPECT_EQ(zqtest::read_file(path("sum")), zqtest::read_file(path("want")));
  }
#endif
}

// ZQ_LONG_TESTS=1: several GiB through pipes, past every 32-bit size.
TEST_F(Lz4Tool, SeveralGigabytesThroughPipes) {
  if (!std::getenv("ZQ_LONG_TESTS")) GTEST_SKIP() << "set ZQ_LONG_TESTS=1 to run";
  const auto chunk = zqtest::compressible_bytes(size_t{8} << 20, 17);
  write_file(path("chunk"), chunk);
  // The total passes 4 GiB, so a size or position kept in 32 bits would wrap on the way. The data
  // itself is never stored: the disk holds just the 8 MiB chunk and the checksum lines.
  const std::string generate = "for i in $(seq 640); do cat " + path("chunk") + "; done";  // 5 GiB
  for (const char* flags : {"-BD", ""}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(run("(" + generate + ") | " + zq() + " " + flags + " -c | " + zq() + " -d -c | cksum > " + path("sum")),
              0);
    ASSERT_EQ(run("(" + generate + ") | cksum > " + path("want")), 0);
    EXPECT_EQ(zqtest::read_file(path("sum")), zqtest::read_file(path("want")));
  }
}

}  // namespace

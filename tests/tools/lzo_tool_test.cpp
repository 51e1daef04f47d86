// lzo_tool_test.cpp - zq lzo against the lzop program in both directions,
// multi-file archives and their stored names, the same bytes for every
// thread count, and the tool's handling of damaged files, existing outputs
// and joined files.

#include "support/corpus.hpp"
#include "support/tool_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Drives zq lzo and lzop as shell commands over files under path(), and judges them by exit status
// and by the bytes left behind. The fixture skips when lzop is missing and supplies a quiet run(),
// the zq lzo command and a shared set of inputs. Interop tests compress with one program, restore
// with the other and compare; others damage, join or rename archives as raw bytes first. Status 0
// means success, 1 a refusal or failure and 2 a warning, so exact values matter.
class LzoTool : public zqtest::ToolTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so the base SetUp does not run and gtest leaves out
    // the test body.
    if (!have_program("lzop")) GTEST_SKIP() << "lzop is not installed";
    ToolTest::SetUp();
  }
  // Standard error is not shown: the damaged-file cases fail on purpose.
  int run(const std::string& command) const { return ToolTest::run(command + " 2>/dev/null"); }
  static std::string zq() { return ToolTest::zq("lzo"); }

  // The files every interop test runs over: the corpus and the block-size edges.
  std::vector<std::pair<std::string, Bytes>> inputs() const {
    // With 256 KiB blocks, 262144 bytes fill one block exactly, 262145 leave a second block of one
    // byte, and 300000 make a full block plus one of 37856.
    std::vector<std::pair<std::string, Bytes>> out = {
        {"empty", {}},
        {"one_block", zqtest::compressible_bytes(256 * 1024, 1)},
        {"one_block_plus_one", zqtest::compressible_bytes(256 * 1024 + 1, 2)},
        {"random", zqtest::random_bytes(300000, 3)},
    };
    for (const auto& f : zqtest::corpus_files()) {
      std::string name = f.name;
      // A slash would make path(name) point into a folder nobody has created, so corpus names are
      // flattened to one component.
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
  // Besides levels, the list varies the checksums lzop stores: --crc32 replaces Adler-32 with
  // CRC-32, and -F leaves out the checksum of the uncompressed data, so the reader has to follow
  // the header's flags.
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
  // 100000 is 0x000186A0, stored high byte first, so both lengths read 0, 1, 0x86, 0xA0. The 12
  // bytes cut out above end where the data starts, and the data stops 4 bytes before the end of
  // the file, where the end mark sits. The last 4 of the 12 are a checksum and are not compared.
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
  // Offset 12 lies in the fixed header, which has its own checksum. The 600000 bytes make three
  // blocks, so damage near the end is met only after earlier blocks have decoded. Cutting 5 bytes
  // takes the end mark and one byte before it; cutting 4 takes the end mark alone.
  const std::vector<Damage> damages = {
      {"header byte", flipped(12)},
      {"first block's data", flipped(300)},
      {"last block data", flipped(good.size() - 40)},
      {"truncated", Bytes(good.begin(), good.end() - 5)},
      {"no end mark", Bytes(good.begin(), good.end() - 4)},
      {"not lzop", Bytes(100, 'x')},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    // Without -f an existing t would itself give status 1, so it has to go before the status can
    // speak for the damage.
    fs::remove(path("t"));
    write_file(path("t.lzo"), d.file);
    EXPECT_EQ(run(zq() + " -d " + path("t.lzo")), 1);
    EXPECT_FALSE(fs::exists(path("t"))) << "partial output left behind";
  }
}

TEST_F(LzoTool, TrailingGarbageRestoresWithAWarning) {
  const Bytes text = zqtest::compressible_bytes(20000, 8);
  write_file(path("t"), text);
  ASSERT_EQ(run(zq() + " " + path("t")), 0);
  Bytes file = zqtest::read_file(path("t.lzo"));
  // Two zeros followed by other bytes are neither plain zero padding nor the start of another
  // member.
  file.insert(file.end(), {0, 0, 'x', 'y'});
  write_file(path("t.lzo"), file);
  fs::remove(path("t"));
  // Status 2 is only a warning: the member before the garbage is intact, so its output stays.
  EXPECT_EQ(run(zq() + " -d " + path("t.lzo")), 2);
  EXPECT_EQ(zqtest::read_file(path("t")), text);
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
  // The old three bytes must survive the refusal, so the output may not be truncated before the
  // check.
  EXPECT_EQ(run(zq() + " " + path("k")), 1);
  EXPECT_EQ(zqtest::read_file(path("k.lzo")), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(run(zq() + " -f " + path("k")), 0);
  EXPECT_EQ(run("lzop -t -q " + path("k.lzo")), 0);
  EXPECT_EQ(run(zq() + " -d " + path("k.lzo")), 1) << "k exists";
  EXPECT_EQ(run(zq() + " -d -f " + path("k.lzo")), 0);
  EXPECT_EQ(zqtest::read_file(path("k")), Bytes(5000, 'k'));
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST_F(LzoTool, ArchivesOfSeveralFilesInteroperateWithLzop) {
  const Bytes a = zqtest::compressible_bytes(1000, 21), b = zqtest::random_bytes(300000, 22),
              c = zqtest::compressible_bytes(700000, 23);
  fs::create_directories(path("src"));
  write_file(path("src/a"), a);
  write_file(path("src/b"), b);
  write_file(path("src/c"), c);
  // Ours, restored by lzop under the stored names, and listed by both alike.
  fs::create_directories(path("ours"));
  ASSERT_EQ(run(zq() + " -o " + path("ours/arc.lzo") + " " + path("src/a") + " " + path("src/b") + " " +
                path("src/c")),
            0);
  // The cd holds for both lzop calls, hence ../lzop.list. The closing true fixes the status at 0,
  // so the comparisons below decide whether the restore worked.
  ASSERT_EQ(run("cd " + path("ours") + " && lzop -l arc.lzo > ../lzop.list; lzop -d arc.lzo; true"), 0);
  EXPECT_EQ(zqtest::read_file(path("ours/a")), a);
  EXPECT_EQ(zqtest::read_file(path("ours/b")), b);
  EXPECT_EQ(zqtest::read_file(path("ours/c")), c);
  ASSERT_EQ(run(zq() + " -l " + path("ours/arc.lzo") + " > " + path("zq.list")), 0);
  EXPECT_EQ(text_of(zqtest::read_file(path("zq.list"))), text_of(zqtest::read_file(path("lzop.list"))));
  // lzop's, restored by us next to the archive, whatever the current folder.
  fs::create_directories(path("theirs"));
  ASSERT_EQ(run("cd " + path("src") + " && lzop -o " + path("theirs/arc.lzo") + " a b c"), 0);
  ASSERT_EQ(run(zq() + " -d " + path("theirs/arc.lzo")), 0);
  EXPECT_EQ(zqtest::read_file(path("theirs/a")), a);
  EXPECT_EQ(zqtest::read_file(path("theirs/b")), b);
  EXPECT_EQ(zqtest::read_file(path("theirs/c")), c);
  // Dropping the suffix would give arc; the stored names must be used instead.
  EXPECT_FALSE(fs::exists(path("theirs/arc")));
  // Existing files are kept without -f, replaced with it.
  EXPECT_EQ(run(zq() + " -d " + path("theirs/arc.lzo")), 1);
  EXPECT_EQ(run(zq() + " -d -f " + path("theirs/arc.lzo")), 0);
  // -c and -o join the contents.
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  ASSERT_EQ(run(zq() + " -d -c " + path("ours/arc.lzo") + " > " + path("joined")), 0);
  EXPECT_EQ(zqtest::read_file(path("joined")), all);
  ASSERT_EQ(run(zq() + " -d -o " + path("joined2") + " " + path("theirs/arc.lzo")), 0);
  EXPECT_EQ(zqtest::read_file(path("joined2")), all);
  // Several inputs into one -o FILE, as lzop joins them.
  Bytes twice = all;
  twice.insert(twice.end(), all.begin(), all.end());
  ASSERT_EQ(run(zq() + " -d -o " + path("joined3") + " " + path("theirs/arc.lzo") + " " + path("ours/arc.lzo")), 0);
  EXPECT_EQ(zqtest::read_file(path("joined3")), twice);
  EXPECT_EQ(run(zq() + " -d -o " + path("joined3") + " " + path("theirs/arc.lzo") + " " + path("ours/arc.lzo")), 1);
  EXPECT_EQ(zqtest::read_file(path("joined3")), twice);
  // An archive without the suffix is passed over, as any unknown suffix is.
  fs::copy_file(path("ours/arc.lzo"), path("theirs/arc.bin"));
  // Status 2 marks an input passed over; -f does not lift the suffix rule.
  EXPECT_EQ(run(zq() + " -d -f " + path("theirs/arc.bin")), 2);
  EXPECT_FALSE(fs::exists(path("theirs/arc")));
  // -o with one file is that file's .lzo under another name.
  ASSERT_EQ(run(zq() + " -o " + path("single.lzo") + " " + path("src/c")), 0);
  ASSERT_EQ(run("lzop -d -c " + path("single.lzo") + " > " + path("single")), 0);
  EXPECT_EQ(zqtest::read_file(path("single")), c);
}

// A member header with `name` in place of the stored name, its checksum
// made right again.
Bytes renamed(const Bytes& file, const std::string& old_name, const std::string& name) {
  // The name length follows 33 bytes: the 9-byte magic, three 2-byte versions, one byte each for
  // method and level, then flags, mode and two halves of the time at 4 bytes each.
  const size_t name_len_at = 9 + 2 + 2 + 2 + 1 + 1 + 4 + 4 + 4 + 4;
  // Guards the splice: if the length byte were elsewhere, or zq had stored more than the bare file
  // name, the cuts below would fall in the wrong place.
  EXPECT_EQ(file[name_len_at], old_name.size());
  Bytes out(file.begin(), file.begin() + static_cast<ptrdiff_t>(name_len_at));
  out.push_back(static_cast<uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  // The header checksum covers everything after the magic up to the end of the name. Left stale,
  // it would get the file refused as damaged, and the name itself would go untested.
  const uLong sum = adler32(1, out.data() + 9, static_cast<uInt>(out.size() - 9));
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(sum >> (8 * i)));
  // Resumes after the old length byte, name and checksum, at 33 + 1 + 12 + 4 = 50 for the twelve
  // x's, so the blocks are copied unchanged.
  out.insert(out.end(), file.begin() + static_cast<ptrdiff_t>(name_len_at + 1 + old_name.size() + 4), file.end());
  return out;
}

TEST_F(LzoTool, StoredNamesNeverLeaveTheArchivesFolder) {
  const Bytes one = zqtest::compressible_bytes(5000, 24), two = zqtest::compressible_bytes(6000, 25);
  fs::create_directories(path("d"));
  write_file(path("d/xxxxxxxxxxxx"), one);
  write_file(path("d/yyyyyy"), two);
  ASSERT_EQ(run(zq() + " -c " + path("d/xxxxxxxxxxxx") + " > " + path("x.lzo")), 0);
  ASSERT_EQ(run(zq() + " -c " + path("d/yyyyyy") + " > " + path("y.lzo")), 0);
  const Bytes x = zqtest::read_file(path("x.lzo")), y = zqtest::read_file(path("y.lzo"));
  struct Case {
    const char* stored;
    const char* restored;  // nullptr: refused
  };
  // Only the last component of a stored path is used, so sub/dir/name restores as name. A last
  // component of . or .. names no file and is refused.
  for (const Case& c : {Case{"../../escape", "escape"}, Case{"/etc/abs", "abs"}, Case{"sub/dir/name", "name"},
                        Case{"..", nullptr}, Case{"a/.", nullptr}, Case{"", nullptr}}) {
    SCOPED_TRACE(c.stored);
    // Each case needs a fresh tree: a leftover second would be refused without -f, and other
    // leftovers would spoil the count.
    fs::remove_all(path("out"));
    fs::create_directories(path("out/inner"));
    Bytes archive = renamed(x, "xxxxxxxxxxxx", c.stored);
    const Bytes second = renamed(y, "yyyyyy", "second");
    archive.insert(archive.end(), second.begin(), second.end());
    write_file(path("out/inner/arc.lzo"), archive);
    EXPECT_EQ(run(zq() + " -d " + path("out/inner/arc.lzo")), c.restored ? 0 : 1);
    if (c.restored) {
      EXPECT_EQ(zqtest::read_file(path("out/inner/") + c.restored), one);
    }
    EXPECT_EQ(zqtest::read_file(path("out/inner/second")), two) << "the other members still restore";
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(path("out"))) files += e.is_regular_file();
    // arc.lzo and second make two files; a restored first member makes three.
    EXPECT_EQ(files, c.restored ? 3u : 2u) << "nothing written anywhere else";
    // Seen from out/inner, ../../escape lands here, outside the tree just counted, so it needs its
    // own check.
    EXPECT_FALSE(fs::exists(path("escape")));
  }
}

TEST_F(LzoTool, TheSameBytesForOneTwoAndEightThreads) {
  // 6000000 bytes span 23 blocks and 1500000 span 6, so several threads have blocks to share in
  // either build.
  const Bytes data = zqtest::compressible_bytes(
#ifdef ZQ_SANITIZE_BUILD
      1500000,
#else
      6000000,
#endif
      26);
  write_file(path("in"), data);
  ASSERT_EQ(run("lzop -q -f -o " + path("lzop.lzo") + " " + path("in")), 0);
  Bytes first;
  for (const char* threads : {"-T1", "-T2", "-T8"}) {
    SCOPED_TRACE(threads);
    ASSERT_EQ(run(zq() + " " + threads + " -c " + path("in") + " > " + path("x.lzo")), 0);
    const Bytes file = zqtest::read_file(path("x.lzo"));
    // The -T1 output becomes the reference that -T2 and -T8 are held against.
    if (first.empty()) first = file;
    EXPECT_EQ(file, first);
    for (const char* f : {"x.lzo", "lzop.lzo"}) {
      ASSERT_EQ(run(zq() + " -d -c " + threads + " " + path(f) + " > " + path("out")), 0) << f;
      EXPECT_EQ(zqtest::read_file(path("out")), data) << f;
    }
  }
  ASSERT_EQ(run("lzop -t -q " + path("x.lzo")), 0);
  // Corruption in a late block is found on every thread count, and the test
  // option finds it too.
  Bytes bad = first;
  bad[bad.size() - 1000] ^= 0x04;
  write_file(path("bad.lzo"), bad);
  for (const char* threads : {"-T1", "-T8"}) {
    std::string err;
    // Calls the base run because the fixture's own sends standard error to /dev/null, and the
    // message is needed here.
    EXPECT_EQ(ToolTest::run(zq() + " -d -c " + threads + " " + path("bad.lzo") + " > /dev/null", &err), 1);
    EXPECT_NE(err.find("checksum mismatch"), std::string::npos) << err;
  }
  EXPECT_EQ(run(zq() + " -t " + path("bad.lzo")), 1);
  EXPECT_EQ(run(zq() + " -t " + path("x.lzo")), 0);
}

TEST_F(LzoTool, HighLevelsSayWhatTheyWrite) {
  const Bytes data = zqtest::compressible_bytes(100000, 27);
  write_file(path("in"), data);
  ASSERT_EQ(run(zq() + " -c " + path("in") + " > " + path("default.lzo")), 0);
  for (const char* level : {"-1", "-7", "-9"}) {
    SCOPED_TRACE(level);
    std::string err;
    ASSERT_EQ(ToolTest::run(zq() + " " + level + " -c " + path("in") + " > " + path("x.lzo"), &err), 0);
    // The whole file is compared, header included, so a higher level may leave no mark in the
    // output.
    EXPECT_EQ(zqtest::read_file(path("x.lzo")), zqtest::read_file(path("default.lzo")));
    // Both sides are truth values: -1 must not mention LZO1X-1, while -7 and -9 must.
    EXPECT_EQ(err.find("LZO1X-1") != std::string::npos, std::string(level) != "-1") << err;
  }
  ASSERT_EQ(run(zq() + " --help > " + path("help")), 0);
  EXPECT_NE(text_of(zqtest::read_file(path("help"))).find("LZO1X-1"), std::string::npos);
}

TEST_F(LzoTool, MemoryStaysBoundedThroughPipes) {
#ifdef ZQ_SANITIZE_BUILD
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#else
  if (!have_program("prlimit")) GTEST_SKIP() << "no prlimit";
  // 3 MiB repeated 70 times is 210 MiB, over three times the 64 MiB limit, so neither side can
  // pass by holding the whole stream.
  write_file(path("chunk"), zqtest::compressible_bytes(size_t{3} << 20, 28));
  const std::string generate = "for i in $(seq 70); do cat " + path("chunk") + "; done";
  // One malloc arena, so that the limit counts memory rather than the 64 MB
  // of address space the allocator reserves for each thread.
  const std::string limit = "MALLOC_ARENA_MAX=1 prlimit --as=" + std::to_string(64 << 20) + " ";
  ASSERT_EQ(run("(" + generate + ") | cksum > " + path("want")), 0);
  for (const char* threads : {"-T1", "-T4"}) {
    SCOPED_TRACE(threads);
    // Each zq gets its own limit. A pipeline's status is that of its last command, cksum, so a zq
    // that stops early shows in the sum, not in the status.
    ASSERT_EQ(run("(" + generate + ") | " + limit + zq() + " " + threads + " -c | " + limit + zq() + " -d " +
                  threads + " -c | cksum > " + path("sum")),
              0);
    EXPECT_EQ(zqtest::read_file(path("sum")), zqtest::read_file(path("want")));
  }
#endif
}

}  // namespace

// gzip_tool_test.cpp - zq gzip and zq zlib against gzip, pigz and zlib: files
// they write decode to the original (several members, optional header fields,
// standard input), damaged files fail with a message and leave no output, and
// what zq writes is read back by them.

#include "support/peer_deflate.hpp"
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

// Appends the low bytes of v, least significant first, which is the order gzip uses for its
// multi-byte fields: put_le(m, 6, 2) appends 06 00. The count must not exceed 4, because shifting
// a 32-bit value by 32 or more is undefined.
void put_le(Bytes& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

class GzipTool : public zqtest::ToolTest {
 protected:
  // Pairs a plain file name with its contents. Corpus names are cut to their last component, so
  // "edge/x" becomes "x" and can be created directly in the test's directory. A name the corpus
  // does not have is passed over without an error, which still leaves the two built-in inputs.
  std::vector<std::pair<std::string, Bytes>> inputs() const {
    std::vector<std::pair<std::string, Bytes>> out = {{"empty", {}}, {"random", zqtest::random_bytes(300000, 3)}};
    for (const char* name : {"alice29.txt", "kppkn.gtb", "fireworks.jpeg", "html_x_4", "edge/x", "edge/zeros"})
      for (const auto& f : zqtest::corpus_files())
        if (f.name == name) out.push_back({fs::path(name).filename().string(), f.bytes});
    return out;
  }
};

TEST_F(GzipTool, DecodesWhatGzipAndPigzWrite) {
  // The -n run leaves name and time out of the header, while the other gzip runs store them, so
  // both header shapes are decoded.
  for (const char* writer : {"gzip -1 -c", "gzip -9 -c", "gzip -n -c", "pigz -p4 -c", "pigz -p4 -11 -c"}) {
    for (const auto& [name, bytes] : inputs()) {
      // pigz -11 is slow; its long codes show on the smaller files.
      if (std::string(writer).find("-11") != std::string::npos && bytes.size() > 160000) continue;
      SCOPED_TRACE(std::string(writer) + " " + name);
      write_file(path(name), bytes);
      ASSERT_EQ(run(std::string(writer) + " " + path(name) + " > " + path(name + ".gz")), 0);
      // With the original gone, zq finds no existing output to refuse, and the comparison below
      // can only see what zq wrote.
      fs::remove(path(name));
      ASSERT_EQ(run(zq("gzip") + " -d " + path(name + ".gz")), 0);
      EXPECT_EQ(zqtest::read_file(path(name)), bytes);
      EXPECT_TRUE(fs::exists(path(name + ".gz"))) << "the input is kept";
      // Clearing both files makes the next writer start from nothing, so a leftover result cannot
      // make a later round pass.
      fs::remove(path(name));
      fs::remove(path(name + ".gz"));
    }
  }
}

TEST_F(GzipTool, SeveralMembersStandardInputAndTrailingBytes) {
  const Bytes a = zqtest::compressible_bytes(70000, 1), b = zqtest::random_bytes(5000, 2);
  write_file(path("a"), a);
  write_file(path("b"), b);
  // Appending with >> puts a second complete member behind the first. A gzip file decodes to the
  // concatenation of its members, so the expected output is a followed by b.
  ASSERT_EQ(run("gzip -c " + path("a") + " > " + path("ab.gz") + " && pigz -c " + path("b") + " >> " + path("ab.gz")),
            0);
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  // Read through a redirect, the input has no name to derive an output name from, so the result
  // goes to standard output.
  ASSERT_EQ(run(zq("gzip") + " -d < " + path("ab.gz") + " > " + path("out")), 0);
  EXPECT_EQ(zqtest::read_file(path("out")), ab);
  ASSERT_EQ(run(zq("gzip") + " -d -c " + path("ab.gz") + " > " + path("out")), 0);
  EXPECT_EQ(zqtest::read_file(path("out")), ab);
  // Trailing zeros are ignored silently, other trailing bytes with a warning
  // (status 2).
  Bytes packed = zqtest::read_file(path("ab.gz"));
  // The zeros stay in packed, so the junk file built below has 100 zeros and then four other
  // bytes: zq must look past the zeros to notice the junk.
  packed.insert(packed.end(), 100, 0);
  write_file(path("zeros.gz"), packed);
  std::string err;
  ASSERT_EQ(run(zq("gzip") + " -d -c " + path("zeros.gz") + " > " + path("out"), &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(zqtest::read_file(path("out")), ab);
  packed.insert(packed.end(), {'j', 'u', 'n', 'k'});
  write_file(path("junk.gz"), packed);
  ASSERT_EQ(run(zq("gzip") + " -d -c " + path("junk.gz") + " > " + path("out"), &err), 2) << "a warning";
  EXPECT_NE(err.find("trailing garbage ignored"), std::string::npos) << err;
  // Status 2 still comes with the complete output; the warning must not cost any restored data.
  EXPECT_EQ(zqtest::read_file(path("out")), ab);
}

// A member with every optional field: FEXTRA, FNAME, FCOMMENT and FHCRC.
Bytes member_with_all_fields(const Bytes& data, bool good_header_crc) {
  // The flag bits add up to 0x1E: 0x02 header CRC, 0x04 extra field, 0x08 name, 0x10 comment. The
  // fields must follow in the order extra, name, comment, CRC, which is not the order of the bits.
  Bytes m = {0x1F, 0x8B, 8, 0x02 | 0x04 | 0x08 | 0x10};
  put_le(m, 1700000000, 4);
  m.push_back(0);
  m.push_back(3);
  put_le(m, 6, 2);  // XLEN: one subfield "zq" of 2 bytes
  // Two identifier bytes, a little-endian length of 2 and two data bytes make the 6 bytes
  // announced by XLEN. Changing the subfield means changing that count too, or a reader would look
  // for the name in the wrong place.
  m.insert(m.end(), {'z', 'q', 2, 0, 0xAB, 0xCD});
  for (char c : std::string("name.txt")) m.push_back(static_cast<uint8_t>(c));
  // Name and comment carry no length; the zero byte is what ends each of them.
  m.push_back(0);
  for (char c : std::string("a comment")) m.push_back(static_cast<uint8_t>(c));
  m.push_back(0);
  // The header CRC covers every byte before it, so it has to be computed after the last optional
  // field and before anything more is appended.
  const uint32_t hcrc = static_cast<uint32_t>(crc32(0, m.data(), static_cast<uInt>(m.size())));
  // Only the low 16 bits of the CRC-32 are stored. Inverting them for the bad case changes every
  // bit, so the wrong value can never match by chance.
  put_le(m, good_header_crc ? hcrc & 0xFFFF : ~hcrc & 0xFFFF, 2);
  const Bytes body = zqtest::zlib_raw_deflate(data, 6);
  m.insert(m.end(), body.begin(), body.end());
  // The trailer describes the uncompressed data: its CRC-32, then its length modulo 2^32.
  put_le(m, static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))), 4);
  put_le(m, static_cast<uint32_t>(data.size()), 4);
  return m;
}

TEST_F(GzipTool, ReadsEveryOptionalHeaderField) {
  const Bytes data = zqtest::compressible_bytes(20000, 4);
  write_file(path("all.gz"), member_with_all_fields(data, true));
  // Letting gzip judge the member first separates a mistake in the builder from a failure of zq.
  ASSERT_EQ(run("gzip -t " + path("all.gz")), 0) << "the hand-made member is valid for gzip";
  ASSERT_EQ(run(zq("gzip") + " -d -c " + path("all.gz") + " > " + path("out")), 0);
  EXPECT_EQ(zqtest::read_file(path("out")), data);
}

TEST_F(GzipTool, DamagedFilesFailAndLeaveNoOutput) {
  const Bytes data = zqtest::compressible_bytes(50000, 5);
  write_file(path("d"), data);
  ASSERT_EQ(run("gzip -c " + path("d") + " > " + path("good.gz")), 0);
  // This file and good.gz are removed because the loop below expects the directory to hold nothing
  // but d.gz.
  fs::remove(path("d"));
  const Bytes good = zqtest::read_file(path("good.gz"));
  fs::remove(path("good.gz"));
  // Each call starts from a fresh copy of the intact file, so a case has exactly one changed byte.
  // The index must lie inside the file.
  auto with = [&](size_t at, uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  const size_t n = good.size();
  // Losing 3 of the 8 trailer bytes leaves the compressed data whole, so the failure comes in the
  // trailer. The half-length file below ends inside the compressed data and must give a different
  // message.
  Bytes truncated(good.begin(), good.end() - 3);
  Bytes cut_in_data(good.begin(), good.begin() + static_cast<long>(n / 2));
  Bytes corrupt_data = good;
  // XOR is sure to change the byte whatever it held, which assigning a fixed value would not be.
  corrupt_data[n / 2] ^= 0x10;
  // Byte 2 is the method and byte 3 the flags; the CRC-32 starts at n - 8 and the length at n - 4.
  // Flipping the lowest bit of the last byte adds 2^24 to the length, so 50000 is recorded as
  // 16827216.
  const std::vector<std::tuple<std::string, Bytes, std::string>> cases = {
      {"empty file", {}, "empty"},
      {"not gzip", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, "not in gzip format"},
      {"method 7", with(2, 7), "unknown compression method"},
      {"reserved flag", with(3, good[3] | 0x20), "reserved gzip header flags"},
      {"bad header CRC", member_with_all_fields(data, false), "header CRC mismatch"},
      {"CRC-32 mismatch", with(n - 8, good[n - 8] ^ 1), "CRC-32 mismatch"},
      {"ISIZE mismatch", with(n - 1, good[n - 1] ^ 1), "length mismatch"},
      {"truncated trailer", truncated, "unexpected end of file"},
      {"truncated data", cut_in_data, "unexpected end of data"},
      {"corrupt data", corrupt_data, ""},
  };
  for (const auto& [name, bytes, message] : cases) {
    SCOPED_TRACE(name);
    write_file(path("d.gz"), bytes);
    std::string err;
    EXPECT_EQ(run(zq("gzip") + " -d " + path("d.gz"), &err), 1);
    EXPECT_NE(err.find("d.gz: "), std::string::npos) << err;
    EXPECT_NE(err.find(message), std::string::npos) << err;
    // A failed run must not leave a partly written d behind.
    expect_only({"d.gz"});
  }
}

TEST_F(GzipTool, RefusesToOverwriteWithoutForce) {
  const Bytes data = zqtest::compressible_bytes(1000, 6);
  write_file(path("f"), data);
  ASSERT_EQ(run("gzip -k " + path("f")), 0);
  // Different contents under the output name make a refusal distinguishable from an overwrite;
  // with the original data in place both would look the same.
  write_file(path("f"), {'o', 'l', 'd'});
  std::string err;
  EXPECT_EQ(run(zq("gzip") + " -d " + path("f.gz"), &err), 1);
  EXPECT_NE(err.find("already exists"), std::string::npos) << err;
  EXPECT_EQ(zqtest::read_file(path("f")), Bytes({'o', 'l', 'd'}));
  EXPECT_EQ(run(zq("gzip") + " -d -f " + path("f.gz")), 0);
  EXPECT_EQ(zqtest::read_file(path("f")), data);
  EXPECT_EQ(run(zq("gzip") + " -d " + path("f")), 2) << "a name without .gz: skipped with a warning";
}

TEST_F(GzipTool, ZlibStreamsFromPigzAndZlib) {
  for (const auto& [name, bytes] : inputs()) {
    SCOPED_TRACE(name);
    write_file(path(name), bytes);
    ASSERT_EQ(run("pigz -z -c " + path(name) + " > " + path(name + ".zz")), 0);
    ASSERT_EQ(run(zq("zlib") + " -d -c " + path(name + ".zz") + " > " + path("out")), 0);
    EXPECT_EQ(zqtest::read_file(path("out")), bytes);
    for (int level : {1, 9}) {
      // compress2 takes the buffer's capacity in size and returns the written length there, so the
      // vector is allocated for the worst case and shrunk afterwards.
      uLongf size = compressBound(bytes.size());
      Bytes packed(size);
      ASSERT_EQ(compress2(packed.data(), &size, bytes.data(), bytes.size(), level), Z_OK);
      packed.resize(size);
      write_file(path("z.zz"), packed);
      // The output z is left over from the previous level or input, so without -f every round
      // after the first would be refused.
      ASSERT_EQ(run(zq("zlib") + " -d -f " + path("z.zz")), 0);
      EXPECT_EQ(zqtest::read_file(path("z")), bytes);
    }
    fs::remove(path(name));
    fs::remove(path(name + ".zz"));
  }
}

TEST_F(GzipTool, DamagedZlibStreamsFail) {
  const Bytes data = zqtest::compressible_bytes(30000, 7);
  uLongf size = compressBound(data.size());
  Bytes good(size);
  ASSERT_EQ(compress2(good.data(), &size, data.data(), data.size(), 6), Z_OK);
  good.resize(size);
  // A stream with a preset dictionary.
  Bytes dict_stream(data.size() + 64);
  {
    z_stream z{};
    deflateInit(&z, 6);
    const Bytes dict = zqtest::compressible_bytes(1000, 7);
    // The dictionary must be set after deflateInit and before the first deflate call, because it
    // changes the header: the FDICT bit is set and the dictionary's Adler-32 follows.
    deflateSetDictionary(&z, dict.data(), static_cast<uInt>(dict.size()));
    // zlib declares next_in without const but only reads through it.
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = dict_stream.data();
    z.avail_out = static_cast<uInt>(dict_stream.size());
    deflate(&z, Z_FINISH);
    dict_stream.resize(z.total_out);
    deflateEnd(&z);
  }
  auto with = [&](size_t at, uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  // In the first byte the low half is the method and the high half the window: 0x88 is Deflate
  // with 2^(8+8) = 65536 bytes. Changing that byte alone also breaks the header's modulo-31 check,
  // so these cases require method and window to be reported ahead of the check.
  const std::vector<std::tuple<std::string, Bytes, std::string>> cases = {
      {"header check", with(1, good[1] ^ 1), "header check failed"},
      {"method 7", with(0, 0x77), "compression method"},
      {"window of 64 KiB", with(0, 0x88), "window"},
      {"preset dictionary", dict_stream, "preset dictionary (FDICT)"},
      {"Adler-32 mismatch", with(good.size() - 1, good.back() ^ 1), "Adler-32 mismatch"},
      {"truncated", Bytes(good.begin(), good.end() - 2), "unexpected end of file"},
  };
  for (const auto& [name, bytes, message] : cases) {
    SCOPED_TRACE(name);
    write_file(path("d.zz"), bytes);
    std::string err;
    EXPECT_EQ(run(zq("zlib") + " -d " + path("d.zz"), &err), 1);
    EXPECT_NE(err.find(message), std::string::npos) << err;
    expect_only({"d.zz"});
  }
}

// Compression wraps the library's raw Deflate encoder; the readers of both
// formats must take what zq writes, header fields included.
TEST_F(GzipTool, WritesFilesGzipAndZlibRead) {
  const Bytes data = zqtest::compressible_bytes(100000, 8);
  write_file(path("in.txt"), data);
  std::string err;
  if (run(zq("gzip") + " -9 " + path("in.txt"), &err) != 0) {
    // Until the encoder exists the verb must fail cleanly with its message.
    EXPECT_NE(err.find("not built yet"), std::string::npos) << err;
    expect_only({"in.txt"});
    GTEST_SKIP() << "raw Deflate encoder not available: " << err;
  }
  const Bytes gz = zqtest::read_file(path("in.txt.gz"));
  // A 10-byte header and an 8-byte trailer make 18 bytes, so a longer file makes the header
  // indexes below valid.
  ASSERT_GT(gz.size(), 18u);
  EXPECT_EQ(gz[3], 0x08) << "FNAME only";
  EXPECT_EQ(gz[8], 2) << "XFL of -9";
  EXPECT_EQ(gz[9], 3) << "OS Unix";
  // With no extra field, the name starts directly after the 10 fixed header bytes.
  EXPECT_EQ(std::string(gz.begin() + 10, gz.begin() + 16), "in.txt");
  ASSERT_EQ(run("gzip -d -c " + path("in.txt.gz") + " > " + path("back")), 0);
  EXPECT_EQ(zqtest::read_file(path("back")), data);
  for (const char* level : {"-1", "-6", "--fastest"}) {
    SCOPED_TRACE(level);
    ASSERT_EQ(run(zq("gzip") + " -c " + level + " < " + path("in.txt") + " > " + path("s.gz")), 0);
    const Bytes s = zqtest::read_file(path("s.gz"));
    EXPECT_EQ(s[3], 0) << "no name from standard input";
    // XFL is 4 for the fastest setting, which both -1 and --fastest must select, and 0 for the
    // middle level.
    EXPECT_EQ(s[8], std::string(level) == "-6" ? 0 : 4);
    ASSERT_EQ(run("gzip -d -c " + path("s.gz") + " > " + path("back")), 0);
    EXPECT_EQ(zqtest::read_file(path("back")), data);
    ASSERT_EQ(run(zq("zlib") + " -c " + level + " " + path("in.txt") + " > " + path("s.zz")), 0);
    const Bytes z = zqtest::read_file(path("s.zz"));
    Bytes back(data.size());
    uLongf back_size = back.size();
    // The buffer has exactly the original size, so a stream that decodes to more fails with
    // Z_BUF_ERROR instead of being cut off unnoticed.
    ASSERT_EQ(uncompress(back.data(), &back_size, z.data(), z.size()), Z_OK);
    EXPECT_EQ(back, data);
  }
}

}  // namespace

// gzip_stream_tool_test.cpp - zq gzip and zq zlib in pieces: the checksums
// of chunks combined, Deflate pieces primed with the input before them and
// joined into one stream, output identical for every thread count and read
// by gzip, pigz and zlib, memory bounded under an address-space limit with
// a clean error below it, and (with ZQ_LONG_TESTS=1) more than 4 GiB
// through a pipe.

#include "formats/checksums.hpp"
#include "formats/deflate_parallel.hpp"
#include "formats/deflate_stream.hpp"
#include "formats/gzip_format.hpp"
#include "support/corpus.hpp"
#include "support/peer_deflate.hpp"
#include "support/tool_fixture.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

#ifdef ZQ_SANITIZE_BUILD
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#if defined(ZQ_SANITIZE_BUILD) || defined(ZQ_TSAN_BUILD)
constexpr bool kShadowMemory = true;  // the sanitizers reserve far more address space
#else
constexpr bool kShadowMemory = false;
#endif


Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  return ab;
}

TEST(ChecksumCombine, MatchesZlib) {
  const Bytes data = concat(zqtest::random_bytes(70000, 11), zqtest::compressible_bytes(70000, 12));
  for (size_t split : {size_t{0}, size_t{1}, size_t{3}, size_t{4096}, size_t{65521}, size_t{100000}, data.size()}) {
    SCOPED_TRACE(split);
    const uint8_t* b = data.data() + split;
    const size_t nb = data.size() - split;
    const uint32_t crc_a = zqtool::crc32_update(0, data.data(), split), crc_b = zqtool::crc32_update(0, b, nb);
    EXPECT_EQ(zqtool::crc32_combine(crc_a, crc_b, nb), zqtool::crc32_update(0, data.data(), data.size()));
    EXPECT_EQ(zqtool::crc32_combine(crc_a, crc_b, nb), crc32_combine(crc_a, crc_b, static_cast<z_off_t>(nb)));
    const uint32_t ad_a = zqtool::adler32_update(1, data.data(), split), ad_b = zqtool::adler32_update(1, b, nb);
    EXPECT_EQ(zqtool::adler32_combine(ad_a, ad_b, nb), zqtool::adler32_update(1, data.data(), data.size()));
  }
  // Lengths far beyond any buffer, against zlib's arithmetic.
  for (uint64_t n : {uint64_t{65521} * 65521, uint64_t{5} << 30, (uint64_t{1} << 40) + 12345, ~uint64_t{0} >> 4}) {
    SCOPED_TRACE(n);
    for (uint32_t a : {0u, 1u, 0xDEADBEEFu, 0xFFF0FFF0u}) {
      const uint32_t b = 0x12345678;
      EXPECT_EQ(zqtool::crc32_combine(a, b, n), crc32_combine(a, b, static_cast<z_off_t>(n)));
      const uint32_t adler_a = a % 65521 | (a >> 16) % 65521 << 16, adler_b = 0x0FED0CBA;
      EXPECT_EQ(zqtool::adler32_combine(adler_a, adler_b, n), adler32_combine(adler_a, adler_b, static_cast<z_off_t>(n)));
    }
  }
}

// Pieces of one input cut anywhere, each primed with what precedes it,
// join into one stream that zlib restores; a piece that is not the last
// ends on a byte boundary with an empty stored block, and the dictionary is
// used (a piece that repeats it shrinks to a fraction).
TEST(DeflateChunk, PiecesJoinIntoOneStream) {
  const Bytes text = zqtest::compressible_bytes(300000, 21);
  const Bytes mixed = concat(zqtest::random_bytes(100000, 22), text);
  zqtool::DeflateOptions fastest, single_probe, best;
  fastest.fastest = true;
  single_probe.matcher_level = 0;
  best.level = 9;
  struct Case {
    const char* name;
    zqtool::DeflateOptions options;
  } cases[] = {{"-6", {}}, {"-9", best}, {"single probe", single_probe}, {"fastest", fastest}};
  const std::vector<std::vector<size_t>> cuts = {{}, {1}, {4}, {257}, {258, 300}, {131072, 262144}, {99999, 100001}};
  for (const Case& c : cases) {
    zqtool::DeflateScratch scratch;
    for (const Bytes* data : {&text, &mixed}) {
      for (const auto& cut : cuts) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(cut.size()) + " cuts");
        std::vector<size_t> ends = cut;
        ends.push_back(data->size());
        Bytes stream;
        std::string error;
        for (size_t i = 0, start = 0; i < ends.size(); start = ends[i++]) {
          const bool final = i + 1 == ends.size();
          const size_t before = stream.size();
          ASSERT_TRUE(zqtool::deflate_chunk(data->data() + start, ends[i] - start, start, final, c.options, scratch,
                                            stream, error))
              << error;
          if (!final) {
            ASSERT_GE(stream.size() - before, 5u);
            EXPECT_EQ(Bytes(stream.end() - 4, stream.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
          }
        }
        Bytes back;
        ASSERT_TRUE(zqtest::zlib_inflate_raw(stream, data->size(), back));
        EXPECT_TRUE(back == *data);
      }
    }
    // 20000 random bytes behind a copy of themselves: all matches into the dictionary.
    const Bytes half = zqtest::random_bytes(20000, 23);
    const Bytes twice = concat(half, half);
    Bytes primed, alone;
    std::string error;
    ASSERT_TRUE(zqtool::deflate_chunk(twice.data() + 20000, 20000, 20000, true, c.options, scratch, primed, error));
    ASSERT_TRUE(zqtool::deflate_chunk(twice.data() + 20000, 20000, 0, true, c.options, scratch, alone, error));
    EXPECT_LT(primed.size() * 20, alone.size()) << c.name;
  }
  // Empty input, final: one fixed block with only its end code, in either encoder.
  for (const Case& c : cases) {
    zqtool::DeflateScratch scratch;
    Bytes piece;
    std::string error;
    ASSERT_TRUE(zqtool::deflate_chunk(text.data(), 0, 0, true, c.options, scratch, piece, error)) << error;
    EXPECT_EQ(piece, (Bytes{0x03, 0x00})) << c.name;
  }
}

// What deflate_parallel writes does not depend on the thread count, and the
// checksum it combines is that of the whole input.
TEST(DeflateParallel, SameStreamForEveryThreadCount) {
  const Bytes data = concat(zqtest::compressible_bytes(kSanitized ? 300000 : 900000, 31), zqtest::random_bytes(150000, 32));
  for (bool fastest : {false, true}) {
    zqtool::DeflateOptions o;
    o.fastest = fastest;
    Bytes first;
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::to_string(threads) + (fastest ? " threads, fastest" : " threads"));
      size_t at = 0;
      Bytes stream;
      zqtool::ParallelDeflateResult result;
      std::string error;
      // The reads come in odd sizes; the chunks do not follow them.
      const auto read = [&](uint8_t* buf, size_t n) {
        n = std::min({n, data.size() - at, size_t{7777} + at % 5000});
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, buf);
        at += n;
        return n;
      };
      const auto write = [&](const uint8_t* p, size_t n) {
        stream.insert(stream.end(), p, p + n);
        return true;
      };
      ASSERT_TRUE(zqtool::deflate_parallel(read, write, o, threads, zqtool::StreamChecksum::Crc32, result, error))
          << error;
      EXPECT_EQ(result.size, data.size());
      EXPECT_EQ(result.check, zqtool::crc32_update(0, data.data(), data.size()));
      if (first.empty()) {
        first = stream;
        Bytes back;
        ASSERT_TRUE(zqtest::zlib_inflate_raw(stream, data.size(), back));
        EXPECT_TRUE(back == data);
      }
      EXPECT_TRUE(stream == first);
    }
    // A refused write stops the job with "write error".
    size_t at = 0;
    zqtool::ParallelDeflateResult result;
    std::string error;
    const auto read = [&](uint8_t* buf, size_t n) {
      n = std::min(n, data.size() - at);
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, buf);
      at += n;
      return n;
    };
    EXPECT_FALSE(zqtool::deflate_parallel(read, [](const uint8_t*, size_t) { return false; }, o, 3,
                                          zqtool::StreamChecksum::Adler32, result, error));
    EXPECT_EQ(error, "write error");
  }
}

// gzip members with every optional header field, several members, zero
// padding and garbage behind, and zlib streams: read from a source in pieces
// of any size, each gives what it gives read from one buffer.
TEST(GzipFormat, ReadsInPiecesAsWhole) {
  const Bytes a = zqtest::compressible_bytes(90000, 71), b = zqtest::random_bytes(3000, 72);
  const auto member = [](const Bytes& data, uint8_t flags) {
    Bytes m = {0x1F, 0x8B, 8, flags, 1, 2, 3, 4, 0, 3};
    if (flags & 0x04) m.insert(m.end(), {5, 0, 'x', 'y', 'z', 'z', 'y'});
    if (flags & 0x08) m.insert(m.end(), {'n', 'a', 'm', 'e', 0});
    if (flags & 0x10) m.insert(m.end(), {'c', 0});
    if (flags & 0x02) {
      const uint32_t crc = zqtool::crc32_update(0, m.data(), m.size());
      m.insert(m.end(), {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
    }
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes raw(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(raw.size());
    deflate(&z, Z_FINISH);
    raw.resize(z.total_out);
    deflateEnd(&z);
    m.insert(m.end(), raw.begin(), raw.end());
    const uint32_t crc = zqtool::crc32_update(0, data.data(), data.size());
    for (uint32_t v : {crc, static_cast<uint32_t>(data.size())})
      for (int i = 0; i < 4; ++i) m.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return m;
  };
  Bytes zlib_stream(compressBound(a.size()));
  uLongf zlib_size = zlib_stream.size();
  compress2(zlib_stream.data(), &zlib_size, a.data(), a.size(), 6);
  zlib_stream.resize(zlib_size);
  const Bytes two = concat(member(a, 0x1E), member(b, 0x08));
  Bytes bad_crc = member(b, 0);
  bad_crc[bad_crc.size() - 6] ^= 1;
  struct Case {
    const char* name;
    bool zlib;
    Bytes input;
  } cases[] = {
      {"two members", false, two},
      {"zero padding", false, concat(two, Bytes(1000, 0))},
      {"garbage", false, concat(two, Bytes{0, 0, 'j', 'u', 'n', 'k'})},
      {"a lone 0x1F behind", false, concat(two, Bytes{0x1F})},
      {"second header cut", false, concat(two, Bytes{0x1F, 0x8B, 8, 0x08, 0, 0})},
      {"member cut in its trailer", false, Bytes(two.begin(), two.end() - 3)},
      {"CRC mismatch", false, concat(member(a, 0), bad_crc)},
      {"empty", false, {}},
      {"zlib", true, zlib_stream},
      {"zlib with garbage", true, concat(zlib_stream, Bytes{1})},
      {"zlib cut", true, Bytes(zlib_stream.begin(), zlib_stream.end() - 2)},
  };
  for (const Case& c : cases) {
    std::string whole_error, whole_warning;
    Bytes whole_out;
    const auto collect = [](Bytes& out) {
      return [&out](const uint8_t* p, size_t n) {
        out.insert(out.end(), p, p + n);
        return true;
      };
    };
    const bool whole_ok = c.zlib ? zqtool::zlib_decompress(c.input.data(), c.input.size(), collect(whole_out),
                                                           whole_error, whole_warning)
                                 : zqtool::gunzip(c.input.data(), c.input.size(), collect(whole_out), whole_error,
                                                  whole_warning);
    for (size_t piece : {size_t{1}, size_t{5}, size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      size_t at = 0;
      zqtool::InputStream in(
          [&](uint8_t* buf, size_t n) {
            n = std::min({n, piece, c.input.size() - at});
            std::copy_n(c.input.begin() + static_cast<std::ptrdiff_t>(at), n, buf);
            at += n;
            return n;
          },
          32);
      std::string error, warning;
      Bytes out;
      const bool ok = c.zlib ? zqtool::zlib_decompress(in, collect(out), error, warning)
                             : zqtool::gunzip(in, collect(out), error, warning);
      EXPECT_EQ(ok, whole_ok);
      EXPECT_EQ(error, whole_error);
      EXPECT_EQ(warning, whole_warning);
      EXPECT_TRUE(out == whole_out);
    }
  }
  // The whole-buffer verdicts themselves.
  std::string error, warning;
  Bytes out;
  const auto sink = [&out](const uint8_t* p, size_t n) {
    out.insert(out.end(), p, p + n);
    return true;
  };
  ASSERT_TRUE(zqtool::gunzip(cases[2].input.data(), cases[2].input.size(), sink, error, warning)) << error;
  EXPECT_TRUE(out == concat(a, b));
  EXPECT_EQ(warning, "trailing garbage ignored");
  EXPECT_FALSE(zqtool::gunzip(cases[6].input.data(), cases[6].input.size(), sink, error, warning));
  EXPECT_EQ(error, "CRC-32 mismatch: the data is corrupt");
}

class GzipStreamTool : public zqtest::ToolTest {
 protected:
  // The corpus joined into one file (sampled in sanitized runs), with random bytes behind.
  std::string corpus_input() {
    Bytes all;
    for (const auto& f : zqtest::corpus_files()) {
      if (kSanitized && all.size() > (1u << 20)) break;
      all.insert(all.end(), f.bytes.begin(), f.bytes.end());
    }
    const Bytes noise = zqtest::random_bytes(200000, 41);
    all.insert(all.end(), noise.begin(), noise.end());
    write_file(path("input"), all);
    return path("input");
  }
  std::string text(const std::string& name) const {
    const Bytes b = zqtest::read_file(path(name));
    return std::string(b.begin(), b.end());
  }
};

// -T 1, 2, 3 and 8 write the same bytes; gzip -d, pigz -d, zlib and zq read them.
TEST_F(GzipStreamTool, SameOutputForEveryThreadCountAndReadByPeers) {
  ZQ_REQUIRE_CORPUS();
  const std::string input = corpus_input();
  const Bytes original = zqtest::read_file(input);
  const std::string zq = ZQ_TOOL_PATH;
  const std::vector<const char*> levels = kSanitized ? std::vector<const char*>{"-6", "--fastest"}
                                                     : std::vector<const char*>{"-1", "-6", "-9", "--fastest"};
  for (const char* verb : {"gzip", "zlib"}) {
    for (const char* level : levels) {
      SCOPED_TRACE(std::string(verb) + " " + level);
      for (int t : {1, 2, 3, 8})
        ASSERT_EQ(run(zq + " " + verb + " " + level + " -T " + std::to_string(t) + " -c " + input + " > " +
                      path("t" + std::to_string(t))),
                  0);
      const Bytes one = zqtest::read_file(path("t1"));
      for (int t : {2, 3, 8}) EXPECT_TRUE(zqtest::read_file(path("t" + std::to_string(t))) == one) << t << " threads";
      if (std::string(verb) == "gzip") {
        EXPECT_EQ(run("gzip -d -c " + path("t8") + " | cmp -s - " + input), 0) << "gzip -d";
        EXPECT_EQ(run("pigz -d -c " + path("t8") + " | cmp -s - " + input), 0) << "pigz -d";
      } else {
        Bytes back(original.size() + 1);
        uLongf n = back.size();
        ASSERT_EQ(uncompress(back.data(), &n, one.data(), one.size()), Z_OK);
        back.resize(n);
        EXPECT_TRUE(back == original);
        EXPECT_EQ(run("pigz -d -z -c < " + path("t8") + " | cmp -s - " + input), 0) << "pigz -d -z";
      }
      EXPECT_EQ(run("cat " + path("t3") + " | " + zq + " " + verb + " -d -c | cmp -s - " + input), 0) << "zq -d";
    }
  }
  // Much the size of pigz's output at the same level.
  ASSERT_EQ(run("pigz -6 -c " + input + " > " + path("pigz.gz")), 0);
  ASSERT_EQ(run(zq + " gzip -6 -c " + input + " > " + path("zq.gz")), 0);
  EXPECT_LT(fs::file_size(path("zq.gz")), fs::file_size(path("pigz.gz")) * 102 / 100);
}

// What pigz writes on several threads (and with independent blocks), and
// zlib streams from pigz, come back through a pipe.
TEST_F(GzipStreamTool, ReadsParallelWriters) {
  ZQ_REQUIRE_CORPUS();
  const std::string input = corpus_input();
  const std::string zq = ZQ_TOOL_PATH;
  for (const char* writer : {"pigz -p 4 -c", "pigz -p 3 -i -c", "pigz -1 -b 32 -c", "gzip -c"}) {
    SCOPED_TRACE(writer);
    EXPECT_EQ(run(std::string(writer) + " < " + input + " | " + zq + " gzip -d | cmp -s - " + input), 0);
  }
  EXPECT_EQ(run("pigz -z -c < " + input + " | " + zq + " zlib -d | cmp -s - " + input), 0);
  if (have_program("python3")) {
    EXPECT_EQ(run("python3 -c 'import sys,zlib; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 9))' < " +
                  input + " | " + zq + " zlib -d | cmp -s - " + input),
              0);
  }
}

// Empty input, --fastest or not: a valid empty member or stream.
TEST_F(GzipStreamTool, EmptyInput) {
  const std::string zq = ZQ_TOOL_PATH;
  for (const char* level : {"--fastest", "-1", "-6"}) {
    SCOPED_TRACE(level);
    ASSERT_EQ(run(zq + " gzip " + level + " -c < /dev/null > " + path("e.gz")), 0);
    EXPECT_EQ(run("gzip -d -c " + path("e.gz") + " | cmp -s - /dev/null"), 0);
    ASSERT_EQ(run(zq + " zlib " + level + " -c < /dev/null > " + path("e.zz")), 0);
    const Bytes z = zqtest::read_file(path("e.zz"));
    ASSERT_EQ(z.size(), 8u);
    EXPECT_EQ(Bytes(z.begin() + 2, z.end()), (Bytes{0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(run(zq + " zlib -d -c " + path("e.zz") + " | cmp -s - /dev/null"), 0);
  }
}

// -N restores the name and modification time that the first member
// records, from zq's own files and from gzip's.
TEST_F(GzipStreamTool, NameAndTimeFromTheHeader) {
  const Bytes data = zqtest::compressible_bytes(50000, 81);
  for (const char* writer : {"zq", "gzip"}) {
    SCOPED_TRACE(writer);
    write_file(path("original"), data);
    ASSERT_EQ(run("touch -d @1500000000 " + path("original")), 0);
    const std::string packer = std::string(writer) == "zq" ? zq("gzip") : "gzip";
    ASSERT_EQ(run(packer + " -c " + path("original") + " > " + path("renamed.gz")), 0);
    fs::remove(path("original"));
    ASSERT_EQ(run(zq("gzip") + " -d -N " + path("renamed.gz")), 0);
    EXPECT_TRUE(zqtest::read_file(path("original")) == data);
    EXPECT_EQ(run("test $(stat -c %Y " + path("original") + ") = 1500000000"), 0);
    fs::remove(path("original"));
    fs::remove(path("renamed.gz"));
  }
}

// 300 MB through pipes both ways within a 48 MiB address space.
TEST_F(GzipStreamTool, MemoryBoundedThroughPipes) {
  if (kShadowMemory) GTEST_SKIP() << "the sanitizers reserve far more address space";
  if (!have_program("prlimit")) GTEST_SKIP() << "no prlimit";
  ZQ_REQUIRE_CORPUS();
  const std::string input = corpus_input();
  const std::string zq = ZQ_TOOL_PATH;
  const std::string limit = "prlimit --as=" + std::to_string(48u << 20) + " ";
  const std::string source = "for i in $(seq 1 $(( 300000000 / $(stat -c %s " + input + ") + 1 ))); do cat " +
                             input + "; done";
  const std::string script = "cmp <(" + source + ") <(" + source + " | " + limit + zq + " gzip -1 -T 4 | " + limit +
                             zq + " gzip -d)";
  ASSERT_EQ(run("bash -c '" + script + "'"), 0);
}

// Below the memory it needs, zq stops with "out of memory", exit 1, and
// leaves no output or temporary file behind; above it, it succeeds.
TEST_F(GzipStreamTool, AllocationFailureIsACleanError) {
  if (kShadowMemory) GTEST_SKIP() << "the sanitizers reserve far more address space";
  if (!have_program("prlimit")) GTEST_SKIP() << "no prlimit";
  write_file(path("data"), zqtest::compressible_bytes(3u << 20, 51));
  ASSERT_EQ(run(zq("gzip") + " -c " + path("data") + " > " + path("ref.gz")), 0);
  int clean_failures = 0, successes = 0;
  for (const char* what : {"compress", "decompress"}) {
    for (unsigned mib = 4; mib <= 64; mib += 4) {
      SCOPED_TRACE(std::string(what) + " under " + std::to_string(mib) + " MiB");
      const bool compress = std::string(what) == "compress";
      const std::string limit = "prlimit --as=" + std::to_string(mib << 20) + " ";
      const std::string command = compress ? limit + zq("gzip") + " -T 8 " + path("data")
                                           : limit + zq("gzip") + " -d " + path("ref.gz");
      std::string err;
      const int rc = run(command, &err);
      if (rc == 0) {
        ++successes;
        const std::string out = compress ? "data.gz" : "ref";
        if (compress) EXPECT_EQ(run("gzip -d -c " + path(out) + " | cmp -s - " + path("data")), 0);
        else EXPECT_TRUE(zqtest::read_file(path(out)) == zqtest::read_file(path("data")));
        fs::remove(path(out));
      } else if (err.find("error while loading") != std::string::npos || rc == 127) {
        continue;  // too little room to start at all
      } else {
        ++clean_failures;
        EXPECT_EQ(rc, 1) << err;
        EXPECT_NE(err.find("out of memory"), std::string::npos) << err;
      }
      expect_only({"data", "ref.gz"});
    }
  }
  EXPECT_GT(clean_failures, 0);
  EXPECT_GT(successes, 0);
}

// More than 4 GiB through a pipe: incompressible with --fastest (stored
// blocks) and text at -1, both restored by gzip -d (whose length check is
// modulo 2^32) and zq. Runs only with ZQ_LONG_TESTS=1: it takes minutes.
TEST_F(GzipStreamTool, MoreThan4GiBThroughAPipe) {
  const char* long_tests = std::getenv("ZQ_LONG_TESTS");
  if (!long_tests || std::string(long_tests) != "1") GTEST_SKIP() << "set ZQ_LONG_TESTS=1 to run";
  ZQ_REQUIRE_CORPUS();
  write_file(path("noise"), zqtest::random_bytes(1u << 20, 61));
  const std::string input = corpus_input();
  const std::string zq = ZQ_TOOL_PATH;
  struct Case {
    const char* level;
    std::string file;
    uint64_t copies;
  } cases[] = {{"--fastest", path("noise"), 4400}, {"-1", input, (uint64_t{4400} << 20) / fs::file_size(input) + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    const std::string source = "for i in $(seq 1 " + std::to_string(c.copies) + "); do cat " + c.file + "; done";
    const std::string fifo = path("fifo");
    const std::string script = "set -o pipefail; mkfifo " + fifo + "; (gzip -d < " + fifo + " | cmp - <(" + source +
                               ")) & peer=$!; " + source + " | " + zq + " gzip " + c.level + " | tee " + fifo +
                               " | " + zq + " gzip -d | cmp - <(" + source + ") && wait $peer && rm " + fifo;
    ASSERT_EQ(run("bash -c '" + script + "'"), 0);
    EXPECT_GT(c.copies * fs::file_size(c.file), uint64_t{1} << 32);
  }
}

}  // namespace

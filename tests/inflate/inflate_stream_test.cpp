// inflate_stream_test.cpp - whole raw Deflate streams through the tool's
// decoder (and so the library's Inflate): data from zlib and libdeflate at
// every level, strategy and window size, decoded in one piece and in pieces
// of one byte; and hostile streams in guard-page buffers, with zlib as the
// referee.

#include "formats/inflate_stream.hpp"
#include "support/peer_deflate.hpp"
#include "support/corpus.hpp"
#include "support/guarded_buffer.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

#ifdef ZQ_SANITIZE_BUILD
constexpr size_t kMaxSample = 48 << 10;
#else
constexpr size_t kMaxSample = size_t{1} << 30;
#endif

std::vector<uint8_t> sample(const std::vector<uint8_t>& bytes, size_t limit = kMaxSample) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min(bytes.size(), limit));
}

using zqtest::libdeflate_raw_deflate;
using zqtest::zlib_raw_deflate;

// zlib's verdict and output for a raw stream (output capped at `cap`).
bool zlib_inflate(const uint8_t* data, size_t size, size_t cap, std::vector<uint8_t>& out) {
  z_stream z{};
  inflateInit2(&z, -15);
  out.assign(cap, 0);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(cap);
  const int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

void expect_decodes_to(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& original,
                       const zqtool::InflateOptions& options = {}) {
  std::vector<uint8_t> out;
  size_t consumed = 0;
  std::string error;
  ASSERT_TRUE(zqtool::inflate_raw(stream.data(), stream.size(), out, consumed, error, options)) << error;
  EXPECT_EQ(consumed, stream.size());
  ASSERT_EQ(out.size(), original.size());
  EXPECT_TRUE(out == original) << "output differs";
}

const std::vector<zqtest::CorpusFile>& files() { return zqtest::corpus_files(); }

TEST(InflateStream, ZlibLevelsStrategiesAndWindowSizes) {
  ZQ_REQUIRE_CORPUS();
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  // Every level with every strategy; window sizes and files rotate through the pairs.
  int pair = 0;
  for (int level = 0; level <= 9; ++level) {
    for (int strategy : strategies) {
      const int window_bits = 9 + pair % 7;
      for (size_t k : {size_t(pair) % files().size(), size_t(pair * 7 + 3) % files().size()}) {
        const auto& f = files()[k];
        SCOPED_TRACE(f.name + " level " + std::to_string(level) + " strategy " + std::to_string(strategy) +
                     " window bits " + std::to_string(window_bits));
        const auto data = sample(f.bytes);
        expect_decodes_to(zlib_raw_deflate(data, level, strategy, window_bits), data);
      }
      ++pair;
    }
  }
  // And every file at the default settings.
  for (const auto& f : files()) {
    SCOPED_TRACE(f.name);
    const auto data = sample(f.bytes);
    expect_decodes_to(zlib_raw_deflate(data, 6, Z_DEFAULT_STRATEGY, 15), data);
  }
}

TEST(InflateStream, LibdeflateLevels) {
  ZQ_REQUIRE_CORPUS();
  for (int level = 1; level <= 12; ++level) {
    for (size_t k : {size_t(level) % files().size(), size_t(level * 5 + 2) % files().size()}) {
      const auto& f = files()[k];
      SCOPED_TRACE(f.name + " level " + std::to_string(level));
      const auto data = sample(f.bytes, level >= 10 ? std::min<size_t>(kMaxSample, 256 << 10) : kMaxSample);
      expect_decodes_to(libdeflate_raw_deflate(data, level), data);
    }
  }
}

// Streams fed to the library one input byte per call, or given one byte of
// output space per call, or written into tiny output buffers (so that almost
// every match reaches into the window), decode as in one call.
TEST(InflateStream, PiecewiseEqualsOneCall) {
  ZQ_REQUIRE_CORPUS();
  auto find = [](const std::string& name) {
    for (const auto& f : files())
      if (f.name == name) return sample(f.bytes, 40 << 10);
    return zqtest::compressible_bytes(40 << 10, 1);
  };
  struct Stream {
    const char* name;
    std::vector<uint8_t> original, packed;
  };
  std::vector<Stream> streams;
  auto add = [&](const char* name, std::vector<uint8_t> data, std::vector<uint8_t> packed) {
    streams.push_back({name, std::move(data), std::move(packed)});
  };
  const auto alice = find("alice29.txt"), geo = find("geo.protodata"), html = find("html");
  const auto zeros = find("edge/zeros"), jpeg = find("fireworks.jpeg");
  add("zlib 6", alice, zlib_raw_deflate(alice, 6, Z_DEFAULT_STRATEGY, 15));
  add("libdeflate 12 (long codes)", geo, libdeflate_raw_deflate(geo, 12));
  add("zlib fixed", html, zlib_raw_deflate(html, 9, Z_FIXED, 15));
  add("zlib stored", jpeg, zlib_raw_deflate(jpeg, 0, Z_DEFAULT_STRATEGY, 15));
  add("zlib rle", zeros, zlib_raw_deflate(zeros, 6, Z_RLE, 15));
  struct Piece {
    const char* name;
    zqtool::InflateOptions options;
  };
  std::vector<Piece> pieces(5);
  pieces[0] = {"one input byte per call", {}};
  pieces[0].options.max_in_per_call = 1;
  pieces[1] = {"one output byte per call", {}};
  pieces[1].options.max_out_per_call = 1;
  pieces[2] = {"one-byte output buffers", {}};
  pieces[2].options.out_chunk = 1;
  pieces[3] = {"1000-byte output buffers, 7 input bytes per call", {}};
  pieces[3].options.out_chunk = 1000;
  pieces[3].options.max_in_per_call = 7;
  pieces[4] = {"300-byte output space per call, 20 input bytes", {}};
  pieces[4].options.max_out_per_call = 300;
  pieces[4].options.max_in_per_call = 20;
  for (const Stream& s : streams) {
    for (const Piece& p : pieces) {
      SCOPED_TRACE(std::string(s.name) + ", " + p.name);
      expect_decodes_to(s.packed, s.original, p.options);
    }
  }
}

TEST(InflateStream, StopsAfterTheFinalBlock) {
  const auto data = zqtest::compressible_bytes(100000, 3);
  auto packed = zlib_raw_deflate(data, 6, Z_DEFAULT_STRATEGY, 15);
  const size_t size = packed.size();
  packed.insert(packed.end(), {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4});
  std::vector<uint8_t> out;
  size_t consumed = 0;
  std::string error;
  ASSERT_TRUE(zqtool::inflate_raw(packed.data(), packed.size(), out, consumed, error)) << error;
  EXPECT_EQ(consumed, size);
  EXPECT_TRUE(out == data);
  // The flat-buffer form gives the same, and refuses a buffer one byte short.
  std::vector<uint8_t> flat(data.size());
  size_t written = 0;
  ASSERT_TRUE(zqtool::inflate_raw_into(packed.data(), packed.size(), flat.data(), flat.size(), written, consumed, error));
  EXPECT_EQ(written, data.size());
  EXPECT_EQ(consumed, size);
  EXPECT_TRUE(flat == data);
  EXPECT_FALSE(zqtool::inflate_raw_into(packed.data(), packed.size(), flat.data(), flat.size() - 1, written,
                                        consumed, error));
}

// Hand-made streams with one fault each; the tool names the fault.
TEST(InflateStream, RefusesMalformedHeaders) {
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"block type 3", {0x07}, "invalid block type"},
      {"stored length check", {0x01, 0x05, 0x00, 0xFB, 0xFF, 'a'}, "stored block length check failed"},
      {"stored block cut short", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}, "unexpected end of data"},
      {"empty input", {}, "unexpected end of data"},
      // Dynamic, HLIT 30 (287 codes): more than 286.
      {"too many literal/length codes", {0x05 | 30 << 3, 0x00, 0x00}, "too many length or distance codes"},
      // Dynamic, 257 + 1 codes, 4 code-length codes all of length 0.
      {"empty code-length code", {0x05, 0x00, 0x00, 0x00}, "invalid code-length code"},
      {"fixed block cut short", {0x03}, "unexpected end of data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zqtest::GuardedBuffer in(c.stream.data(), c.stream.size());
    std::vector<uint8_t> out;
    size_t consumed = 0;
    std::string error;
    EXPECT_FALSE(zqtool::inflate_raw(in.data(), in.size(), out, consumed, error));
    EXPECT_EQ(error, c.message);
  }
}

// A dynamic block whose code lengths leave symbol 256 without a code: the
// two-level tables would take it, so the tool refuses it itself.
TEST(InflateStream, RefusesDynamicBlockWithoutEndOfBlock) {
  // Code-length code: symbols 0 and 18 of length 1 ... built by writing bits.
  std::vector<uint8_t> bytes;
  uint64_t acc = 0;
  uint32_t n = 0;
  auto put = [&](uint32_t v, uint32_t len) {
    acc |= uint64_t(v) << n;
    n += len;
    while (n >= 8) bytes.push_back(uint8_t(acc)), acc >>= 8, n -= 8;
  };
  put(1, 1), put(2, 2);        // final, dynamic
  put(0, 5), put(0, 5);        // 257 literal/length codes, 1 distance code
  put(15, 4);                  // all 19 code-length lengths
  const uint32_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (uint32_t sym : order) put(sym == 8 || sym == 0 ? 1 : 0, 3);  // codes: 0 -> "0", 8 -> "1"
  for (int i = 0; i < 256; ++i) put(1, 1);  // literals of length 8
  put(0, 1);                                // symbol 256: length 0
  put(1, 1);                                // one distance code of length 8... incomplete, but 256 comes first
  put(0, 16);
  if (n) bytes.push_back(uint8_t(acc));
  std::vector<uint8_t> out;
  size_t consumed = 0;
  std::string error;
  EXPECT_FALSE(zqtool::inflate_raw(bytes.data(), bytes.size(), out, consumed, error));
  EXPECT_EQ(error, "missing end-of-block code");
}

// --- hostile input ----------------------------------------------------------------

// Decodes with input ending at a guard page and output space ending at one.
bool guarded_decode(const uint8_t* data, size_t size, size_t cap, std::vector<uint8_t>& out) {
  zqtest::GuardedBuffer in(data, size);
  zqtest::GuardedBuffer dst(cap);
  size_t written = 0, consumed = 0;
  std::string error;
  const bool ok = zqtool::inflate_raw_into(in.data(), in.size(), dst.data(), cap, written, consumed, error);
  out.assign(dst.data(), dst.data() + written);
  return ok;
}

std::vector<std::vector<uint8_t>> hostile_seeds() {
  const auto text = zqtest::compressible_bytes(6000, 11);
  return {zlib_raw_deflate(text, 6, Z_DEFAULT_STRATEGY, 15), zlib_raw_deflate(text, 9, Z_FIXED, 15),
          libdeflate_raw_deflate(text, 12), zlib_raw_deflate(text, 0, Z_DEFAULT_STRATEGY, 15),
          zlib_raw_deflate(zqtest::random_bytes(3000, 5), 6, Z_HUFFMAN_ONLY, 15)};
}

TEST(InflateHostile, TruncatedStreamsFail) {
  for (const auto& stream : hostile_seeds()) {
    for (size_t len = 0; len < stream.size(); len += 1 + len / 64) {
      std::vector<uint8_t> out;
      EXPECT_FALSE(guarded_decode(stream.data(), len, 8000, out)) << "prefix of " << len << " bytes";
    }
  }
}

// A damaged stream that zlib decodes must decode to the same bytes here; one
// that zlib refuses may be refused or decoded, but never crashes.
TEST(InflateHostile, BitFlipsAgreeWithZlib) {
#ifdef ZQ_SANITIZE_BUILD
  constexpr int kFlips = 150;
#else
  constexpr int kFlips = 1500;
#endif
  std::mt19937 rng(2024);
  int zlib_accepted = 0;
  for (const auto& stream : hostile_seeds()) {
    for (int i = 0; i < kFlips; ++i) {
      std::vector<uint8_t> damaged = stream;
      for (int k = 0, flips = 1 + rng() % 3; k < flips; ++k) damaged[rng() % damaged.size()] ^= 1 << (rng() % 8);
      std::vector<uint8_t> ours, theirs;
      const bool ok = guarded_decode(damaged.data(), damaged.size(), 8000, ours);
      if (zlib_inflate(damaged.data(), damaged.size(), 8000, theirs)) {
        ++zlib_accepted;
        EXPECT_TRUE(ok) << "zlib decodes flip " << i;
        if (ok) {
          EXPECT_TRUE(ours == theirs) << "outputs differ for flip " << i;
        }
      }
    }
  }
  EXPECT_GT(zlib_accepted, 0);
}

TEST(InflateHostile, RandomStreamsNeverCrash) {
#ifdef ZQ_SANITIZE_BUILD
  constexpr int kStreams = 400;
#else
  constexpr int kStreams = 4000;
#endif
  std::mt19937 rng(99);
  for (int i = 0; i < kStreams; ++i) {
    auto bytes = zqtest::random_bytes(1 + rng() % 600, rng());
    // Mostly fixed or dynamic blocks, where the Huffman decoding is.
    bytes[0] = static_cast<uint8_t>((bytes[0] & ~6) | (i % 2 ? 2 : 4));
    std::vector<uint8_t> ours, theirs;
    const bool ok = guarded_decode(bytes.data(), bytes.size(), 4096, ours);
    if (zlib_inflate(bytes.data(), bytes.size(), 4096, theirs)) {
      EXPECT_TRUE(ok);
      if (ok) {
        EXPECT_TRUE(ours == theirs);
      }
    }
  }
}

}  // namespace

// --- regressions --------------------------------------------------------------------

// Found by the fuzz target: a stream with no output was refused when decoded
// into a zero-byte buffer, because the full buffer was treated as an error
// before the block had ended.
TEST(InflateRegressions, StreamWithoutOutputFitsAnEmptyBuffer) {
  const std::vector<uint8_t> fuzz_input = zqtest::read_file(
      std::string(ZQ_SOURCE_DIR) + "/tests/fuzz/regressions/inflate_fuzz/empty_block_into_empty_buffer");
  ASSERT_GT(fuzz_input.size(), 3u);
  const std::vector<uint8_t> stream(fuzz_input.begin() + 3, fuzz_input.end());  // after the target's 3 option bytes
  uint8_t none[1];
  size_t written = 1, consumed = 0;
  std::string error;
  EXPECT_TRUE(zqtool::inflate_raw_into(stream.data(), stream.size(), none, 0, written, consumed, error)) << error;
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(consumed, 2u);
  // A stream with output still fails cleanly.
  const std::vector<uint8_t> one_literal = zlib_raw_deflate({'a'}, 6, Z_FIXED, 15);
  EXPECT_FALSE(zqtool::inflate_raw_into(one_literal.data(), one_literal.size(), none, 0, written, consumed, error));
  EXPECT_EQ(error, "output larger than the buffer");
}

namespace {

// A source that hands out `data` in pieces whose sizes cycle through `sizes`.
zqtool::InflateSource pieces_of(const std::vector<uint8_t>& data, std::vector<size_t> sizes) {
  return [&data, sizes, at = size_t{0}, turn = size_t{0}](uint8_t* buf, size_t capacity) mutable {
    const size_t n = std::min({capacity, data.size() - at, sizes[turn++ % sizes.size()]});
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, buf);
    at += n;
    return n;
  };
}

}  // namespace

// Input taken from a source in pieces of any size, through buffers down to a
// few dozen bytes: the same output, and the stream is left on the first byte
// behind the Deflate data; a stream cut short fails as it does whole.
TEST(InflateStream, InputInPieces) {
  const auto text = sample(zqtest::compressible_bytes(300000, 9), 200000);
  const auto noise = sample(zqtest::random_bytes(150000, 10), 100000);
  const std::vector<uint8_t> trailer = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    std::vector<uint8_t> original, stream;
  };
  const std::vector<Case> cases = {
      {"zlib 6", text, zlib_raw_deflate(text, 6, Z_DEFAULT_STRATEGY, 15)},
      {"zlib 0 (stored)", noise, zlib_raw_deflate(noise, 0, Z_DEFAULT_STRATEGY, 15)},
      {"zlib fixed", text, zlib_raw_deflate(text, 1, Z_FIXED, 15)},
      {"libdeflate 12", text, libdeflate_raw_deflate(text, 12)},
      {"empty", {}, zlib_raw_deflate({}, 6, Z_DEFAULT_STRATEGY, 15)},
  };
  const std::vector<std::vector<size_t>> piece_sizes = {{1}, {2, 3, 7}, {4096}, {65536, 1, 100000}};
  for (const Case& c : cases) {
    std::vector<uint8_t> input = c.stream;
    input.insert(input.end(), trailer.begin(), trailer.end());
    for (const auto& sizes : piece_sizes) {
      for (size_t buffer : {size_t{32}, size_t{1000}, size_t{256} << 10}) {
        SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(sizes[0]) + ", buffer " +
                     std::to_string(buffer));
        zqtool::InputStream in(pieces_of(input, sizes), buffer);
        std::vector<uint8_t> out;
        std::string error;
        ASSERT_TRUE(zqtool::inflate_raw(
            in,
            [&out](const uint8_t* p, size_t n) {
              out.insert(out.end(), p, p + n);
              return true;
            },
            error))
            << error;
        EXPECT_TRUE(out == c.original);
        EXPECT_EQ(in.position(), c.stream.size());
        ASSERT_TRUE(in.ensure(trailer.size()));
        EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), in.data()));
        // Cut anywhere inside, the stream fails with the error of the whole-buffer decoder.
        if (c.stream.size() < 3) continue;
        const std::vector<uint8_t> cut(c.stream.begin(), c.stream.begin() + static_cast<std::ptrdiff_t>(c.stream.size() * 2 / 3));
        zqtool::InputStream cut_in(pieces_of(cut, sizes), buffer);
        std::string cut_error, whole_error;
        std::vector<uint8_t> ignored;
        size_t consumed = 0;
        EXPECT_FALSE(zqtool::inflate_raw(cut_in, [](const uint8_t*, size_t) { return true; }, cut_error));
        EXPECT_FALSE(zqtool::inflate_raw(cut.data(), cut.size(), ignored, consumed, whole_error));
        EXPECT_EQ(cut_error, whole_error);
      }
    }
  }
}

// lzo_interop_test.cpp - LZO1X streams against liblzo2 in both directions:
// liblzo2's checking decoder reads everything our encoder writes, and both of
// our decoders read what liblzo2's compressors write, over the corpus.

#include "lzo/lzo_test_util.hpp"
#include "support/corpus.hpp"

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

// lzo_init must succeed before other liblzo2 calls, so it runs once ahead of the suite's first
// test.
class LzoInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(lzo_init(), LZO_E_OK); }
};

// The files to compress; under the sanitizers only the smaller ones.
std::vector<const zqtest::CorpusFile*> files() {
  std::vector<const zqtest::CorpusFile*> out;
  for (const auto& f : zqtest::corpus_files()) {
#ifdef ZQ_SANITIZE_BUILD
    if (f.bytes.size() > 200000) continue;
#endif
    // Only the address is stored, so the corpus list has to outlive the returned vector.
    out.push_back(&f);
  }
  return out;
}

TEST_F(LzoInterop, LibraryDecodesOurStreams) {
  ZQ_REQUIRE_CORPUS();
  for (const auto* f : files()) {
    SCOPED_TRACE(f->name);
    const Bytes stream = zqtest::lzo::encode_fresh(f->bytes);
    // The spare byte lets a stream that decodes one byte too long show up as a size mismatch, and
    // keeps the buffer non-empty for an empty file.
    Bytes back(f->bytes.size() + 1);
    // Holds the capacity going in and the number of decoded bytes coming out.
    lzo_uint back_len = back.size();
    ASSERT_EQ(lzo1x_decompress_safe(stream.data(), stream.size(), back.data(), &back_len, nullptr), LZO_E_OK);
    back.resize(back_len);
    EXPECT_EQ(back, f->bytes);
  }
}

struct Compressor {
  const char* name;
  int (*compress)(const lzo_bytep, lzo_uint, lzo_bytep, lzo_uintp, lzo_voidp);
  // Work memory differs between the compressors, so each entry carries the amount its function
  // needs.
  size_t work_bytes;
};

TEST_F(LzoInterop, OurDecodersReadLibraryStreams) {
  ZQ_REQUIRE_CORPUS();
  const Compressor compressors[] = {
      {"lzo1x_1", lzo1x_1_compress, LZO1X_1_MEM_COMPRESS},
      {"lzo1x_1_15", lzo1x_1_15_compress, LZO1X_1_15_MEM_COMPRESS},
      {"lzo1x_999", lzo1x_999_compress, LZO1X_999_MEM_COMPRESS},
  };
  for (const auto& c : compressors) {
    Bytes work(c.work_bytes);
    for (const auto* f : files()) {
      SCOPED_TRACE(std::string(c.name) + " " + f->name);
      // Incompressible input grows, so the buffer allows for n + n/16 + 67 bytes: 1600 input bytes
      // get 1767.
      Bytes stream(f->bytes.size() + f->bytes.size() / 16 + 64 + 3);
      lzo_uint stream_len = stream.size();
      ASSERT_EQ(c.compress(f->bytes.data(), f->bytes.size(), stream.data(), &stream_len, work.data()), LZO_E_OK);
      // Trimming puts the last stream byte right at the guard page, so a decoder that reads past
      // the stream faults.
      stream.resize(stream_len);
      for (const auto& decoder : zqtest::lzo::kDecoders) {
        SCOPED_TRACE(decoder.name);
        const auto d = zqtest::lzo::decode_guarded(decoder.fn, stream, f->bytes.size());  // exact capacity
        // This must stop the test on failure, because the stored length is then the capacity and
        // produced() would return bytes that were never decoded.
        ASSERT_EQ(d.status, zqStsOk);
        EXPECT_EQ(zqtest::lzo::produced(d), f->bytes);
      }
    }
  }
}

TEST_F(LzoInterop, LibraryStreamsOfShortInputs) {
  // Short inputs give the first-run forms (the empty one is 11 00 00).
  Bytes work(LZO1X_999_MEM_COMPRESS);
  // Takes every length from 0 to 40, then steps of 37: 77, 114 and so on up to 299.
  for (size_t n = 0; n <= 300; n += (n < 40 ? 1 : 37)) {
    const Bytes src = zqtest::compressible_bytes(n, static_cast<uint32_t>(n));
    // Both compressors share one work area, sized for lzo1x_999, which needs more than lzo1x_1.
    for (auto compress : {lzo1x_1_compress, lzo1x_999_compress}) {
      SCOPED_TRACE(n);
      Bytes stream(n + n / 16 + 64 + 3);
      lzo_uint stream_len = stream.size();
      ASSERT_EQ(compress(src.data(), n, stream.data(), &stream_len, work.data()), LZO_E_OK);
      stream.resize(stream_len);
      const auto d = zqtest::lzo::decode_guarded(zqsDecodeLZOSafe_8u, stream, n);
      ASSERT_EQ(d.status, zqStsOk);
      EXPECT_EQ(zqtest::lzo::produced(d), src);
    }
  }
}

}  // namespace

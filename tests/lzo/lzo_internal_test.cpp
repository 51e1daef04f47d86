// lzo_internal_test.cpp - the LZO stream decoder with block spill against the
// exact copies.

#include "lzo/lzo_decode.hpp"
#include "lzo/lzo_encode.hpp"
#include "support/corpus.hpp"

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Each file is compressed once by liblzo2 and once by our encoder, and both streams are decoded
// twice: with Spill::kAllowed and with Spill::kForbidden. Both results are compared with the
// original file, not just with each other.
TEST(LzoDecodeSpill, BlockCopiesAgreeWithExactCopies) {
  ZQ_REQUIRE_CORPUS();
  ASSERT_EQ(lzo_init(), LZO_E_OK);
  Bytes work(LZO1X_999_MEM_COMPRESS);
  std::vector<uint32_t> dictionary(zq::lzo::kDictionaryEntries);
  for (const auto& f : zqtest::corpus_files()) {
    if (f.bytes.empty() || f.bytes.size() > 300000) continue;
    SCOPED_TRACE(f.name);
    // liblzo2's best compressor writes the short-distance matches the period expansion serves.
    std::vector<Bytes> streams(2, Bytes(f.bytes.size() * 2 + 100));
    lzo_uint len = streams[0].size();
    lzo1x_999_compress(f.bytes.data(), f.bytes.size(), streams[0].data(), &len, work.data());
    streams[0].resize(len);
    // The table is shared by all files, so it is zeroed here to keep entries from the previous
    // file out of this encode.
    std::fill(dictionary.begin(), dictionary.end(), 0);
    streams[1].resize(zq::lzo::encode(f.bytes.data(), f.bytes.size(), streams[1].data(), dictionary.data()));
    for (const auto& stream : streams) {
      const size_t room = f.bytes.size() + 64;  // room for block copies past the end
      // The 0xCD fill marks bytes that no decoder wrote.
      Bytes spill(room, 0xCD), exact(room, 0xCD);
      size_t spill_len = 0, exact_len = 0;
      ASSERT_TRUE(zq::lzo::decode_streams<zq::lzo::Spill::kAllowed>(stream.data(), stream.size(), spill.data(),
                                                                    room, &spill_len));
      ASSERT_TRUE(zq::lzo::decode_streams<zq::lzo::Spill::kForbidden>(stream.data(), stream.size(), exact.data(),
                                                                      room, &exact_len));
      // Checking both lengths first keeps the ranges below inside the buffers and makes the tail
      // of exact 64 bytes long.
      ASSERT_EQ(spill_len, f.bytes.size());
      ASSERT_EQ(exact_len, f.bytes.size());
      // Only the file's own length is compared, because block copies may have overwritten the fill
      // after it.
      EXPECT_TRUE(std::equal(f.bytes.begin(), f.bytes.end(), spill.begin()));
      EXPECT_EQ(Bytes(exact.begin(), exact.begin() + exact_len), f.bytes);
      EXPECT_EQ(Bytes(exact.begin() + exact_len, exact.end()), Bytes(64, 0xCD)) << "exact copies wrote past the end";
    }
  }
}

}  // namespace

// lzo_peer_divergence_test.cpp - the inputs on which our LZO1X decoders and
// liblzo2's checking decoder knowingly differ (zqdc.h lists them at
// zqsDecodeLZOSafe_8u), with both sides' results, so that a change on either
// side shows. None of these inputs is written by an LZO1X compressor.

#include "lzo/lzo_test_util.hpp"

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Divergence {
  const char* name;
  Bytes src;
  bool ours_ok;
  Bytes ours;      // our output on success
  int peer_rc;     // lzo1x_decompress_safe's result
  Bytes peer;      // its output when it returns OK or INPUT_NOT_CONSUMED
};

const Divergence kCases[] = {
    {"first byte 17 opens an empty run, then a match before the output", {0x11, 0x01, 0x00}, false, {}, LZO_E_OK, {}},
    {"same with trailing-literal bits", {0x11, 0x02, 0x00}, false, {}, LZO_E_OK, {}},
    {"first byte 17 and one byte: the byte after the opening run", {0x11, 0x41}, true, {}, LZO_E_INPUT_OVERRUN, {}},
    {"later stream starting 17 reaches back into the earlier output",
     {0x12, 0x41, 0x11, 0x00, 0x00, 0x11, 0x01, 0x00, 0x41, 0x11, 0x00, 0x00}, true, {0x41, 0x41, 0x41, 0x41},
     LZO_E_INPUT_NOT_CONSUMED, {0x41}},
    {"long-form far match of distance 16384 is a match", {0x12, 0x41, 0x10, 0x01, 0x00, 0x00}, false, {}, LZO_E_OK,
     {0x41}},
    {"input stops after the byte following the opening run", {0x12, 0x41, 0x6C}, true, {0x41}, LZO_E_INPUT_OVERRUN, {}},
    {"empty source", {}, true, {}, LZO_E_INPUT_OVERRUN, {}},
    {"bytes after a leading 11 00 00 are ignored", {0x11, 0x00, 0x00, 0x41}, true, {}, LZO_E_INPUT_NOT_CONSUMED, {}},
    {"two streams back to back", {0x12, 0x41, 0x11, 0x00, 0x00, 0x12, 0x42, 0x11, 0x00, 0x00}, true, {0x41, 0x42},
     LZO_E_INPUT_NOT_CONSUMED, {0x41}},
    // Not divergences: a lone first byte is no match instruction byte, so
    // neither short ending applies and both decoders refuse.
    {"lone 16", {0x10}, false, {}, LZO_E_INPUT_OVERRUN, {}},
    {"lone 17", {0x11}, false, {}, LZO_E_INPUT_OVERRUN, {}},
};

TEST(LzoPeerDivergence, BothSidesGiveTheirDocumentedResults) {
  ASSERT_EQ(lzo_init(), LZO_E_OK);
  constexpr size_t kCapacity = 64;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const auto& d : zqtest::lzo::kDecoders) {
      SCOPED_TRACE(d.name);
      const auto r = zqtest::lzo::decode_guarded(d.fn, c.src, kCapacity);
      if (c.ours_ok) {
        ASSERT_EQ(r.status, zqStsOk);
        EXPECT_EQ(zqtest::lzo::produced(r), c.ours);
      } else {
        EXPECT_EQ(r.status, zqStsLzoBadStream);
        EXPECT_EQ(r.len, kCapacity);
      }
    }
    Bytes src = c.src, out(kCapacity);
    lzo_uint out_len = out.size();
    const int rc = lzo1x_decompress_safe(src.data(), src.size(), out.data(), &out_len, nullptr);
    EXPECT_EQ(rc, c.peer_rc);
    if (rc == LZO_E_OK || rc == LZO_E_INPUT_NOT_CONSUMED) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + out_len), c.peer);
    }
  }
}

}  // namespace

// lzo_decode_test.cpp - hand-built LZO1X streams and containers through both
// decoders, in buffers that end (or start) at an inaccessible page.

#include "lzo/lzo_test_util.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using zqtest::GuardedBuffer;
using zqtest::lzo::bytes_of;
using zqtest::lzo::concat;
using zqtest::lzo::decode_guarded;
using zqtest::lzo::kDecoders;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kUnwritten = 0xCD;  // what a GuardedBuffer holds before the call
// Read as a far match, these bytes would mean length 3 at distance 16384. That one reading is
// given up to mark the end, while the long form at the same distance remains a match.
const Bytes kEnd = {0x11, 0x00, 0x00};

// Opening byte 17 + n: a first literal run of n bytes.
Bytes opening(const char* literals) {
  // "abcd" gives 0x15. The sum has to fit a byte, so n may be at most 238, and strlen means that
  // the literals cannot contain a zero byte.
  Bytes b = {static_cast<uint8_t>(17 + std::strlen(literals))};
  for (const char* p = literals; *p; ++p) b.push_back(static_cast<uint8_t>(*p));
  return b;
}

// A short match (length 3..8, distance 1..2048) with `trailing` literals to follow.
Bytes short_match(unsigned len, unsigned dist, unsigned trailing = 0) {
  // The distance is stored minus one in 11 bits, the low three in the first byte and the other
  // eight in the second. Length 4 at distance 4 gives (3 << 5) | (3 << 2) = 0x6C, then 0x00. The
  // two lowest bits hold the trailing count, so it must be 0 to 3.
  return {static_cast<uint8_t>(((len - 1) << 5) | (((dist - 1) & 7) << 2) | trailing),
          static_cast<uint8_t>((dist - 1) >> 3)};
}

// A literal run of n >= 19 bytes in the zero-extended form.
Bytes long_run_header(size_t n) {
  Bytes b = {0x00};
  // Each zero byte stands for 255 more and the first nonzero byte ends the count. For n = 2100 the
  // extra is 2082, which is eight zeros and then 42. The loop tests > 255 rather than >= so that
  // an extra of exactly 255 ends in 0xFF and not in a zero, which would read as a continuation.
  // Below n = 19 the result would be wrong.
  size_t extra = n - 18;
  for (; extra > 255; extra -= 255) b.push_back(0x00);
  b.push_back(static_cast<uint8_t>(extra));
  return b;
}

// Multiplying by the odd 131 makes all bytes within a block of 256 differ, and the xor with i >> 8
// changes the pattern from block to block, so a match copied from a slightly wrong distance gives
// other bytes.
Bytes filler(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + 7) ^ (i >> 8));
  return b;
}

struct StreamCase {
  std::string name;
  Bytes src;
  size_t capacity;
  bool ok;
  Bytes out;  // decoded bytes when ok
};

// Runs one case through each decoder with the inaccessible page on either side of the buffers, to
// catch accesses past the end as well as before the start.
void expect_case(const StreamCase& c) {
  for (const auto& decoder : kDecoders) {
    for (auto guard : {GuardedBuffer::Guard::After, GuardedBuffer::Guard::Before}) {
      SCOPED_TRACE(c.name + " / " + decoder.name + (guard == GuardedBuffer::Guard::After ? " / guard after" : " / guard before"));
      const auto d = decode_guarded(decoder.fn, c.src, c.capacity, guard);
      if (c.ok) {
        // A wrong status leaves this function, skipping the case's remaining decoders and guards,
        // but the caller's loop goes on to the next case.
        ASSERT_EQ(d.status, zqStsOk);
        EXPECT_EQ(zqtest::lzo::produced(d), c.out);
      } else {
        EXPECT_EQ(d.status, zqStsLzoBadStream);
        // The length goes in as the capacity, so on failure it must come back unchanged.
        EXPECT_EQ(d.len, c.capacity) << "the decoded length must not be stored";
      }
    }
  }
}

TEST(LzoDecode, HandBuiltStreams) {
  // Left without an end marker so that cases can append one, cut it short or put something else
  // there.
  const Bytes abcd_twice = concat({opening("abcd"), short_match(4, 4)});  // "abcdabcd"
  const Bytes lits2100 = filler(2100);
  const Bytes lits16400 = filler(16400);
  // The match is made with 16400 bytes already written, so it copies from offset 16400 - 16388 =
  // 12, bytes 12 to 14.
  const Bytes far_tail(lits16400.end() - 16388, lits16400.end() - 16385);  // 3 bytes from distance 16388

  // The meaning of an instruction depends on what came before it. After a one-byte opening run, 00
  // 00 is a 2-byte match at distance 1, so "a" becomes "aaa"; after a run of four or more it is a
  // 3-byte match whose distances start at 2049, which is why 2100 literals copy from offset 51. In
  // the overlap case the extension byte 0x10 gives length 33 + 16 = 49, and with the opening "z"
  // that makes 50 bytes.
  const std::vector<StreamCase> cases = {
      {"empty source", {}, 16, true, {}},
      {"end marker only", kEnd, 16, true, {}},
      {"end marker, then anything", {0x11, 0x00, 0x00, 0x10, 0xFF}, 16, true, {}},
      {"first byte 16", {0x10, 0x00, 0x00, 0x11, 0x00, 0x00}, 16, false, {}},
      {"0x13: two literals", concat({{0x13, 'a', 'b'}, kEnd}), 16, true, bytes_of("ab")},
      {"first byte below 16: t + 3 literals", concat({{0x01, 'a', 'b', 'c', 'd'}, kEnd}), 16, true, bytes_of("abcd")},
      {"first run in zero-extended form", concat({long_run_header(2100), lits2100, kEnd}), 2100, true, lits2100},
      {"short match", concat({abcd_twice, kEnd}), 16, true, bytes_of("abcdabcd")},
      {"capacity exact", concat({abcd_twice, kEnd}), 8, true, bytes_of("abcdabcd")},
      {"capacity one short", concat({abcd_twice, kEnd}), 7, false, {}},
      {"distance beyond the output", concat({opening("abcd"), short_match(4, 5), kEnd}), 16, false, {}},
      {"last byte is a match instruction", concat({abcd_twice, {0x6C}}), 16, true, bytes_of("abcdabcd")},
      {"last byte is a cut end marker", concat({abcd_twice, {0x11}}), 16, true, bytes_of("abcdabcd")},
      {"last byte would open a literal run", concat({abcd_twice, {0x01}}), 16, false, {}},
      {"input ends where a literal-run byte is due", abcd_twice, 16, false, {}},
      {"input ends inside the opening run", {0x15, 'a', 'b'}, 16, false, {}},
      {"input ends after the opening run", {0x15, 'a', 'b', 'c', 'd'}, 16, false, {}},
      {"byte after the opening run ends the input", {0x15, 'a', 'b', 'c', 'd', 0x05}, 16, true, bytes_of("abcd")},
      {"input ends inside a distance", {0x15, 'a', 'b', 'c', 'd', 0x22, 0x0C}, 16, false, {}},
      {"input ends inside an extension", {0x00, 0x00}, 16, false, {}},
      {"end marker cut after its first distance byte", concat({abcd_twice, {0x11, 0x00}}), 16, false, {}},
      {"trailing literals, then a 2-byte match",
       concat({opening("abcd"), short_match(4, 4, 1), {'e', 0x04, 0x00}, kEnd}), 16, true, bytes_of("abcdabcdede")},
      {"short opening run, then a 2-byte match", concat({opening("a"), {0x00, 0x00}, kEnd}), 16, true, bytes_of("aaa")},
      {"long opening run, then a 3-byte match beyond the output",
       concat({opening("abcd"), {0x00, 0x00}, kEnd}), 16, false, {}},
      {"3-byte match at distance 2049",
       concat({long_run_header(2100), lits2100, {0x00, 0x00}, kEnd}), 2103, true,
       concat({lits2100, Bytes(lits2100.begin() + 51, lits2100.begin() + 54)})},
      {"middle match with extension, distance 1 (overlap)",
       concat({opening("z"), {0x20, 0x10, 0x00, 0x00}, kEnd}), 64, true, Bytes(50, 'z')},
      {"far match at distance 16388",
       concat({long_run_header(16400), lits16400, {0x11, 4 << 2, 0x00}, kEnd}), 16403, true,
       concat({lits16400, far_tail})},
      {"long-form far match at distance 16384 is a match, not the end",
       concat({long_run_header(16400), lits16400, {0x10, 0x01, 0x00, 0x00}, kEnd}), 16410, true,
       concat({lits16400, Bytes(lits16400.end() - 16384, lits16400.end() - 16374)})},
      {"two streams back to back", concat({opening("ab"), kEnd, abcd_twice, kEnd}), 16, true, bytes_of("ababcdabcd")},
      {"an empty stream between two", concat({opening("ab"), kEnd, kEnd, opening("cd"), kEnd}), 16, true,
       bytes_of("abcd")},
      {"a later stream refers into an earlier one",
       concat({opening("abcd"), kEnd, opening("x"), short_match(4, 5), kEnd}), 16, true, bytes_of("abcdxabcd")},
      {"a later stream that does not fit", concat({opening("ab"), kEnd, opening("cd"), kEnd}), 3, false, {}},
  };
  for (const auto& c : cases) expect_case(c);
}

// The container: 55, n, n ^ 55, total (LE32), n - 1 part lengths (LE32), parts.
Bytes container(uint8_t n, uint32_t total, const std::vector<Bytes>& parts, std::vector<uint32_t> lengths = {}) {
  Bytes b = {0x55, n, static_cast<uint8_t>(n ^ 0x55)};
  const auto put32 = [&b](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(total);
  // The last part gets no length field, since it runs to the end of the source. Writing i + 1 <
  // size() also avoids an underflow when there are no parts.
  if (lengths.empty())
    for (size_t i = 0; i + 1 < parts.size(); ++i) lengths.push_back(static_cast<uint32_t>(parts[i].size()));
  for (uint32_t len : lengths) put32(len);
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// The whole buffer is compared on failure too, so dst also records what the good parts wrote and
// which bytes stayed at kUnwritten.
struct ContainerCase {
  std::string name;
  Bytes src;
  size_t capacity;
  bool ok;
  uint32_t len;  // stored length when ok
  Bytes dst;     // the whole output buffer afterwards
};

// The expected buffers follow slices of total / n bytes, rounded down, with the last slice taking
// the rest: total 10 in 3 parts gives 3, 3 and 4. The stored length adds up the bytes produced, so
// parts of 3, 3 and 4 bytes in slices of 4 store 10, not 12.
TEST(LzoDecodeContainer, PartsGoToTheirSlices) {
  // Each part is a complete stream with its own end marker. This one takes 4 + 3 = 7 bytes, the
  // value used where lengths are given by hand.
  const Bytes abc = concat({opening("abc"), kEnd});
  const Bytes def = concat({opening("def"), kEnd});
  const Bytes ghij = concat({opening("ghij"), kEnd});
  // Ends in a proper end marker, so the fault lies in the opening byte 16, which is not accepted
  // at the start of a stream.
  const Bytes corrupt = {0x10, 0x00, 0x00, 0x11, 0x00, 0x00};
  // Its x is written before the match asks for distance 5 with one byte in the slice, so the x
  // stays in the expected buffer.
  const Bytes reaches_back = concat({opening("x"), short_match(4, 5), kEnd});
  const uint8_t u = kUnwritten;

  // In the case with length 0xFFFFFFF0, the header takes 15 bytes and part 0 takes 7, so part 1
  // starts at 22. Adding the length in 32 bits would wrap to 6, an offset inside the source, so a
  // bounds check on the wrapped sum would miss it.
  const std::vector<ContainerCase> cases = {
      {"3 parts, total 10", container(3, 10, {abc, def, ghij}), 10, true, 10, bytes_of("abcdefghij")},
      {"room to spare", container(3, 10, {abc, def, ghij}), 12, true, 10, concat({bytes_of("abcdefghij"), {u, u}})},
      {"parts shorter than their slices", container(3, 12, {abc, def, ghij}), 12, true, 10,
       {'a', 'b', 'c', u, 'd', 'e', 'f', u, 'g', 'h', 'i', 'j'}},
      {"one part", container(1, 4, {concat({opening("abcd"), kEnd})}), 4, true, 4, bytes_of("abcd")},
      {"a corrupt part; the others are still decoded", container(3, 10, {abc, corrupt, ghij}), 10, false, 0,
       {'a', 'b', 'c', u, u, u, 'g', 'h', 'i', 'j'}},
      {"a back-reference may not leave its slice", container(3, 10, {abc, reaches_back, ghij}), 10, false, 0,
       {'a', 'b', 'c', 'x', u, u, 'g', 'h', 'i', 'j'}},
      {"a part larger than its slice", container(3, 9, {abc, def, ghij}), 9, false, 0,
       concat({bytes_of("abcdef"), Bytes(3, u)})},
      {"total above the capacity", container(3, 11, {abc, def, ghij}), 10, false, 0, Bytes(10, u)},
      {"part length past the source", container(3, 10, {abc, def, ghij}, {7, 0xFFFFFFF0u}), 10, false, 0,
       concat({bytes_of("abc"), Bytes(7, u)})},
      {"empty last part", container(3, 10, {abc, def, {}}, {7, 7}), 10, false, 0,
       concat({bytes_of("abcdef"), Bytes(4, u)})},
  };
  for (const auto& c : cases) {
    for (const auto& decoder : kDecoders) {
      SCOPED_TRACE(c.name + " / " + decoder.name);
      const auto d = decode_guarded(decoder.fn, c.src, c.capacity);
      EXPECT_EQ(d.status, c.ok ? zqStsOk : zqStsLzoBadStream);
      EXPECT_EQ(d.len, c.ok ? c.len : c.capacity);
      EXPECT_EQ(d.dst, c.dst);
    }
  }
}

TEST(LzoDecodeContainer, OurOwnStreamsThatLookLikeContainersDecode) {
  // 68 bytes encode as one opening literal run (first byte 0x55), and these
  // make the stream's first bytes a one-part container header: one whose
  // total passes the capacity, and one whose part decodes, to other bytes.
  Bytes passes = {0x01, 0x54, 0xEA, 0x00, 0x00, 0x00, 0x14};
  // Pads to 68 bytes because 17 + 68 = 0x55, the container's first byte. The values keep rising
  // without repeats, which gives the encoder no match to break up the run.
  for (uint8_t v = 0x20; passes.size() < 68; ++v) passes.push_back(v);
  const Bytes decodes = {
        0x01, 0x54, 0x2F, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x46, 0x00, 0x00, 0x4C, 0x13, 0x00,
        0x00, 0x00, 0x10, 0x11, 0x07, 0x00, 0x51, 0xFF, 0xFF, 0x5F, 0x60, 0x00, 0x01, 0xE0, 0xE2, 0x13,
        0x07, 0x13, 0x11, 0x00, 0xF9, 0xEE, 0xFF, 0xEC, 0xFC, 0xFC, 0xFC, 0xC0, 0xBB, 0x02, 0x10, 0x31,
        0x60, 0x00, 0x01, 0x1A, 0x11, 0x13, 0x00, 0x00, 0x11, 0x11, 0x00, 0x00, 0x11, 0x11, 0x00, 0x00,
        0x14, 0x00, 0x5B, 0x11,
  };
  for (const Bytes& data : {passes, decodes}) {
    // The braces zero the dictionary, which zqsEncodeLZOInit_8u leaves as it finds it.
    ZqLZOEncodeState state{};
    ASSERT_EQ(zqsEncodeLZOInit_8u(0, 0, &state), zqStsOk);
    Bytes stream(ZQ_LZO_ENCODE_BOUND(data.size()));
    uint32_t stream_len = 0;
    ASSERT_EQ(zqsEncodeLZO_8u(data.data(), static_cast<uint32_t>(data.size()), stream.data(), &stream_len, &state),
              zqStsOk);
    stream.resize(stream_len);
    // Checks the premise: with another first byte the stream would not look like a container and
    // the test would prove nothing.
    ASSERT_EQ(stream[0], 0x55);
    // Expects the original data, so the plain reading must win even where the container reading
    // also decodes.
    expect_case({"encoded", stream, data.size(), true, data});
  }
}

TEST(LzoDecodeContainer, HeadersThatAreNotContainersDecodeAsOneStream) {
  // 0x55 opens a literal run of 68 bytes; the header fields are its first literals.
  const auto stream_with_header = [](Bytes header) {
    // Pads the fields to the 68 literals that 0x55 announces, so the whole source is 1 + 68 + 3 =
    // 72 bytes and valid as a plain stream.
    header.resize(68, 'q');
    return concat({{0x55}, header, kEnd});
  };
  // A three-part header is 15 bytes long, so part 0 would start among the q padding. With length 7
  // it ends in q bytes instead of 11 00 00, and with length 255 it passes the 72-byte source. The
  // right check byte for n = 3 is 0x56, which makes 0x57 the bad one.
  const std::vector<std::pair<std::string, Bytes>> headers = {
      {"bad check byte", {3, 0x57, 10, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0}},
      {"n = 0", {0, 0x55, 10, 0, 0, 0}},
      {"n = 33", {33, 33 ^ 0x55, 10, 0, 0, 0}},
      {"part 0 does not end with the end marker", {3, 0x56, 10, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0}},
      {"part 0 past the source", {3, 0x56, 10, 0, 0, 0, 0xFF, 0, 0, 0, 7, 0, 0, 0}},
      // Recognised as one-part containers (the source ends with 11 00 00) that
      // do not decode as such.
      {"one part, total above the capacity", {1, 0x54, 0xEA, 0, 0, 0, 0x14, 0, 0, 0}},
      {"one part that is corrupt", {1, 0x54, 60, 0, 0, 0, 0x10, 0x00, 0x00}},
  };
  for (const auto& [name, header] : headers) {
    Bytes literals = header;
    // The header fields are ordinary output here, so the expected bytes are the header itself with
    // the same padding.
    literals.resize(68, 'q');
    expect_case({name, stream_with_header(header), 68, true, literals});
  }
}

}  // namespace

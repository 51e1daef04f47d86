// fastest_encode_test.cpp - the fastest Deflate encoder and its statistics:
// exact bits for small inputs, round trips through zlib's raw inflate with the
// fixed codes and with generated tables, in one call and streamed, headers
// generated or precomputed, small destinations behind guard pages, rebasing.

#include "deflate_fastest/fastest_test_util.hpp"
#include "support/corpus.hpp"
#include "support/guarded_buffer.hpp"
#include "zqdc.h"

#include <gtest/gtest.h>
#include <nmmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace fastest_test;

namespace {

constexpr uint32_t kWin = 32768;
constexpr uint32_t kHash = 65536;

struct Tables {
  std::array<ZqDeflateHuffEntry, kLitLen> lit{};
  std::array<ZqDeflateHuffEntry, kDist> dist{};
};

// The caller's side of a stream: table, pending bits, destination.
struct Stream {
  std::vector<int32_t> table;
  uint32_t pos = 0;
  uint16_t bit_buf = 0;
  uint32_t bit_count = 0;
  std::vector<uint8_t> out;
  uint32_t used = 0;
  const Tables* tables = nullptr;  // null: fixed codes
  uint32_t win = kWin, hash = kHash;

  explicit Stream(const Tables* t, size_t capacity, uint32_t hash_size = kHash)
      : table(hash_size, -32768), out(capacity), tables(t), hash(hash_size) {
    if (!t) {
      bit_buf = 0b011;  // final block, fixed codes
      bit_count = 3;
    }
  }

  ZqStatus call(const uint8_t** src, uint32_t* len, int32_t flush, const uint16_t* header = nullptr,
                uint32_t header_bits = 0) {
    const ZqDeflateHuffEntry* lit = tables ? tables->lit.data() : nullptr;
    const ZqDeflateHuffEntry* dist = tables ? tables->dist.data() : nullptr;
    const uint8_t* window = *src;  // the whole input lies in one buffer
    if (header)
      return zqsDeflateLZ77FastestPrecompHeader_8u(src, len, &pos, window, win, table.data(), hash, &bit_buf,
                                                   &bit_count, out.data() + used, static_cast<uint32_t>(out.size()),
                                                   &used, lit, dist, header, header_bits, flush);
    return zqsDeflateLZ77Fastest_8u(src, len, &pos, window, win, table.data(), hash, &bit_buf, &bit_count,
                                    out.data() + used, static_cast<uint32_t>(out.size()), &used, lit, dist, flush);
  }

  // Appends end-of-block and the last partial byte; returns the stream.
  std::vector<uint8_t> finish() {
    ZqDeflateHuffEntry eob = tables ? tables->lit[256] : ZqDeflateHuffEntry{0, 7};
    std::vector<uint8_t> s(out.begin(), out.begin() + used);
    uint32_t acc = (bit_buf & ((1u << bit_count) - 1)) | uint32_t{eob.value} << bit_count;
    for (uint32_t n = bit_count + eob.codeLen; n > 0; n = n > 8 ? n - 8 : 0, acc >>= 8) s.push_back(uint8_t(acc));
    return s;
  }
};

size_t worst_case(size_t n) { return 2 * n + ZQ_DEFLATE_FASTEST_MAX_HEADER_BYTES + 64; }

// Encodes data in pieces of `chunk` new bytes per call (0: one call).
std::vector<uint8_t> encode(const std::vector<uint8_t>& data, const Tables* t, size_t chunk = 0) {
  Stream s(t, worst_case(data.size()));
  const uint8_t* src = data.data();
  size_t fed = 0;
  do {
    fed = chunk == 0 ? data.size() : std::min(data.size(), fed + chunk);
    uint32_t len = static_cast<uint32_t>(data.data() + fed - src);
    const bool last = fed == data.size();
    EXPECT_EQ(s.call(&src, &len, last ? 2 : 0), zqStsOk);
    EXPECT_EQ(src, data.data() + fed - len);
    EXPECT_LE(s.bit_count, 16u);
    if (last) {
      EXPECT_EQ(len, 0u);
    }
  } while (fed < data.size());
  return s.finish();
}

Tables tables_for(const std::vector<uint8_t>& data) {
  std::vector<uint32_t> lit(kLitLen, 0), dist(kDist, 0);
  std::vector<int32_t> table(kHash, -32768);
  const uint8_t* src = data.data();
  uint32_t len = static_cast<uint32_t>(data.size()), pos = 0;
  EXPECT_EQ(zqsDeflateLZ77FastestGetStat_8u(&src, &len, &pos, src, kWin, table.data(), kHash, lit.data(),
                                            dist.data(), 2),
            zqStsOk);
  Tables t;
  EXPECT_EQ(zqsDeflateLZ77FastestGenHuffTable_8u(lit.data(), dist.data(), t.lit.data(), t.dist.data()), zqStsOk);
  return t;
}

void expect_inflates_to(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  ASSERT_TRUE(raw_inflate(stream, out, data.size()));
  ASSERT_EQ(out.size(), data.size());
  EXPECT_TRUE(out == data);
}

std::vector<uint8_t> sample(const std::vector<uint8_t>& bytes) {
#ifdef ZQ_SANITIZE_BUILD
  constexpr size_t kMax = 96 * 1024;
#else
  constexpr size_t kMax = SIZE_MAX;
#endif
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min(bytes.size(), kMax));
}

uint32_t msb_first(uint32_t code, int len) {
  uint32_t r = 0;
  for (int i = 0; i < len; ++i) r |= ((code >> i) & 1u) << (len - 1 - i);
  return r;
}

std::vector<uint16_t> as_words(const std::vector<uint8_t>& bytes) {
  std::vector<uint16_t> w((bytes.size() + 1) / 2, 0);
  for (size_t i = 0; i < bytes.size(); ++i) w[i / 2] |= uint16_t(bytes[i] << (8 * (i % 2)));
  return w;
}

}  // namespace

TEST(FastestEncode, RunOfEqualBytesWithFixedCodes) {
  // 300 bytes 'a': a literal, 258 at distance 1 (the out-of-range candidate
  // became the previous position), then at 259 the table holds 4: 41 at 255.
  const std::vector<uint8_t> data(300, 'a');
  BitWriter w;
  w.put(0b011, 3);
  w.put(msb_first(0x30 + 'a', 8), 8);
  w.put(msb_first(0xC5, 8), 8);  // symbol 285: 258
  w.put(msb_first(0, 5), 5);     // distance code 0: 1
  w.put(msb_first(273 - 256, 7), 7);
  w.put(41 - 35, 3);              // symbol 273: 35..42
  w.put(msb_first(15, 5), 5);
  w.put(255 - 193, 6);            // distance code 15: 193..256
  w.put(0, 7);                    // end of block
  EXPECT_EQ(encode(data, nullptr), w.finish());
}

TEST(FastestEncode, FixedCodesIgnoreTheHeaderArguments) {
  const std::vector<uint8_t> data = zqtest::compressible_bytes(5000, 3);
  const uint16_t junk[2] = {0xFFFF, 0xFFFF};
  Stream with(nullptr, worst_case(data.size())), without(nullptr, worst_case(data.size()));
  const uint8_t* a = data.data();
  const uint8_t* b = data.data();
  uint32_t la = 5000, lb = 5000;
  ASSERT_EQ(with.call(&a, &la, 2, junk, 0), zqStsOk);
  ASSERT_EQ(without.call(&b, &lb, 2), zqStsOk);
  EXPECT_EQ(with.finish(), without.finish());
  expect_inflates_to(without.finish(), data);
}

TEST(FastestEncode, GeneratedHeaderMarksOneFinalDynamicBlock) {
  const std::vector<uint8_t> data = zqtest::compressible_bytes(20000, 5);
  const Tables t = tables_for(data);
  const std::vector<uint8_t> stream = encode(data, &t);
  EXPECT_EQ(stream[0] & 7, 0b101);  // final, dynamic
  ParsedHeader h = parse_header(stream);
  ASSERT_TRUE(h.ok);
  for (int s = 0; s < kLitLen; ++s) EXPECT_EQ(h.lengths[s], t.lit[s].codeLen);
  expect_inflates_to(stream, data);
}

TEST(FastestEncode, GeneratedHeaderDropsPendingBits) {
  const std::vector<uint8_t> data = zqtest::compressible_bytes(3000, 9);
  const Tables t = tables_for(data);
  Stream s(&t, worst_case(data.size()));
  s.bit_buf = 0x1FF;
  s.bit_count = 9;
  const uint8_t* src = data.data();
  uint32_t len = 3000;
  ASSERT_EQ(s.call(&src, &len, 2), zqStsOk);
  expect_inflates_to(s.finish(), data);
}

TEST(FastestEncode, PrecomputedHeaderFollowsThePendingBits) {
  // Two dynamic blocks: the first not final, the second final, each with a
  // precomputed header whose first three bits the caller supplies.
  const std::vector<uint8_t> data = zqtest::compressible_bytes(30000, 11);
  const std::vector<uint8_t> first(data.begin(), data.begin() + 12000), second(data.begin() + 12000, data.end());
  const Tables t1 = tables_for(first), t2 = tables_for(second);
  auto header = [](const Tables& t, uint32_t* bits) {
    std::vector<uint8_t> h(ZQ_DEFLATE_FASTEST_MAX_HEADER_BYTES);
    uint32_t bytes = 0;
    EXPECT_EQ(zqsDeflateLZ77FastestGenHeader_8u(t.lit.data(), t.dist.data(), h.data(), &bytes, bits), zqStsOk);
    h.resize(bytes);
    return as_words(h);
  };
  uint32_t bits1 = 0, bits2 = 0;
  const std::vector<uint16_t> h1 = header(t1, &bits1), h2 = header(t2, &bits2);

  Stream s(&t1, worst_case(data.size()));
  s.bit_buf = 0b100;  // not final, dynamic
  s.bit_count = 3;
  const uint8_t* src = first.data();
  uint32_t len = static_cast<uint32_t>(first.size());
  ASSERT_EQ(s.call(&src, &len, 2, h1.data(), bits1), zqStsOk);
  ASSERT_EQ(len, 0u);
  // End of the first block, then the second block's own three bits.
  uint32_t acc = s.bit_buf | uint32_t{t1.lit[256].value} << s.bit_count;
  uint32_t n = s.bit_count + t1.lit[256].codeLen;
  while (n >= 8) {
    s.out[s.used++] = uint8_t(acc);
    acc >>= 8;
    n -= 8;
  }
  s.bit_buf = uint16_t(acc | 0b101u << n);
  s.bit_count = n + 3;
  // A new block at position 0 with a fresh table.
  s.tables = &t2;
  s.pos = 0;
  std::fill(s.table.begin(), s.table.end(), -32768);
  src = second.data();
  len = static_cast<uint32_t>(second.size());
  ASSERT_EQ(s.call(&src, &len, 2, h2.data(), bits2), zqStsOk);
  expect_inflates_to(s.finish(), data);

  // One block made with the precomputed header is the generated one's bytes.
  Stream pre(&t1, worst_case(first.size()));
  pre.bit_buf = 0b101;
  pre.bit_count = 3;
  src = first.data();
  len = static_cast<uint32_t>(first.size());
  ASSERT_EQ(pre.call(&src, &len, 2, h1.data(), bits1), zqStsOk);
  EXPECT_EQ(pre.finish(), encode(first, &t1));
}

TEST(FastestEncode, ShortFirstCallsHoldInputBack) {
  struct Case {
    size_t size;
    bool tables;
    uint32_t consumed;
  };
  // Without flushing, fewer than 259 bytes give at most the first literal,
  // which needs 275 bytes, or 33 when a header went out in the same call.
  const std::vector<Case> cases = {{20, true, 0},   {32, true, 0},   {33, true, 1},  {258, true, 1},
                                   {259, true, 1},  {258, false, 0}, {259, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.tables ? " with tables" : " fixed"));
    const std::vector<uint8_t> data = zqtest::compressible_bytes(c.size, 1);
    Tables t = tables_for(std::vector<uint8_t>(1000, 'x'));
    Stream s(c.tables ? &t : nullptr, 4096);
    const uint8_t* src = data.data();
    uint32_t len = static_cast<uint32_t>(c.size);
    ASSERT_EQ(s.call(&src, &len, 0), zqStsOk);
    EXPECT_EQ(c.size - len, c.consumed);
    EXPECT_EQ(s.pos, c.consumed);
    // A call that consumed nothing wrote nothing, not even the header.
    if (c.consumed == 0) {
      EXPECT_EQ(s.used, 0u);
      EXPECT_EQ(s.bit_count, c.tables ? 0u : 3u);
    }
  }
}

TEST(FastestEncode, HeaderGoesOutOnceWhenFirstCallsConsumeNothing) {
  // Regression: pieces of 10 bytes without flush leave the position at 0
  // until 33 bytes are there; each of those calls used to write the header.
  const std::vector<uint8_t> data = zqtest::compressible_bytes(2000, 17);
  const Tables t = tables_for(data);
  expect_inflates_to(encode(data, &t, 10), data);
  // An empty flushed input keeps its header: header plus end-of-block is the stream.
  Stream s(&t, worst_case(0));
  const uint8_t* src = data.data();
  uint32_t len = 0;
  ASSERT_EQ(s.call(&src, &len, 2), zqStsOk);
  EXPECT_GT(s.used, 0u);
  expect_inflates_to(s.finish(), {});
}

// The remembered data read through pWindow from a buffer of its own (a copy
// of the input) gives the same bytes as the one-buffer form, where the
// encoder reaches every candidate from the source pointer: streamed in
// pieces, with the fixed codes and with tables, and into a small destination.
TEST(FastestEncode, WindowInItsOwnBufferGivesTheSameStream) {
  ZQ_REQUIRE_CORPUS();
  const auto& files = zqtest::corpus_files();
  std::vector<uint8_t> data;
  for (const auto& f : files)
    data.insert(data.end(), f.bytes.begin(), f.bytes.begin() + std::min<size_t>(f.bytes.size(), 40000));
  data = sample(data);
  const std::vector<uint8_t> copy = data;
  const Tables t = tables_for(data);
  for (const Tables* tables : {static_cast<const Tables*>(nullptr), &t}) {
    for (const size_t room : {worst_case(data.size()), size_t{9000}}) {
      SCOPED_TRACE(testing::Message() << (tables ? "tables" : "fixed") << ", room " << room);
      Stream one(tables, room), own(tables, room);
      const uint8_t *src_one = data.data(), *src_own = data.data();
      for (size_t fed = 0; fed < data.size();) {
        fed = std::min(data.size(), fed + 50000);
        const int32_t flush = fed == data.size() ? 2 : 0;
        uint32_t len_one = static_cast<uint32_t>(data.data() + fed - src_one);
        uint32_t len_own = static_cast<uint32_t>(data.data() + fed - src_own);
        ASSERT_EQ(one.call(&src_one, &len_one, flush), zqStsOk);
        const uint8_t* window = copy.data() + (src_own - data.data());
        const ZqDeflateHuffEntry* lit = tables ? tables->lit.data() : nullptr;
        const ZqDeflateHuffEntry* dist = tables ? tables->dist.data() : nullptr;
        ASSERT_EQ(zqsDeflateLZ77Fastest_8u(&src_own, &len_own, &own.pos, window, kWin, own.table.data(), kHash,
                                           &own.bit_buf, &own.bit_count, own.out.data() + own.used,
                                           static_cast<uint32_t>(own.out.size()), &own.used, lit, dist, flush),
                  zqStsOk);
        ASSERT_EQ(src_own, src_one);
        ASSERT_EQ(own.used, one.used);
        if (one.used + 8 >= room) break;  // the destination is full
      }
      EXPECT_TRUE(own.out == one.out);
      EXPECT_EQ(own.bit_count, one.bit_count);
      EXPECT_EQ(own.table, one.table);
    }
  }
}

TEST(FastestEncode, CorpusRoundTripsThroughZlib) {
  ZQ_REQUIRE_CORPUS();
  for (const auto& f : zqtest::corpus_files()) {
    SCOPED_TRACE(f.name);
    const std::vector<uint8_t> data = sample(f.bytes);
    // Fixed codes, one call and streamed in uneven pieces.
    expect_inflates_to(encode(data, nullptr), data);
    expect_inflates_to(encode(data, nullptr, 7777), data);
    // Tables from the statistics, with the generated header.
    const Tables t = tables_for(data);
    const std::vector<uint8_t> one_call = encode(data, &t);
    expect_inflates_to(one_call, data);
    expect_inflates_to(encode(data, &t, 65536), data);
  }
}

// Decodes a final fixed-code block item by item (a reference inflater for
// the RFC 1951 fixed codes), keeping the largest distance.
struct FixedDecoded {
  std::vector<uint8_t> bytes;
  uint32_t longest_distance = 0;
  bool ok = false;
};
FixedDecoded decode_fixed(const std::vector<uint8_t>& stream) {
  FixedDecoded d;
  BitReader in(stream);
  if (in.get(3) != 0b011) return d;
  auto msb = [&in](int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | in.get(1);
    return v;
  };
  uint32_t length_base[29], length_extra[29], dist_base[30], dist_extra[30];
  for (uint32_t c = 0, len = 3; c < 29; ++c) {
    length_extra[c] = (c < 8 || c == 28) ? 0 : (c - 4) / 4;
    length_base[c] = c == 28 ? 258 : len;
    len += 1u << length_extra[c];
  }
  for (uint32_t c = 0, dist = 1; c < 30; ++c) {
    dist_extra[c] = c < 4 ? 0 : (c - 2) / 2;
    dist_base[c] = dist;
    dist += 1u << dist_extra[c];
  }
  while (in.bit < stream.size() * 8) {
    uint32_t code = msb(7), sym;
    if (code < 24) {
      sym = 256 + code;
    } else if ((code = code << 1 | in.get(1)) < 0xC0) {
      sym = code - 0x30;
    } else if (code < 0xC8) {
      sym = 280 + code - 0xC0;
    } else {
      sym = 144 + ((code << 1 | in.get(1)) - 0x190);
    }
    if (sym < 256) {
      d.bytes.push_back(static_cast<uint8_t>(sym));
      continue;
    }
    if (sym == 256) {
      d.ok = true;
      return d;
    }
    const uint32_t length = length_base[sym - 257] + in.get(static_cast<int>(length_extra[sym - 257]));
    const uint32_t dc = msb(5);
    if (dc >= 30) return d;
    const uint32_t distance = dist_base[dc] + in.get(static_cast<int>(dist_extra[dc]));
    if (distance > d.bytes.size()) return d;
    d.longest_distance = std::max(d.longest_distance, distance);
    for (uint32_t i = 0; i < length; ++i) d.bytes.push_back(d.bytes[d.bytes.size() - distance]);
  }
  return d;
}

// Random bytes repeated: every candidate lies exactly `period` back, on the
// edge of a window of that size.
std::vector<uint8_t> repeated_random(size_t period, int times) {
  const std::vector<uint8_t> unit = zqtest::random_bytes(period, 21);
  std::vector<uint8_t> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// The models' hash table slot of the four bytes at q.
uint32_t model_slot(const std::vector<uint8_t>& in, int64_t q, uint32_t hash_size) {
  uint32_t w;
  std::memcpy(&w, in.data() + q, 4);
  return _mm_crc32_u32(0, w) & (hash_size - 1);
}

// A plain model of one flushed call from position 0 with the fixed codes
// and ample room: the first literal, the three-way loop, the single-position
// loop, the tail and the final literals, written bit by bit. The encoder's
// bytes must be exactly these.
std::vector<uint8_t> model_fixed_stream(const std::vector<uint8_t>& in, uint32_t win, uint32_t hash_size) {
  std::vector<uint8_t> out;
  uint64_t bits = 0;
  auto put = [&](uint32_t v, int n) {  // LSB first
    for (int i = 0; i < n; ++i, ++bits) {
      if (bits % 8 == 0) out.push_back(0);
      out.back() |= static_cast<uint8_t>(((v >> i) & 1u) << (bits % 8));
    }
  };
  auto put_msb = [&](uint32_t code, int n) { put(msb_first(code, n), n); };
  auto symbol = [&](uint32_t sym) {
    if (sym < 144) put_msb(0x30 + sym, 8);
    else if (sym < 256) put_msb(0x190 + sym - 144, 9);
    else if (sym < 280) put_msb(sym - 256, 7);
    else put_msb(0xC0 + sym - 280, 8);
  };
  const int64_t end = static_cast<int64_t>(in.size());
  std::vector<int64_t> table(hash_size, -32768);
  auto slot = [&](int64_t q) { return model_slot(in, q, hash_size); };
  auto equal4 = [&](int64_t a, int64_t b) { return a >= 0 && std::memcmp(&in[a], &in[b], 4) == 0; };
  auto common = [&](int64_t c, int64_t q, int64_t limit) {
    int64_t n = 0;
    while (n < limit && in[c + n] == in[q + n]) ++n;
    return static_cast<uint32_t>(n);
  };
  auto match = [&](uint32_t length, uint32_t distance) {
    uint32_t lc = 0, lbase = 3;
    for (uint32_t c = 0, len = 3; c < 29; ++c) {
      const uint32_t extra = (c < 8 || c == 28) ? 0 : (c - 4) / 4;
      const uint32_t base = c == 28 ? 258 : len;
      if (base <= length) lc = c, lbase = base;
      len += 1u << extra;
    }
    symbol(257 + lc);
    put(length - lbase, (lc < 8 || lc == 28) ? 0 : static_cast<int>(lc - 4) / 4);
    uint32_t dc = 0, dbase = 1;
    for (uint32_t c = 0, dist = 1; c < 30; ++c) {
      if (dist <= distance) dc = c, dbase = dist;
      dist += 1u << (c < 4 ? 0 : (c - 2) / 2);
    }
    put_msb(dc, 5);
    put(distance - dbase, dc < 4 ? 0 : static_cast<int>(dc - 2) / 2);
  };
  auto enter = [&](int64_t q) {
    if (q + 4 <= end) table[slot(q)] = q;
  };
  put(0b011, 3);
  int64_t p = 0;
  if (end - 274 > 0) {
    enter(0);
    symbol(in[0]);
    p = 1;
  }
  while (p < end - 274) {
    int64_t c[3];
    for (int i = 0; i < 3; ++i) c[i] = table[slot(p + i)];
    for (int i = 0; i < 3; ++i) table[slot(p + i)] = p + i;
    for (int i = 0; i < 3; ++i)
      if (p + i - c[i] > win || p + i - c[i] < 1) c[i] = p + i - 1;
    int lead = 0;
    while (lead < 3 && !equal4(c[lead], p + lead)) ++lead;
    for (int i = 0; i < lead; ++i) symbol(in[p + i]);
    if (lead == 3) {
      p += 3;
      continue;
    }
    const int64_t m = p + lead;
    for (int64_t q = std::max(p + 3, m + 1); q <= m + 3; ++q) enter(q);
    const uint32_t length = common(c[lead], m, 258);
    match(length, static_cast<uint32_t>(m - c[lead]));
    p = m + length;
  }
  auto single = [&](int64_t limit) {
    const int64_t c = table[slot(p)];
    table[slot(p)] = p;
    if (p - win < c && c < p && equal4(c, p)) {
      const uint32_t length = common(c, p, std::min<int64_t>(258, limit));
      match(length, static_cast<uint32_t>(p - c));
      for (int64_t q = p + 1; q <= p + 3; ++q) enter(q);
      p += length;
    } else {
      symbol(in[p++]);
    }
  };
  while (p < end - 258) single(258);
  while (p < end - 3) single(end - p);
  while (p < end) symbol(in[p++]);
  symbol(256);
  return out;
}

TEST(FastestEncode, FixedCodesGiveTheModelsBytes) {
  std::vector<std::vector<uint8_t>> inputs = {zqtest::compressible_bytes(70000, 5), zqtest::random_bytes(5000, 9),
                                              std::vector<uint8_t>(3000, 'a'), zqtest::compressible_bytes(300, 2),
                                              repeated_random(256, 8)};
  for (const auto& f : zqtest::corpus_files())  // none when the corpus is missing
    inputs.push_back(sample(std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + std::min<size_t>(f.bytes.size(), 120000))));
  for (const auto& data : inputs) {
    for (const auto& [win, hash] : {std::pair{32768u, 16384u}, std::pair{1024u, 65536u}, std::pair{256u, 256u}}) {
      SCOPED_TRACE(testing::Message() << data.size() << " bytes, window " << win << ", hash " << hash);
      Stream s(nullptr, worst_case(data.size()), hash);
      s.win = win;
      const uint8_t* src = data.data();
      uint32_t len = static_cast<uint32_t>(data.size());
      ASSERT_EQ(s.call(&src, &len, 2), zqStsOk);
      ASSERT_EQ(len, 0u);
      EXPECT_TRUE(s.finish() == model_fixed_stream(data, win, hash));
    }
  }
}

TEST(FastestEncode, DistancesStayWithinTheWindow) {
  // Text with repeats at every distance, streamed so that matches also reach
  // into the previous calls' data; no distance may exceed the window size.
  std::vector<uint8_t> data = zqtest::compressible_bytes(60000, 13);
  for (uint32_t win : {256u, 1024u, 32768u}) {
    for (uint32_t hash : {256u, 65536u}) {
      SCOPED_TRACE(std::to_string(win) + " " + std::to_string(hash));
      Stream s(nullptr, worst_case(data.size()), hash);
      s.win = win;
      const uint8_t* src = data.data();
      for (size_t fed = 0; fed < data.size();) {
        fed = std::min(data.size(), fed + 3000);
        uint32_t len = static_cast<uint32_t>(data.data() + fed - src);
        ASSERT_EQ(s.call(&src, &len, fed == data.size() ? 2 : 0), zqStsOk);
      }
      const FixedDecoded d = decode_fixed(s.finish());
      ASSERT_TRUE(d.ok);
      EXPECT_TRUE(d.bytes == data);
      EXPECT_LE(d.longest_distance, win);
      EXPECT_GT(d.longest_distance, win / 2);
    }
  }
}

TEST(FastestEncode, SmallDestinationsEndAtGuardPages) {
  // Every call gets a fresh destination of 1 to 40 bytes with a guard page
  // right behind it; the complete bytes are collected and the stream decodes.
  const std::vector<uint8_t> data = zqtest::compressible_bytes(40000, 21);
  const Tables t = tables_for(data);
  for (const Tables* tables : {static_cast<const Tables*>(nullptr), &t}) {
    SCOPED_TRACE(tables ? "tables" : "fixed");
    zqtest::GuardedBuffer src_buf(data);
    Stream s(tables, 0);
    std::vector<uint8_t> collected;
    const uint8_t* src = src_buf.data();
    uint32_t len = static_cast<uint32_t>(data.size());
    uint32_t room = 1;
    int calls = 0;
    while (len > 0) {
      ASSERT_LT(++calls, 100000);
      // The first call also writes the header.
      room = calls == 1 ? ZQ_DEFLATE_FASTEST_MAX_HEADER_BYTES : room % 40 + 1;
      zqtest::GuardedBuffer dst(room);
      uint32_t used = 0;
      const ZqDeflateHuffEntry* lit = tables ? tables->lit.data() : nullptr;
      const ZqDeflateHuffEntry* dist = tables ? tables->dist.data() : nullptr;
      ASSERT_EQ(zqsDeflateLZ77Fastest_8u(&src, &len, &s.pos, src, kWin, s.table.data(), kHash, &s.bit_buf,
                                         &s.bit_count, dst.data(), room, &used, lit, dist, 2),
                zqStsOk);
      ASSERT_LE(used, room);
      ASSERT_LE(s.bit_count, 16u);
      collected.insert(collected.end(), dst.data(), dst.data() + used);
    }
    s.out = collected;
    s.used = static_cast<uint32_t>(collected.size());
    expect_inflates_to(s.finish(), data);
  }
}

TEST(FastestEncode, ReadsNothingPastTheSource) {
  for (size_t size : {1, 3, 4, 5, 33, 259, 262, 275, 276, 1000}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> data(size, 'z');
    zqtest::GuardedBuffer src_buf(data);
    Stream s(nullptr, worst_case(size));
    const uint8_t* src = src_buf.data();
    uint32_t len = static_cast<uint32_t>(size);
    ASSERT_EQ(s.call(&src, &len, 2), zqStsOk);
    EXPECT_EQ(len, 0u);
    expect_inflates_to(s.finish(), data);
  }
}

TEST(FastestEncode, RebasesPositionsNearTwoToThe31) {
  // 0x7FFFEE6C + 300 + 4096 reaches 2^31 - 1 - 300: the table moves back by
  // pos - 4096 and the call continues at position 4096.
  constexpr uint32_t kSmallWin = 4096;
  const uint32_t start = 0x80000000u - 4500;
  std::vector<uint8_t> buffer = zqtest::random_bytes(kSmallWin, 8);
  const std::vector<uint8_t> data = zqtest::compressible_bytes(300, 8);
  buffer.insert(buffer.end(), data.begin(), data.end());
  Stream s(nullptr, worst_case(data.size()));
  s.win = kSmallWin;
  s.pos = start;
  std::vector<int32_t> old(kHash);
  for (uint32_t i = 0; i < kHash; ++i)
    old[i] = i % 2 ? INT32_MIN + static_cast<int32_t>(i) : static_cast<int32_t>(start - i % 50000);
  s.table = old;
  const uint8_t* src = buffer.data() + kSmallWin;
  uint32_t len = 300;
  ASSERT_EQ(s.call(&src, &len, 0), zqStsOk);
  const uint32_t consumed = 300 - len;
  EXPECT_GT(consumed, 0u);
  EXPECT_EQ(s.pos, kSmallWin + consumed);
  const int64_t delta = int64_t{start} - kSmallWin;
  uint32_t entered = 0;
  for (uint32_t i = 0; i < kHash; ++i) {
    const int64_t rebased = std::max<int64_t>(std::max<int64_t>(old[i], -32768) - delta, -32768);
    if (s.table[i] == rebased) continue;
    // Otherwise a position of this call.
    ASSERT_GE(s.table[i], static_cast<int32_t>(kSmallWin)) << i;
    ASSERT_LT(s.table[i], static_cast<int32_t>(s.pos)) << i;
    ++entered;
  }
  EXPECT_LE(entered, consumed);
}

// A plain model of the statistics of one flushed call from position 0: the
// single-position matcher, one more item at the end, then literals.
void model_stats(const std::vector<uint8_t>& in, uint32_t win, uint32_t hash_size, std::vector<uint32_t>& lit,
                 std::vector<uint32_t>& dist) {
  const int64_t end = static_cast<int64_t>(in.size());
  std::vector<int64_t> table(hash_size, -32768);
  auto slot = [&](int64_t q) { return model_slot(in, q, hash_size); };
  auto code_of = [](uint32_t v, const uint32_t* bases, uint32_t n) {
    uint32_t c = 0;
    while (c + 1 < n && bases[c + 1] <= v) ++c;
    return c;
  };
  static const uint32_t length_bases[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const uint32_t dist_bases[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                          193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  int64_t p = 0;
  auto step = [&](int64_t limit) {
    const int64_t c = table[slot(p)];
    table[slot(p)] = p;
    if (p - win < c && c < p && std::memcmp(&in[c], &in[p], 4) == 0) {
      uint32_t length = 0;
      while (length < limit && in[c + length] == in[p + length]) ++length;
      for (int64_t q = p + 1; q <= p + 3 && q + 4 <= end; ++q) table[slot(q)] = q;
      ++dist[code_of(static_cast<uint32_t>(p - c), dist_bases, 30)];
      ++lit[257 + code_of(length, length_bases, 29)];
      p += length;
    } else {
      ++lit[in[p++]];
    }
  };
  while (p < end - 258) step(258);
  if (p < end - 3) {
    step(std::min<int64_t>(258, end - p));
    while (p < end) ++lit[in[p++]];
  }
}

TEST(FastestStat, CountsAreTheModels) {
  std::vector<std::vector<uint8_t>> inputs = {zqtest::compressible_bytes(70000, 3), zqtest::random_bytes(4000, 4),
                                              std::vector<uint8_t>(2000, 'z'), repeated_random(256, 8)};
  for (const auto& f : zqtest::corpus_files())  // none when the corpus is missing
    inputs.push_back(sample(std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + std::min<size_t>(f.bytes.size(), 120000))));
  for (const auto& data : inputs) {
    for (const auto& [win, hash] : {std::pair{32768u, 16384u}, std::pair{1024u, 65536u}, std::pair{256u, 256u}}) {
      SCOPED_TRACE(testing::Message() << data.size() << " bytes, window " << win << ", hash " << hash);
      std::vector<uint32_t> lit(kLitLen, 0), dist(kDist, 0), want_lit(kLitLen, 0), want_dist(kDist, 0);
      std::vector<int32_t> table(hash, -32768);
      const uint8_t* src = data.data();
      uint32_t len = static_cast<uint32_t>(data.size()), pos = 0;
      ASSERT_EQ(zqsDeflateLZ77FastestGetStat_8u(&src, &len, &pos, src, win, table.data(), hash, lit.data(),
                                                dist.data(), 2),
                zqStsOk);
      model_stats(data, win, hash, want_lit, want_dist);
      EXPECT_TRUE(lit == want_lit);
      EXPECT_TRUE(dist == want_dist);
    }
  }
}

TEST(FastestStat, RunOfEqualBytes) {
  const std::vector<uint8_t> data(300, 'a');
  std::vector<uint32_t> lit(kLitLen, 0), dist(kDist, 0);
  std::vector<int32_t> table(kHash, -32768);
  const uint8_t* src = data.data();
  uint32_t len = 300, pos = 0;
  ASSERT_EQ(zqsDeflateLZ77FastestGetStat_8u(&src, &len, &pos, src, kWin, table.data(), kHash, lit.data(),
                                            dist.data(), 2),
            zqStsOk);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(pos, 300u);
  std::vector<uint32_t> want_lit(kLitLen, 0), want_dist(kDist, 0);
  want_lit['a'] = 1;
  want_lit[285] = 1;  // 258
  want_dist[0] = 1;   // distance 1
  want_lit[273] = 1;  // 41
  want_dist[15] = 1;  // distance 255
  EXPECT_EQ(lit, want_lit);
  EXPECT_EQ(dist, want_dist);
}

TEST(FastestStat, CountsAccumulateAndShortTailsStay) {
  struct Case {
    size_t size;
    int32_t flush;
    uint32_t left;  // bytes neither counted nor consumed
  };
  const std::vector<Case> cases = {{3, 2, 3}, {4, 2, 0}, {258, 0, 258}, {259, 0, 258}, {600, 0, 258}, {600, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " flush " + std::to_string(c.flush));
    const std::vector<uint8_t> data = zqtest::random_bytes(c.size, 5);
    std::vector<uint32_t> lit(kLitLen, 1), dist(kDist, 1);  // counts are added to
    std::vector<int32_t> table(kHash, -32768);
    const uint8_t* src = data.data();
    uint32_t len = static_cast<uint32_t>(c.size), pos = 0;
    ASSERT_EQ(zqsDeflateLZ77FastestGetStat_8u(&src, &len, &pos, src, kWin, table.data(), kHash, lit.data(),
                                              dist.data(), c.flush),
              zqStsOk);
    EXPECT_EQ(len, c.left);
    // Random bytes give literals only: one count per consumed byte.
    uint64_t total = 0;
    for (uint32_t v : lit) total += v;
    EXPECT_EQ(total, kLitLen + (c.size - c.left));
  }
}

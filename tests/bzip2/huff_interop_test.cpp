// huff_interop_test.cpp - our context reader and symbol decoder over the bits
// of streams that libbz2 wrote: every block of every corpus file is read at
// its bit offset, fed in pieces, and the symbols rebuild the file through a
// plain zero-run, move-to-front, inverse-transform and run-length decoder
// written here. Then the other way: blocks that our encoder writes, wrapped in
// a stream by hand, are decompressed by libbz2 and read back by our reader.

#include <bzlib.h>
#include <gtest/gtest.h>

#include <random>

#include "bzip2/huff_test_util.hpp"
#include "support/corpus.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bz2_compress(const Bytes& in, int block100k) {
  unsigned int cap = unsigned(in.size() + in.size() / 100 + 700);
  Bytes out(cap);
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &cap,
                                     const_cast<char*>(reinterpret_cast<const char*>(in.data())), unsigned(in.size()),
                                     block100k, 0, 0),
            BZ_OK);
  out.resize(cap);
  return out;
}

// Decodes the symbols of one block whose context starts at bit `bit`, the
// input handed over in pieces of `piece` bytes; returns the bit where the
// block's codes end.
int64_t decode_at(const Bytes& stream, int64_t bit, int32_t alpha_size, size_t piece, std::vector<uint16_t>& symbols,
                  uint8_t* state) {
  auto* st = reinterpret_cast<ZqHuffDecState_BZ2*>(state);
  EXPECT_EQ(zqsDecodeHuffInit_BZ2_8u16u(alpha_size, st), zqStsOk);
  // The partial byte goes into the accumulator.
  const int32_t skip = int32_t(bit % 8);
  uint32_t code = 0;
  int32_t bits = 0;
  size_t pos = size_t(bit / 8);
  if (skip) {
    code = uint32_t(uint8_t(stream[pos] << skip)) << 24;
    bits = 8 - skip;
    ++pos;
  }
  const uint8_t* p = stream.data() + pos;
  int32_t left = 0;
  size_t fed = pos;
  auto more = [&]() {
    const size_t n = std::min(piece, stream.size() - fed);
    p = stream.data() + fed;
    left = int32_t(n);
    fed += n;
    return n > 0;
  };
  ZqStatus s = zqStsSrcEnded;
  while (s == zqStsSrcEnded) {
    if (left == 0 && !more()) return -1;
    s = zqsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &left, st);
  }
  EXPECT_EQ(s, zqStsOk);
  if (s != zqStsOk) return -1;
  std::vector<uint16_t> out(4096);
  for (;;) {
    int32_t cap = int32_t(out.size()) - 1;
    s = zqsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &left, out.data(), &cap, st);
    symbols.insert(symbols.end(), out.begin(), out.begin() + cap);
    if (s == zqStsOk) {
      symbols.push_back(out[size_t(cap)]);
      return int64_t(p - stream.data()) * 8 - bits;
    }
    if (s == zqStsSrcEnded && left == 0 && cap < int32_t(out.size()) - 1 && !more()) return -1;
    if (s != zqStsSrcEnded && s != zqStsDstFull) {
      ADD_FAILURE() << "status " << s;
      return -1;
    }
  }
}

// The block's bytes back from its symbols, without the library.
Bytes rebuild_block(const std::vector<uint16_t>& symbols, const std::vector<uint8_t>& in_use, int32_t orig_ptr) {
  std::vector<uint8_t> list = in_use;
  Bytes last;  // the transform's last column
  uint32_t run = 0, weight = 1;
  for (size_t k = 0; k + 1 < symbols.size(); ++k) {
    const uint16_t s = symbols[k];
    if (s <= 1) {
      run += weight << s;
      weight <<= 1;
      continue;
    }
    last.insert(last.end(), run, list[0]);
    run = 0, weight = 1;
    const uint8_t v = list[s - 1];
    list.erase(list.begin() + (s - 1));
    list.insert(list.begin(), v);
    last.push_back(v);
  }
  last.insert(last.end(), run, list[0]);
  // Inverse transform.
  std::vector<uint32_t> start(257, 0), next(last.size());
  for (uint8_t c : last) ++start[c + 1u];
  for (int c = 0; c < 256; ++c) start[size_t(c) + 1] += start[size_t(c)];
  for (uint32_t i = 0; i < last.size(); ++i) next[start[last[i]]++] = i;
  Bytes rle;
  if (orig_ptr < 0 || size_t(orig_ptr) >= last.size()) return rle;
  uint32_t at = next[size_t(orig_ptr)];
  for (size_t k = 0; k < last.size(); ++k) {
    rle.push_back(last[at]);
    at = next[at];
  }
  // Initial run-length decoding: after four equal bytes, a count of more.
  Bytes out;
  int repeat = 0, prev = -1;
  for (uint8_t c : rle) {
    if (repeat == 4) {
      out.insert(out.end(), c, uint8_t(prev));
      repeat = 0, prev = -1;
      continue;
    }
    out.push_back(c);
    repeat = c == prev ? repeat + 1 : 1;
    prev = c;
  }
  return out;
}

struct Reader {
  const huff::Bits& b;
  int64_t at;
  uint32_t get(int n) {
    const uint32_t v = b.get(at, n);
    at += n;
    return v;
  }
};

// Walks a whole stream: block headers parsed here, contexts and codes by the
// library. Returns the file's bytes as rebuilt from the decoded symbols.
Bytes read_stream(const Bytes& stream, size_t piece, uint8_t* state, int* blocks) {
  const huff::Bits b = huff::as_bits(stream);
  Reader r{b, 0};
  EXPECT_EQ(r.get(24), 0x425A68u);  // "BZh"
  r.get(8);
  Bytes out;
  for (;;) {
    const uint64_t magic = uint64_t(r.get(24)) << 24 | r.get(24);
    if (magic == 0x177245385090u) break;
    EXPECT_EQ(magic, 0x314159265359u);
    if (magic != 0x314159265359u) return out;
    r.get(32);  // block CRC
    EXPECT_EQ(r.get(1), 0u);
    const int32_t orig_ptr = int32_t(r.get(24));
    const uint32_t ranges = r.get(16);
    std::vector<uint8_t> in_use;
    for (int i = 0; i < 16; ++i) {
      if (!((ranges >> (15 - i)) & 1)) continue;
      const uint32_t bits16 = r.get(16);
      for (int j = 0; j < 16; ++j)
        if ((bits16 >> (15 - j)) & 1) in_use.push_back(uint8_t(i * 16 + j));
    }
    const int32_t alpha_size = int32_t(in_use.size()) + 2;
    std::vector<uint16_t> symbols;
    const int64_t end = decode_at(stream, r.at, alpha_size, piece, symbols, state);
    EXPECT_GT(end, r.at);
    if (end < 0) return out;
    EXPECT_EQ(symbols.back(), alpha_size - 1);
    for (size_t k = 0; k + 1 < symbols.size(); ++k) EXPECT_LT(symbols[k], alpha_size - 1);
    const Bytes block = rebuild_block(symbols, in_use, orig_ptr);
    out.insert(out.end(), block.begin(), block.end());
    r.at = end;
    ++*blocks;
  }
  return out;
}

TEST(HuffInterop, ReadsEveryBlockThatLibbz2Writes) {
  ZQ_REQUIRE_CORPUS();
  auto state = huff::new_decoder_state(900001);
  int blocks = 0, files = 0;
  for (const auto& f : zqtest::corpus_files()) {
    if (f.bytes.empty()) continue;
#ifdef ZQ_SANITIZE_BUILD
    if (f.bytes.size() > 200000) continue;
#endif
    const Bytes stream = bz2_compress(f.bytes, 1);
    for (size_t piece : {stream.size(), size_t(1 + f.bytes.size() % 4093)}) {
      const Bytes back = read_stream(stream, piece, state.data(), &blocks);
      EXPECT_EQ(back.size(), f.bytes.size()) << f.name;
      EXPECT_TRUE(back == f.bytes) << f.name << " piece " << piece;
    }
    ++files;
  }
  EXPECT_GT(blocks, files);
}

TEST(HuffInterop, ReadsLargeBlocksInSmallPieces) {
  auto state = huff::new_decoder_state(900001);
  int blocks = 0;
  const Bytes data = zqtest::compressible_bytes(300000, 77);
  const Bytes stream = bz2_compress(data, 9);
  for (size_t piece : {size_t(1), size_t(3), size_t(64)}) {
    EXPECT_TRUE(read_stream(stream, piece, state.data(), &blocks) == data) << piece;
  }
  const Bytes noise = zqtest::random_bytes(100000, 5);
  EXPECT_TRUE(read_stream(bz2_compress(noise, 9), 7, state.data(), &blocks) == noise);
}

// --- the other way: our blocks, libbz2's decompressor ----------------------

uint32_t block_crc(const Bytes& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : data) {
    crc ^= uint32_t(b) << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return ~crc;
}

Bytes rle1(const Bytes& in) {
  Bytes out;
  for (size_t i = 0; i < in.size();) {
    size_t n = 1;
    while (i + n < in.size() && in[i + n] == in[i] && n < 255) ++n;
    if (n >= 4) {
      out.insert(out.end(), 4, in[i]);
      out.push_back(uint8_t(n - 4));
    } else {
      out.insert(out.end(), n, in[i]);
    }
    i += n;
  }
  return out;
}

// The last column of the sorted rotations, by prefix doubling; orig_ptr is
// the row of the rotation that starts the block.
Bytes bwt(const Bytes& in, int32_t& orig_ptr) {
  const size_t n = in.size();
  std::vector<uint32_t> rank(in.begin(), in.end()), rows(n), tmp(n);
  for (size_t i = 0; i < n; ++i) rows[i] = uint32_t(i);
  for (size_t width = 1;; width *= 2) {
    auto key = [&](uint32_t i) { return std::pair(rank[i], rank[(i + width) % n]); };
    std::sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    tmp[rows[0]] = 0;
    for (size_t k = 1; k < n; ++k) tmp[rows[k]] = tmp[rows[k - 1]] + (key(rows[k - 1]) < key(rows[k]) ? 1 : 0);
    rank = tmp;
    if (rank[rows[n - 1]] == n - 1 || width >= n) break;
  }
  Bytes last(n);
  for (size_t k = 0; k < n; ++k) {
    last[k] = in[(rows[k] + n - 1) % n];
    if (rows[k] == 0) orig_ptr = int32_t(k);
  }
  return last;
}

Bytes our_stream(const Bytes& data) {
  const Bytes rle = rle1(data);
  int32_t orig_ptr = 0;
  Bytes last = bwt(rle, orig_ptr);
  bool used[256] = {};
  for (uint8_t c : last) used[c] = true;
  uint8_t index_of[256] = {};
  int n_in_use = 0;
  for (int c = 0; c < 256; ++c)
    if (used[c]) index_of[c] = uint8_t(n_in_use++);
  for (auto& c : last) c = index_of[c];
  ZqMTFState mtf;
  EXPECT_EQ(zqsMTFInit_8u(&mtf), zqStsOk);
  EXPECT_EQ(zqsMTFFwd_8u(last.data(), last.data(), int32_t(last.size()), &mtf), zqStsOk);
  std::vector<uint16_t> symbols;
  auto flush_run = [&](uint32_t run) {
    if (run == 0) return;
    for (--run;; run = (run - 2) / 2) {
      symbols.push_back(uint16_t(run & 1));
      if (run < 2) break;
    }
  };
  uint32_t run = 0;
  for (uint8_t r : last) {
    if (r == 0) {
      ++run;
      continue;
    }
    flush_run(run);
    run = 0;
    symbols.push_back(uint16_t(r + 1));
  }
  flush_run(run);
  const int32_t alpha_size = n_in_use + 2;
  const huff::Block coded = huff::encode_block(symbols, alpha_size, 0);

  huff::Bits b;
  b.put(0x425A6839, 32);  // "BZh9"
  b.put(0x314159, 24), b.put(0x265359, 24);
  const uint32_t crc = block_crc(data);
  b.put(crc, 32);
  b.put(0, 1);
  b.put(uint32_t(orig_ptr), 24);
  uint32_t ranges = 0;
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j)
      if (used[i * 16 + j]) ranges |= 1u << (15 - i);
  b.put(ranges, 16);
  for (int i = 0; i < 16; ++i) {
    if (!((ranges >> (15 - i)) & 1)) continue;
    uint32_t m = 0;
    for (int j = 0; j < 16; ++j)
      if (used[i * 16 + j]) m |= 1u << (15 - j);
    b.put(m, 16);
  }
  // The end-of-stream magic follows the last code directly.
  const huff::Bits coded_bits = huff::as_bits(coded.bytes);
  for (int64_t i = 0; i < coded.bits; ++i) b.put(uint32_t(coded_bits.bit(i)), 1);
  b.put(0x177245, 24), b.put(0x385090, 24);
  b.put(crc, 32);  // the stream CRC of one block: its CRC, rotated from 0
  return b.bytes;
}

TEST(HuffInterop, Libbz2ReadsOurBlocks) {
#ifdef ZQ_SANITIZE_BUILD
  constexpr size_t kSample = 4000;  // the transform here is a plain sort
#else
  constexpr size_t kSample = 30000;
#endif
  auto state = huff::new_decoder_state(900001);
  std::vector<Bytes> inputs = {zqtest::compressible_bytes(kSample, 1), zqtest::random_bytes(5000, 2),
                               Bytes(1000, 'a'), Bytes{7}, Bytes{1, 2}};
  if (!zqtest::corpus_files().empty())
    for (const auto& f : zqtest::corpus_files())
      if (!f.bytes.empty()) inputs.emplace_back(f.bytes.begin(), f.bytes.begin() + std::min(f.bytes.size(), kSample));
  for (const Bytes& data : inputs) {
    const Bytes stream = our_stream(data);
    Bytes back(data.size() + 1);
    unsigned int len = unsigned(back.size());
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(back.data()), &len,
                                         const_cast<char*>(reinterpret_cast<const char*>(stream.data())),
                                         unsigned(stream.size()), 0, 0),
              BZ_OK)
        << data.size();
    back.resize(len);
    EXPECT_TRUE(back == data) << data.size();
    // And our own reader over the same stream, in pieces.
    int blocks = 0;
    EXPECT_TRUE(read_stream(stream, 1 + data.size() % 61, state.data(), &blocks) == data) << data.size();
    EXPECT_EQ(blocks, 1);
  }
}

}  // namespace

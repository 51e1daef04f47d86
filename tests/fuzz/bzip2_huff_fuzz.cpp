// bzip2_huff_fuzz.cpp - libFuzzer target for the bzip2 Huffman decoder: the
// input, taken as a stream, goes through the context reader and the symbol
// decoder in pieces, with the decoder record, every input piece and every
// output room in exact-size heap buffers (AddressSanitizer faults on any
// byte outside them). Then the input, taken as symbols, is encoded and must
// decode back unchanged; then the same stream with a few flipped bits.
//
// Input: three bytes (alphabet size, piece-size seed, room seed), then the
// stream or the symbols.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"
#include "zqdc.h"

namespace {

using zqfuzz::Heap;
using zqfuzz::require;

// Piece and room sizes: mostly tiny, sometimes large (each draw names its
// largest band).
using Pieces = zqfuzz::Sizes;
constexpr Pieces::Bands kBands{1, 4, 64, 4096};

// Runs both readers over `stream`; returns the symbols up to and including
// end-of-block, or an empty vector when the stream ends or is corrupt.
std::vector<uint16_t> decode(const uint8_t* stream, size_t size, int32_t alpha_size, Pieces& pieces, Pieces& rooms) {
  int32_t state_size = 0;
  require(zqsDecodeHuffGetSize_BZ2_8u16u(1, &state_size) == zqStsOk);
  Heap state(static_cast<size_t>(state_size));
  auto* st = reinterpret_cast<ZqHuffDecState_BZ2*>(state.bytes);
  require(zqsDecodeHuffInit_BZ2_8u16u(alpha_size, st) == zqStsOk);
  uint32_t code = 0;
  int32_t bits = 0;
  bool in_context = true;
  std::vector<uint16_t> out;
  for (size_t pos = 0; pos < size;) {
    const size_t n = std::min(size - pos, size_t(pieces.next(4096)));
    Heap in(stream + pos, n);
    pos += n;
    const uint8_t* p = in.bytes;
    int32_t left = int32_t(n);
    while (left > 0 || !in_context) {
      const int32_t before = left;
      if (in_context) {
        const ZqStatus s = zqsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &left, st);
        require(bits >= 0 && bits <= 32 && left >= 0 && left <= before && p == in.bytes + (n - size_t(left)));
        if (s == zqStsSrcEnded) {
          require(left == 0);
          break;
        }
        if (s != zqStsOk) {
          require(s == zqStsBadStream);
          return {};
        }
        in_context = false;
        continue;
      }
      const int32_t room = rooms.next(2000);
      Heap dst(sizeof(uint16_t) * size_t(room));
      auto* d = reinterpret_cast<uint16_t*>(dst.bytes);
      int32_t cap = room;
      const ZqStatus s = zqsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &left, d, &cap, st);
      require(bits >= 0 && bits <= 32 && left >= 0 && left <= before && p == in.bytes + (n - size_t(left)));
      require(cap >= 0 && cap <= room);
      for (int32_t k = 0; k < cap; ++k) require(d[k] < alpha_size - 1);
      out.insert(out.end(), d, d + cap);
      if (s == zqStsOk) {
        require(cap < room && d[cap] == alpha_size - 1);
        out.push_back(d[cap]);
        return out;
      }
      if (s == zqStsError) return {};
      require(s == zqStsDstFull || s == zqStsSrcEnded);
      require(s != zqStsDstFull || (cap == room && left > 0));
      if (s == zqStsSrcEnded && cap < room) {
        require(left == 0 && bits < 20);
        break;
      }
    }
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1 << 20)) return 0;
  const int32_t alpha_size = 3 + data[0] % 256;
  const uint8_t piece_seed = data[1], room_seed = data[2];
  data += 3;
  size -= 3;
  {
    Pieces pieces(piece_seed, kBands), rooms(room_seed, kBands);
    decode(data, size, alpha_size, pieces, rooms);
  }
  // The input as symbols of the alphabet, end-of-block appended.
  std::vector<uint16_t> symbols;
  for (size_t k = 0; k + 1 < size; k += 2)
    symbols.push_back(uint16_t((data[k] | data[k + 1] << 8) % uint32_t(alpha_size - 1)));
  symbols.push_back(uint16_t(alpha_size - 1));
  std::vector<uint32_t> freq(size_t(alpha_size), 0);
  for (uint16_t s : symbols) ++freq[s];
  const int32_t n = int32_t(symbols.size());
  int32_t state_size = 0;
  require(zqsEncodeHuffGetSize_BZ2_16u8u(n, &state_size) == zqStsOk);
  Heap state(static_cast<size_t>(state_size));
  auto* st = reinterpret_cast<ZqHuffEncState_BZ2*>(state.bytes);
  require(zqsEncodeHuffInit_BZ2_16u8u(alpha_size, freq.data(), symbols.data(), n, st) == zqStsOk);
  const size_t room = size_t(n) * 17 / 8 + 3 + 15 + 6 * size_t(n / 50 + 1) / 8 + 6 * (5 + 33 * size_t(alpha_size)) / 8 + 16;
  Heap out(room);
  uint32_t code = 0;
  int32_t bits = 0, cap = int32_t(room);
  require(zqsPackHuffContext_BZ2_16u8u(&code, &bits, out.bytes, &cap, st) == zqStsOk);
  int32_t used = cap;
  const uint16_t* p = symbols.data();
  int32_t left = n;
  cap = int32_t(room) - used;
  require(zqsEncodeHuff_BZ2_16u8u(&code, &bits, &p, &left, out.bytes + used, &cap, st) == zqStsOk);
  used += cap;
  std::vector<uint8_t> stream(out.bytes, out.bytes + used);
  for (; bits > 0; bits -= 8, code <<= 8) stream.push_back(uint8_t(code >> 24));
  stream.insert(stream.end(), 3, 0);  // what follows a block
  {
    Pieces pieces(room_seed, kBands), rooms(piece_seed, kBands);
    require(decode(stream.data(), stream.size(), alpha_size, pieces, rooms) == symbols);
  }
  // The sound stream with a few flipped bits: deep inside the tables and
  // codes, where random streams seldom reach.
  uint32_t r = uint32_t(piece_seed) << 8 | room_seed;
  for (int flips = 1 + room_seed % 3; flips > 0; --flips) {
    r = r * 1103515245u + 12345u;
    stream[(r >> 8) % stream.size()] ^= uint8_t(1u << (r >> 28 & 7));
  }
  Pieces pieces(piece_seed, kBands), rooms(room_seed, kBands);
  decode(stream.data(), stream.size(), alpha_size, pieces, rooms);
  return 0;
}

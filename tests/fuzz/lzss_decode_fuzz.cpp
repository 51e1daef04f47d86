// lzss_decode_fuzz.cpp - libFuzzer target for the LZSS decoder: the input,
// taken as a stream, is decoded in pieces into exact-size heap buffers
// (AddressSanitizer faults on any byte outside them); then the input, taken as
// data, is encoded and decoded in pieces and must come back unchanged.
//
// Input: two bytes that seed the piece sizes of source and destination, then
// the stream or data.

#include "fuzz_support.hpp"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "zqdc.h"

namespace {

constexpr size_t kMaxOutput = 1 << 20;  // keeps match-heavy streams fast

using zqfuzz::Heap;

// Piece sizes: mostly tiny, sometimes large.
using Pieces = zqfuzz::Sizes;
constexpr Pieces::Bands kBands{1, 4, 300, 70000};

std::unique_ptr<ZqLZSSState> fresh_state() {
  auto state = std::make_unique<ZqLZSSState>();
  std::memset(state.get(), 0, sizeof(ZqLZSSState));  // decoded bytes stay repeatable
  return state;
}

using StreamFunction = ZqStatus (*)(const uint8_t**, int32_t*, uint8_t**, int32_t*, ZqLZSSState*);

// One call with room for the next destination piece; checks the in/out
// arguments against the status and appends the output.
ZqStatus checked_call(StreamFunction fn, const uint8_t*& src, int32_t& len, Pieces& dst_pieces, ZqLZSSState* state,
                      std::vector<uint8_t>& out) {
  const int32_t room = dst_pieces.next();
  Heap dst_buf(static_cast<size_t>(room));
  uint8_t* dst = dst_buf.bytes;
  int32_t cap = room;
  const int32_t len_before = len;
  const ZqStatus st = fn(&src, &len, &dst, &cap, state);
  if (st != zqStsOk && st != zqStsDstFull) std::abort();
  if (cap < 0 || dst != dst_buf.bytes + (room - cap) || len < 0 || len > len_before) std::abort();
  if ((st == zqStsDstFull && cap != 0) || (st == zqStsOk && len != 0)) std::abort();
  out.insert(out.end(), dst_buf.bytes, dst);
  return st;
}

// Feeds `data` to `fn` in source pieces, each in exact-size heap memory,
// until every piece is used up or the output passes kMaxOutput.
void run_pieces(StreamFunction fn, const uint8_t* data, size_t size, Pieces& src_pieces, Pieces& dst_pieces,
                ZqLZSSState* state, std::vector<uint8_t>& out) {
  zqfuzz::for_each_piece(data, size, src_pieces, [&](const Heap& in, size_t piece) {
    const uint8_t* src = in.bytes;
    int32_t len = int32_t(piece);
    while (checked_call(fn, src, len, dst_pieces, state, out) == zqStsDstFull) {
      if (out.size() > kMaxOutput) return false;
    }
    if (src != in.bytes + piece) std::abort();
    return true;
  });
}

std::vector<uint8_t> decode(const uint8_t* stream, size_t size, Pieces& src_pieces, Pieces& dst_pieces) {
  auto state = fresh_state();
  if (zqsDecodeLZSSInit_8u(state.get()) != zqStsOk) std::abort();
  std::vector<uint8_t> out;
  run_pieces(zqsDecodeLZSS_8u, stream, size, src_pieces, dst_pieces, state.get(), out);
  return out;
}

std::vector<uint8_t> encode(const uint8_t* data, size_t size, Pieces& src_pieces, Pieces& dst_pieces) {
  auto state = fresh_state();
  if (zqsEncodeLZSSInit_8u(state.get()) != zqStsOk) std::abort();
  std::vector<uint8_t> out;
  run_pieces(zqsEncodeLZSS_8u, data, size, src_pieces, dst_pieces, state.get(), out);
  ZqStatus st;
  do {
    const int32_t room = dst_pieces.next();
    Heap dst_buf(static_cast<size_t>(room));
    uint8_t* dst = dst_buf.bytes;
    int32_t cap = room;
    st = zqsEncodeLZSSFlush_8u(&dst, &cap, state.get());
    if (st != zqStsOk && st != zqStsDstFull) std::abort();
    out.insert(out.end(), dst_buf.bytes, dst);
  } while (st == zqStsDstFull);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxOutput) return 0;
  const uint8_t src_seed = data[0], dst_seed = data[1];
  data += 2;
  size -= 2;
  {
    Pieces src_pieces(src_seed, kBands), dst_pieces(dst_seed, kBands);
    decode(data, size, src_pieces, dst_pieces);
  }
  Pieces src_pieces(src_seed, kBands), dst_pieces(dst_seed, kBands);
  const std::vector<uint8_t> stream = encode(data, size, src_pieces, dst_pieces);
  if (stream.size() > (size * 9 + 7) / 8) std::abort();
  Pieces decode_src(dst_seed, kBands), decode_dst(src_seed, kBands);
  const std::vector<uint8_t> back = decode(stream.data(), stream.size(), decode_src, decode_dst);
  if (back.size() != size || (size && std::memcmp(back.data(), data, size) != 0)) std::abort();
  return 0;
}

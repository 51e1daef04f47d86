// bzip2_diff_fuzz.cpp - differential libFuzzer target for the tool's .bz2
// reader (stream and block headers, the library's Huffman decoder and fused
// block decoder, CRCs, several streams) against libbz2's BZ2_bzDecompress,
// which is run stream after stream in the same way. Both must accept the
// same inputs with the same bytes. Inputs are either taken as they are or
// made by libbz2's compressor from the input and then damaged in one byte,
// so that the fuzzer reaches past the headers and the CRCs.
//
// Input: byte 0: bit 0 set: the rest is the .bz2 data; clear: the rest is
// compressed, then the byte at offset (bytes 1-2) gets XORed with byte 3
// (0: undamaged).

#include "formats/bzip2_read.hpp"
#include "fuzz_support.hpp"

#include <bzlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zqfuzz::require;
using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxOutput = size_t{64} << 20;

struct Result {
  bool ok = false;
  bool too_big = false;
  Bytes out;
};

// Decodes streams back to back; bytes after the last stream that do not
// begin "BZh" are ignored (the reader warns about them and succeeds).
Result libbz2_read(const uint8_t* data, size_t size) {
  Result r;
  size_t at = 0;
  static Bytes buf(1 << 16);
  do {
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return r;
    s.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(data + at));
    s.avail_in = static_cast<unsigned>(size - at);
    int rc = BZ_OK;
    while (rc == BZ_OK) {
      s.next_out = reinterpret_cast<char*>(buf.data());
      s.avail_out = static_cast<unsigned>(buf.size());
      rc = BZ2_bzDecompress(&s);
      r.out.insert(r.out.end(), buf.data(), buf.data() + (buf.size() - s.avail_out));
      if (r.out.size() > kMaxOutput) {
        BZ2_bzDecompressEnd(&s);
        r.too_big = true;
        return r;
      }
      if (rc == BZ_OK && s.avail_in == 0 && s.avail_out != 0) rc = BZ_UNEXPECTED_EOF;  // truncated
    }
    at = size - s.avail_in;
    BZ2_bzDecompressEnd(&s);
    if (rc != BZ_STREAM_END) return r;
  } while (size - at >= 3 && std::memcmp(data + at, "BZh", 3) == 0);
  r.ok = true;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  Bytes input;
  if (data[0] & 1) {
    input.assign(data + 1, data + size);
  } else {
    unsigned len = static_cast<unsigned>(size + size / 50 + 700);
    input.resize(len);
    Bytes plain(data + 4, data + size);
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(input.data()), &len,
                                 reinterpret_cast<char*>(plain.data()), static_cast<unsigned>(plain.size()), 1, 0,
                                 30) != BZ_OK)
      return 0;
    input.resize(len);
    input[(data[1] << 8 | data[2]) % len] ^= data[3];
  }
  // An empty input is not a .bz2 file for our reader; libbz2 reads no stream.
  if (input.size() < 3 || std::memcmp(input.data(), "BZh", 3) != 0) return 0;

  const Result peer = libbz2_read(input.data(), input.size());
  if (peer.too_big) return 0;
  zqtool::Bzip2ReadOptions one;
  Bytes out;
  std::string error, warning;
  const bool ok = zqtool::bzip2_read_buffer(input.data(), input.size(), out, one, error, warning);
  // zqdc.h at zqsUnpackHuffContext_BZ2_8u16u: code lengths that
  // oversubscribe the code space and a change of direction inside one
  // symbol's length steps are corrupt for us; libbz2 accepts both (and
  // decodes with them as long as the block's CRC matches).
  if (!ok && peer.ok && error.find("bad Huffman tables") != std::string::npos) return 0;
  // The reader refuses blocks with the (obsolete) randomised bit set, with
  // its own message; libbz2 still decodes them. A rule of the tool, not of
  // zqdc.h (README.md, "randomised blocks are not supported").
  if (!ok && peer.ok && error.find("randomised blocks are not supported") != std::string::npos) return 0;
  require(ok == peer.ok);
  if (ok) require(out == peer.out);
  return 0;
}

// bench_lzo.cpp - LZO1X against liblzo2 on the same buffers in one run: our
// encoder against lzo1x_1_compress, our checking decoder against
// lzo1x_decompress_safe and our trusting decoder against lzo1x_decompress,
// per corpus file (with the totals over the files), in 64 KiB streams and as
// one stream of the whole corpus, with sizes and speed ratios;
// each engine keeps its fastest of alternating rounds.

#include "bench.hpp"
#include "zqdc.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

// Any codec error or mismatch ends the program with status 1, so the timing lambdas can call the
// helpers below without looking at results.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "zqbench: %s\n", what.c_str());
  std::exit(1);
}

// Our encoder with the dictionary cleared first, as a caller that wants the
// output to depend on the input alone does (liblzo2 clears its own too).
size_t our_encode(const Bytes& in, Bytes& out, ZqLZOEncodeState* state) {
  std::memset(state->dictionary, 0, sizeof state->dictionary);
  // len only carries the result back. The encoder is not told how much room out has, so the caller
  // must size it for the worst case, and must also cut it to the returned length.
  uint32_t len = 0;
  if (zqsEncodeLZO_8u(in.data(), static_cast<uint32_t>(in.size()), out.data(), &len, state) != zqStsOk)
    fail("zqsEncodeLZO_8u failed");
  return len;
}

size_t peer_encode(const Bytes& in, Bytes& out, Bytes& work) {
  // lzo1x_1_compress does not treat len as a limit but overwrites it with the compressed size, so
  // out needs worst-case room here too. work must hold LZO1X_1_MEM_COMPRESS bytes.
  lzo_uint len = out.size();
  if (lzo1x_1_compress(in.data(), in.size(), out.data(), &len, work.data()) != LZO_E_OK) fail("lzo1x_1_compress failed");
  return len;
}

using OurDecoder = ZqStatus (*)(const uint8_t*, uint32_t, uint8_t*, uint32_t*);
using PeerDecoder = int (*)(const lzo_bytep, lzo_uint, lzo_bytep, lzo_uintp, lzo_voidp);

// out must have exactly the original length: its size goes in as len, and a decoder that returns
// any other length counts as failed.
void our_decode(OurDecoder fn, const Bytes& stream, Bytes& out) {
  uint32_t len = static_cast<uint32_t>(out.size());
  if (fn(stream.data(), static_cast<uint32_t>(stream.size()), out.data(), &len) != zqStsOk || len != out.size())
    fail("our LZO decoder failed");
}

// Same contract as our_decode. lzo1x_decompress does not check the output's bounds, so it may only
// be given a valid stream that fits out. The decompressors need no work memory, hence the nullptr.
void peer_decode(PeerDecoder fn, const Bytes& stream, Bytes& out) {
  lzo_uint len = out.size();
  if (fn(stream.data(), stream.size(), out.data(), &len, nullptr) != LZO_E_OK || len != out.size())
    fail("liblzo2 decoder failed");
}

using zqbench::fastest_of_rounds;

// Sums over the files. Even entries of seconds are ours and odd ones the peer's, the same order as
// the local array s in the functions below.
struct Totals {
  double bytes = 0;
  double seconds[6] = {};  // ours/peer encode, checking decode, trusting decode
  size_t our_size = 0, peer_size = 0;
};

// The corpus cut into pieces of `block` bytes (SIZE_MAX: the whole corpus as
// one piece), each its own stream: encoder and both decoders against
// liblzo2's, every engine timed over all pieces in alternating rounds.
void run_pieces(size_t block, ZqLZOEncodeState* state, Bytes& work) {
  const std::vector<uint8_t>& all = zqbench::corpus_concatenated();
  if (all.empty()) return;
  std::vector<Bytes> inputs;
  // For SIZE_MAX the step becomes all.size(), so at lands on the end after one pass. With 150000
  // bytes and 65536-byte blocks, at takes 0, 65536 and 131072, and the last piece has 18928 bytes.
  for (size_t at = 0; at < all.size(); at += std::min(block, all.size())) {
    const size_t n = std::min(block, all.size() - at);
    inputs.emplace_back(all.begin() + static_cast<ptrdiff_t>(at), all.begin() + static_cast<ptrdiff_t>(at + n));
  }
  std::vector<Bytes> ours(inputs.size()), peers(inputs.size()), backs(inputs.size());
  Bytes scratch;
  size_t our_size = 0, peer_size = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // The worst-case growth for LZO1X: 65536 bytes get 65536 + 4096 + 64 + 3 = 69699.
    const size_t bound = inputs[i].size() + inputs[i].size() / 16 + 64 + 3;
    ours[i].resize(bound);
    peers[i].resize(bound);
    backs[i].resize(inputs[i].size());
    // The encoder sees the buffer at full bound, and only then is it cut to the stream's length,
    // which the decoders take as their input size.
    ours[i].resize(our_encode(inputs[i], ours[i], state));
    peers[i].resize(peer_encode(inputs[i], peers[i], work));
    our_size += ours[i].size();
    peer_size += peers[i].size();
    peer_decode(lzo1x_decompress_safe, ours[i], backs[i]);
    if (backs[i] != inputs[i]) fail("liblzo2 misdecoded our stream");
  }
  // Sized for the whole corpus, so it fits every piece. The timed encoders write here and leave
  // the streams in peers intact for the decoder timings.
  scratch.resize(all.size() + all.size() / 16 + 64 + 3);
  double s[6];
  fastest_of_rounds([&] { for (const auto& in : inputs) our_encode(in, scratch, state); },
                    [&] { for (const auto& in : inputs) peer_encode(in, scratch, work); }, s[0], s[1]);
  fastest_of_rounds([&] { for (size_t i = 0; i < inputs.size(); ++i) our_decode(zqsDecodeLZOSafe_8u, peers[i], backs[i]); },
                    [&] { for (size_t i = 0; i < inputs.size(); ++i) peer_decode(lzo1x_decompress_safe, peers[i], backs[i]); },
                    s[2], s[3]);
  // These decoders trust their input. They get the streams that the checking pair has just decoded
  // without an error.
  fastest_of_rounds([&] { for (size_t i = 0; i < inputs.size(); ++i) our_decode(zqsDecodeLZO_8u, peers[i], backs[i]); },
                    [&] { for (size_t i = 0; i < inputs.size(); ++i) peer_decode(lzo1x_decompress, peers[i], backs[i]); },
                    s[4], s[5]);
  const double bytes = static_cast<double>(all.size());
  zqbench::print_header(std::string("LZO1X, corpus ") + (block == SIZE_MAX ? "as one stream" : "in 64 KiB streams"));
  zqbench::print_row("zqsEncodeLZO_8u", bytes / s[0], bytes / s[1], static_cast<int64_t>(our_size));
  zqbench::print_row("lzo1x_1_compress", bytes / s[1], 0, static_cast<int64_t>(peer_size));
  zqbench::print_row("zqsDecodeLZOSafe_8u", bytes / s[2], bytes / s[3]);
  zqbench::print_row("lzo1x_decompress_safe", bytes / s[3], 0);
  zqbench::print_row("zqsDecodeLZO_8u", bytes / s[4], bytes / s[5]);
  zqbench::print_row("lzo1x_decompress", bytes / s[5], 0);
}

void run_lzo() {
  // liblzo2 requires this call before any other use of the library.
  if (lzo_init() != LZO_E_OK) fail("lzo_init failed");
  auto state = std::make_unique<ZqLZOEncodeState>();
  // Done once for the whole run. Later encodes clear only the dictionary, and the rest of the
  // state carries over from call to call.
  zqsEncodeLZOInit_8u(0, 0, state.get());
  Bytes work(LZO1X_1_MEM_COMPRESS);
  Totals totals;

  std::printf("\n== LZO1X per file (MB/s of uncompressed bytes; ratio = ours / liblzo2)\n");
  std::printf("%-16s %9s %9s %6s  %9s %9s %6s  %9s %9s %6s  %9s %9s\n", "file", "enc", "lzo1x_1", "ratio", "safe",
              "lzo_safe", "ratio", "trust", "lzo_dec", "ratio", "our size", "lzo size");
  for (const auto& f : zqbench::corpus()) {
    // An empty file has no meaningful rate or ratio, so it gets no row.
    if (f.bytes.empty()) continue;
    const Bytes& in = f.bytes;
    const size_t bound = in.size() + in.size() / 16 + 64 + 3;  // covers both encoders' worst case
    Bytes ours(bound), peers(bound), back(in.size());
    const size_t our_size = our_encode(in, ours, state.get());
    const size_t peer_size = peer_encode(in, peers, work);
    // Cutting both streams matters: lzo1x_decompress_safe reports an error if input is left over
    // after the end marker.
    ours.resize(our_size);
    peers.resize(peer_size);
    // Round trips: each side decodes the other's stream.
    peer_decode(lzo1x_decompress_safe, ours, back);
    if (back != in) fail("liblzo2 misdecoded our stream of " + f.name);
    our_decode(zqsDecodeLZOSafe_8u, peers, back);
    if (back != in) fail("we misdecoded liblzo2's stream of " + f.name);

    // Separate from ours and peers, because the decoder timings below still read peers after the
    // encoders have been timed.
    Bytes scratch(bound);
    double s[6];
    fastest_of_rounds([&] { our_encode(in, scratch, state.get()); }, [&] { peer_encode(in, scratch, work); }, s[0],
                      s[1]);
    // Both decoders of a pair read the same buffer: liblzo2's own stream.
    fastest_of_rounds([&] { our_decode(zqsDecodeLZOSafe_8u, peers, back); },
                      [&] { peer_decode(lzo1x_decompress_safe, peers, back); }, s[2], s[3]);
    fastest_of_rounds([&] { our_decode(zqsDecodeLZO_8u, peers, back); },
                      [&] { peer_decode(lzo1x_decompress, peers, back); }, s[4], s[5]);
    const double mb = static_cast<double>(in.size()) / 1e6;
    // The ratio divides the peer's time by ours, so above 1 means we are faster: 0.002 s against
    // 0.003 s prints 1.50x.
    std::printf("%-16s %9.1f %9.1f %5.2fx  %9.1f %9.1f %5.2fx  %9.1f %9.1f %5.2fx  %9zu %9zu\n", f.name.substr(0, 16).c_str(),
                mb / s[0], mb / s[1], s[1] / s[0], mb / s[2], mb / s[3], s[3] / s[2], mb / s[4], mb / s[5], s[5] / s[4],
                our_size, peer_size);
    totals.bytes += static_cast<double>(in.size());
    // Times are added rather than rates averaged, so large files weigh more. 1 MB in 0.001 s and 9
    // MB in 0.03 s make 10 MB in 0.031 s, about 323 MB/s, where the mean of the two rates would be
    // 650.
    for (int i = 0; i < 6; ++i) totals.seconds[i] += s[i];
    totals.our_size += our_size;
    totals.peer_size += peer_size;
  }
  // With no file measured, the rates and percentages below would divide zero by zero.
  if (totals.bytes == 0) return;

  const auto rate = [&](int i) { return totals.bytes / totals.seconds[i]; };
  std::printf("\nwhole corpus: %.0f bytes; compressed to %zu (ours, %.1f%%) and %zu (lzo1x_1, %.1f%%)\n", totals.bytes,
              totals.our_size, 100.0 * static_cast<double>(totals.our_size) / totals.bytes, totals.peer_size,
              100.0 * static_cast<double>(totals.peer_size) / totals.bytes);
  zqbench::print_header("LZO1X encode, whole corpus");
  zqbench::print_row("zqsEncodeLZO_8u", rate(0), rate(1), static_cast<int64_t>(totals.our_size));
  zqbench::print_row("lzo1x_1_compress", rate(1), 0, static_cast<int64_t>(totals.peer_size));
  zqbench::print_header("LZO1X checking decode, whole corpus (lzo1x_1 streams)");
  zqbench::print_row("zqsDecodeLZOSafe_8u", rate(2), rate(3));
  zqbench::print_row("lzo1x_decompress_safe", rate(3), 0);
  zqbench::print_header("LZO1X trusting decode, whole corpus (lzo1x_1 streams)");
  zqbench::print_row("zqsDecodeLZO_8u", rate(4), rate(5));
  zqbench::print_row("lzo1x_decompress", rate(5), 0);
  // The state and work memory are reused, so lzo_init and the encoder set-up are not repeated for
  // the pieces.
  for (size_t block : {size_t{65536}, SIZE_MAX}) run_pieces(block, state.get(), work);
}

// The initialiser runs during static initialisation and registers the section under the name
// "lzo".
const bool registered = zqbench::register_section("lzo", run_lzo);

}  // namespace

// concurrency_test.cpp - every family at once from many threads: each thread
// runs the same set of jobs (checksums, LZ4 blocks and frames including the
// high-compression encoder, LZO, LZSS, Deflate with the matcher + Huffman
// coder and with the fastest encoder, Inflate, and bzip2, whose writer and
// reader run every stage: run-length coding, BWT forward and inverse, MTF,
// zero-run coding, Huffman coding and the fused block decoder) on its own
// states and buffers, sharing only the read-only inputs and the library's
// tables, and must get exactly what a single-threaded run got. Built with
// -fsanitize=thread (ZQ_TSAN=ON) it also shows any data race.

#include "zqdc.h"

#include "formats/bzip2_format.hpp"
#include "formats/bzip2_read.hpp"
#include "formats/deflate_stream.hpp"
#include "formats/inflate_stream.hpp"
#include "formats/lz4_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

#if defined(ZQ_SANITIZE_BUILD)
constexpr size_t kInputBytes = 48 << 10;
constexpr int kRounds = 1;
#elif defined(ZQ_TSAN_BUILD)
constexpr size_t kInputBytes = 160 << 10;  // two bzip2 blocks
constexpr int kRounds = 1;
#else
constexpr size_t kInputBytes = 160 << 10;
constexpr int kRounds = 2;
#endif
constexpr int kThreads = 8;

// Words, numbers and a stretch of noise: every coder finds matches and misses.
Bytes make_input(size_t n) {
  static const char* const kWords[] = {"alpha ", "beta ", "gamma\n", "delta, ", "epsilon ", "zeta; ", "eta ",
                                       "theta\t", "iota ", "kappa "};
  Bytes out;
  uint32_t x = 12345;
  while (out.size() < n) {
    x = x * 1103515245u + 12345u;
    if ((x >> 28) == 0) {
      for (int i = 0; i < 64; ++i) out.push_back(static_cast<uint8_t>((x = x * 69069u + 1) >> 24));
    } else if ((x >> 28) == 1) {
      out.insert(out.end(), 300, static_cast<uint8_t>(x >> 8));  // long runs for the run-length stage
    } else {
      const char* w = kWords[(x >> 16) % 10];
      out.insert(out.end(), w, w + std::strlen(w));
    }
  }
  out.resize(n);
  return out;
}

void put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Each job returns what it produced (streams and values); a failure is an
// empty result or a string that says what failed.
struct Result {
  std::string error;
  std::vector<Bytes> outputs;
};

void fail(Result& r, const std::string& what) {
  if (r.error.empty()) r.error = what;
}

void checksums(const Bytes& in, Result& r) {
  uint32_t adler = 1, crc = 0, bz = 0, crcc = 0xFFFFFFFFu;
  const auto n = static_cast<int32_t>(in.size());
  if (zqsAdler32_8u(in.data(), n, &adler) != zqStsOk || zqsCRC32_8u(in.data(), n, &crc) != zqStsOk ||
      zqsCRC32_BZ2_8u(in.data(), n, &bz) != zqStsOk || zqsCRC32C_8u(in.data(), in.size(), &crcc) != zqStsOk)
    return fail(r, "checksum call");
  Bytes v;
  for (uint32_t x : {adler, crc, bz, crcc}) put32(v, x);
  r.outputs.push_back(v);
}

void lz4_blocks(const Bytes& in, Result& r) {
  const auto n = static_cast<int32_t>(in.size());
  std::vector<uint32_t> table(ZQ_LZ4_HASH_TABLE_BYTES / 4);
  Bytes block(in.size() + in.size() / 255 + 16);
  int32_t len = 0;
  if (zqsEncodeLZ4_8u(in.data(), n, block.data(), &len, reinterpret_cast<ZqLZ4HashTable*>(table.data())) != zqStsOk)
    return fail(r, "LZ4 encode");
  block.resize(static_cast<size_t>(len));
  Bytes back(in.size());
  int32_t back_len = n;
  if (zqsDecodeLZ4_8u(block.data(), len, back.data(), &back_len) != zqStsOk || back != in)
    return fail(r, "LZ4 decode");
  r.outputs.push_back(block);
  // High compression, one level from each end.
  int32_t hash_size = 0, chain_size = 0;
  zqsEncodeLZ4HCHashTableGetSize_8u(&hash_size, &chain_size);
  for (int level : {3, 9}) {
    std::vector<int32_t> hash(static_cast<size_t>(hash_size) / 4 + 1), chain(static_cast<size_t>(chain_size) / 4 + 1);
    int32_t* tables[2] = {hash.data(), chain.data()};
    if (zqsEncodeLZ4HCHashTableInit_8u(tables) != zqStsOk) return fail(r, "LZ4 HC init");
    Bytes hc(in.size() + in.size() / 255 + 16);
    int32_t src_len = n, hc_len = static_cast<int32_t>(hc.size());
    if (zqsEncodeLZ4HC_8u(in.data(), 0, &src_len, hc.data(), &hc_len, tables, nullptr, 0, level) != zqStsOk)
      return fail(r, "LZ4 HC encode");
    hc.resize(static_cast<size_t>(hc_len));
    int32_t hc_back = n;
    if (zqsDecodeLZ4_8u(hc.data(), hc_len, back.data(), &hc_back) != zqStsOk || hc_back != n || back != in)
      return fail(r, "LZ4 HC decode");
    r.outputs.push_back(hc);
  }
  // Frames through the tool: fast and high-compression, dependent blocks.
  for (int level : {1, 9}) {
    Bytes frame, frame_back;
    std::string error;
    zqtool::Lz4FrameOptions o;
    o.level = level;
    if (!zqtool::lz4_frame_compress(in.data(), in.size(), o, frame, error)) return fail(r, "LZ4 frame: " + error);
    if (!zqtool::lz4_frame_decompress(frame.data(), frame.size(), frame_back, error) || frame_back != in)
      return fail(r, "LZ4 frame decode: " + error);
    r.outputs.push_back(frame);
  }
}

void lzo(const Bytes& in, Result& r) {
  auto state = std::make_unique<ZqLZOEncodeState>();
  std::memset(state.get(), 0, sizeof(ZqLZOEncodeState));
  if (zqsEncodeLZOInit_8u(0, 0, state.get()) != zqStsOk) return fail(r, "LZO init");
  Bytes stream(ZQ_LZO_ENCODE_BOUND(in.size()));
  uint32_t len = 0;
  if (zqsEncodeLZO_8u(in.data(), static_cast<uint32_t>(in.size()), stream.data(), &len, state.get()) != zqStsOk)
    return fail(r, "LZO encode");
  stream.resize(len);
  for (auto fn : {zqsDecodeLZOSafe_8u, zqsDecodeLZO_8u}) {
    Bytes back(in.size());
    uint32_t back_len = static_cast<uint32_t>(back.size());
    if (fn(stream.data(), len, back.data(), &back_len) != zqStsOk || back != in) return fail(r, "LZO decode");
  }
  r.outputs.push_back(stream);
}

void lzss(const Bytes& in, Result& r) {
  auto state = std::make_unique<ZqLZSSState>();
  if (zqsEncodeLZSSInit_8u(state.get()) != zqStsOk) return fail(r, "LZSS init");
  Bytes stream(in.size() * 9 / 8 + 8);
  const uint8_t* src = in.data();
  auto src_len = static_cast<int32_t>(in.size());
  uint8_t* dst = stream.data();
  auto room = static_cast<int32_t>(stream.size());
  if (zqsEncodeLZSS_8u(&src, &src_len, &dst, &room, state.get()) != zqStsOk ||
      zqsEncodeLZSSFlush_8u(&dst, &room, state.get()) != zqStsOk)
    return fail(r, "LZSS encode");
  stream.resize(static_cast<size_t>(dst - stream.data()));
  auto dec = std::make_unique<ZqLZSSState>();
  if (zqsDecodeLZSSInit_8u(dec.get()) != zqStsOk) return fail(r, "LZSS decode init");
  Bytes back(in.size());
  const uint8_t* s = stream.data();
  auto s_len = static_cast<int32_t>(stream.size());
  uint8_t* d = back.data();
  auto d_len = static_cast<int32_t>(back.size());
  const ZqStatus st = zqsDecodeLZSS_8u(&s, &s_len, &d, &d_len, dec.get());
  if ((st != zqStsOk && st != zqStsDstFull) || back != in) return fail(r, "LZSS decode");
  r.outputs.push_back(stream);
}

void deflate(const Bytes& in, Result& r) {
  for (bool fastest : {false, true}) {
    zqtool::DeflateOptions o;
    o.level = 6;
    o.fastest = fastest;
    o.terminal_progress = false;
    Bytes stream, back;
    std::string error;
    size_t consumed = 0;
    if (!zqtool::deflate_raw(in.data(), in.size(), o, stream, error)) return fail(r, "Deflate: " + error);
    if (!zqtool::inflate_raw(stream.data(), stream.size(), back, consumed, error) || back != in)
      return fail(r, "Inflate: " + error);
    r.outputs.push_back(stream);
  }
}

void bzip2(const Bytes& in, Result& r) {
  zqtool::Bzip2Options o;
  o.level = 1;  // 100 kB blocks: more than one block
  o.threads = 1;
  o.terminal_progress = false;
  Bytes stream, back;
  std::string error, warning;
  if (!zqtool::bzip2_compress_buffer(in.data(), in.size(), o, stream, error)) return fail(r, "bzip2: " + error);
  zqtool::Bzip2ReadOptions ro;
  ro.threads = 1;
  if (!zqtool::bzip2_read_buffer(stream.data(), stream.size(), back, ro, error, warning) || back != in)
    return fail(r, "bzip2 read: " + error);
  r.outputs.push_back(stream);
}

// The bzip2 reader takes the fused block decoder: the separate inverse
// transforms run here directly.
void bwt_mtf(const Bytes& in, Result& r) {
  const auto n = static_cast<int32_t>(std::min<size_t>(in.size(), 100000));
  int32_t fwd_size = 0, inv_size = 0, mtf_size = 0;
  if (zqsBWTFwdGetSize_8u(n, &fwd_size) != zqStsOk || zqsBWTInvGetSize_8u(n, &inv_size) != zqStsOk ||
      zqsMTFGetSize_8u(&mtf_size) != zqStsOk)
    return fail(r, "BWT/MTF sizes");
  Bytes fwd_buf(static_cast<size_t>(fwd_size) + 1), inv_buf(static_cast<size_t>(inv_size) + 1);
  Bytes bwt(static_cast<size_t>(n)), back(static_cast<size_t>(n)), ranks(static_cast<size_t>(n));
  int32_t index = -1;
  if (zqsBWTFwd_8u(in.data(), bwt.data(), n, &index, fwd_buf.data()) != zqStsOk) return fail(r, "BWT forward");
  if (zqsBWTInv_8u(bwt.data(), back.data(), n, index, inv_buf.data()) != zqStsOk ||
      !std::equal(back.begin(), back.end(), in.begin()))
    return fail(r, "BWT inverse");
  std::vector<uint64_t> mtf_state(static_cast<size_t>(mtf_size) / 8 + 1);
  auto* mtf = reinterpret_cast<ZqMTFState*>(mtf_state.data());
  if (zqsMTFInit_8u(mtf) != zqStsOk || zqsMTFFwd_8u(bwt.data(), ranks.data(), n, mtf) != zqStsOk)
    return fail(r, "MTF forward");
  if (zqsMTFInit_8u(mtf) != zqStsOk || zqsMTFInv_8u(ranks.data(), back.data(), n, mtf) != zqStsOk || back != bwt)
    return fail(r, "MTF inverse");
  Bytes out = bwt;
  out.insert(out.end(), ranks.begin(), ranks.end());
  put32(out, static_cast<uint32_t>(index));
  r.outputs.push_back(out);
}

Result run_all(const Bytes& in) {
  Result r;
  checksums(in, r);
  lz4_blocks(in, r);
  lzo(in, r);
  lzss(in, r);
  deflate(in, r);
  bzip2(in, r);
  bwt_mtf(in, r);
  return r;
}

TEST(Concurrency, EveryFamilyFromManyThreadsMatchesASingleThreadedRun) {
  const Bytes input = make_input(kInputBytes);
  const Result reference = run_all(input);
  ASSERT_EQ(reference.error, "");
  ASSERT_GE(reference.outputs.size(), 12u);

  std::vector<Result> results(kThreads * kRounds);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) results[static_cast<size_t>(t * kRounds + round)] = run_all(input);
    });
  }
  for (auto& th : threads) th.join();
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE("thread " + std::to_string(i / kRounds) + " round " + std::to_string(i % kRounds));
    EXPECT_EQ(results[i].error, "");
    ASSERT_EQ(results[i].outputs.size(), reference.outputs.size());
    for (size_t j = 0; j < reference.outputs.size(); ++j) EXPECT_EQ(results[i].outputs[j], reference.outputs[j]) << "job output " << j;
  }
}

}  // namespace

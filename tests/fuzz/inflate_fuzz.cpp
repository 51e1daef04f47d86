// inflate_fuzz.cpp - libFuzzer target for raw Deflate decoding through the
// tool's whole-stream decoder (block headers, stored blocks and dynamic
// headers in the tool, Huffman data in the library). The input is decoded
// three ways that must agree: in one go, in pieces whose sizes the input
// chooses (so the library stops and resumes, and matches reach into the
// window), and into one flat exact-size heap buffer (AddressSanitizer faults
// on any byte outside source or output).
//
// Input: one byte choosing the pieces, two bytes giving the flat capacity,
// then the stream.

#include "fuzz_support.hpp"
#include "formats/inflate_stream.hpp"
#include "inflate_pieces.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxOutput = 1 << 20;  // keeps long-match streams fast

using zqfuzz::Heap;
using zqfuzz::require;

struct Result {
  bool ok;
  std::vector<uint8_t> out;
  size_t consumed;
};

// Decodes with output capped at kMaxOutput (beyond it the sink refuses).
Result decode(const uint8_t* data, size_t size, const zqtool::InflateOptions& options) {
  Result r{false, {}, 0};
  std::string error;
  r.ok = zqtool::inflate_raw(
      data, size,
      [&r](const uint8_t* p, size_t n) {
        if (r.out.size() + n > kMaxOutput) return false;
        r.out.insert(r.out.end(), p, p + n);
        return true;
      },
      r.consumed, error, options);
  require(r.ok || !error.empty());
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t selector = data[0];
  const size_t capacity = (size_t{data[1]} << 8 | data[2]) * 16;
  Heap src(size - 3);
  std::memcpy(src.bytes, data + 3, size - 3);
  const size_t n = size - 3;

  const Result whole = decode(src.bytes, n, {});
  const Result piecewise = decode(src.bytes, n, zqfuzz::inflate_pieces(selector));
  require(whole.ok == piecewise.ok);
  if (whole.ok) require(whole.out == piecewise.out && whole.consumed == piecewise.consumed);

  Heap flat(capacity);
  size_t written = 0, consumed = 0;
  std::string error;
  const bool flat_ok = zqtool::inflate_raw_into(src.bytes, n, flat.bytes, capacity, written, consumed, error);
  if (whole.ok && whole.out.size() <= capacity) {
    require(flat_ok && written == whole.out.size() && consumed == whole.consumed);
    require(written == 0 || std::memcmp(flat.bytes, whole.out.data(), written) == 0);
  }
  if (flat_ok) require(whole.ok);  // the flat capacity stays below kMaxOutput
  return 0;
}

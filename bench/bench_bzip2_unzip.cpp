// bench_bzip2_unzip.cpp - .bz2 decoding: the tool's reader (the library's
// Huffman, block and run-length stages) on one thread against libbz2's
// BZ2_bzBuffToBuffDecompress, on the corpus joined and compressed at -9 and
// -1, MB/s of output; then the reader on every core for scale. Command-line
// runs against lbzip2 and pbzip2 on a 100 MB file: scripts/bench-bzip2-d.

#include "bench.hpp"
#include "bzip2_peer.hpp"
#include "formats/bzip2_read.hpp"

#include <bzlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using zqbench::bzip2::libbz2_compress;

// Ends the whole bench on a failure, so no speed is printed for output that is wrong.
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "zqbench bunzip2: %s did not restore the corpus\n", what);
  std::exit(1);
}

// Packs the corpus with libbz2, checks both decoders against the original, and only then times
// them. The timed calls drop their results, so correctness rests on the checks around them.
void run_level(int level) {
  const std::vector<uint8_t>& original = zqbench::corpus_concatenated();
  const std::vector<uint8_t> packed = libbz2_compress(original, level);
  std::vector<uint8_t> out_libbz2(original.size());
  std::vector<uint8_t> out_zq;
  // Reserved up front, and clear() keeps the capacity, so repeated runs need not grow the vector
  // again.
  out_zq.reserve(original.size());
  std::string error, warning;
  const auto zq = [&](int threads) {
    zqtool::Bzip2ReadOptions options;
    options.threads = threads;
    out_zq.clear();
    return zqtool::bzip2_read_buffer(packed.data(), packed.size(), out_zq, options, error, warning);
  };
  // libbz2 takes its source as a non-const char pointer, hence a copy of its own.
  std::vector<char> in_libbz2(packed.begin(), packed.end());
  const auto libbz2 = [&] {
    // Goes in as the room and comes back as the length written, so it is set anew for each call.
    unsigned size = static_cast<unsigned>(out_libbz2.size());
    return BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out_libbz2.data()), &size, in_libbz2.data(),
                                      static_cast<unsigned>(in_libbz2.size()), 0, 0) == BZ_OK &&
           size == original.size();
  };
  check(zq(1) && out_zq == original, "zq bzip2 -d");
  check(libbz2() && out_libbz2 == original, "libbz2");

  double zq_seconds = 0, libbz2_seconds = 0;
  zqbench::fastest_of_rounds([&] { zq(1); }, [&] { libbz2(); }, zq_seconds, libbz2_seconds, 5);
  const int cores = zqtool::bzip2_thread_count(0);
  // This is a median of five runs, while the single-thread rows keep their fastest of five rounds.
  const double all_seconds = zqbench::median_seconds([&] { zq(cores); }, 5);
  // Checked separately because the earlier check covered one thread only.
  check(zq(cores) && out_zq == original, "zq bzip2 -d on every core");

  const double bytes = static_cast<double>(original.size());
  const double peer = zqbench::rate(bytes, libbz2_seconds);
  zqbench::print_header("bunzip2, corpus joined (" + std::to_string(original.size()) + " bytes) by bzip2 -" +
                        std::to_string(level) + " (" + std::to_string(packed.size()) +
                        " bytes); MB/s of output, ratio vs libbz2");
  zqbench::print_row("zq bzip2 -d, 1 thread", zqbench::rate(bytes, zq_seconds), peer);
  // Passed as its own reference, so its ratio is 1.
  zqbench::print_row("libbz2 BuffToBuffDecompress", peer, peer);
  zqbench::print_row("zq bzip2 -d, " + std::to_string(cores) + " threads", zqbench::rate(bytes, all_seconds), peer);
}

// Level 9 uses 900 kB blocks and level 1 uses 100 kB blocks, so the second pass has many more,
// smaller blocks.
void run_bunzip2() {
  run_level(9);
  run_level(1);
}

const bool registered = zqbench::register_section("bunzip2", run_bunzip2);

}  // namespace

// bench_bzip2_tool.cpp - zq bzip2's whole compression against the bzip2
// family. One thread: the tool's compression function at -9 against libbz2's
// BZ2_bzBuffToBuffCompress at block size 9 on the corpus joined into one
// buffer (MB/s of input, compressed bytes, both ratios). All cores: the zq
// binary with -9 -T N against lbzip2 -9 -n N and pbzip2 -9 -pN on a file of at
// least 100 MB (the corpus repeated, written to /tmp): wall time and size.

#include "bench.hpp"
#include "bzip2_peer.hpp"
#include "formats/bzip2_format.hpp"
#include "ordered_pool.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

// Compresses in memory and ends the bench on an error, so callers can use the result without
// checking it.
Bytes zq_bzip2(const Bytes& in, int threads) {
  zqtool::Bzip2Options o;
  o.level = 9;
  o.threads = threads;
  o.terminal_progress = false;
  Bytes out;
  std::string error;
  if (!zqtool::bzip2_compress_buffer(in.data(), in.size(), o, out, error)) {
    std::fprintf(stderr, "zqbench: zq bzip2: %s\n", error.c_str());
    std::exit(1);
  }
  return out;
}

Bytes libbz2(const Bytes& in) { return zqbench::bzip2::libbz2_compress(in, 9); }

using zqbench::bzip2::libbz2_restores;

// Compresses once with each engine for the sizes and the check, then times both again.
void one_thread() {
  const Bytes& corpus = zqbench::corpus_concatenated();
  if (corpus.empty()) return;
  const Bytes ours = zq_bzip2(corpus, 1);
  const Bytes peer = libbz2(corpus);
  // The peer library does the decoding, so the check does not rest on the tool's own reader.
  if (!libbz2_restores(ours, corpus)) {
    std::fprintf(stderr, "zqbench: zq bzip2 -9: libbz2 does not restore the corpus\n");
    std::exit(1);
  }
  double our_s = 0, peer_s = 0;
  // Each call takes about a second: few repetitions, alternating rounds.
  our_s = peer_s = 1e30;
  // Each measurement is a single timed run with no minimum time; the best of three rounds is kept.
  for (int round = 0; round < 3; ++round) {
    peer_s = std::min(peer_s, zqbench::median_seconds([&] { libbz2(corpus); }, 1, 0));
    our_s = std::min(our_s, zqbench::median_seconds([&] { zq_bzip2(corpus, 1); }, 1, 0));
  }
  const double mb = static_cast<double>(corpus.size()) / 1e6;
  std::printf("\n== bzip2 -9 compression, one thread, corpus joined (%.2f MB)\n", mb);
  std::printf("%-34s %9s %12s %8s %10s %10s\n", "engine", "MB/s", "size", "ratio", "speed", "size");
  std::printf("%-34s %9.2f %12zu %7.2f%%\n", "libbz2 BuffToBuff, 900k", mb / peer_s, peer.size(),
              100.0 * static_cast<double>(peer.size()) / static_cast<double>(corpus.size()));
  // Speed is the peer's time over ours, so 2 s against 1 s prints 2.00x and higher is better. The
  // last column is our size over the peer's, where below 1 means smaller output.
  std::printf("%-34s %9.2f %12zu %7.2f%% %9.2fx %9.4fx\n", "zq bzip2 -9 -T 1", mb / our_s, ours.size(),
              100.0 * static_cast<double>(ours.size()) / static_cast<double>(corpus.size()), peer_s / our_s,
              static_cast<double>(ours.size()) / static_cast<double>(peer.size()));
}

// Gives 0 when the file cannot be read, the same as for an empty file.
uint64_t file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Wall seconds of a shell command; exits the bench if it fails.
double timed(const std::string& command) {
  // The time includes starting the shell and the program, and writing the output file.
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "zqbench: failed: %s\n", command.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Compares whole programs on one file, so process start and file reading and writing count as well
// as compression.
void all_cores() {
  const Bytes& corpus = zqbench::corpus_concatenated();
  // Also keeps the writing loop below finite, as an empty corpus would never add to written.
  if (corpus.empty()) return;
  const int n = zqtool::usable_cores();
  // The process id keeps two benches running at once out of each other's files.
  const std::string dir = "/tmp/zqbench_bzip2_" + std::to_string(getpid());
  const std::string input = dir + "/input", out = dir + "/out.bz2";
  if (std::system(("mkdir -p " + dir).c_str()) != 0) return;
  {
    // The inner scope closes the stream, which flushes it before the size is taken and the
    // programs read the file.
    std::ofstream f(input, std::ios::binary);
    // Writes whole copies until 100 MB is reached: a 30 MB corpus is written four times, giving
    // 120 MB.
    for (uint64_t written = 0; written < 100'000'000; written += corpus.size())
      f.write(reinterpret_cast<const char*>(corpus.data()), static_cast<std::streamsize>(corpus.size()));
  }
  const double mb = static_cast<double>(file_size(input)) / 1e6;
  struct Engine {
    std::string name;
    std::string command;
    // Larger than any real time, so the first round replaces it.
    double seconds = 1e30;
    uint64_t size = 0;
  };
  const std::string threads = std::to_string(n);
  // lbzip2 has to stay first, because the last column divides engines[0].seconds by each engine's
  // time. All three write to the same output file, so each result is measured and checked before
  // the next engine runs.
  std::vector<Engine> engines = {
      {"lbzip2 -9 -n " + threads, "lbzip2 -9 -n " + threads + " -c " + input + " > " + out},
      {"pbzip2 -9 -p" + threads, "pbzip2 -9 -p" + threads + " -c " + input + " > " + out},
      {"zq bzip2 -9 -T " + threads, std::string(ZQ_TOOL_PATH) + " bzip2 -9 -T " + threads + " -c " + input + " > " + out},
  };
  for (int round = 0; round < 3; ++round) {
    for (Engine& e : engines) {
      e.seconds = std::min(e.seconds, timed(e.command));
      e.size = file_size(out);
      // Runs outside the timed part. The pipeline's status is that of cmp, which fails on a
      // differing byte as well as on a length that differs.
      if (std::system(("lbzip2 -d -n " + threads + " -c " + out + " | cmp -s - " + input).c_str()) != 0) {
        std::fprintf(stderr, "zqbench: %s: the output does not restore the input\n", e.name.c_str());
        std::exit(1);
      }
    }
  }
  std::printf("\n== bzip2 -9 compression, %d threads, %.1f MB file (the corpus repeated), wall time\n", n, mb);
  std::printf("%-34s %9s %9s %12s %12s\n", "engine", "seconds", "MB/s", "size", "vs lbzip2");
  for (const Engine& e : engines) {
    // lbzip2's own row shows 1.00x, and an engine that takes half its time shows 2.00x.
    std::printf("%-34s %9.3f %9.1f %12llu %11.2fx\n", e.name.c_str(), e.seconds, mb / e.seconds,
                static_cast<unsigned long long>(e.size), engines[0].seconds / e.seconds);
  }
  std::system(("rm -rf " + dir).c_str());
}

void run_bzip2() {
  one_thread();
  all_cores();
}

const bool registered = zqbench::register_section("bzip2", run_bzip2);

}  // namespace

// main.cpp - zqbench [SECTION...]: runs every registered section, or the named ones.

#include "bench.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zqbench {
namespace {

// The vector is a local static, so it is built on first use. Sections register from static
// initialisers in other files, whose order across files is not fixed, and a namespace-scope vector
// might not exist yet.
std::vector<Section>& sections() {
  static std::vector<Section> all;
  return all;
}

}  // namespace

// Returns true only so that a call can initialise a constant at namespace scope. `name` is later
// read by strcmp in main, so it must stay valid until then; a string literal does.
bool register_section(const char* name, void (*run)()) {
  sections().push_back({name, run});
  return true;
}

const std::vector<Input>& corpus() {
  static const std::vector<Input> files = [] {
    namespace fs = std::filesystem;
    std::vector<Input> out;
    const char* env = std::getenv("ZQ_CORPUS");
    // The environment variable wins over the built-in directory whenever it is set, even to an
    // empty string.
    const fs::path root = env ? env : ZQ_CORPUS_DIR;
    std::error_code ec;
    // With the error code, a directory that cannot be opened gives an empty loop instead of an
    // exception, and main then warns. Subdirectories are not entered.
    for (const auto& e : fs::directory_iterator(root, ec)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      out.push_back({e.path().filename().string(),
                     {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}});
    }
    // Directory order is unspecified; sorting keeps the rows and corpus_concatenated the same from
    // run to run.
    std::sort(out.begin(), out.end(), [](const Input& a, const Input& b) { return a.name < b.name; });
    return out;
  }();
  return files;
}

const std::vector<uint8_t>& corpus_concatenated() {
  static const std::vector<uint8_t> all = [] {
    std::vector<uint8_t> v;
    for (const auto& f : corpus()) v.insert(v.end(), f.bytes.begin(), f.bytes.end());
    return v;
  }();
  return all;
}

namespace {

// `runs` timings of fn in seconds per call, after one warm-up call; each run
// repeats fn until at least min_seconds have passed.
std::vector<double> timed_runs(const std::function<void()>& fn, int runs, double min_seconds) {
  using Clock = std::chrono::steady_clock;
  // The untimed call lets caches and first-touch memory settle before the first run.
  fn();
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    int reps = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
      fn();
      ++reps;
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < min_seconds);
    // The division gives time per call: a 3 ms function with a 10 ms minimum runs 4 times, and 12
    // ms / 4 is 3 ms.
    times.push_back(elapsed / reps);
  }
  return times;
}

}  // namespace

double median_seconds(const std::function<void()>& fn, int runs, double min_seconds) {
  std::vector<double> times = timed_runs(fn, runs, min_seconds);
  std::sort(times.begin(), times.end());
  // For an even count this is the upper of the two middle values: 4 runs pick index 2. `runs` must
  // be at least 1, or there is no element to read.
  return times[times.size() / 2];
}

double fastest_seconds(const std::function<void()>& fn, int runs, double min_seconds) {
  const std::vector<double> times = timed_runs(fn, runs, min_seconds);
  return *std::min_element(times.begin(), times.end());
}

void fastest_of_rounds(const std::function<void()>& ours, const std::function<void()>& peer, double& our_seconds,
                       double& peer_seconds, int rounds) {
  our_seconds = peer_seconds = 1e30;
  for (int r = 0; r < rounds; ++r) {
    // Peer and ours alternate within each round, so a slow spell of the machine tends to touch
    // both. Each side keeps its lowest median of 5 runs.
    peer_seconds = std::min(peer_seconds, median_seconds(peer, 5));
    our_seconds = std::min(our_seconds, median_seconds(ours, 5));
  }
}

void print_header(const std::string& title) {
  std::printf("\n== %s\n%-34s %12s %12s %10s\n", title.c_str(), "engine", "MB/s", "size", "vs peer");
}

// A negative `out_size` or a `best_peer` of 0 leaves its column blank. MB means 10^6 bytes, and a
// ratio above 1 means faster than the peer.
void print_row(const std::string& engine, double bytes_per_second, double best_peer, int64_t out_size) {
  char size[32] = "";
  if (out_size >= 0) std::snprintf(size, sizeof size, "%lld", static_cast<long long>(out_size));
  char ratio[32] = "";
  if (best_peer > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", bytes_per_second / best_peer);
  std::printf("%-34s %12.1f %12s %10s\n", engine.c_str(), bytes_per_second / 1e6, size, ratio);
}

}  // namespace zqbench

int main(int argc, char** argv) {
  using namespace zqbench;
  if (corpus().empty()) std::fprintf(stderr, "zqbench: warning: no corpus found\n");
  for (const Section& s : sections()) {
    bool wanted = argc < 2;
    // Sections run in registration order, not argument order, and once even if named twice. A name
    // that matches nothing is ignored.
    for (int i = 1; i < argc; ++i) wanted |= std::strcmp(argv[i], s.name) == 0;
    if (wanted) s.run();
  }
  return 0;
}

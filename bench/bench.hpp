// bench.hpp - the benchmark's registry and measuring helpers. Each family adds
// one file that registers a section; a section runs our functions and the
// peers' on the same buffers, checks each result, and prints one row per
// engine with its speed and its ratio to the best peer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zqbench {

struct Input {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The corpus files (ZQ_CORPUS or the configured folder), one per entry.
const std::vector<Input>& corpus();
// All corpus files joined into one buffer (for whole-corpus rows).
const std::vector<uint8_t>& corpus_concatenated();

// Median seconds of `runs` timed calls of fn, after one warm-up call.
// Repeats fn inside each timed run until at least min_seconds have passed.
double median_seconds(const std::function<void()>& fn, int runs = 7, double min_seconds = 0.02);
// The same timings, the fastest of them.
double fastest_seconds(const std::function<void()>& fn, int runs = 7, double min_seconds = 0.02);

// The machine may be shared: two engines are timed in alternating rounds and
// each keeps its fastest round, so a burst of other work hits both alike.
void fastest_of_rounds(const std::function<void()>& ours, const std::function<void()>& peer, double& our_seconds,
                       double& peer_seconds, int rounds = 3);

inline double rate(double bytes, double seconds) { return bytes / seconds; }

// Prints a header, then rows "engine  MB/s  size  ratio".
void print_header(const std::string& title);
void print_row(const std::string& engine, double bytes_per_second, double best_peer_bytes_per_second,
               int64_t out_size = -1);

struct Section {
  const char* name;
  void (*run)();
};
// Sections register themselves from their own files (bench only, never the library).
bool register_section(const char* name, void (*run)());

}  // namespace zqbench

// corpus.hpp - the real files the round-trip and interop tests run over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zqtest {

struct CorpusFile {
  std::string name;  // relative to the corpus folder, e.g. "alice29.txt", "edge/zeros"
  std::string path;
  std::vector<uint8_t> bytes;
};

// The corpus folder (ZQ_CORPUS environment variable, else the configured one).
std::string corpus_dir();

// Every file of the corpus, the awkward ones of edge/ included. Empty when the
// corpus is not on this machine; tests then skip with a message.
const std::vector<CorpusFile>& corpus_files();

std::vector<uint8_t> read_file(const std::string& path);

// Deterministic generated data: random bytes, text-like data, long runs.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed);
std::vector<uint8_t> compressible_bytes(size_t n, uint32_t seed);

}  // namespace zqtest

#define ZQ_REQUIRE_CORPUS()                                                    \
  do {                                                                         \
    if (zqtest::corpus_files().empty()) GTEST_SKIP() << "no corpus at " << zqtest::corpus_dir(); \
  } while (0)

// corpus.cpp - loads the test corpus once and generates deterministic data.

#include "support/corpus.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace zqtest {

// Loads the test files from disk and generates byte sequences that a seed repeats exactly. The
// first corpus_files call walks the folder named here and reads each regular file through
// read_file. Later calls return the same list, so a changed ZQ_CORPUS has no effect on it.
std::string corpus_dir() {
  if (const char* env = std::getenv("ZQ_CORPUS")) return env;
  return ZQ_CORPUS_DIR;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<CorpusFile>& corpus_files() {
  static const std::vector<CorpusFile> files = [] {
    namespace fs = std::filesystem;
    std::vector<CorpusFile> out;
    const fs::path root = corpus_dir();
    std::error_code ec;
    // A missing folder leaves the list empty, which ZQ_REQUIRE_CORPUS turns into a skip.
    if (!fs::is_directory(root, ec)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
      if (!entry.is_regular_file()) continue;
      CorpusFile f;
      f.path = entry.path().string();
      f.name = fs::relative(entry.path(), root).string();
      f.bytes = read_file(f.path);
      out.push_back(std::move(f));
    }
    // Directory iteration has no set order; sorting keeps seeds handed out in list order tied to
    // the same files.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
  }();
  return files;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

std::vector<uint8_t> compressible_bytes(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ",
                                       "lazy ", "dog ", "\n", "0000", "compression "};
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  v.reserve(n);
  while (v.size() < n) {
    const uint32_t r = rng();
    // About one draw in 17 adds a run, cut to the space left: r = 340 gives 40 bytes of value 1.
    if (r % 17 == 0) {
      v.insert(v.end(), std::min<size_t>(n - v.size(), r % 300), static_cast<uint8_t>(r >> 8));
    } else {
      const char* w = kWords[r % std::size(kWords)];
      while (*w && v.size() < n) v.push_back(static_cast<uint8_t>(*w++));
    }
  }
  return v;
}

}  // namespace zqtest

// corpus_blocks.hpp - the block sizes and corpus blocks the bzip2 block tests
// share: the largest block a test builds (smaller under the sanitizers) and
// the joined corpus cut into blocks of that size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/corpus.hpp"

namespace zqtest::bzip2 {

#ifdef ZQ_SANITIZE_BUILD
constexpr size_t kLargeBlock = 50000;
constexpr bool kSanitized = true;
#else
constexpr size_t kLargeBlock = 900000;
constexpr bool kSanitized = false;
#endif

// Calls `check(block, name)` for blocks of up to kLargeBlock bytes cut from
// the whole corpus joined end to end, one every `step` bytes (three of them
// under the sanitizers).
template <class Check>
void check_joined_corpus_blocks(size_t step, Check check) {
  std::vector<uint8_t> all;
  for (const auto& f : zqtest::corpus_files()) all.insert(all.end(), f.bytes.begin(), f.bytes.end());
  if (kSanitized) step = all.size() / 3 + 1;
  for (size_t at = 0; at + 1 < all.size(); at += step) {
    const size_t n = std::min(kLargeBlock, all.size() - at);
    check(std::vector<uint8_t>(all.begin() + ptrdiff_t(at), all.begin() + ptrdiff_t(at + n)),
          "joined at " + std::to_string(at));
  }
}

}  // namespace zqtest::bzip2

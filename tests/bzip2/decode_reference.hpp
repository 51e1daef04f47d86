// decode_reference.hpp - slow, obvious models for the decoding tests: the
// stages of a block coder (reduction, move-to-front, zero-run coding) that
// turn a transformed block into the symbols the fused decoder reads, and the
// fused decoder step by step. The transform itself is in bwt_reference.hpp,
// the zero-run coding in stages_reference.hpp.
#pragma once

#include "bzip2/bwt_reference.hpp"
#include "bzip2/stages_reference.hpp"
#include "zqdc.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace zqtest::bzip2 {

using zqtest::inverse_bwt;
using zqtest::ReferenceBwt;
using zqtest::reference_bwt;

struct Symbols {
  std::vector<uint16_t> symbols;
  uint8_t in_use[256] = {};
  uint32_t n_in_use = 0;
  int32_t index = 0;
};

// A transformed block as the fused decoder reads it: alphabet reduction,
// move-to-front over the reduced values, zero-run coding.
inline Symbols symbols_of(const ReferenceBwt& t) {
  Symbols s;
  for (uint8_t b : t.bytes) s.in_use[b] = 1;
  uint8_t rank[256];
  for (int v = 0; v < 256; ++v) {
    rank[v] = uint8_t(s.n_in_use);
    s.n_in_use += s.in_use[v];
  }
  std::vector<uint8_t> list(256);
  std::iota(list.begin(), list.end(), 0);
  std::vector<uint8_t> positions;
  positions.reserve(t.bytes.size());
  for (uint8_t b : t.bytes) {
    const uint8_t r = rank[b];
    const size_t p = size_t(std::find(list.begin(), list.end(), r) - list.begin());
    list.erase(list.begin() + std::ptrdiff_t(p));
    list.insert(list.begin(), r);
    positions.push_back(uint8_t(p));
  }
  s.symbols = stagestest::zero_run_reference_encode(positions);
  s.index = t.index;
  return s;
}

struct Decoded {
  ZqStatus status = zqStsOk;
  int32_t length = -1;  // what the decoder leaves in *pDstLen
  std::vector<uint8_t> bytes;
};

// The fused decoder step by step, with every check (capacity and index
// checks of the arguments excluded).
inline Decoded decode_block(const std::vector<uint16_t>& symbols, int32_t capacity, int32_t index, uint32_t n_in_use,
                            const uint8_t* in_use) {
  Decoded d;
  d.length = capacity;
  std::vector<uint8_t> map;
  for (int v = 0; v < 256; ++v)
    if (in_use[v]) map.push_back(uint8_t(v));
  if (map.size() != n_in_use) return {zqStsError, capacity, {}};
  std::vector<uint8_t> list(256);
  std::iota(list.begin(), list.end(), 0);
  std::vector<uint8_t> block;
  for (size_t i = 0; i < symbols.size();) {
    if (symbols[i] <= 1) {
      uint64_t run = 0;
      int k = 0;
      for (; i < symbols.size() && symbols[i] <= 1; ++i, ++k) {
        if (k < 40) run += uint64_t(symbols[i] + 1) << k;
        else run = UINT64_MAX / 2;
      }
      if (n_in_use == 0) return {zqStsError, capacity, {}};
      if (block.size() + run > uint64_t(capacity)) return {zqStsError, int32_t(block.size()), {}};
      block.insert(block.end(), size_t(run), map[list[0]]);
    } else {
      const size_t p = symbols[i++] - 1u;
      if (p >= n_in_use) return {zqStsError, capacity, {}};
      if (block.size() + 1 > size_t(capacity)) return {zqStsError, int32_t(block.size()), {}};
      const uint8_t v = list[p];
      list.erase(list.begin() + std::ptrdiff_t(p));
      list.insert(list.begin(), v);
      block.push_back(map[v]);
    }
  }
  d.length = int32_t(block.size());
  if (index >= d.length) return {zqStsError, d.length, {}};
  d.bytes = inverse_bwt(block, index);
  return d;
}

}  // namespace zqtest::bzip2

// fastest_huff.cpp - length-limited Huffman code lengths and canonical codes
// for the fastest Deflate encoder. The sort, the merge order and the retries
// are fixed so that the same counts always give the same code tables.

#include "deflate_fastest/fastest_tables.hpp"
#include "api/checks.hpp"
#include "kernels/memory.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace zq::deflate_fastest {
namespace {

// A weight with its companion symbol number, which every move takes along.
struct Weighted {
  int32_t weight;
  int32_t id;
};
static_assert(sizeof(Weighted) == 8);

void swap_entries(Weighted* e, int32_t a, int32_t b) { std::swap(e[a], e[b]); }

// Ranges of up to this many entries are sorted by selection.
constexpr int32_t kSelectionSortMax = 9;

// Moves the largest weight of f..end to end, for end = l down to f + 1; on
// equal weights the later entry counts as the largest.
void selection_sort(Weighted* e, int32_t f, int32_t l) {
  for (int32_t end = l; end > f; --end) {
    int32_t largest = f;
    for (int32_t i = f + 1; i <= end; ++i)
      if (e[i].weight >= e[largest].weight) largest = i;
    swap_entries(e, largest, end);
  }
}

// Median of three into positions f (smallest), m (pivot) and l (largest), with
// the tie rules that fix the order of equal weights. Returns the pivot weight.
int32_t median_of_three(Weighted* e, int32_t f, int32_t m, int32_t l) {
  const Weighted first = e[f], middle = e[m], last = e[l];
  const bool middle_lower = middle.weight < first.weight;
  const Weighted lo = middle_lower ? middle : first;
  const Weighted hi = middle_lower ? first : middle;
  Weighted other;
  if (last.weight < lo.weight) {
    e[f] = last;
    other = lo;
  } else {
    e[f] = lo;
    other = last;
  }
  if (other.weight < hi.weight) {
    e[m] = other;
    e[l] = hi;
  } else {
    e[m] = hi;
    e[l] = other;
  }
  return e[m].weight;
}

struct Range {
  int32_t first;
  int32_t last;
};

// Splits f..l (10 entries or more) around a pivot; the two parts still to be
// sorted are f..*left_last and *right_first..l.
void partition(Weighted* e, int32_t f, int32_t l, int32_t* left_last, int32_t* right_first) {
  const int32_t size = l - f + 1;
  if (e[f].weight < e[f + 1].weight) swap_entries(e, f, f + 1);
  const int32_t pivot = median_of_three(e, f, f + (size >> 1), l);
  int32_t i = f + 1;
  int32_t j = l;
  for (;;) {
    if (i < j) {
      for (int32_t steps = j - i; steps > 0 && e[i].weight <= pivot; --steps) ++i;
      if (i < j && e[j].weight > pivot)
        for (int32_t steps = j - i; steps > 0 && e[j].weight > pivot; --steps) --j;
    }
    if (i == j) break;
    swap_entries(e, i, j);
  }
  // Entries equal to the pivot just below i are already in place.
  int32_t e_last = i - 1;
  if (e[e_last].weight == pivot) {
    while (e_last >= f && e[e_last].weight == pivot) --e_last;
    if (e_last < f) e_last = f;
  }
  *left_last = e_last;
  *right_first = i;
}

// Ascending by weight (signed). The larger part waits on the stack and the
// smaller is sorted first, so the stack never holds more than log2(n) ranges.
void sort_by_weight(Weighted* e, int32_t count) {
  constexpr int32_t kStackDepth = 64;
  Range stack[kStackDepth];
  int32_t depth = 0;
  Range range{0, count - 1};
  for (;;) {
    const int32_t size = range.last - range.first + 1;
    if (size > kSelectionSortMax) {
      int32_t left_last = 0, right_first = 0;
      partition(e, range.first, range.last, &left_last, &right_first);
      Range left{range.first, left_last}, right{right_first, range.last};
      if (left.last - left.first > right.last - right.first) std::swap(left, right);
      stack[depth++] = right;
      range = left;
      continue;
    }
    if (size > 1) selection_sort(e, range.first, range.last);
    if (depth == 0) return;
    range = stack[--depth];
  }
}

// A count plus k, saturating at the largest signed 32-bit value. Counts are
// taken as unsigned: a count of 2^31 or more is as heavy as any.
int32_t weight_of(uint32_t count, int32_t k, bool every_symbol) {
  const uint64_t sum = uint64_t{count} + static_cast<uint64_t>(k);
  constexpr int32_t kHeaviest = std::numeric_limits<int32_t>::max();
  int32_t weight = sum > uint64_t{kHeaviest} ? kHeaviest : static_cast<int32_t>(sum);
  if (every_symbol && weight == 0) weight = 1;
  return weight;
}

// An entry of the merge list: merged weights can pass 2^31 and are kept in
// 64 bits, so that heavy entries sort after lighter ones instead of wrapping.
struct Merged {
  int64_t weight;
  int64_t id;
};

// Huffman code lengths of `leaves` sorted entries: the two lightest entries
// are merged until two are left; a merged entry goes before the first entry at
// least as heavy. A symbol's length is its depth below the last two entries.
void merge_lengths(const Weighted* sorted, int32_t leaves, int32_t* lengths) {
  Merged list[kLitLenAlphabet];
  for (int32_t i = 0; i < leaves; ++i) list[i] = Merged{sorted[i].weight, sorted[i].id};
  int32_t parent[2 * kLitLenAlphabet];
  kernels::FillWords32(~0u, reinterpret_cast<uint32_t*>(parent), 2 * leaves);
  int32_t head = 0;
  int32_t left = leaves;
  int32_t next_node = leaves;
  while (left > 2) {
    const Merged a = list[head], b = list[head + 1];
    const int32_t node = next_node++;
    parent[a.id] = node;
    parent[b.id] = node;
    const int64_t sum = a.weight + b.weight;
    head += 2;
    left -= 2;
    // The list stays sorted, so the place is the first entry not below the sum.
    int32_t lo = head, hi = head + left;
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (list[mid].weight < sum) lo = mid + 1;
      else hi = mid;
    }
    // The lighter entries move one place towards the head (a plain loop:
    // the moves are short, and a call to a copy routine cost more than they).
    for (int32_t t = head; t < lo; ++t) list[t - 1] = list[t];
    list[lo - 1] = Merged{sum, node};
    --head;
    ++left;
  }
  int32_t depth[2 * kLitLenAlphabet];
  for (int32_t node = next_node - 1; node >= 0; --node) depth[node] = parent[node] < 0 ? 1 : depth[parent[node]] + 1;
  for (int32_t leaf = 0; leaf < leaves; ++leaf) lengths[leaf] = depth[leaf];
}

}  // namespace

int32_t limited_code_lengths(const uint32_t* counts, int32_t count, int32_t limit, bool every_symbol,
                             int32_t* lengths) {
  // The symbols taking part, in increasing order; leaf i stands for symbol[i].
  int32_t symbol[kLitLenAlphabet];
  int32_t leaves = 0;
  for (int32_t s = 0; s < count; ++s)
    if (every_symbol || counts[s] != 0) symbol[leaves++] = s;
  kernels::ZeroWords32(reinterpret_cast<uint32_t*>(lengths), count);
  if (leaves == 0) return 0;

  // From k = 1 on no weight is raised from 0 and, while no count comes near
  // the saturation, the weights compare as the counts do: the sort then makes
  // the same moves for every k, so its order from k = 1 serves every later k
  // with k - 1 added to the weights.
  uint32_t heaviest = 0;
  for (int32_t i = 0; i < leaves; ++i) heaviest = std::max(heaviest, counts[symbol[i]]);
  const bool same_order_from_1 =
      uint64_t{heaviest} + kLastRetry <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  Weighted list[kLitLenAlphabet];
  Weighted order_at_1[kLitLenAlphabet];
  int32_t leaf_lengths[kLitLenAlphabet];
  int32_t longest = 0;
  for (int32_t k = 0;; ++k) {
    if (leaves == 1) {
      leaf_lengths[0] = 1;
    } else {
      if (k >= 2 && same_order_from_1) {
        for (int32_t i = 0; i < leaves; ++i) list[i] = Weighted{order_at_1[i].weight + (k - 1), order_at_1[i].id};
      } else {
        for (int32_t i = 0; i < leaves; ++i) list[i] = Weighted{weight_of(counts[symbol[i]], k, every_symbol), i};
        sort_by_weight(list, leaves);
        if (k == 1) std::copy(list, list + leaves, order_at_1);
      }
      merge_lengths(list, leaves, leaf_lengths);
    }
    kernels::MaxWords32(leaf_lengths, leaves, &longest);
    if (longest <= limit || k == kLastRetry) break;
  }
  for (int32_t i = 0; i < leaves; ++i) lengths[symbol[i]] = leaf_lengths[i];
  return longest;
}

void canonical_codes(const int32_t* lengths, int32_t count, ZqDeflateHuffEntry* codes) {
  // Lengths reach count - 1 at most (a tree with one symbol per level).
  uint32_t per_length[kLitLenAlphabet + 1];
  uint32_t next_code[kLitLenAlphabet + 1];
  kernels::ZeroWords32(per_length, count + 1);
  int32_t longest = 0;
  for (int32_t s = 0; s < count; ++s) {
    ++per_length[lengths[s]];
    if (lengths[s] > longest) longest = lengths[s];
  }
  per_length[0] = 0;
  uint32_t code = 0;
  for (int32_t len = 1; len <= longest; ++len) {
    code = (code + per_length[len - 1]) << 1;
    next_code[len] = code;
  }
  for (int32_t s = 0; s < count; ++s) {
    const int32_t len = lengths[s];
    uint32_t reversed = 0;
    if (len > 0) {
      const uint32_t c = next_code[len]++;
      // Only the first 16 bits fit the entry; longer codes are never used.
      for (int32_t bit = 0; bit < len && bit < 16; ++bit) {
        const int32_t shift = len - 1 - bit;
        if (shift < 32) reversed |= ((c >> shift) & 1u) << bit;
      }
    }
    codes[s].value = static_cast<uint16_t>(reversed);
    codes[s].codeLen = static_cast<uint16_t>(len);
  }
}

ZqStatus gen_huff_tables(const uint32_t* lit_len_counts, const uint32_t* dist_counts,
                         ZqDeflateHuffEntry* lit_len_codes, ZqDeflateHuffEntry* dist_codes) {
  int32_t lengths[kLitLenAlphabet];
  const int32_t lit_longest = limited_code_lengths(lit_len_counts, kLitLenAlphabet, kLitLenLimit, true, lengths);
  canonical_codes(lengths, kLitLenAlphabet, lit_len_codes);
  const int32_t dist_longest = limited_code_lengths(dist_counts, kDistAlphabet, kDistLimit, true, lengths);
  canonical_codes(lengths, kDistAlphabet, dist_codes);
  return (lit_longest > kLitLenLimit || dist_longest > kDistLimit) ? zqStsHuffLenOverflow : zqStsOk;
}

}  // namespace zq::deflate_fastest

ZQ_EXPORT ZqStatus zqsDeflateLZ77FastestGenHuffTable_8u(const uint32_t* pLitLenStat, const uint32_t* pDistStat,
                                                        ZqDeflateHuffEntry* pLitLenCodes,
                                                        ZqDeflateHuffEntry* pDistCodes) {
  if (zq::api::any_null(pLitLenStat, pDistStat, pLitLenCodes, pDistCodes)) return zqStsNullPtr;
  return zq::deflate_fastest::gen_huff_tables(pLitLenStat, pDistStat, pLitLenCodes, pDistCodes);
}

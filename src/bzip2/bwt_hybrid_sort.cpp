// bwt_hybrid_sort.cpp - the hybrid sort of rotation starts over the doubled
// block: a three-way radix quicksort on 1-byte keys (to depth 5) and 4-byte
// keys (beyond), finished by Shell sort on small ranges and, when limited,
// on deep ones. The limited Shell sort charges the bytes it finds equal to a
// budget and gives up when the budget falls below 0.

#include "bzip2/bwt_forward.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace zq::bzip2::bwtfwd {
namespace {

constexpr int32_t kShellBelow = 11;   // hi - lo below this: Shell sort
constexpr int32_t kLimitedDepth = 14; // limited: Shell sort from this depth on
constexpr int32_t kByteKeyDepth = 5;  // 1-byte keys up to this depth

constexpr int32_t kGaps[] = {1,       4,        10,       23,        57,        132,       301,
                             701,     1750,     5250,     15750,     47250,     141750,    425250,
                             1275750, 3827250,  11481750, 34445250,  103335750, 310007250, 930021750};

inline uint32_t load_be32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// The quicksort key of rotation p at depth d (d < n). Past depth 5 it is the
// 4 bytes at offset d as a big-endian number; when fewer than 4 bytes of the
// rotation remain, the missing low bytes read as 0, so the key never reaches
// past the rotation's end (and so past the doubled block). Rotations that
// agree on their first d bytes compare by such keys exactly as by their
// remaining bytes.
inline uint32_t key_at(const uint8_t* block2, int32_t n, int32_t p, int32_t d) {
  const uint8_t* s = block2 + p + d;
  if (d <= kByteKeyDepth) return s[0];
  if (n - d >= 4) return load_be32(s);
  uint32_t k = 0;
  for (int32_t t = 0; t < 4; ++t) k = (k << 8) | (t < n - d ? s[t] : 0u);
  return k;
}

// Limited comparison of rotations v and w from offset d: 4-byte groups, the
// first differing one decides, the equal groups before it are charged.
// Identical rotations (all n - d bytes equal) are not smaller, and cost the
// whole groups they span. Returns false when the budget fell below 0.
inline bool smaller_limited(const uint8_t* block2, int32_t n, int32_t v, int32_t w, int32_t d, Budget& budget,
                            bool& result) {
  const uint8_t* a = block2 + v + d;
  const uint8_t* b = block2 + w + d;
  const int32_t remaining = n - d;
  int32_t off = 0;
  int64_t charge;
  for (;;) {
    if (off + 8 <= remaining) {
      uint64_t x = load_be64(a + off), y = load_be64(b + off);
      if (x == y) {
        off += 8;
        continue;
      }
      charge = off + ((x >> 32) == (y >> 32) ? 4 : 0);
      result = x < y;
      break;
    }
    if (off + 4 <= remaining) {
      uint32_t x = load_be32(a + off), y = load_be32(b + off);
      if (x == y) {
        off += 4;
        continue;
      }
      charge = off;
      result = x < y;
      break;
    }
    // The last, partial group: at most 3 bytes of the rotation remain.
    charge = off;
    result = false;
    for (int32_t t = off; t < remaining; ++t) {
      if (a[t] != b[t]) {
        result = a[t] < b[t];
        break;
      }
    }
    break;
  }
  budget.left -= charge;
  return budget.left >= 0;
}

// Unlimited comparison: exactly the n - d remaining bytes. Most pairs differ
// early, so the first 32 bytes are compared inline.
inline bool smaller_exact(const uint8_t* block2, int32_t n, int32_t v, int32_t w, int32_t d) {
  const uint8_t* a = block2 + v + d;
  const uint8_t* b = block2 + w + d;
  const int32_t remaining = n - d;
  int32_t off = 0;
  for (; off + 8 <= remaining && off < 32; off += 8) {
    const uint64_t x = load_be64(a + off), y = load_be64(b + off);
    if (x != y) return x < y;
  }
  return std::memcmp(a + off, b + off, size_t(remaining - off)) < 0;
}

// Shell sort of order[lo..hi] at depth d. Returns false when the budget ran
// out (limited form only).
bool shell_sort(const uint8_t* block2, int32_t n, int32_t* order, int32_t lo, int32_t hi, int32_t d,
                Budget* budget) {
  const int32_t count = hi - lo + 1;
  int g = 0;
  while (g + 1 < int(std::size(kGaps)) && kGaps[g + 1] < count) ++g;
  if (kGaps[g] >= count) return true;  // a single entry
  for (; g >= 0; --g) {
    const int32_t h = kGaps[g];
    for (int32_t i = lo + h; i <= hi; ++i) {
      const int32_t v = order[i];
      int32_t j = i;
      while (j - h >= lo) {
        bool less;
        if (budget) {
          if (!smaller_limited(block2, n, v, order[j - h], d, *budget, less)) return false;
        } else {
          less = smaller_exact(block2, n, v, order[j - h], d);
        }
        if (!less) break;
        order[j] = order[j - h];
        j -= h;
      }
      order[j] = v;
    }
  }
  return true;
}

// The marks of a three-way partition of order[lo..hi] (see hybrid_sort).
struct Marks {
  int32_t ltLo, unLo, unHi, gtHi;
};

// Median-of-three pivot, then the Bentley-McIlroy partition: keys equal to
// the pivot gather at both ends, the lesser and greater ones in between.
template <typename Key>
inline Marks partition(int32_t* order, int32_t lo, int32_t hi, Key key) {
  const int32_t mid = lo + (hi - lo) / 2;
  uint32_t a = key(order[lo]), b = key(order[mid]);
  if (a > b) std::swap(a, b);
  b = std::min(b, key(order[hi]));
  const uint32_t pivot = std::max(a, b);

  int32_t ltLo = lo, unLo = lo, unHi = hi, gtHi = hi;
  for (;;) {
    while (unLo <= unHi) {
      const uint32_t k = key(order[unLo]);
      if (k > pivot) break;
      if (k == pivot) std::swap(order[unLo], order[ltLo++]);
      ++unLo;
    }
    while (unLo <= unHi) {
      const uint32_t k = key(order[unHi]);
      if (k < pivot) break;
      if (k == pivot) std::swap(order[unHi], order[gtHi--]);
      --unHi;
    }
    if (unLo > unHi) break;
    std::swap(order[unLo++], order[unHi--]);
  }
  return {ltLo, unLo, unHi, gtHi};
}

struct Pending {
  int32_t lo, hi, depth;
};

inline int32_t span(const Pending& p) { return p.hi - p.lo; }

}  // namespace

bool hybrid_sort(const uint8_t* block2, int32_t n, int32_t* order, int32_t lo0, int32_t hi0, int32_t depth0,
                 Budget* budget, int stack_capacity) {
  const bool limited = budget != nullptr;
  Pending stack[kPartitionStack];
  const int cap = std::min(stack_capacity, kPartitionStack);
  int sp = 0;
  stack[sp++] = {lo0, hi0, depth0};
  while (sp > 0) {
    const Pending r = stack[--sp];
    const int32_t lo = r.lo, hi = r.hi, d = r.depth;
    // Depth n or more: the rotations are identical. Past depth 5 the depth
    // grows by 4, so it can step over n.
    if (d >= n) continue;
    // A quicksort step may push three ranges; when the stack has no room for
    // them the range is sorted by the Shell sort step instead.
    if (hi - lo < kShellBelow || (limited && d >= kLimitedDepth) || sp + 3 > cap) {
      if (!shell_sort(block2, n, order, lo, hi, d, budget)) return false;
      continue;
    }

    const int32_t step = d <= kByteKeyDepth ? 1 : 4;
    Marks mk;
    if (d <= kByteKeyDepth) {
      const uint8_t* base = block2 + d;
      mk = partition(order, lo, hi, [base](int32_t p) { return uint32_t(base[p]); });
    } else if (n - d >= 4) {
      const uint8_t* base = block2 + d;
      mk = partition(order, lo, hi, [base](int32_t p) { return load_be32(base + p); });
    } else {
      mk = partition(order, lo, hi, [=](int32_t p) { return key_at(block2, n, p, d); });
    }
    const int32_t ltLo = mk.ltLo, unLo = mk.unLo, unHi = mk.unHi, gtHi = mk.gtHi;

    if (gtHi < ltLo) {
      stack[sp++] = {lo, hi, d + step};
      continue;
    }
    const int32_t k = std::min(ltLo - lo, unLo - ltLo);
    for (int32_t t = 0; t < k; ++t) std::swap(order[lo + t], order[unLo - k + t]);
    const int32_t m = std::min(hi - gtHi, gtHi - unHi);
    for (int32_t t = 0; t < m; ++t) std::swap(order[unHi + 1 + t], order[hi - m + 1 + t]);

    const Pending parts[3] = {{lo, lo + (unHi - ltLo), d},
                              {lo + (unLo - ltLo), hi - (gtHi - unHi), d + step},
                              {hi - (gtHi - unHi) + 1, hi, d}};
    const int first = sp;
    for (const Pending& p : parts)
      if (p.hi - p.lo >= 1) stack[sp++] = p;
    // The largest range deepest, so the stack stays shallow.
    Pending* s = stack + first;
    const int pushed = sp - first;
    if (pushed == 3) {
      if (span(s[0]) < span(s[2])) std::swap(s[0], s[2]);
      if (span(s[0]) < span(s[1])) std::swap(s[0], s[1]);
      if (span(s[1]) < span(s[2])) std::swap(s[1], s[2]);
    } else if (pushed == 2) {
      if (span(s[0]) < span(s[1])) std::swap(s[0], s[1]);
    }
  }
  return true;
}

}  // namespace zq::bzip2::bwtfwd

// bwt_fallback.cpp - the fallback sorting method: prefix doubling over the
// caller's source. Positions start grouped by their first byte; each pass
// sorts every unfinished group by the rank of the position h further on and
// splits it, then h doubles. Its cost does not depend on how repetitive the
// block is, which is why the limited methods hand over to it.

#include "bzip2/bwt_forward.hpp"
#include "kernels/memory.hpp"

#include <algorithm>
#include <utility>

namespace zq::bzip2::bwtfwd {
namespace {

constexpr int32_t kSelectionBelow = 9;  // hi - lo below this: selection sort

inline void exchange(int32_t* key, int32_t* pos, int32_t a, int32_t b) {
  std::swap(key[a], key[b]);
  std::swap(pos[a], pos[b]);
}

// Heap sort of the pairs in lo..hi by key: the group sort's way out when its
// stack has no room left.
void heap_sort(int32_t* key, int32_t* pos, int32_t lo, int32_t hi) {
  const int64_t count = int64_t(hi) - lo + 1;
  auto sift = [&](int64_t root, int64_t size) {
    for (;;) {
      int64_t child = 2 * root + 1;
      if (child >= size) return;
      if (child + 1 < size && key[lo + child + 1] > key[lo + child]) ++child;
      if (key[lo + root] >= key[lo + child]) return;
      exchange(key, pos, int32_t(lo + root), int32_t(lo + child));
      root = child;
    }
  };
  for (int64_t i = count / 2; i-- > 0;) sift(i, count);
  for (int64_t end = count - 1; end > 0; --end) {
    exchange(key, pos, lo, int32_t(lo + end));
    sift(0, end);
  }
}

}  // namespace

void group_sort(int32_t* key, int32_t* pos, int32_t lo0, int32_t hi0, int stack_capacity) {
  struct Range {
    int32_t lo, hi;
  };
  Range stack[kGroupStack];
  const int cap = stack_capacity < kGroupStack ? stack_capacity : kGroupStack;
  int sp = 0;
  stack[sp++] = {lo0, hi0};
  while (sp > 0) {
    const Range r = stack[--sp];
    int32_t lo = r.lo, hi = r.hi;
    if (hi - lo < kSelectionBelow) {
      // Selection sort: the first largest key goes to the end.
      while (hi > lo) {
        int32_t best = lo;
        for (int32_t t = lo + 1; t <= hi; ++t)
          if (key[t] > key[best]) best = t;
        exchange(key, pos, best, hi);
        --hi;
      }
      continue;
    }
    // A partition may push two ranges; without room for them the range is
    // heap sorted instead.
    if (sp + 2 > cap) {
      heap_sort(key, pos, lo, hi);
      continue;
    }
    const int32_t pivot = key[lo + (hi - lo) / 2];
    int32_t ltLo = lo, unLo = lo, unHi = hi, gtHi = hi;
    for (;;) {
      while (unLo <= unHi) {
        if (key[unLo] > pivot) break;
        if (key[unLo] == pivot) exchange(key, pos, unLo, ltLo++);
        ++unLo;
      }
      while (unLo <= unHi) {
        if (key[unHi] < pivot) break;
        if (key[unHi] == pivot) exchange(key, pos, unHi, gtHi--);
        --unHi;
      }
      if (unLo > unHi) break;
      exchange(key, pos, unLo++, unHi--);
    }
    if (gtHi < ltLo) continue;  // every key equalled the pivot
    const int32_t k = std::min(ltLo - lo, unLo - ltLo);
    for (int32_t t = 0; t < k; ++t) exchange(key, pos, lo + t, unLo - k + t);
    const int32_t m = std::min(hi - gtHi, gtHi - unHi);
    for (int32_t t = 0; t < m; ++t) exchange(key, pos, unHi + 1 + t, hi - m + 1 + t);

    const Range lesser = {lo, lo + (unHi - ltLo)};
    const Range greater = {hi - (gtHi - unHi) + 1, hi};
    const int32_t lesser_count = unHi - ltLo + 1, greater_count = gtHi - unHi;
    const Range first = lesser_count < greater_count ? greater : lesser;
    const Range second = lesser_count < greater_count ? lesser : greater;
    if (first.hi - first.lo >= 1) stack[sp++] = first;
    if (second.hi - second.lo >= 1) stack[sp++] = second;
  }
}

void fallback_order(const uint8_t* src, int32_t n, int32_t* order, int32_t* group_len, int32_t* rank, int32_t* key,
                    int group_stack_capacity) {
  int32_t count[256] = {};
  for (int32_t i = 0; i < n; ++i) ++count[src[i]];
  int32_t start[256];
  int32_t next[256];
  int32_t sum = 0;
  for (int c = 0; c < 256; ++c) {
    start[c] = next[c] = sum;
    sum += count[c];
  }
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t c = src[i];
    order[next[c]++] = i;
    rank[i] = start[c];
  }
  for (int c = 0; c < 256; ++c)
    if (count[c] > 0) group_len[start[c]] = count[c];

  for (int64_t h = 1; h <= n && group_len[0] != -n; h *= 2) {
    int32_t run = -1;  // first place of the current run of finished places
    auto end_run = [&](int32_t at) {
      if (run >= 0) group_len[run] = -(at - run);
      run = -1;
    };
    int32_t k = 0;
    while (k < n) {
      const int32_t g = group_len[k];
      if (g < 0 || g == 1) {
        if (run < 0) run = k;
        k += g < 0 ? -g : 1;
        continue;
      }
      end_run(k);
      const int32_t lo = k, hi = k + g - 1;
      for (int32_t t = lo; t <= hi; ++t) {
        int64_t q = order[t] + h;
        if (q >= n) q -= n;
        key[t] = rank[q];
      }
      group_sort(key, order, lo, hi, group_stack_capacity);
      for (int32_t t = lo; t <= hi;) {
        int32_t u = t;
        while (u < hi && key[u + 1] == key[t]) ++u;
        for (int32_t v = t; v <= u; ++v) rank[order[v]] = t;
        if (u > t) {
          end_run(t);
          group_len[t] = u - t + 1;
        } else if (run < 0) {
          run = t;
        }
        t = u + 1;
      }
      k = hi + 1;
    }
    end_run(n);
  }
}

void write_output(const uint8_t* src, int32_t n, const int32_t* order, uint8_t* dst, int32_t* index) {
  int32_t primary = 0;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t p = order[k];
    if (p == 0) {
      primary = k;
      dst[k] = src[n - 1];
    } else {
      dst[k] = src[p - 1];
    }
  }
  *index = primary;
}

void fallback_transform(const uint8_t* src, uint8_t* dst, int32_t n, int32_t* index, uint8_t* buffer,
                        bool copy_block) {
  uint8_t* block2 = align64(buffer);
  if (copy_block) {
    kernels::copy_bytes(src, block2, n);
    kernels::copy_bytes(src, block2 + n, n);
  }
  int32_t count[256] = {};
  for (int32_t i = 0; i < n; ++i) ++count[src[i]];
  int distinct = 0;
  for (int c = 0; c < 256; ++c) distinct += count[c] > 0;
  if (distinct < 2) {
    kernels::copy_bytes(src, dst, n);
    *index = 0;
    return;
  }
  int32_t* order = reinterpret_cast<int32_t*>(block2 + round4(2 * size_t(n)));
  int32_t* group_len = order + n;
  int32_t* rank = group_len + n;
  int32_t* key = rank + n;
  fallback_order(src, n, order, group_len, rank, key);
  write_output(src, n, order, dst, index);
}

}  // namespace zq::bzip2::bwtfwd

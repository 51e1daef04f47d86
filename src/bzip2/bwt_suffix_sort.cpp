// bwt_suffix_sort.cpp - the Burrows-Wheeler forward transform through a suffix
// sort: the block is turned to its least rotation, whose primitive root sorts
// its rotations exactly as its suffixes, and those suffixes are sorted by
// induced sorting (linear time on any block, periodic or not).
#include "bzip2/bwt_suffix_sort.hpp"

#include <algorithm>
#include <cstring>

namespace zq::bzip2 {
namespace {

// Suffix order, with the usual convention that a suffix which is a prefix of
// another is the smaller (as if an end mark smaller than every symbol followed
// the text). A suffix is S-type when it is smaller than the suffix one
// position on, L-type when greater; the last one is L-type. An LMS position is
// an S-type one preceded by an L-type one.
//
// Entries of the order array carry one flag during the induction passes: the
// complement (~p, negative) of a position. What it means is said at each pass.

constexpr int32_t kAlphabet = 256;
// Marks an LMS position in the first S pass. Positions stay below it: blocks
// are shorter than 2^30 bytes (the transform's buffer size is a signed 32-bit
// number of about 18 bytes per block byte).
constexpr int32_t kLmsFlag = int32_t(1) << 30;
// A reduced text with at most this many names is sorted in 16-bit symbols:
// half the memory traffic of 32-bit ones.
constexpr int32_t kNarrowNames = 65536;

void bucket_starts(const int32_t* counts, int32_t* ptr, int32_t alphabet) {
  int32_t sum = 0;
  for (int32_t c = 0; c < alphabet; ++c) {
    ptr[c] = sum;
    sum += counts[c];
  }
}

void bucket_ends(const int32_t* counts, int32_t* ptr, int32_t alphabet) {
  int32_t sum = 0;
  for (int32_t c = 0; c < alphabet; ++c) {
    sum += counts[c];
    ptr[c] = sum;
  }
}

// One step of the right-to-left type scan at position i, given the symbol
// and type of i + 1: records i + 1 at out[-1 - count] and counts it when it
// is an LMS position. No branch depends on the text.
template <class Char>
inline void type_step(const Char* text, int32_t i, int32_t& next, uint32_t& next_is_s, int32_t* out,
                      int32_t& count, int32_t* counts) {
  const int32_t c = text[i];
  ++counts[c];
  // S-type: less than the next symbol, or equal to it and it is S-type.
  const uint32_t is_s = uint32_t(c < next + int32_t(next_is_s));
  out[-1 - count] = i + 1;
  count += int32_t(next_is_s & ~is_s);
  next_is_s = is_s;
  next = c;
}

// Lists the LMS positions in text order at lms_end - count .. lms_end,
// counts every symbol into counts (alphabet values, cleared here) and returns
// the number of LMS positions (at most len / 2). lms_end has len / 2 + 4
// values below it. The two halves of the text are scanned together (two
// independent chains of types); the lower half starts from the type of the
// middle position, found by looking past its run of equal symbols.
template <class Char>
int32_t list_lms(const Char* text, int32_t len, int32_t* lms_end, int32_t* counts, int32_t alphabet) {
  std::memset(counts, 0, sizeof(int32_t) * size_t(alphabet));
  const int32_t mid = len / 2;
  int32_t run_end = mid + 1;
  while (run_end < len && text[run_end] == text[mid]) ++run_end;
  // Positions mid + 1 .. len - 1 hold at most (len - mid) / 2 LMS positions;
  // each chain writes one value past its last one.
  int32_t* lower_end = lms_end - ((len - mid) / 2 + 2);

  int32_t upper_next = text[len - 1];
  uint32_t upper_is_s = 0;  // the last suffix is L-type
  int32_t upper_count = 0;
  ++counts[upper_next];
  int32_t lower_next = text[mid];
  uint32_t lower_is_s = uint32_t(run_end < len && text[mid] < text[run_end]);
  int32_t lower_count = 0;
  if (mid < len - 1) ++counts[lower_next];  // of two symbols, the upper chain has counted it

  int32_t i = len - 2;
  int32_t k = mid - 1;
  for (; i > mid && k >= 0; --i, --k) {
    type_step(text, i, upper_next, upper_is_s, lms_end, upper_count, counts);
    type_step(text, k, lower_next, lower_is_s, lower_end, lower_count, counts);
  }
  for (; i > mid; --i) type_step(text, i, upper_next, upper_is_s, lms_end, upper_count, counts);
  // The upper chain ends by deciding whether mid + 1 is an LMS position.
  if (len - 2 >= mid) {
    const int32_t c = text[mid];
    const uint32_t is_s = uint32_t(c < upper_next + int32_t(upper_is_s));
    lms_end[-1 - upper_count] = mid + 1;
    upper_count += int32_t(upper_is_s & ~is_s);
  }
  for (; k >= 0; --k) type_step(text, k, lower_next, lower_is_s, lower_end, lower_count, counts);

  std::memmove(lms_end - upper_count - lower_count, lower_end - lower_count, sizeof(int32_t) * size_t(lower_count));
  return upper_count + lower_count;
}

// The symbols at j - 1 and j (text[-1] is readable at every level: the top
// text has a byte in front, a reduced text lies inside the order array).
inline void symbols_before(const uint8_t* text, int32_t j, int32_t& before, int32_t& at) {
  uint16_t pair;
  std::memcpy(&pair, text + j - 1, 2);
  before = pair & 0xff;
  at = pair >> 8;
}

inline void symbols_before(const uint16_t* text, int32_t j, int32_t& before, int32_t& at) {
  before = text[j - 1];
  at = text[j];
}

inline void symbols_before(const int32_t* text, int32_t j, int32_t& before, int32_t& at) {
  before = text[j - 1];
  at = text[j];
}

// The value an L-type position j takes when it is induced: ~j when its
// predecessor is S-type (the S pass must induce from it), j otherwise.
template <class Char>
inline int32_t l_entry(const Char* text, int32_t j, int32_t c) {
  return (j > 0 && int32_t(text[j - 1]) < c) ? ~j : j;
}

// The L pass of an induction: a positive entry (an LMS seed, or an L-type
// position whose predecessor is L-type) induces its predecessor; a
// complemented one (its predecessor is S-type) is left for the S pass.
// Position 0 is stored plain and induces nothing.
template <class Char>
[[gnu::always_inline]] inline void induce_l_pass(const Char* text, int32_t* sa, int32_t len, const int32_t* counts,
                                                 int32_t* ptr, int32_t alphabet) {
  bucket_starts(counts, ptr, alphabet);
  {
    const int32_t j = len - 1;
    const int32_t c = text[j];
    sa[ptr[c]++] = l_entry(text, j, c);
  }
  for (int32_t i = 0; i < len; ++i) {
    const int32_t v = sa[i];
    if (v > 0) {
      const int32_t j = v - 1;
      int32_t b, c;
      symbols_before(text, j, b, c);
      sa[ptr[c]++] = (j > 0 && b < c) ? ~j : j;
    }
  }
}

// Stage one: LMS positions at their bucket ends, one induction in each
// direction, and what is left is the LMS positions in the order of their LMS
// substrings, complemented. The array is cleared as it is consumed. The LMS
// positions, sorted by their substrings, end gathered (plain) at the front.
template <class Char>
void sort_lms_substrings(const Char* text, int32_t* sa, int32_t len, const int32_t* lms, int32_t lms_count,
                         const int32_t* counts, int32_t* ptr, int32_t alphabet) {
  std::memset(sa, 0, sizeof(int32_t) * size_t(len));
  bucket_ends(counts, ptr, alphabet);
  for (int32_t t = lms_count - 1; t >= 0; --t) {
    const int32_t p = lms[t];
    sa[--ptr[text[p]]] = p;
  }

  induce_l_pass(text, sa, len, counts, ptr, alphabet);

  // S pass: a complemented entry induces its S-type predecessor, complemented
  // in turn when its own predecessor is S-type, or flagged with kLmsFlag when
  // it is an LMS position. An LMS position is final when the scan reaches it
  // and goes to a list that grows down from the end, over entries already
  // passed (the pass writes only below the scan). Plain entries are done.
  bucket_ends(counts, ptr, alphabet);
  int32_t list = len;
  for (int32_t i = len - 1; i >= 0; --i) {
    const int32_t v = sa[i];
    if (v < 0) {
      const int32_t j = ~v - 1;
      int32_t b, c;
      symbols_before(text, j, b, c);
      sa[--ptr[c]] = j == 0 ? 0 : b > c ? (j | kLmsFlag) : ~j;
    } else if (v >= kLmsFlag) {
      sa[--list] = v ^ kLmsFlag;
    }
  }
  std::memmove(sa, sa + list, sizeof(int32_t) * size_t(len - list));
}

// Whether a[0..count) equals b[0..count). Both may be read up to 8 bytes past
// the end: the top text has a margin, and a 16-bit reduced text fills only
// the first half of its place in the order array.
inline bool same_symbols(const uint8_t* a, const uint8_t* b, int32_t count) {
  for (int32_t t = 0;; t += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + t, 8);
    std::memcpy(&y, b + t, 8);
    const uint64_t diff = x ^ y;
    if (count - t <= 8) return count - t <= 0 || (diff << (64 - 8 * (count - t))) == 0;
    if (diff != 0) return false;
  }
}

inline bool same_symbols(const uint16_t* a, const uint16_t* b, int32_t count) {
  for (int32_t t = 0;; t += 4) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + t, 8);
    std::memcpy(&y, b + t, 8);
    const uint64_t diff = x ^ y;
    if (count - t <= 4) return count - t <= 0 || (diff << (64 - 16 * (count - t))) == 0;
    if (diff != 0) return false;
  }
}

inline bool same_symbols(const int32_t* a, const int32_t* b, int32_t count) {
  int32_t t = 0;
  for (; t + 2 <= count; t += 2) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + t, 8);
    std::memcpy(&y, b + t, 8);
    if (x != y) return false;
  }
  return t == count || a[t] == b[t];
}

// The LMS positions of a level as a bit set with a count of the set bits
// before each 64-bit word: where the next LMS position after p lies, and how
// many come before p.
struct LmsSet {
  uint64_t* bits;  // len / 64 + 1 words
  int32_t* rank;   // as many
  int32_t len;

  void build(const int32_t* lms, int32_t lms_count) {
    const int32_t words = len / 64 + 1;
    std::memset(bits, 0, sizeof(uint64_t) * size_t(words));
    for (int32_t t = 0; t < lms_count; ++t) bits[lms[t] >> 6] |= uint64_t(1) << (lms[t] & 63);
    int32_t before = 0;
    for (int32_t w = 0; w < words; ++w) {
      rank[w] = before;
      before += __builtin_popcountll(bits[w]);
    }
  }
  // The first LMS position after p, or len.
  int32_t next_after(int32_t p) const {
    int32_t w = p >> 6;
    uint64_t rest = (bits[w] >> (p & 63)) >> 1;
    if (rest != 0) return p + 1 + __builtin_ctzll(rest);
    const int32_t last = len >> 6;
    while (++w <= last) {
      if (bits[w] != 0) return (w << 6) + __builtin_ctzll(bits[w]);
    }
    return len;
  }
  // The number of LMS positions before p.
  int32_t rank_of(int32_t p) const {
    return rank[p >> 6] + __builtin_popcountll(bits[p >> 6] & ((uint64_t(1) << (p & 63)) - 1));
  }
};

// Names the sorted LMS substrings (equal substrings share a name, names rise
// with the order) and writes the reduced text, the names in text order, to
// sa[len - lms_count .. len). Returns the number of names.
template <class Char>
int32_t name_lms_substrings(const Char* text, int32_t* sa, int32_t len, int32_t lms_count, const LmsSet& set) {
  int32_t* reduced = sa + len - lms_count;
  int32_t names = 0;
  int32_t prev = 0;
  int32_t prev_len = 0;  // no substring has length 0: the first one differs
  for (int32_t k = 0; k < lms_count; ++k) {
    const int32_t p = sa[k];
    // The substring runs to the next LMS position inclusive; the last one
    // reaches the end mark, so it equals no other.
    const int32_t plen = set.next_after(p) - p + 1;
    const bool differs = plen != prev_len || p + plen > len || prev + prev_len > len ||
                         !same_symbols(text + p, text + prev, plen);
    names += int32_t(differs);
    prev = differs ? p : prev;
    prev_len = plen;
    reduced[set.rank_of(p)] = names - 1;
  }
  return names;
}

// Stage three: the sorted LMS suffixes (plain, at sa[0..lms_count)) go to
// their bucket ends, and one induction in each direction sorts every suffix.
template <class Char>
void induce_all(const Char* text, int32_t* sa, int32_t len, int32_t lms_count, const int32_t* counts,
                int32_t* ptr, int32_t alphabet) {
  bucket_ends(counts, ptr, alphabet);
  std::memset(sa + lms_count, 0, sizeof(int32_t) * size_t(len - lms_count));
  for (int32_t i = lms_count - 1; i >= 0; --i) {
    const int32_t p = sa[i];
    sa[i] = 0;
    sa[--ptr[text[p]]] = p;
  }

  induce_l_pass(text, sa, len, counts, ptr, alphabet);

  // S pass: a complemented entry turns plain and induces its S-type
  // predecessor, complemented in turn when that one's predecessor is S-type.
  // The S-type part of each bucket is written before the scan reaches it, so
  // the LMS entries placed above are never read.
  bucket_ends(counts, ptr, alphabet);
  for (int32_t i = len - 1; i >= 0; --i) {
    const int32_t v = sa[i];
    if (v < 0) {
      const int32_t p = ~v;
      sa[i] = p;
      const int32_t j = p - 1;
      int32_t b, c;
      symbols_before(text, j, b, c);
      sa[--ptr[c]] = (j == 0 || b > c) ? j : ~j;
    }
  }
}

// Work of one level: counts and bucket pointers (alphabet values each), the
// LMS list (len / 2 values) and set (3 * (len / 64 + 1) values), then the
// deeper levels' work. Each level has at most half the positions of the one
// above, so the depth stays below 32 and the total below
// 2 * alphabet + 3.125 * len + 256 values.
struct LevelWork {
  int32_t* counts;
  int32_t* ptr;
  int32_t* lms;
  int32_t lms_count;
  LmsSet set;
  int32_t* deeper;
};

constexpr size_t level_work_values(size_t len, size_t alphabet) { return 2 * alphabet + 3 * len + len / 8 + 256; }

template <class Char>
LevelWork prepare_level(const Char* text, int32_t len, int32_t alphabet, int32_t* work) {
  LevelWork w;
  w.counts = work;
  w.ptr = work + alphabet;
  int32_t* lms_end = w.ptr + alphabet + len / 2 + 4;
  w.lms_count = list_lms(text, len, lms_end, w.counts, alphabet);
  w.lms = lms_end - w.lms_count;
  const int32_t words = len / 64 + 1;
  w.set.bits = reinterpret_cast<uint64_t*>(lms_end + (reinterpret_cast<uintptr_t>(lms_end) & 4 ? 1 : 0));
  w.set.rank = reinterpret_cast<int32_t*>(w.set.bits + words);
  w.set.len = len;
  w.deeper = w.set.rank + words;
  return w;
}

template <class Char>
void sort_lms_suffixes(const Char* text, int32_t* sa, int32_t len, LevelWork& w, int32_t alphabet);

// Sorts the suffixes of text[0..len) (symbols below `alphabet`) into sa.
template <class Char>
void suffix_sort(const Char* text, int32_t* sa, int32_t len, int32_t alphabet, int32_t* work) {
  if (len == 1) {
    sa[0] = 0;
    return;
  }
  LevelWork w = prepare_level(text, len, alphabet, work);
  sort_lms_suffixes(text, sa, len, w, alphabet);
  induce_all(text, sa, len, w.lms_count, w.counts, w.ptr, alphabet);
}

// Sorts the LMS suffixes: names their substrings, and where two share a name
// sorts the reduced text one level down. Leaves the sorted LMS positions at
// sa[0..lms_count).
template <class Char>
void sort_lms_suffixes(const Char* text, int32_t* sa, int32_t len, LevelWork& w, int32_t alphabet) {
  const int32_t lms_count = w.lms_count;
  if (lms_count == 0) return;
  sort_lms_substrings(text, sa, len, w.lms, lms_count, w.counts, w.ptr, alphabet);
  w.set.build(w.lms, lms_count);
  const int32_t names = name_lms_substrings(text, sa, len, lms_count, w.set);
  int32_t* reduced = sa + len - lms_count;
  if (names < lms_count && names <= kNarrowNames) {
    // Few names: the reduced text in 16 bits, in the first half of its place
    // (each value is read before its slot is overwritten).
    uint16_t* narrow = reinterpret_cast<uint16_t*>(reduced);
    for (int32_t i = 0; i < lms_count; ++i) narrow[i] = uint16_t(reduced[i]);
    suffix_sort<uint16_t>(narrow, sa, lms_count, names, w.deeper);
  } else if (names < lms_count) {
    suffix_sort<int32_t>(reduced, sa, lms_count, names, w.deeper);
  } else {
    for (int32_t i = 0; i < lms_count; ++i) sa[reduced[i]] = i;
  }
  for (int32_t i = 0; i < lms_count; ++i) sa[i] = w.lms[sa[i]];
}

// The top level's final induction, on the root of the least rotation: text
// has its cyclic predecessor byte at text[-1] and position 0 is S-type, so
// every suffix's transform byte text[j - 1] is read where j is placed (its
// final place) and written to out at once. Returns the place of `target`.
int32_t induce_transform(const uint8_t* text, int32_t* sa, int32_t len, int32_t lms_count, const int32_t* counts,
                         int32_t* ptr, uint8_t* out, int32_t target) {
  bucket_ends(counts, ptr, kAlphabet);
  std::memset(sa + lms_count, 0, sizeof(int32_t) * size_t(len - lms_count));
  for (int32_t i = lms_count - 1; i >= 0; --i) {
    const int32_t p = sa[i];
    sa[i] = 0;
    sa[--ptr[text[p]]] = p;
  }
  int32_t place = 0;

  // L pass: a positive entry (an LMS seed, or an L-type position whose
  // predecessor is L-type) induces its predecessor; a complemented one (its
  // predecessor is S-type) is left for the S pass.
  bucket_starts(counts, ptr, kAlphabet);
  {
    const int32_t j = len - 1;
    const int32_t c = text[j];
    const int32_t b = text[j - 1];
    const int32_t at = ptr[c]++;
    out[at] = uint8_t(b);
    sa[at] = b < c ? ~j : j;
    if (j == target) place = at;
  }
  for (int32_t i = 0; i < len; ++i) {
    const int32_t v = sa[i];
    if (v > 0) {
      const int32_t j = v - 1;
      int32_t b, c;
      symbols_before(text, j, b, c);
      const int32_t at = ptr[c]++;
      sa[at] = b < c ? ~j : j;
      out[at] = uint8_t(b);
      place = j == target ? at : place;
    }
  }

  // S pass: a complemented entry induces its S-type predecessor, complemented
  // in turn unless that one is preceded by an L-type position (then it
  // induces nothing more and is stored as 0). Position 0 is such a one
  // (text[-1] is greater than text[0]).
  bucket_ends(counts, ptr, kAlphabet);
  for (int32_t i = len - 1; i >= 0; --i) {
    const int32_t v = sa[i];
    if (v < 0) {
      const int32_t j = ~v - 1;
      int32_t b, c;
      symbols_before(text, j, b, c);
      const int32_t at = --ptr[c];
      sa[at] = b > c ? 0 : ~j;
      out[at] = uint8_t(b);
      place = j == target ? at : place;
    }
  }
  return place;
}

// The first start of a run of `low` at or after `from` in doubled[0..n), or n:
// a place whose byte is `low` and whose predecessor (cyclically) is not.
int32_t next_run_start(const uint8_t* doubled, int32_t n, int32_t from, uint8_t low) {
  while (from < n) {
    const void* hit = std::memchr(doubled + from, low, size_t(n - from));
    if (hit == nullptr) return n;
    int32_t at = int32_t(static_cast<const uint8_t*>(hit) - doubled);
    if (doubled[at + n - 1] != low) return at;  // doubled[at + n - 1] is s[at - 1], cyclically
    while (at < n && doubled[at] == low) ++at;
    from = at;
  }
  return n;
}

// The start of the least rotation of the block doubled[0..n) (written twice,
// with 8 readable bytes after; at least two distinct byte values). Only the
// starts of runs of the least byte value can begin it. Two candidates i < j
// race: the first byte where their rotations differ rules out the greater one
// and every start up to that byte behind it. A least rotation is never ruled
// out, so the race ends with one candidate left unless two rotations agree on
// n bytes, when the block is a power (*periodic).
int32_t least_rotation(const uint8_t* doubled, int32_t n, uint8_t low, bool* periodic) {
  int32_t i = next_run_start(doubled, n, 0, low);
  int32_t j = next_run_start(doubled, n, i + 1, low);
  int32_t k = 0;
  while (j < n && k < n) {
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, doubled + i + k, 8);
    std::memcpy(&b, doubled + j + k, 8);
    if (a == b) {
      k += 8;
      continue;
    }
    const int32_t shift = __builtin_ctzll(a ^ b) & ~7;
    k += shift >> 3;
    if (k >= n) break;
    if (((a >> shift) & 0xff) > ((b >> shift) & 0xff)) {
      i = next_run_start(doubled, n, std::max(i + k + 1, j + 1), low);
      std::swap(i, j);
    } else {
      j = next_run_start(doubled, n, j + k + 1, low);
    }
    k = 0;
  }
  *periodic = k >= n;
  return std::min(i, j);
}

// The length of the primitive root of a least rotation w[0..len): its first
// Lyndon factor.
int32_t root_length(const uint8_t* w, int32_t len) {
  int32_t k = 0;
  int32_t j = 1;
  while (j < len && w[k] <= w[j]) {
    if (w[k] < w[j]) {
      k = 0;
    } else {
      ++k;
    }
    ++j;
  }
  return j - k;
}

// The least and the greatest byte of src[0..n), 32 lanes at a time.
void least_and_greatest(const uint8_t* src, int32_t n, uint8_t& low, uint8_t& high) {
  typedef uint8_t Lanes __attribute__((vector_size(32)));
  constexpr int32_t kLanes = int32_t(sizeof(Lanes));
  Lanes lo;
  Lanes hi;
  for (int32_t k = 0; k < kLanes; ++k) lo[k] = hi[k] = src[0];
  int32_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    Lanes v;
    std::memcpy(&v, src + i, sizeof v);
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  low = src[0];
  high = src[0];
  for (int32_t k = 0; k < kLanes; ++k) {
    low = std::min(low, lo[k]);
    high = std::max(high, hi[k]);
  }
  for (; i < n; ++i) {
    low = std::min(low, src[i]);
    high = std::max(high, src[i]);
  }
}

constexpr size_t kAlign = 64;

size_t round_up(size_t bytes) { return (bytes + kAlign - 1) & ~(kAlign - 1); }

// Work layout from the first 64-byte boundary: the text (the root of the least
// rotation) with its cyclic predecessor byte in front and a read margin
// behind; the order array, which first holds the doubled block for the least
// rotation search; the work of every level.
constexpr size_t kTextFront = kAlign;
size_t text_area_bytes(size_t n) { return round_up(kTextFront + n + 8); }
size_t order_area_bytes(size_t n) { return round_up(std::max(4 * n, 2 * n + 8)); }

}  // namespace

size_t bwt_suffix_sort_work_bytes(int32_t n) {
  const size_t len = size_t(n);
  return kAlign + text_area_bytes(len) + order_area_bytes(len) + 4 * level_work_values(len, kAlphabet);
}

void bwt_by_suffix_sort(const uint8_t* src, uint8_t* dst, int32_t n, int32_t* index, uint8_t* work) {
  uint8_t* base = work + ((kAlign - reinterpret_cast<uintptr_t>(work) % kAlign) % kAlign);
  uint8_t* text = base + kTextFront;
  int32_t* sa = reinterpret_cast<int32_t*>(base + text_area_bytes(size_t(n)));
  int32_t* level_work = sa + order_area_bytes(size_t(n)) / 4;

  uint8_t low = 0;
  uint8_t high = 0;
  least_and_greatest(src, n, low, high);
  if (low == high) {  // one byte value: the block is its own transform
    std::memmove(dst, src, size_t(n));
    *index = 0;
    return;
  }
  uint8_t* doubled = reinterpret_cast<uint8_t*>(sa);
  std::memcpy(doubled, src, size_t(n));
  std::memcpy(doubled + n, src, size_t(n));
  std::memset(doubled + 2 * size_t(n), 0, 8);
  bool periodic = false;
  const int32_t start = least_rotation(doubled, n, low, &periodic);
  std::memcpy(text, doubled + start, size_t(n));
  const int32_t root = periodic ? root_length(text, n) : n;
  const int32_t repeats = n / root;
  text[-1] = text[root - 1];
  std::memset(text + root, 0, 8);
  // Rotation 0 of the block is rotation n - start of the least one, which
  // equals rotation (n - start) mod root of the root.
  const int32_t target = (n - start) % n % root;

  // A power writes the root's transform to the end of dst and spreads it
  // forwards: each byte is read before any copy reaches it.
  uint8_t* out = dst + (n - root);
  LevelWork w = prepare_level(text, root, kAlphabet, level_work);
  sort_lms_suffixes(text, sa, root, w, kAlphabet);
  const int32_t place = induce_transform(text, sa, root, w.lms_count, w.counts, w.ptr, out, target);
  if (repeats > 1) {
    for (int32_t k = 0; k < root; ++k) std::memset(dst + size_t(k) * size_t(repeats), out[k], size_t(repeats));
  }
  *index = place * repeats;
}

}  // namespace zq::bzip2

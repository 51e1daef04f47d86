// bwt_suffix_sort.cpp - the Burrows-Wheeler forward transform through a suffix
// sort: the block is turned to its least rotation, whose primitive root sorts
// its rotations exactly as its suffixes, and those suffixes are sorted by
// induced sorting (linear time on any block, periodic or not).
#include "bzip2/bwt_suffix_sort.hpp"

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

template <class Char>
void count_symbols(const Char* text, int32_t len, int32_t* counts, int32_t alphabet) {
  std::memset(counts, 0, sizeof(int32_t) * size_t(alphabet));
  for (int32_t i = 0; i < len; ++i) ++counts[text[i]];
}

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

// Calls visit(p) for every LMS position p, from the last to the first.
template <class Char, class Visit>
void for_each_lms_backwards(const Char* text, int32_t len, Visit&& visit) {
  bool next_is_s = false;  // the last suffix is L-type
  int32_t next = text[len - 1];
  for (int32_t i = len - 2; i >= 0; --i) {
    const int32_t c = text[i];
    const bool is_s = c < next || (c == next && next_is_s);
    if (!is_s && next_is_s) visit(i + 1);
    next_is_s = is_s;
    next = c;
  }
}

// The value an L-type position j takes when it is induced: ~j when its
// predecessor is S-type (the S pass must induce from it), j otherwise.
template <class Char>
inline int32_t l_entry(const Char* text, int32_t j, int32_t c) {
  return (j > 0 && int32_t(text[j - 1]) < c) ? ~j : j;
}

// The value an S-type position j takes when it is induced: ~j when its
// predecessor is L-type (j is an LMS position), j otherwise.
template <class Char>
inline int32_t s_entry(const Char* text, int32_t j, int32_t c) {
  return (j > 0 && int32_t(text[j - 1]) > c) ? ~j : j;
}

// Stage one: LMS positions at their bucket ends, one induction in each
// direction, and what is left is the LMS positions in the order of their LMS
// substrings, complemented. The array is cleared as it is consumed.
// Returns the number of LMS positions, gathered (plain) at the front of sa.
template <class Char>
int32_t sort_lms_substrings(const Char* text, int32_t* sa, int32_t len, const int32_t* counts, int32_t* ptr,
                            int32_t alphabet) {
  std::memset(sa, 0, sizeof(int32_t) * size_t(len));
  bucket_ends(counts, ptr, alphabet);
  int32_t lms_count = 0;
  for_each_lms_backwards(text, len, [&](int32_t p) {
    sa[--ptr[text[p]]] = p;
    ++lms_count;
  });
  if (lms_count == 0) return 0;

  // L pass: a positive entry induces its predecessor and is dropped; a
  // complemented one (an L-type position whose predecessor is S-type) turns
  // plain for the S pass.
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
      const int32_t c = text[j];
      sa[ptr[c]++] = l_entry(text, j, c);
      sa[i] = 0;
    } else if (v < 0) {
      sa[i] = ~v;
    }
  }

  // S pass: a positive entry induces its S-type predecessor and is dropped;
  // the LMS positions stay complemented.
  bucket_ends(counts, ptr, alphabet);
  for (int32_t i = len - 1; i >= 0; --i) {
    const int32_t v = sa[i];
    if (v > 0) {
      const int32_t j = v - 1;
      const int32_t c = text[j];
      sa[--ptr[c]] = s_entry(text, j, c);
      sa[i] = 0;
    }
  }

  int32_t k = 0;
  for (int32_t i = 0; i < len; ++i) {
    const int32_t v = sa[i];
    if (v < 0) sa[k++] = ~v;
  }
  return k;
}

// Names the sorted LMS substrings (equal substrings share a name, names rise
// with the order) and writes the reduced text, the names in text order, to
// sa[len - lms_count .. len). Returns the number of names.
template <class Char>
int32_t name_lms_substrings(const Char* text, int32_t* sa, int32_t len, int32_t lms_count) {
  // The length of each LMS substring (to the next LMS position, inclusive; the
  // last reaches the end mark) at lms_count + p / 2: LMS positions are at least
  // two apart, so the slots are distinct.
  int32_t* slot = sa + lms_count;
  std::memset(slot, 0, sizeof(int32_t) * size_t(len - lms_count));
  int32_t next = len;
  for_each_lms_backwards(text, len, [&](int32_t p) {
    slot[p >> 1] = next - p + 1;
    next = p;
  });

  int32_t names = 0;
  int32_t prev = -1;
  int32_t prev_len = 0;
  for (int32_t k = 0; k < lms_count; ++k) {
    const int32_t p = sa[k];
    const int32_t plen = slot[p >> 1];
    bool differs = true;
    if (prev >= 0 && plen == prev_len && p + plen <= len && prev + prev_len <= len) {
      differs = false;
      for (int32_t t = 0; t < plen; ++t) {
        if (text[p + t] != text[prev + t]) {
          differs = true;
          break;
        }
      }
    }
    if (differs) {
      ++names;
      prev = p;
      prev_len = plen;
    }
    slot[p >> 1] = names;
  }

  int32_t out = len - 1;
  for (int32_t i = len - 1; i >= lms_count; --i) {
    const int32_t v = sa[i];
    if (v != 0) sa[out--] = v - 1;
  }
  return names;
}

// Stage three: the sorted LMS suffixes (plain, at sa[0..lms_count)) go to
// their bucket ends, and one induction in each direction sorts every suffix.
template <class Char>
void induce_all(const Char* text, int32_t* sa, int32_t len, int32_t lms_count, const int32_t* counts,
                int32_t* ptr, int32_t alphabet) {
  bucket_ends(counts, ptr, alphabet);
  if (lms_count > 0) {
    std::memset(sa + lms_count, 0, sizeof(int32_t) * size_t(len - lms_count));
    for (int32_t i = lms_count - 1; i >= 0; --i) {
      const int32_t p = sa[i];
      sa[i] = 0;
      sa[--ptr[text[p]]] = p;
    }
  } else {
    std::memset(sa, 0, sizeof(int32_t) * size_t(len));
  }

  // L pass: a positive entry induces its predecessor (an L-type one) and is
  // complemented (nothing left to induce from it); a complemented one (its
  // predecessor is S-type) turns plain for the S pass. Position 0 is stored
  // plain and induces nothing.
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
      const int32_t c = text[j];
      sa[ptr[c]++] = l_entry(text, j, c);
      sa[i] = ~v;
    } else if (v < 0) {
      sa[i] = ~v;
    }
  }

  // S pass: a positive entry induces its S-type predecessor and stays; a
  // complemented one turns plain. The S-type part of each bucket is written
  // before the scan reaches it, so the LMS entries placed above are never read.
  bucket_ends(counts, ptr, alphabet);
  for (int32_t i = len - 1; i >= 0; --i) {
    const int32_t v = sa[i];
    if (v > 0) {
      const int32_t j = v - 1;
      const int32_t c = text[j];
      sa[--ptr[c]] = s_entry(text, j, c);
    } else if (v < 0) {
      sa[i] = ~v;
    }
  }
}

// Sorts the suffixes of text[0..len) (symbols below `alphabet`) into sa.
// `work` holds 2 * alphabet values for this level and what the deeper levels
// need (each level has at most half the positions of the one above, so the
// depth stays below 32 and the total below 2 * alphabet + 2 * len values).
template <class Char>
void suffix_sort(const Char* text, int32_t* sa, int32_t len, int32_t alphabet, int32_t* work) {
  if (len == 1) {
    sa[0] = 0;
    return;
  }
  int32_t* counts = work;
  int32_t* ptr = work + alphabet;
  count_symbols(text, len, counts, alphabet);

  const int32_t lms_count = sort_lms_substrings(text, sa, len, counts, ptr, alphabet);
  if (lms_count > 0) {
    const int32_t names = name_lms_substrings(text, sa, len, lms_count);
    int32_t* reduced = sa + len - lms_count;
    if (names < lms_count) {
      suffix_sort<int32_t>(reduced, sa, lms_count, names, work + 2 * alphabet);
    } else {
      for (int32_t i = 0; i < lms_count; ++i) sa[reduced[i]] = i;
    }
    // The LMS positions in text order replace the reduced text; the sorted
    // ranks become positions.
    int32_t out = len - 1;
    for_each_lms_backwards(text, len, [&](int32_t p) { sa[out--] = p; });
    for (int32_t i = 0; i < lms_count; ++i) sa[i] = reduced[sa[i]];
  }
  induce_all(text, sa, len, lms_count, counts, ptr, alphabet);
}

// The start of the least rotation of the block doubled[0..n) (written twice,
// with 8 readable bytes after). Two candidates i < j race: the first byte where
// their rotations differ rules out the greater one and every start up to that
// byte behind it.
int32_t least_rotation(const uint8_t* doubled, int32_t n) {
  int32_t i = 0;
  int32_t j = 1;
  int32_t k = 0;
  while (i < n && j < n && k < n) {
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, doubled + i + k, 8);
    std::memcpy(&b, doubled + j + k, 8);
    if (a == b) {
      k += 8;
      continue;
    }
    k += __builtin_ctzll(a ^ b) >> 3;
    if (k >= n) break;
    if (doubled[i + k] > doubled[j + k]) {
      i += k + 1;
    } else {
      j += k + 1;
    }
    if (i == j) ++j;
    k = 0;
  }
  return i < j ? i : j;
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

constexpr size_t kAlign = 64;

size_t round_up(size_t bytes) { return (bytes + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

size_t bwt_suffix_sort_work_bytes(int32_t n) {
  const size_t len = size_t(n);
  // Alignment slack, the doubled block with its read margin, the order array,
  // and the bucket tables of every level.
  return kAlign + round_up(2 * len + 8) + 4 * len + 4 * (2 * size_t(kAlphabet) + 2 * len);
}

void bwt_by_suffix_sort(const uint8_t* src, uint8_t* dst, int32_t n, int32_t* index, uint8_t* work) {
  uint8_t* base = work + ((kAlign - reinterpret_cast<uintptr_t>(work) % kAlign) % kAlign);
  uint8_t* doubled = base;
  int32_t* sa = reinterpret_cast<int32_t*>(base + round_up(2 * size_t(n) + 8));
  int32_t* buckets = sa + n;

  std::memcpy(doubled, src, size_t(n));
  std::memcpy(doubled + n, src, size_t(n));
  std::memset(doubled + 2 * size_t(n), 0, 8);

  const int32_t start = least_rotation(doubled, n);
  const uint8_t* w = doubled + start;
  const int32_t root = root_length(w, n);
  const int32_t repeats = n / root;
  // Rotation 0 of the block is rotation n - start of w, which equals rotation
  // (n - start) mod root of the root.
  const int32_t target = (n - start) % n % root;

  suffix_sort<uint8_t>(w, sa, root, kAlphabet, buckets);

  int32_t place = 0;
  uint8_t* out = dst;
  for (int32_t k = 0; k < root; ++k) {
    const int32_t p = sa[k];
    if (p == target) place = k;
    const uint8_t c = w[p == 0 ? root - 1 : p - 1];
    if (repeats == 1) {
      out[k] = c;
    } else {
      std::memset(out + size_t(k) * size_t(repeats), c, size_t(repeats));
    }
  }
  *index = place * repeats;
}

}  // namespace zq::bzip2

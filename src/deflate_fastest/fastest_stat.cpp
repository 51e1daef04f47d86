// fastest_stat.cpp - symbol statistics for the fastest Deflate encoder: the
// same one-candidate matcher run over the input, counting literal/length
// symbols and distance codes instead of writing bits.

#include "deflate_fastest/fastest_lz77.hpp"
#include "deflate_fastest/fastest_tables.hpp"
#include "api/checks.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace zq::deflate_fastest {
namespace {

// The codes the counting loop looks up, in one block: the length code of
// each length - 3, then the distance code of each distance slot (the 256
// near distances, then one per 128 of the far ones).
struct StatCodes {
  std::array<uint8_t, 256> length_code;
  std::array<uint8_t, 512> distance_code;
};
inline constexpr StatCodes kStatCodes = [] {
  StatCodes c{};
  c.length_code = kLengthCode;
  for (uint32_t i = 0; i < 256; ++i) c.distance_code[i] = kDistanceCodeNear[i], c.distance_code[256 + i] = kDistanceCodeFar[i];
  return c;
}();
static_assert(offsetof(StatCodes, distance_code) == 256);

struct Counter {
  Lz77View v;
  uint32_t* lit_len;
  uint32_t* dist;

  // The single-position loop up to a longest match before the end over raw
  // positions, written out by hand (the compiler split the one decision into
  // two branches and kept the base address and the stop on the stack): per
  // position one 8-byte load for the hash, the comparison and the literal,
  // the candidate chosen with a conditional move (an unusable candidate
  // reads the position itself and is refused with the comparison's result,
  // so one branch decides), match lengths under 16 from two 8-byte
  // comparisons without a branch, and the distance code from one table
  // without a branch on its size. Longer matches leave the loop, are
  // measured and counted here, and the loop goes on.
  int64_t count_in_source(int64_t p) {
    // The address of stream position 0, as a number (it may lie outside
    // any buffer); the loop only reads it at positions of this source.
    const uintptr_t base = reinterpret_cast<uintptr_t>(v.src) - static_cast<uintptr_t>(v.entry);
    uint64_t pos = static_cast<uint32_t>(p);
    const uint32_t stop = static_cast<uint32_t>(v.end - kMaxMatchLength);
    int32_t* const table = v.table;
    const uint32_t mask = v.hash_mask;
    const uint32_t reach = static_cast<uint32_t>(v.win_size) - 1;  // distances 1 .. winSize - 1
    uint32_t* const lit_len_counts = lit_len;
    uint32_t* const dist_counts = dist;
    const StatCodes* const codes = &kStatCodes;
    for (;;) {
      uint64_t w, h, c, t, u, d;
      asm volatile(
          "1:\n\t"
          "movq (%[base],%[pos]), %[w]\n\t"
          "xorl %k[h], %k[h]\n\t"
          "crc32l %k[w], %k[h]\n\t"
          "andl %[mask], %k[h]\n\t"
          "movl (%[table],%[h],4), %k[c]\n\t"
          "movl %k[pos], (%[table],%[h],4)\n\t"
          // Usable 1 .. winSize - 1 back; else the position itself is read.
          "leal -1(%[pos]), %k[t]\n\t"
          "subl %k[c], %k[t]\n\t"
          "movl %k[pos], %k[u]\n\t"
          "cmpl %[reach], %k[t]\n\t"
          "cmovbl %k[c], %k[u]\n\t"
          "sbbl %k[t], %k[t]\n\t"
          "movq (%[base],%[u]), %[d]\n\t"
          "xorq %[w], %[d]\n\t"
          "notl %k[t]\n\t"
          "orl %k[d], %k[t]\n\t"
          "jz 3f\n\t"
          // A literal.
          "movzbl %b[w], %k[h]\n\t"
          "incl (%[lit],%[h],4)\n\t"
          "incl %k[pos]\n\t"
          "cmpl %[stop], %k[pos]\n\t"
          "jb 1b\n\t"
          "jmp 9f\n\t"
          // A match from u: its length from two 8-byte comparisons, the
          // second one's when the first agrees throughout; 16 leaves the loop.
          "3:\n\t"
          "movq 8(%[base],%[pos]), %[t]\n\t"
          "xorq 8(%[base],%[u]), %[t]\n\t"
          "movl $3, %k[c]\n\t"
          "tzcntq %[t], %[t]\n\t"
          "shrl $3, %k[t]\n\t"
          "addl $8, %k[t]\n\t"
          // Carry set: the first 8 bytes agree (shrx leaves the flags).
          "tzcntq %[d], %[h]\n\t"
          "shrxl %k[c], %k[h], %k[h]\n\t"
          "cmovcl %k[t], %k[h]\n\t"
          "cmpl $16, %k[h]\n\t"
          "je 9f\n\t"
          // p + 1, p + 2 and p + 3 are entered.
          "rorxq $8, %[w], %[t]\n\t"
          "xorl %k[d], %k[d]\n\t"
          "crc32l %k[t], %k[d]\n\t"
          "andl %[mask], %k[d]\n\t"
          "leal 1(%[pos]), %k[t]\n\t"
          "movl %k[t], (%[table],%[d],4)\n\t"
          "rorxq $16, %[w], %[t]\n\t"
          "xorl %k[d], %k[d]\n\t"
          "crc32l %k[t], %k[d]\n\t"
          "andl %[mask], %k[d]\n\t"
          "leal 2(%[pos]), %k[t]\n\t"
          "movl %k[t], (%[table],%[d],4)\n\t"
          "rorxq $24, %[w], %[t]\n\t"
          "xorl %k[d], %k[d]\n\t"
          "crc32l %k[t], %k[d]\n\t"
          "andl %[mask], %k[d]\n\t"
          "leal 3(%[pos]), %k[t]\n\t"
          "movl %k[t], (%[table],%[d],4)\n\t"
          // The slots of p + 4 and p + 5, where a short match ends, asked
          // for early.
          "rorxq $32, %[w], %[t]\n\t"
          "xorl %k[d], %k[d]\n\t"
          "crc32l %k[t], %k[d]\n\t"
          "andl %[mask], %k[d]\n\t"
          "prefetcht0 (%[table],%[d],4)\n\t"
          "xorl %k[d], %k[d]\n\t"
          "crc32l 5(%[base],%[pos]), %k[d]\n\t"
          "andl %[mask], %k[d]\n\t"
          "prefetcht0 (%[table],%[d],4)\n\t"
          // The distance's code (by its slot) and the length's symbol.
          "movl %k[pos], %k[d]\n\t"
          "subl %k[u], %k[d]\n\t"
          "leal -1(%[d]), %k[t]\n\t"
          "movl %k[t], %k[c]\n\t"
          "shrl $7, %k[c]\n\t"
          "addl $256, %k[c]\n\t"
          "cmpl $256, %k[d]\n\t"
          "cmovbel %k[t], %k[c]\n\t"
          "movzbl 256(%[codes],%[c]), %k[c]\n\t"
          "incl (%[dist],%[c],4)\n\t"
          "movzbl -3(%[codes],%[h]), %k[c]\n\t"
          "incl 1028(%[lit],%[c],4)\n\t"
          "addl %k[h], %k[pos]\n\t"
          "cmpl %[stop], %k[pos]\n\t"
          "jb 1b\n\t"
          "9:\n\t"
          : [pos] "+r"(pos), [w] "=&r"(w), [h] "=&r"(h), [c] "=&r"(c), [t] "=&r"(t), [u] "=&r"(u), [d] "=&r"(d)
          : [base] "r"(base), [table] "r"(table), [lit] "r"(lit_len_counts), [dist] "r"(dist_counts),
            [codes] "r"(codes), [mask] "rm"(mask), [reach] "rmi"(reach), [stop] "rm"(stop)
          : "cc", "memory");
      if (pos >= stop) break;
      // Left for a match whose first 16 bytes agree, from candidate u.
      const uint32_t candidate = static_cast<uint32_t>(u);
      const uint32_t length =
          16 + static_cast<uint32_t>(kernels::match_length(v.here(static_cast<int64_t>(pos)) + 16,
                                                           v.here(candidate) + 16, kMaxMatchLength - 16));
      v.enter(static_cast<int64_t>(pos) + 1);
      v.enter(static_cast<int64_t>(pos) + 2);
      v.enter(static_cast<int64_t>(pos) + 3);
      ++dist_counts[distance_code(static_cast<uint32_t>(pos) - candidate)];
      ++lit_len_counts[kFirstLengthSymbol + kLengthCode[length - kMinMatch]];
      pos = static_cast<uint32_t>(pos + length);
      if (pos >= stop) break;
    }
    return static_cast<int64_t>(pos);
  }

  // One position: a match of up to `limit` bytes with its candidate, or a literal.
  int64_t step(int64_t p, int64_t limit) {
    const int64_t c = v.swap_in(p);
    if (v.within_window(p, c) && v.first_four_equal(c, p)) {
      const uint32_t length = v.length(p, c, std::min(kMaxMatchLength, limit));
      v.enter_hashable(p + 1, p + 3);
      ++dist[distance_code(static_cast<uint32_t>(p - c))];
      ++lit_len[kFirstLengthSymbol + kLengthCode[length - kMinMatch]];
      return p + length;
    }
    ++lit_len[*v.here(p)];
    return p + 1;
  }

  int64_t run(int64_t p, bool flush) {
    const int64_t end = v.end;
    // As in the encoder: once every candidate is reached from the source
    // pointer (at once when pWindow is the source pointer), the raw-pointer
    // loop takes over.
    const int64_t direct_from = v.window == v.src ? p : std::min(end - kMaxMatchLength, v.entry + v.win_size);
    while (p < direct_from && p < end - kMaxMatchLength) p = step(p, kMaxMatchLength);
    if (p < end - kMaxMatchLength) p = count_in_source(p);
    while (p < end - kMaxMatchLength) p = step(p, kMaxMatchLength);
    // Flushing: one more item, then literals to the end. Fewer than four
    // bytes left are neither counted nor consumed.
    if (flush && p < end - 3) {
      p = step(p, end - p);
      for (; p < end; ++p) ++lit_len[*v.here(p)];
    }
    return p;
  }
};

}  // namespace
}  // namespace zq::deflate_fastest

ZQ_EXPORT ZqStatus zqsDeflateLZ77FastestGetStat_8u(const uint8_t** ppSrc, uint32_t* pSrcLen, uint32_t* pSrcPos,
                                                   const uint8_t* pWindow, uint32_t winSize, int32_t* pHashTable,
                                                   uint32_t hashSize, uint32_t* pLitLenStat, uint32_t* pDistStat,
                                                   int32_t flush) {
  using namespace zq::deflate_fastest;
  if (zq::api::any_null(ppSrc, pSrcLen, pSrcPos, pWindow, pHashTable)) return zqStsNullPtr;
  if (*ppSrc == nullptr || zq::api::any_null(pLitLenStat, pDistStat)) return zqStsNullPtr;
  if (!window_size_ok(winSize) || !hash_size_ok(hashSize))
    return zqStsBadSize;
  const int64_t pos = *pSrcPos;
  Counter counter{Lz77View{*ppSrc, pWindow, pos, pos + *pSrcLen, winSize, pHashTable, hashSize - 1}, pLitLenStat,
                  pDistStat};
  const int64_t p = counter.run(pos, flush >= 2);
  const uint32_t consumed = static_cast<uint32_t>(p - pos);
  *ppSrc += consumed;
  *pSrcLen -= consumed;
  *pSrcPos = static_cast<uint32_t>(p);
  return zqStsOk;
}

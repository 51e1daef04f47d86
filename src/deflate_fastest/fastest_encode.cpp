// fastest_encode.cpp - the one-pass fastest Deflate encoder: one hash
// candidate per position, a loop that tries three positions per step, and
// Huffman bits written straight to the destination with the fixed codes or
// the caller's tables, behind a generated or precomputed block header.

#include "deflate_common/merged_codes.hpp"
#include "deflate_fastest/fastest_lz77.hpp"
#include "deflate_fastest/fastest_tables.hpp"
#include "api/checks.hpp"
#include "kernels/memory.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

namespace zq::deflate_fastest {
namespace {

// The three-way loop stops this far before the end, the single-position loop
// a longest match before it.
constexpr int64_t kThreeWayMargin = 274;
// A header written in this call lets the first literal go out when at least
// 33 bytes are given (end - 274 > -242).
constexpr int64_t kFirstLiteralAfterHeader = -242;
// The three-way loop needs room for one 64-bit store beyond the used count.
constexpr uint64_t kThreeWayRoom = 8;
constexpr uint64_t kMatchRoom = 4;
// The pending-bit word the caller keeps between calls.
constexpr uint32_t kPendingBitsMax = 16;

// Complete bytes are stored as they form while the destination has room;
// the rest stays in the accumulator.
using deflate_common::BitWriter;

// Every distance's code without a branch on its size: the code comes from
// one table of 512 (the 256 near distances, then one entry per 128 of the
// far ones).
inline constexpr std::array<uint8_t, 512> kDistanceCodeAll = [] {
  std::array<uint8_t, 512> t{};
  for (uint32_t i = 0; i < 256; ++i) t[i] = kDistanceCodeNear[i], t[256 + i] = kDistanceCodeFar[i];
  return t;
}();
inline uint32_t distance_slot(uint32_t distance) {
  const uint32_t x = distance - 1;
  return distance <= 256 ? x : 256 + (x >> 7);
}

// The three-way loop in the source stores the accumulator in 8-byte words;
// it runs while this much room is left (twice per step with longer codes).
constexpr uint64_t kWordStoresRoomFixed = 8;
constexpr uint64_t kWordStoresRoomTables = 16;

struct CodeBlock;

// The three-way loop over raw pointers, for the stretch where every usable
// candidate is reached back from the source pointer: the steps of
// Encoder::three_way_step with the accumulator stored as one 8-byte word per
// step (two with longer codes). A function of its own (three_way_asm).
struct InSourceLoop {
  const uint8_t* s;  // the cursor, at position p
  const uint8_t* s_stop;
  uint8_t* op;  // the next byte to store
  uint8_t* op_stop;
  uint64_t acc;
  uint32_t pending;
  int32_t* table;
  uint32_t mask;
  uint32_t win;
  uintptr_t base;  // the address of stream position 0 (s less p)
  const CodeBlock* block;  // the caller's codes (unused with the fixed codes)
};

// Matches of 16 bytes and more go on here, out of the loop, so that the
// loop's accumulator and cursors keep their registers.
[[gnu::noinline]] uint32_t long_match_length(const uint8_t* m, const uint8_t* candidate) {
  return 16 + static_cast<uint32_t>(kernels::match_length(m + 16, candidate + 16, kMaxMatchLength - 16));
}

// A symbol with its extra bits never takes more bits than this per source
// byte it covers: a 9-bit fixed literal, a 15-bit literal of the caller's
// codes (a match of 4 or more bytes with its length and distance codes takes
// less).
constexpr uint64_t kMostBitsPerByte(bool fixed_codes) { return fixed_codes ? 9 : 15; }

// The codes in one block, so that one register reaches all of them: each
// literal's code, each length's code with its extra bits, the code of every
// distance slot (distance_slot), and per distance code the constant that
// turns distance - 1 into the code and its extra bits ((distance - 1) shifted
// by the code's length, plus the constant, is the extra value above the code)
// with their count, and the code's length.
struct CodeBlock {
  std::array<Code, 256> literal;
  std::array<Code, 256> length;
  std::array<uint8_t, 512> distance_code;
  std::array<Code, 32> distance;
  std::array<uint32_t, 32> distance_shift;
};
constexpr CodeBlock code_block(const Codes& c) {
  CodeBlock b{};
  b.literal = c.literal;
  b.length = c.length;
  b.distance_code = kDistanceCodeAll;
  for (uint32_t code = 0; code < kDistanceCodes; ++code) {
    const uint32_t shift = c.dist[code].count;
    b.distance[code] = {c.dist[code].bits - (uint32_t{kDistanceBaseMinus1[code]} << shift),
                        shift + static_cast<uint32_t>(distance_extra_bits(static_cast<int>(code)))};
    b.distance_shift[code] = shift;
  }
  return b;
}
inline constexpr CodeBlock kFixedBlock = code_block(kFixedCodes);
static_assert(offsetof(CodeBlock, length) == 2048 && offsetof(CodeBlock, distance_code) == 4096 &&
              offsetof(CodeBlock, distance) == 4608 && offsetof(CodeBlock, distance_shift) == 4864);
static_assert(kFixedBlock.distance[29].bits + (32767u << 5) == kFixedCodes.distance(32768).bits &&
              kFixedBlock.distance_shift[29] == kFixedDistBits);

// Enters p + k into the slot h0; hashes the 4 bytes at p + k into h0.
#define ZQ_THREE_WAY_ENTER(k) \
        "leal " #k "(%[pos]), %k[h2]\n\t" \
        "movl %k[h2], (%[table],%[h0],4)\n\t"
#define ZQ_THREE_WAY_HASH(k) \
        "xorl %k[h0], %k[h0]\n\t" \
        "crc32l " #k "(%[base],%[pos]), %k[h0]\n\t" \
        "andl %[mask], %k[h0]\n\t"

// Stores the accumulator and keeps the bits of an incomplete byte; then
// either stops (position or output at its stop) or goes on at label `next`.
#define ZQ_THREE_WAY_STORE(next) \
        "movq %[acc], (%[op])\n\t" \
        "movl %k[pending], %k[c0]\n\t" \
        "shrl $3, %k[c0]\n\t" \
        "addq %[c0], %[op]\n\t" \
        "leal (,%[c0],8), %k[h1]\n\t" \
        "shrx %[h1], %[acc], %[acc]\n\t" \
        "andl $7, %k[pending]\n\t" \
        "cmpl %[stop], %k[pos]\n\t" \
        "jae 9f\n\t" \
        "cmpq %[op_stop], %[op]\n\t" \
        "jb " #next "b\n\t" \
        "jmp 9f\n\t"

// The step of three_way_asm in pieces: the steps proper up to a match's
// distance code, then (per kind of codes) how the distance's extra value is
// shifted, then the distance's bits and the way out. Registers: pos, op, acc
// and pending as named; h0-h2 and c0-c2 scratch (c0 holds a match's start
// and h1 its candidate where the loop leaves for a long match); fixed is the
// CodeBlock.
#define ZQ_THREE_WAY_STEPS \
        /* The three candidates, then the three positions entered. */ \
        "1:\n\t" \
        "xorl %k[h0], %k[h0]\n\t" \
        "crc32l (%[base],%[pos]), %k[h0]\n\t" \
        "andl %[mask], %k[h0]\n\t" \
        /* After three literals the slot of p is known (h0). */ \
        "0:\n\t" \
        "xorl %k[h1], %k[h1]\n\t" \
        "crc32l 1(%[base],%[pos]), %k[h1]\n\t" \
        "andl %[mask], %k[h1]\n\t" \
        "xorl %k[h2], %k[h2]\n\t" \
        "crc32l 2(%[base],%[pos]), %k[h2]\n\t" \
        "andl %[mask], %k[h2]\n\t" \
        "movl (%[table],%[h0],4), %k[c0]\n\t" \
        "movl (%[table],%[h1],4), %k[c1]\n\t" \
        "movl (%[table],%[h2],4), %k[c2]\n\t" \
        "movl %k[pos], (%[table],%[h0],4)\n\t" \
        "leal 1(%[pos]), %k[h0]\n\t" \
        "movl %k[h0], (%[table],%[h1],4)\n\t" \
        "leal 2(%[pos]), %k[h0]\n\t" \
        "movl %k[h0], (%[table],%[h2],4)\n\t" \
        /* The slots of p + 3, where the next step starts after three */ \
        /* literals, and of p + 4 and p + 5, where it starts after a short */ \
        /* match, asked for early (the table is mostly not in the first- */ \
        /* level cache). */ \
        "xorl %k[h0], %k[h0]\n\t" \
        "crc32l 3(%[base],%[pos]), %k[h0]\n\t" \
        "andl %[mask], %k[h0]\n\t" \
        "prefetcht0 (%[table],%[h0],4)\n\t" \
        "xorl %k[h2], %k[h2]\n\t" \
        "crc32l 4(%[base],%[pos]), %k[h2]\n\t" \
        "andl %[mask], %k[h2]\n\t" \
        "prefetcht0 (%[table],%[h2],4)\n\t" \
        "xorl %k[h2], %k[h2]\n\t" \
        "crc32l 5(%[base],%[pos]), %k[h2]\n\t" \
        "andl %[mask], %k[h2]\n\t" \
        "prefetcht0 (%[table],%[h2],4)\n\t" \
        /* p: the candidate stands 1 .. winSize back, else p - 1. */ \
        "leal -1(%[pos]), %k[h1]\n\t" \
        "movl %k[h1], %k[h2]\n\t" \
        "subl %k[c0], %k[h2]\n\t" \
        "cmpl %[win], %k[h2]\n\t" \
        "cmovbl %k[c0], %k[h1]\n\t" \
        "movl (%[base],%[h1]), %k[h2]\n\t" \
        "cmpl %k[h2], (%[base],%[pos])\n\t" \
        "je 5f\n\t" \
        /* p is a literal; p + 1 against its candidate (else p). */ \
        "movzbl (%[base],%[pos]), %k[h2]\n\t" \
        "movl (%[fixed],%[h2],8), %k[c0]\n\t" \
        "shlx %[pending], %[c0], %[c0]\n\t" \
        "orq %[c0], %[acc]\n\t" \
        "addl 4(%[fixed],%[h2],8), %k[pending]\n\t" \
        "movl %k[pos], %k[h2]\n\t" \
        "subl %k[c1], %k[h2]\n\t" \
        "cmpl %[win], %k[h2]\n\t" \
        "cmovael %k[pos], %k[c1]\n\t" \
        "movl (%[base],%[c1]), %k[h2]\n\t" \
        "cmpl %k[h2], 1(%[base],%[pos])\n\t" \
        "je 6f\n\t" \
        /* p + 1 is a literal; p + 2 against its candidate (else p + 1). */ \
        "movzbl 1(%[base],%[pos]), %k[h2]\n\t" \
        "movl (%[fixed],%[h2],8), %k[c0]\n\t" \
        "shlx %[pending], %[c0], %[c0]\n\t" \
        "orq %[c0], %[acc]\n\t" \
        "addl 4(%[fixed],%[h2],8), %k[pending]\n\t" \
        "leal 1(%[pos]), %k[h1]\n\t" \
        "movl %k[h1], %k[h2]\n\t" \
        "subl %k[c2], %k[h2]\n\t" \
        "cmpl %[win], %k[h2]\n\t" \
        "cmovbl %k[c2], %k[h1]\n\t" \
        "movl (%[base],%[h1]), %k[h2]\n\t" \
        "cmpl %k[h2], 2(%[base],%[pos])\n\t" \
        "je 7f\n\t" \
        /* Three literals. */ \
        "movzbl 2(%[base],%[pos]), %k[h2]\n\t" \
        "movl (%[fixed],%[h2],8), %k[c0]\n\t" \
        "shlx %[pending], %[c0], %[c0]\n\t" \
        "orq %[c0], %[acc]\n\t" \
        "addl 4(%[fixed],%[h2],8), %k[pending]\n\t" \
        "addl $3, %k[pos]\n\t" \
        /* Stores the accumulator; the complete bytes count. The next step */ \
        /* starts with the slot of p + 3 (h0, from the prefetch). */ \
        ZQ_THREE_WAY_STORE(0) \
        /* The same after a match. */ \
        "2:\n\t" \
        ZQ_THREE_WAY_STORE(1) \
        /* A match at p + 2: p + 3, p + 4, p + 5 are entered, in this order. */ \
        "7:\n\t" \
        ZQ_THREE_WAY_ENTER(3) ZQ_THREE_WAY_HASH(4) ZQ_THREE_WAY_ENTER(4) ZQ_THREE_WAY_HASH(5) \
        ZQ_THREE_WAY_ENTER(5) \
        "leal 2(%[pos]), %k[c0]\n\t" \
        "jmp 4f\n\t" \
        /* A match at p + 1: p + 3, p + 4. */ \
        "6:\n\t" \
        "movl %k[c1], %k[h1]\n\t" \
        ZQ_THREE_WAY_ENTER(3) ZQ_THREE_WAY_HASH(4) ZQ_THREE_WAY_ENTER(4) \
        "leal 1(%[pos]), %k[c0]\n\t" \
        "jmp 4f\n\t" \
        /* A match at p: p + 3. */ \
        "5:\n\t" \
        "leal 3(%[pos]), %k[h2]\n\t" \
        "movl %k[h2], (%[table],%[h0],4)\n\t" \
        "movl %k[pos], %k[c0]\n\t" \
        "4:\n\t" \
        /* The match at c0 from candidate h1: its length from two 8-byte */ \
        /* comparisons, the second one's when the first agrees throughout. */ \
        "movq (%[base],%[c0]), %[h0]\n\t" \
        "xorq (%[base],%[h1]), %[h0]\n\t" \
        "movq 8(%[base],%[c0]), %[h2]\n\t" \
        "xorq 8(%[base],%[h1]), %[h2]\n\t" \
        "movl $3, %k[c2]\n\t" \
        "tzcntq %[h2], %[h2]\n\t" \
        "shrl $3, %k[h2]\n\t" \
        "addl $8, %k[h2]\n\t" \
        /* Carry set: the first 8 bytes agree (shrx leaves the flags). */ \
        "tzcntq %[h0], %[h0]\n\t" \
        "shrxl %k[c2], %k[h0], %k[h0]\n\t" \
        "cmovcl %k[h2], %k[h0]\n\t" \
        "cmpl $16, %k[h0]\n\t" \
        "je 9f\n\t" \
        /* The length's code and extra bits. */ \
        "movl 2024(%[fixed],%[h0],8), %k[h2]\n\t" \
        "shlx %[pending], %[h2], %[h2]\n\t" \
        "orq %[h2], %[acc]\n\t" \
        "addl 2028(%[fixed],%[h0],8), %k[pending]\n\t" \
        /* The distance's: slot, code, then (distance - 1) << 5 plus the code's constant. */ \
        "movl %k[c0], %k[h2]\n\t" \
        "subl %k[h1], %k[h2]\n\t" \
        "leal (%[c0],%[h0]), %k[pos]\n\t" \
        "leal -1(%[h2]), %k[h1]\n\t" \
        "movl %k[h1], %k[c0]\n\t" \
        "shrl $7, %k[c0]\n\t" \
        "addl $256, %k[c0]\n\t" \
        "cmpl $256, %k[h2]\n\t" \
        "cmovbel %k[h1], %k[c0]\n\t" \
        "movzbl 4096(%[fixed],%[c0]), %k[c0]\n\t"
// The fixed distance codes are 5 bits long.
#define ZQ_THREE_WAY_FIXED_SHIFT "shll $5, %k[h1]\n\t"
// Longer codes: the bits so far are stored first (c1 and c2 are free by now).
#define ZQ_THREE_WAY_TABLES_SHIFT \
        "movq %[acc], (%[op])\n\t" \
        "movl %k[pending], %k[c1]\n\t" \
        "shrl $3, %k[c1]\n\t" \
        "addq %[c1], %[op]\n\t" \
        "leal (,%[c1],8), %k[c2]\n\t" \
        "shrx %[c2], %[acc], %[acc]\n\t" \
        "andl $7, %k[pending]\n\t" \
        "movl 4864(%[fixed],%[c0],4), %k[c2]\n\t" \
        "shlx %[c2], %[h1], %[h1]\n\t"
#define ZQ_THREE_WAY_DISTANCE \
        "addl 4608(%[fixed],%[c0],8), %k[h1]\n\t" \
        "shlx %[pending], %[h1], %[h1]\n\t" \
        "orq %[h1], %[acc]\n\t" \
        "addl 4612(%[fixed],%[c0],8), %k[pending]\n\t" \
        "jmp 2b\n\t" \
        "9:\n\t"
#define ZQ_THREE_WAY_OPERANDS \
        : [pos] "+r"(pos), [op] "+r"(op), [acc] "+r"(acc), [pending] "+r"(pending), [h0] "=&r"(h0), \
          [h1] "=&r"(h1), [h2] "=&r"(h2), [c0] "=&r"(c0), [c1] "=&r"(c1), [c2] "=&r"(c2) \
        : [base] "r"(base), [table] "r"(table), [fixed] "r"(fixed), [mask] "rm"(mask), [win] "rmi"(win), \
          [stop] "rm"(stop), [op_stop] "m"(op_stop)

// The three-way loop written out by hand: the compiler's version kept the
// table, the base address and the stop on the stack and spent a quarter more
// instructions per step (a step of three literals takes about 70 here).
// Positions are 32-bit values in 64-bit registers (every write to them is a
// 32-bit operation, which clears the upper half). A match whose first 16
// bytes agree leaves the loop with its start and candidate; the caller
// measures it, writes it and comes back.
template <bool fixed_codes, bool full_window>
[[gnu::noinline]] void three_way_asm(InSourceLoop& loop, bool check_room) {
  // The address of stream position 0 as a number (it may lie outside any
  // buffer); only positions of this source are read through it.
  const uintptr_t base = loop.base;
  const auto at = [base](uint64_t position) { return reinterpret_cast<const uint8_t*>(base + position); };
  uint64_t pos = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(loop.s) - base);
  const uint32_t stop = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(loop.s_stop) - base);
  uint8_t* op = loop.op;
  // Without the need to check the room, the stop lies beyond every address.
  uint8_t* const op_stop = check_room ? loop.op_stop : reinterpret_cast<uint8_t*>(UINTPTR_MAX);
  uint64_t acc = loop.acc;
  uint64_t pending = loop.pending;
  int32_t* const table = loop.table;
  const uint32_t mask = loop.mask;
  const uint32_t win = full_window ? kMaxWindow : loop.win;
  const CodeBlock* const fixed = fixed_codes ? &kFixedBlock : loop.block;
  for (;;) {
    uint64_t h0, h1, h2, c0, c1, c2;
    if constexpr (fixed_codes)
      asm volatile(ZQ_THREE_WAY_STEPS ZQ_THREE_WAY_FIXED_SHIFT ZQ_THREE_WAY_DISTANCE ZQ_THREE_WAY_OPERANDS
                   : "cc", "memory");
    else
      asm volatile(ZQ_THREE_WAY_STEPS ZQ_THREE_WAY_TABLES_SHIFT ZQ_THREE_WAY_DISTANCE ZQ_THREE_WAY_OPERANDS
                   : "cc", "memory");
    if (pos >= stop || op >= op_stop) break;
    // Left for a match whose first 16 bytes agree: start c0, candidate h1.
    const uint32_t m = static_cast<uint32_t>(c0), u = static_cast<uint32_t>(h1);
    const uint32_t length = long_match_length(at(m), at(u));
    const auto store = [&] {
      kernels::store_le64(op, acc);
      op += pending >> 3;
      acc >>= pending & ~7u;
      pending &= 7;
    };
    const Code len_code = fixed->length[length - kMinMatch];
    acc |= uint64_t{len_code.bits} << pending;
    pending += len_code.count;
    if (!fixed_codes) store();
    const uint32_t code = kDistanceCodeAll[distance_slot(m - u)];
    acc |= uint64_t{((m - u - 1) << fixed->distance_shift[code]) + fixed->distance[code].bits} << pending;
    pending += fixed->distance[code].count;
    store();
    pos = m + length;
    if (pos >= stop || op >= op_stop) break;
  }
  loop.s = at(pos);
  loop.op = op;
  loop.acc = acc;
  loop.pending = static_cast<uint32_t>(pending);
}

#undef ZQ_THREE_WAY_STEPS
#undef ZQ_THREE_WAY_STORE
#undef ZQ_THREE_WAY_ENTER
#undef ZQ_THREE_WAY_HASH
#undef ZQ_THREE_WAY_FIXED_SHIFT
#undef ZQ_THREE_WAY_TABLES_SHIFT
#undef ZQ_THREE_WAY_DISTANCE
#undef ZQ_THREE_WAY_OPERANDS

template <bool fixed_codes>
struct Encoder {
  Lz77View v;
  const Codes& codes;
  const CodeBlock& block;
  BitWriter out;

  void literal(int64_t pos) { out.emit(codes.literal[*v.here(pos)]); }
  uint32_t match_bits(uint32_t length, uint32_t distance) const {
    return codes.length[length - kMinMatch].count + codes.distance(distance).count;
  }
  void match(uint32_t length, uint32_t distance) {
    out.put(codes.length[length - kMinMatch]);
    out.put(codes.distance(distance));
    out.store_complete();
  }

  // Candidate rule of the three-way loop: one too far back (or not behind
  // pos at all) becomes the position just before pos, at distance 1.
  int64_t usable_or_previous(int64_t pos, int64_t candidate) const {
    return static_cast<uint64_t>(pos - candidate - 1) < static_cast<uint64_t>(v.win_size) ? candidate : pos - 1;
  }

  // Tries p, p + 1 and p + 2 against their candidates; returns the next position.
  int64_t three_way_step(int64_t p) {
    const uint32_t s0 = v.slot(p), s1 = v.slot(p + 1), s2 = v.slot(p + 2);
    const int64_t c0 = usable_or_previous(p, v.table[s0]);
    const int64_t c1 = usable_or_previous(p + 1, v.table[s1]);
    const int64_t c2 = usable_or_previous(p + 2, v.table[s2]);
    v.table[s0] = static_cast<int32_t>(p);
    v.table[s1] = static_cast<int32_t>(p + 1);
    v.table[s2] = static_cast<int32_t>(p + 2);
    int64_t m, c;
    // Up to two literals go into the accumulator before the match's length.
    const uint8_t* bytes = v.here(p);
    if (v.first_four_equal(c0, p)) {
      m = p, c = c0;
    } else if (v.first_four_equal(c1, p + 1)) {
      out.put(codes.literal[bytes[0]]);
      m = p + 1, c = c1;
    } else if (v.first_four_equal(c2, p + 2)) {
      out.put(codes.literal[bytes[0]]);
      out.put(codes.literal[bytes[1]]);
      m = p + 2, c = c2;
    } else {
      // Three literals and the bits pending before them fit the accumulator.
      out.put(codes.literal[bytes[0]]);
      out.put(codes.literal[bytes[1]]);
      out.put(codes.literal[bytes[2]]);
      out.store_complete();
      return p + 3;
    }
    for (int64_t q = std::max(p + 3, m + 1); q <= m + 3; ++q) v.enter(q);
    const uint32_t length = v.length(m, c, kMaxMatchLength);
    // Two literals and a length with their extra bits take at most 50 bits;
    // the distance follows once the complete bytes are out.
    out.put(codes.length[length - kMinMatch]);
    if (out.pending > 32) out.store_complete();
    out.put(codes.distance(static_cast<uint32_t>(m - c)));
    out.store_complete();
    return m + length;
  }

  // One candidate for p; a match needs 4 bytes of room and must leave no
  // more than the pending-bit word unstored, else p goes out as a literal.
  int64_t single_step(int64_t p, int64_t limit) {
    const int64_t c = v.swap_in(p);
    if (v.within_window(p, c) && out.room() >= kMatchRoom && v.first_four_equal(c, p)) {
      const uint32_t length = v.length(p, c, std::min(kMaxMatchLength, limit));
      const uint32_t distance = static_cast<uint32_t>(p - c);
      if (out.left_over_after(match_bits(length, distance)) <= kPendingBitsMax) {
        match(length, distance);
        v.enter_hashable(p + 1, p + 3);
        return p + length;
      }
    }
    literal(p);
    return p + 1;
  }

  // The three-way loop once every usable candidate is reached back from the
  // source pointer (the free function three_way_asm). Returns the
  // position where it stopped (the end margin or the room).
  int64_t three_way_in_source(int64_t p) {
    constexpr uint64_t word_room = fixed_codes ? kWordStoresRoomFixed : kWordStoresRoomTables;
    if (out.room() <= word_room) return p;
    InSourceLoop loop{v.here(p),
                      v.here(v.end - kThreeWayMargin),
                      out.dst + out.stored,
                      out.dst + (out.capacity - word_room),
                      out.acc,
                      out.pending,
                      v.table,
                      v.hash_mask,
                      static_cast<uint32_t>(v.win_size),
                      reinterpret_cast<uintptr_t>(v.src) - static_cast<uintptr_t>(v.entry),
                      &block};
    // With room for every byte to the stop as the longest literal, the
    // room needs no check per step.
    const uint64_t most_bytes =
        (static_cast<uint64_t>(loop.s_stop - loop.s) * kMostBitsPerByte(fixed_codes) + 7) / 8 + word_room + 8;
    const bool check_room = out.room() <= most_bytes;
    if (v.win_size == kMaxWindow)
      three_way_asm<fixed_codes, true>(loop, check_room);
    else
      three_way_asm<fixed_codes, false>(loop, check_room);
    out.stored = static_cast<uint64_t>(loop.op - out.dst);
    out.acc = loop.acc;
    out.pending = loop.pending;
    return p + (loop.s - v.here(p));
  }

  int64_t run(int64_t p, bool header_written, bool flush) {
    const int64_t end = v.end;
    const bool first_literal = end - kThreeWayMargin > 0 ||
                               (header_written && end - kThreeWayMargin > kFirstLiteralAfterHeader);
    if (first_literal && end - p >= 4 && out.room() >= kThreeWayRoom) {
      v.enter(p);
      literal(p);
      ++p;
    }
    // Until the window's length of source lies behind p, a candidate may lie
    // in the remembered data; from there on every usable one is in the source.
    // With the remembered data right in front of the source (pWindow is the
    // source pointer) every candidate is reached the same way from the start.
    const int64_t direct_from =
        v.window == v.src ? p : std::min(end - kThreeWayMargin, v.entry + v.win_size);
    while (p < direct_from && out.room() > kThreeWayRoom) p = three_way_step(p);
    if (p < end - kThreeWayMargin && out.room() > kThreeWayRoom) p = three_way_in_source(p);
    // The last steps with little room left store byte by byte.
    while (p < end - kThreeWayMargin && out.room() > kThreeWayRoom) p = three_way_step(p);
    while (p < end - kMaxMatchLength && out.room() > 0) p = single_step(p, kMaxMatchLength);
    if (!flush) return p;
    while (p < end - 3 && out.room() > 0) p = single_step(p, end - p);
    while (p < end && out.room() > 0) literal(p++);
    return p;
  }
};

// Writes the caller's header behind its pending bits, leaving out the
// header's first three bits (the caller's own block bits are pending).
ZqStatus put_precomputed_header(BitWriter& out, const uint16_t* header, uint32_t header_bits) {
  const uint64_t skip = 3;
  const uint64_t copied = header_bits > skip ? header_bits - skip : 0;
  const uint64_t total = out.pending + copied;
  if (total / 8 + 1 > out.room()) return zqStsBadSize;
  for (uint64_t bit = skip; bit < header_bits;) {
    const uint32_t offset = static_cast<uint32_t>(bit % 16);
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(16 - offset, header_bits - bit));
    const uint32_t bits = (uint32_t{header[bit / 16]} >> offset) & ((1u << take) - 1);
    out.emit(Code{bits, take});
    bit += take;
  }
  return zqStsOk;
}

// Generates the header for the caller's tables and writes it from bit 0;
// bits pending on entry are dropped.
ZqStatus put_generated_header(BitWriter& out, const ZqDeflateHuffEntry* lit_len, const ZqDeflateHuffEntry* dist) {
  alignas(uint32_t) uint8_t header[kMaxHeaderBytes];
  uint32_t bytes = 0, bits = 0;
  if (const ZqStatus st = gen_header(lit_len, dist, header, &bytes, &bits); st != zqStsOk) return st;
  if (bytes > out.room()) return zqStsBadSize;
  kernels::CopyBytes(header, out.dst, static_cast<int32_t>(bytes));
  out.stored = bits / 8;
  out.pending = bits % 8;
  out.acc = out.pending ? header[bits / 8] & ((1u << out.pending) - 1) : 0;
  return zqStsOk;
}

struct FastestArgs {
  const uint8_t** pp_src;
  uint32_t* src_len;
  uint32_t* src_pos;
  const uint8_t* window;
  uint32_t win_size;
  int32_t* table;
  uint32_t hash_size;
  uint16_t* bit_buf;
  uint32_t* bit_count;
  uint8_t* dst;
  uint32_t dst_len;
  uint32_t* dst_used;
  const ZqDeflateHuffEntry* lit_len;  // both null: fixed codes
  const ZqDeflateHuffEntry* dist;
  const uint16_t* header;
  uint32_t header_bits;
  int32_t flush;
};

ZqStatus encode(const FastestArgs& a) {
  const bool fixed = a.lit_len == nullptr;
  BitWriter out{a.dst, uint64_t{a.dst_len} - *a.dst_used};
  out.pending = *a.bit_count;
  out.acc = *a.bit_buf & ((1u << out.pending) - 1);
  bool header_written = false;
  if (!fixed && *a.src_pos == 0) {
    const ZqStatus st = a.header ? put_precomputed_header(out, a.header, a.header_bits)
                                 : put_generated_header(out, a.lit_len, a.dist);
    if (st != zqStsOk) return st;
    header_written = true;
  }
  out.store_complete();

  const uint32_t len = *a.src_len;
  const uint32_t pos = rebase_if_needed(*a.src_pos, len, a.win_size, a.table, a.hash_size, nullptr);
  const Lz77View view{*a.pp_src, a.window, pos, int64_t{pos} + len, a.win_size, a.table, a.hash_size - 1};
  int64_t p;
  if (fixed) {
    Encoder<true> enc{view, kFixedCodes, kFixedBlock, out};
    p = enc.run(pos, header_written, a.flush >= 2);
    out = enc.out;
  } else {
    const Codes table_codes = codes_from_tables(a.lit_len, a.dist);
    const CodeBlock block = code_block(table_codes);
    Encoder<false> enc{view, table_codes, block, out};
    p = enc.run(pos, header_written, a.flush >= 2);
    out = enc.out;
  }
  out.store_complete();

  const uint32_t consumed = static_cast<uint32_t>(p - pos);
  // A header that went out with no input consumed would go out again on the
  // next call, still at position 0: such a call counts as not made. Only a
  // flushed empty input keeps its header (the stream ends there).
  if (header_written && consumed == 0 && !(a.flush >= 2 && len == 0)) return zqStsOk;
  *a.pp_src += consumed;
  *a.src_len -= consumed;
  *a.src_pos = static_cast<uint32_t>(p);
  *a.bit_buf = static_cast<uint16_t>(out.acc);
  *a.bit_count = out.pending;
  *a.dst_used += static_cast<uint32_t>(out.stored);
  return zqStsOk;
}

ZqStatus checked_encode(const FastestArgs& a) {
  using api::any_null;
  const bool fixed = a.lit_len == nullptr && a.dist == nullptr;
  if (any_null(a.pp_src, a.src_len, a.src_pos, a.window, a.table, a.bit_buf, a.bit_count, a.dst, a.dst_used))
    return zqStsNullPtr;
  if (*a.pp_src == nullptr) return zqStsNullPtr;
  if (!fixed && any_null(a.lit_len, a.dist)) return zqStsNullPtr;
  if (!window_size_ok(a.win_size) || !hash_size_ok(a.hash_size) || a.dst_len <= *a.dst_used) return zqStsBadSize;
  // The pending bits are one 16-bit word.
  if (*a.bit_count > kPendingBitsMax) return zqStsBadSize;
  if (!fixed && a.header != nullptr && a.header_bits < 1) return zqStsBadSize;
  return encode(a);
}

}  // namespace
}  // namespace zq::deflate_fastest

ZQ_EXPORT ZqStatus zqsDeflateLZ77FastestPrecompHeader_8u(const uint8_t** ppSrc, uint32_t* pSrcLen, uint32_t* pSrcPos,
                                                         const uint8_t* pWindow, uint32_t winSize, int32_t* pHashTable,
                                                         uint32_t hashSize, uint16_t* pBitBuf, uint32_t* pBitCount,
                                                         uint8_t* pDst, uint32_t dstLen, uint32_t* pDstUsed,
                                                         const ZqDeflateHuffEntry* pLitLenCodes,
                                                         const ZqDeflateHuffEntry* pDistCodes, const uint16_t* pHeader,
                                                         uint32_t headerBits, int32_t flush) {
  return zq::deflate_fastest::checked_encode({ppSrc, pSrcLen, pSrcPos, pWindow, winSize, pHashTable, hashSize,
                                               pBitBuf, pBitCount, pDst, dstLen, pDstUsed, pLitLenCodes, pDistCodes,
                                               pHeader, headerBits, flush});
}

ZQ_EXPORT ZqStatus zqsDeflateLZ77Fastest_8u(const uint8_t** ppSrc, uint32_t* pSrcLen, uint32_t* pSrcPos,
                                            const uint8_t* pWindow, uint32_t winSize, int32_t* pHashTable,
                                            uint32_t hashSize, uint16_t* pBitBuf, uint32_t* pBitCount, uint8_t* pDst,
                                            uint32_t dstLen, uint32_t* pDstUsed,
                                            const ZqDeflateHuffEntry* pLitLenCodes,
                                            const ZqDeflateHuffEntry* pDistCodes, int32_t flush) {
  // The precomputed-header encoder with no header.
  return zq::deflate_fastest::checked_encode({ppSrc, pSrcLen, pSrcPos, pWindow, winSize, pHashTable, hashSize,
                                               pBitBuf, pBitCount, pDst, dstLen, pDstUsed, pLitLenCodes, pDistCodes,
                                               nullptr, 0, flush});
}

// fastest_args_test.cpp - argument checks of the fastest encoder, its
// statistics, tables and headers: null pointers before sizes, nothing written.

#include "support/arg_cases.hpp"
#include "zqdc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using zqtest::ArgCase;
using zqtest::ArgEnv;

// Checks which status the fastest encoder and its helper functions return for bad arguments. Each
// case pairs an expected status with a call and, where needed, a preparation that fills the
// environment first. Encoder cases start from a valid FastestCall and apply one edit, repeated
// over both entry points and over fixed codes and tables. The single test adds the cases for code
// tables, headers and statistics, then passes the whole list to run_arg_cases. Edits change the
// arguments of a call, while preparations change the memory those arguments point to.
constexpr uint32_t kLitLenBytes = 286 * sizeof(ZqDeflateHuffEntry);

// Where each argument lives in the poisoned environment.
ZqDeflateHuffEntry* lit_codes(ArgEnv& e) { return reinterpret_cast<ZqDeflateHuffEntry*>(e.aux); }
// Follows the 286 literal/length entries directly. If an entry takes 4 bytes, the 30 distance
// entries end at 1144 + 120 = 1264, below the counts at 1280.
ZqDeflateHuffEntry* dist_codes(ArgEnv& e) { return reinterpret_cast<ZqDeflateHuffEntry*>(e.aux + kLitLenBytes); }
// 286 counts of 4 bytes end at 2424, just below the distance counts at 2432; moving one area means
// checking its neighbours.
uint32_t* lit_stat(ArgEnv& e) { return reinterpret_cast<uint32_t*>(e.aux + 1280); }
uint32_t* dist_stat(ArgEnv& e) { return reinterpret_cast<uint32_t*>(e.aux + 2432); }
uint16_t* bit_buf(ArgEnv& e) { return reinterpret_cast<uint16_t*>(e.aux + 4000); }
const uint16_t* header_words(ArgEnv& e) { return reinterpret_cast<const uint16_t*>(e.aux + 3000); }
// The valid calls state 65536 entries, so the state area must hold 262144 bytes.
int32_t* hash_table(ArgEnv& e) { return reinterpret_cast<int32_t*>(e.state); }

// Valid stream arguments: 64 source bytes at position 0, nothing pending or used.
void stream_args(ArgEnv& e) {
  e.u32[0] = 64;  // source length
  e.u32[1] = 0;   // position
  e.u32[2] = 0;   // pending bit count
  e.u32[3] = 0;   // destination bytes used
}
void stream_args_with_tables(ArgEnv& e) {
  stream_args(e);
  // A count of 1 for every symbol makes each of them take part in the codes. The counts are local
  // vectors, so the count areas in aux are left as they were.
  std::vector<uint32_t> lit(286, 1), dist(30, 1);
  zqsDeflateLZ77FastestGenHuffTable_8u(lit.data(), dist.data(), lit_codes(e), dist_codes(e));
}

// The fastest encoder's arguments, any of which a case may replace.
struct FastestCall {
  const uint8_t** pp_src;
  uint32_t* src_len;
  uint32_t* src_pos;
  const uint8_t* window;
  uint32_t win;
  int32_t* table;
  uint32_t hash;
  uint16_t* bits;
  uint32_t* bit_count;
  uint8_t* dst;
  uint32_t dst_len;
  uint32_t* used;
  const ZqDeflateHuffEntry* lit;
  const ZqDeflateHuffEntry* dist;
  // A null header asks for a generated one when code tables are given.
  const uint16_t* header = nullptr;
  uint32_t header_bits = 0;

  // Fills the fields in declaration order, so reordering them would mix up arguments; the two
  // header fields keep their defaults. The pointers lead into the environment, so values set by a
  // preparation are seen by the call. Without tables both code pointers are null, which selects
  // the fixed codes.
  static FastestCall valid(ArgEnv& e, bool tables) {
    return {e.src_ptr, &e.u32[0], &e.u32[1], e.src, 32768, hash_table(e), 65536, bit_buf(e), &e.u32[2], e.dst,
            ArgEnv::kBufBytes, &e.u32[3], tables ? lit_codes(e) : nullptr, tables ? dist_codes(e) : nullptr};
  }
  ZqStatus run() const {
    return zqsDeflateLZ77FastestPrecompHeader_8u(pp_src, src_len, src_pos, window, win, table, hash, bits, bit_count,
                                                 dst, dst_len, used, lit, dist, header, header_bits, 2);
  }
  // Takes no header arguments, so an edit of header or header_bits has no effect through this
  // entry point.
  ZqStatus run_plain() const {
    return zqsDeflateLZ77Fastest_8u(pp_src, src_len, src_pos, window, win, table, hash, bits, bit_count, dst, dst_len,
                                    used, lit, dist, 2);
  }
};

using Edit = void (*)(FastestCall&, ArgEnv&);
using Prep = void (*)(ArgEnv&);

// The same edits for the fixed-code and the table-driven encoder, through both entry points.
std::vector<ArgCase> fastest_cases() {
  struct EditCase {
    std::string name;
    ZqStatus expected;
    // Null when the case changes only the environment.
    Edit edit;
    Prep env_edit = nullptr;  // applied before the snapshot
  };
  const std::vector<EditCase> edits = {
      {"ppSrc null", zqStsNullPtr, [](FastestCall& c, ArgEnv&) { c.pp_src = nullptr; }},
      {"pSrcLen null", zqStsNullPtr, [](FastestCall& c, ArgEnv&) { c.src_len = nullptr; }},
      {"pSrcPos null", zqStsNullPtr, [](FastestCall& c, ArgEnv&) { c.src_pos = nullptr; }},
      {"pWindow null", zqStsNullPtr, [](FastestCall& c, ArgEnv&) { c.window = nullptr; }},
      {"pHashTable null", zqStsNullPtr, [](FastestCall& c, ArgEnv&) { c.table = nullptr; }},
      {"pBitBuf null", zqStsNullPtr, [](FastestCall& c, ArgEnv&) { c.bits = nullptr; }},
      {"pBitCount null", zqStsNullPtr, [](FastestCall& c, ArgEnv&) { c.bit_count = nullptr; }},
      {"pDst null", zqStsNullPtr, [](FastestCall& c, ArgEnv&) { c.dst = nullptr; }},
      {"pDstUsed null", zqStsNullPtr, [](FastestCall& c, ArgEnv&) { c.used = nullptr; }},
      {"source pointer null", zqStsNullPtr, nullptr, [](ArgEnv& e) { e.src_ptr[0] = nullptr; }},
      {"null before bad sizes", zqStsNullPtr,
       [](FastestCall& c, ArgEnv&) {
         // The two sizes are bad as well, so the expected status holds only if pointers are
         // checked before sizes.
         c.dst = nullptr;
         c.win = 1;
         c.hash = 1;
       }},
      {"winSize 255", zqStsBadSize, [](FastestCall& c, ArgEnv&) { c.win = 255; }},
      {"winSize 32769", zqStsBadSize, [](FastestCall& c, ArgEnv&) { c.win = 32769; }},
      {"hashSize 255", zqStsBadSize, [](FastestCall& c, ArgEnv&) { c.hash = 255; }},
      {"hashSize 65537", zqStsBadSize, [](FastestCall& c, ArgEnv&) { c.hash = 65537; }},
      {"dstLen equal to the used count", zqStsBadSize, nullptr, [](ArgEnv& e) { e.u32[3] = ArgEnv::kBufBytes; }},
      {"dstLen below the used count", zqStsBadSize, nullptr, [](ArgEnv& e) { e.u32[3] = ArgEnv::kBufBytes + 5; }},
      {"17 pending bits", zqStsBadSize, nullptr, [](ArgEnv& e) { e.u32[2] = 17; }},
  };
  std::vector<ArgCase> cases;
  // The 18 edits run in four combinations, giving 72 cases whose prefix names the entry point and
  // the kind of codes.
  for (bool tables : {false, true}) {
    for (bool plain : {false, true}) {
      const std::string prefix = std::string(plain ? "Fastest " : "PrecompHeader ") + (tables ? "tables: " : "fixed: ");
      for (const EditCase& ec : edits) {
        // The lambdas outlive this function's list of edits, so they capture copies of the
        // function pointers and not the list's entry.
        Edit edit = ec.edit;
        Prep env_edit = ec.env_edit;
        cases.push_back({prefix + ec.name, ec.expected,
                         [tables, plain, edit](ArgEnv& e) {
                           // Built afresh for each run, so one case's edit cannot carry over into
                           // another.
                           FastestCall c = FastestCall::valid(e, tables);
                           if (edit) edit(c, e);
                           return plain ? c.run_plain() : c.run();
                         },
                         [tables, env_edit](ArgEnv& e) {
                           // The defaults must come first: stream_args sets the used count to 0
                           // and would undo an edit such as kBufBytes + 5.
                           tables ? stream_args_with_tables(e) : stream_args(e);
                           if (env_edit) env_edit(e);
                         }});
      }
    }
  }
  return cases;
}

}  // namespace

TEST(ArgumentChecks, DeflateFastest) {
  std::vector<ArgCase> cases = fastest_cases();
  // Wraps an edit into a call with code tables through the precomputed-header entry point. The
  // edit is called without a null check, so a case that changes nothing passes an empty lambda.
  auto table_call = [](Edit edit) {
    return [edit](ArgEnv& e) {
      FastestCall c = FastestCall::valid(e, true);
      edit(c, e);
      return c.run();
    };
  };
  const std::vector<ArgCase> more = {
      {"one code table null", zqStsNullPtr, table_call([](FastestCall& c, ArgEnv&) { c.dist = nullptr; }),
       stream_args_with_tables},
      {"the other code table null", zqStsNullPtr, table_call([](FastestCall& c, ArgEnv&) { c.lit = nullptr; }),
       stream_args_with_tables},
      {"header with 0 bits", zqStsBadSize,
       table_call([](FastestCall& c, ArgEnv& e) { c.header = header_words(e); }), stream_args_with_tables},
      // At position 0 the header must fit: the generated one, or the pending
      // bits and the precomputed one with a byte to spare.
      {"generated header without room", zqStsBadSize, table_call([](FastestCall&, ArgEnv&) {}),
       [](ArgEnv& e) {
         // The used count is raised after the defaults are set, as they would reset it to 0.
         stream_args_with_tables(e);
         e.u32[3] = ArgEnv::kBufBytes - 10;  // the header of these tables takes more
       }},
      {"precomputed header without room", zqStsBadSize,
       table_call([](FastestCall& c, ArgEnv& e) {
         c.header = header_words(e);
         // 323 bits need 41 bytes, while the preparation leaves only 40 free, so this header
         // cannot fit even before pending bits are counted.
         c.header_bits = 8 * 40 + 3;
       }),
       [](ArgEnv& e) {
         stream_args_with_tables(e);
         e.u32[3] = ArgEnv::kBufBytes - 40;
       }},
      {"GenHuffTable pLitLenStat null", zqStsNullPtr,
       [](ArgEnv& e) {
         // These calls need no stream arguments, so the cases have no preparation.
         return zqsDeflateLZ77FastestGenHuffTable_8u(nullptr, dist_stat(e), lit_codes(e), dist_codes(e));
       }},
      {"GenHuffTable pDistStat null", zqStsNullPtr,
       [](ArgEnv& e) { return zqsDeflateLZ77FastestGenHuffTable_8u(lit_stat(e), nullptr, lit_codes(e), dist_codes(e)); }},
      {"GenHuffTable pLitLenCodes null", zqStsNullPtr,
       [](ArgEnv& e) { return zqsDeflateLZ77FastestGenHuffTable_8u(lit_stat(e), dist_stat(e), nullptr, dist_codes(e)); }},
      {"GenHuffTable pDistCodes null", zqStsNullPtr,
       [](ArgEnv& e) { return zqsDeflateLZ77FastestGenHuffTable_8u(lit_stat(e), dist_stat(e), lit_codes(e), nullptr); }},
      {"GenHeader pLitLenCodes null", zqStsNullPtr,
       [](ArgEnv& e) {
         // Here u32[0] and u32[1] receive the header's size in bytes and bits; they are not the
         // source length and position.
         return zqsDeflateLZ77FastestGenHeader_8u(nullptr, dist_codes(e), e.dst, &e.u32[0], &e.u32[1]);
       }},
      {"GenHeader pDistCodes null", zqStsNullPtr,
       [](ArgEnv& e) { return zqsDeflateLZ77FastestGenHeader_8u(lit_codes(e), nullptr, e.dst, &e.u32[0], &e.u32[1]); }},
      {"GenHeader pDst null", zqStsNullPtr,
       [](ArgEnv& e) {
         return zqsDeflateLZ77FastestGenHeader_8u(lit_codes(e), dist_codes(e), nullptr, &e.u32[0], &e.u32[1]);
       }},
      {"GenHeader pHeaderBytes null", zqStsNullPtr,
       [](ArgEnv& e) {
         return zqsDeflateLZ77FastestGenHeader_8u(lit_codes(e), dist_codes(e), e.dst, nullptr, &e.u32[1]);
       }},
      {"GenHeader pHeaderBits null", zqStsNullPtr,
       [](ArgEnv& e) {
         return zqsDeflateLZ77FastestGenHeader_8u(lit_codes(e), dist_codes(e), e.dst, &e.u32[0], nullptr);
       }},
      // The poisoned tables hold code lengths of 0xA5A5.
      {"GenHeader code length above 15", zqStsBadSize,
       [](ArgEnv& e) {
         // All pointers are valid, so the status must come from the table contents. Adding the
         // table preparation would replace the poison with usable lengths and defeat the case.
         return zqsDeflateLZ77FastestGenHeader_8u(lit_codes(e), dist_codes(e), e.dst, &e.u32[0], &e.u32[1]);
       }},
  };
  cases.insert(cases.end(), more.begin(), more.end());

  // The statistics call has count arrays where the encoder has bit state, destination and codes,
  // so it needs an argument set of its own.
  struct StatCall {
    const uint8_t** pp_src;
    uint32_t* src_len;
    uint32_t* src_pos;
    const uint8_t* window;
    uint32_t win;
    int32_t* table;
    uint32_t hash;
    uint32_t* lit;
    uint32_t* dist;
  };
  using StatEdit = void (*)(StatCall&, ArgEnv&);
  // Each entry is a name with its expected status and edit. An edit here replaces arguments only;
  // the preparation is the same for all of them.
  const std::vector<std::pair<std::string, std::pair<ZqStatus, StatEdit>>> stat_edits = {
      {"ppSrc null", {zqStsNullPtr, [](StatCall& c, ArgEnv&) { c.pp_src = nullptr; }}},
      {"pSrcLen null", {zqStsNullPtr, [](StatCall& c, ArgEnv&) { c.src_len = nullptr; }}},
      {"pSrcPos null", {zqStsNullPtr, [](StatCall& c, ArgEnv&) { c.src_pos = nullptr; }}},
      {"pWindow null", {zqStsNullPtr, [](StatCall& c, ArgEnv&) { c.window = nullptr; }}},
      {"pHashTable null", {zqStsNullPtr, [](StatCall& c, ArgEnv&) { c.table = nullptr; }}},

      {"pLitLenStat null", {zqStsNullPtr, [](StatCall& c, ArgEnv&) { c.lit = nullptr; }}},
      {"pDistStat null", {zqStsNullPtr, [](StatCall& c, ArgEnv&) { c.dist = nullptr; }}},
      {"null before bad sizes", {zqStsNullPtr, [](StatCall& c, ArgEnv&) {
                                   // A window of 0 is also bad, so this pins the null check ahead
                                   // of the size check.
                                   c.lit = nullptr;
                                   c.win = 0;
                                 }}},
      {"winSize 255", {zqStsBadSize, [](StatCall& c, ArgEnv&) { c.win = 255; }}},
      {"winSize 32769", {zqStsBadSize, [](StatCall& c, ArgEnv&) { c.win = 32769; }}},
      {"hashSize 255", {zqStsBadSize, [](StatCall& c, ArgEnv&) { c.hash = 255; }}},
      {"hashSize 65537", {zqStsBadSize, [](StatCall& c, ArgEnv&) { c.hash = 65537; }}},
  };
  for (const auto& [name, spec] : stat_edits) {
    // Copied so that each stored lambda holds its own function pointer.
    StatEdit edit = spec.second;
    cases.push_back({"GetStat " + name, spec.first,
                     [edit](ArgEnv& e) {
                       StatCall c{e.src_ptr, &e.u32[0], &e.u32[1], e.src,       32768,
                                  hash_table(e), 65536, lit_stat(e), dist_stat(e)};
                       edit(c, e);
                       return zqsDeflateLZ77FastestGetStat_8u(c.pp_src, c.src_len, c.src_pos, c.window, c.win,
                                                              c.table, c.hash, c.lit, c.dist, 2);
                     },
                     stream_args});
  }
  // Added by hand because the null sits in the environment, behind a valid ppSrc, and the edits
  // above share one fixed preparation.
  cases.push_back({"GetStat source pointer null", zqStsNullPtr,
                   [](ArgEnv& e) {
                     return zqsDeflateLZ77FastestGetStat_8u(e.src_ptr, &e.u32[0], &e.u32[1], e.src, 32768,
                                                            hash_table(e), 65536, lit_stat(e), dist_stat(e), 2);
                   },
                   [](ArgEnv& e) {
                     stream_args(e);
                     // Must follow stream_args, and is done in the preparation so that it counts
                     // as part of the starting state.
                     e.src_ptr[0] = nullptr;
                   }});
  zqtest::run_arg_cases(cases);
}

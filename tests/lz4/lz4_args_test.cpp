// lz4_args_test.cpp - argument checks of the twelve LZ4 functions, in check
// order (null pointers, then sizes, then modes), each proving that nothing
// was written.

#include "support/arg_cases.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

using zqtest::ArgCase;
using zqtest::ArgEnv;

// The encoders clear or clamp their table before looking at other
// arguments: a table that is already empty stays unchanged.
void empty_table(ArgEnv& e) { std::memset(e.state, 0, 16384); }

// High-compression tables in the state area, their addresses in dst_ptr.
int32_t** hc_tables(ArgEnv& e) { return reinterpret_cast<int32_t**>(e.dst_ptr); }
// Slot 0 holds the head table and slot 1 the chain table, the order in which the high-compression
// encoder takes them. Cases that need one null pointer call this first and overwrite the slot
// afterwards; in the other order this function would put the pointer back and the null check would
// not be reached.
void hc_prepare(ArgEnv& e) {
  e.dst_ptr[0] = e.state;
  // The head table takes the first 131072 bytes of the state area, 32768 slots of four bytes, so
  // the chain table starts directly behind it and the two do not overlap.
  e.dst_ptr[1] = e.state + 131072;
}

// Each entry holds a name, the expected status, the call and, where needed, a step that prepares
// the environment. Where a name says "before" or "first", the call has several bad arguments at
// once and the status shows which check wins. For example, a null destination with source length 0
// must give zqStsNullPtr, not zqStsBadSize. Correcting the second bad argument in such an entry
// would leave the order of the checks untested.
std::vector<ArgCase> lz4_cases() {
  // A typed null dictionary for the "encode dict: null destination" entry. That lambda captures it
  // by value, so the returned vector does not refer to this local after the function ends. Because
  // of the capture, the call member of ArgCase has to accept more than a plain function pointer.
  const uint8_t* none = nullptr;
  // Entries that leave e.len alone rely on the environment starting with valid lengths: "hc:
  // negative position" expects zqStsBadArg, while a length of 0 would give zqStsBadSize, as the
  // entry above it shows. The overflow entry passes position INT32_MAX - 10 with 64 bytes, so the
  // end would be 2147483701, above the largest int32_t 2147483647. In the separate dictionary
  // entry, position 10 is less than the dictionary length 20, so it would lie inside the
  // dictionary.
  return {
      // zqsDecodeLZ4_8u
      {"decode: null source", zqStsNullPtr, [](ArgEnv& e) { return zqsDecodeLZ4_8u(nullptr, 0, e.dst, e.len); }},
      {"decode: null destination before a bad size", zqStsNullPtr,
       [](ArgEnv& e) { return zqsDecodeLZ4_8u(e.src, 0, nullptr, e.len); }},
      {"decode: null length", zqStsNullPtr, [](ArgEnv& e) { return zqsDecodeLZ4_8u(e.src, 8, e.dst, nullptr); }},
      {"decode: source length 0", zqStsBadSize, [](ArgEnv& e) { return zqsDecodeLZ4_8u(e.src, 0, e.dst, e.len); }},
      {"decode: source length -1", zqStsBadSize,
       [](ArgEnv& e) { return zqsDecodeLZ4_8u(e.src, -1, e.dst, e.len); }},
      {"decode: capacity 0", zqStsBadSize,
       [](ArgEnv& e) {
         // The length argument works both ways: it carries the capacity in and the decoded length
         // out. A capacity of 0 therefore has to be stored in e.len[0] and cannot be passed as a
         // literal. The preparation step of this entry stores the same 0, so the value is already
         // in place when the call is made and this store does not count as a change.
         e.len[0] = 0;
         // The source length of 8 is valid and no pointer is null, so the capacity alone can cause
         // zqStsBadSize. With a source length of 0 the entry would pass even if the capacity were
         // not checked.
         return zqsDecodeLZ4_8u(e.src, 8, e.dst, e.len);
       },
       [](ArgEnv& e) { e.len[0] = 0; }},
      // zqsDecodeLZ4Dict_8u without and with a dictionary
      {"decode dict: null source length", zqStsNullPtr,
       [](ArgEnv& e) { return zqsDecodeLZ4Dict_8u(e.src, nullptr, e.dst, 0, e.len, nullptr, 0); }},
      {"decode dict: null destination", zqStsNullPtr,
       [](ArgEnv& e) { return zqsDecodeLZ4Dict_8u(e.src, e.len, nullptr, 0, e.len + 1, e.aux, 8); }},
      {"decode dict: source length 0", zqStsBadSize,
       [](ArgEnv& e) { return zqsDecodeLZ4Dict_8u(e.src, e.len, e.dst, 0, e.len + 1, nullptr, 5); },
       [](ArgEnv& e) { e.len[0] = 0; }},
      {"decode dict: capacity -1 with a dictionary", zqStsBadSize,
       [](ArgEnv& e) { return zqsDecodeLZ4Dict_8u(e.src, e.len, e.dst, 8, e.len + 1, e.aux, 8); },
       [](ArgEnv& e) { e.len[1] = -1; }},
      {"decode dict: negative dictionary length", zqStsBadSize,
       [](ArgEnv& e) { return zqsDecodeLZ4Dict_8u(e.src, e.len, e.dst, 8, e.len + 1, e.aux, -1); }},
      {"decode dict: null source before a negative dictionary length", zqStsNullPtr,
       [](ArgEnv& e) { return zqsDecodeLZ4Dict_8u(nullptr, e.len, e.dst, 8, e.len + 1, e.aux, -1); }},
      // fast encoder tables
      {"table size: null", zqStsNullPtr, [](ArgEnv&) { return zqsEncodeLZ4HashTableGetSize_8u(nullptr); }},
      {"table init: null", zqStsNullPtr, [](ArgEnv&) { return zqsEncodeLZ4HashTableInit_8u(nullptr, 10); }},
      {"table init: length 0", zqStsBadSize,
       [](ArgEnv& e) { return zqsEncodeLZ4HashTableInit_8u(e.state, 0); }},
      {"dict table init: null", zqStsNullPtr,
       [](ArgEnv&) { return zqsEncodeLZ4DictHashTableInit_8u(nullptr, 10); }},
      {"dict table init: length -1", zqStsBadSize,
       [](ArgEnv& e) { return zqsEncodeLZ4DictHashTableInit_8u(e.state, -1); }},
      // zqsEncodeLZ4_8u
      {"encode: null table", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeLZ4_8u(e.src, 0, e.dst, e.len, nullptr); }},
      {"encode: null source", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeLZ4_8u(nullptr, 0, e.dst, e.len, e.state); }, empty_table},
      {"encode: null length", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeLZ4_8u(e.src, 64, e.dst, nullptr, e.state); }, empty_table},
      {"encode: length 0", zqStsBadSize,
       [](ArgEnv& e) { return zqsEncodeLZ4_8u(e.src, 0, e.dst, e.len, e.state); }, empty_table},
      // zqsEncodeLZ4Safe_8u
      {"encode safe: null source length, table untouched", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeLZ4Safe_8u(e.src, nullptr, e.dst, e.len, e.state); }},
      {"encode safe: null table", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeLZ4Safe_8u(e.src, e.len, e.dst, e.len + 1, nullptr); }},
      {"encode safe: null destination", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeLZ4Safe_8u(e.src, e.len, nullptr, e.len + 1, e.state); }, empty_table},
      {"encode safe: source length 0", zqStsBadSize,
       [](ArgEnv& e) { return zqsEncodeLZ4Safe_8u(e.src, e.len, e.dst, e.len + 1, e.state); },
       [](ArgEnv& e) { empty_table(e), e.len[0] = 0; }},
      {"encode safe: capacity 0", zqStsBadSize,
       [](ArgEnv& e) { return zqsEncodeLZ4Safe_8u(e.src, e.len, e.dst, e.len + 1, e.state); },
       [](ArgEnv& e) { empty_table(e), e.len[1] = 0; }},
      // zqsEncodeLZ4Dict_8u
      {"encode dict: null table", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeLZ4Dict_8u(e.src, 0, 64, e.dst, e.len, nullptr, nullptr, 0); }},
      {"encode dict: negative dictionary length before null pointers", zqStsBadSize,
       [](ArgEnv& e) { return zqsEncodeLZ4Dict_8u(nullptr, 0, 64, nullptr, nullptr, e.state, e.aux, -2); },
       empty_table},
      {"encode dict: null destination", zqStsNullPtr,
       [none](ArgEnv& e) { return zqsEncodeLZ4Dict_8u(e.src, 0, 64, nullptr, e.len, e.state, none, 0); },
       empty_table},
      {"encode dict: length 0", zqStsBadSize,
       [](ArgEnv& e) { return zqsEncodeLZ4Dict_8u(e.src, 0, 0, e.dst, e.len, e.state, e.aux, 16); }, empty_table},
      {"encode dict: negative stream position", zqStsBadArg,
       [](ArgEnv& e) { return zqsEncodeLZ4Dict_8u(e.src, -1, 64, e.dst, e.len, e.state, nullptr, 0); },
       empty_table},
      {"encode dict: stream position overflows", zqStsBadArg,
       [](ArgEnv& e) { return zqsEncodeLZ4Dict_8u(e.src, INT32_MAX - 10, 64, e.dst, e.len, e.state, nullptr, 0); }},
      // zqsEncodeLZ4DictSafe_8u
      {"encode dict safe: null source length", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeLZ4DictSafe_8u(e.src, 0, nullptr, e.dst, e.len, e.state, nullptr, 0); },
       empty_table},
      {"encode dict safe: capacity 0", zqStsBadSize,
       [](ArgEnv& e) { return zqsEncodeLZ4DictSafe_8u(e.src, 0, e.len, e.dst, e.len + 1, e.state, e.aux, 8); },
       [](ArgEnv& e) { empty_table(e), e.len[1] = 0; }},
      {"encode dict safe: source length before the stream position", zqStsBadSize,
       [](ArgEnv& e) { return zqsEncodeLZ4DictSafe_8u(e.src, -4, e.len, e.dst, e.len + 1, e.state, nullptr, 0); },
       [](ArgEnv& e) { empty_table(e), e.len[0] = -3; }},
      {"encode dict safe: negative stream position", zqStsBadArg,
       [](ArgEnv& e) { return zqsEncodeLZ4DictSafe_8u(e.src, -4, e.len, e.dst, e.len + 1, e.state, nullptr, 0); },
       empty_table},
      // high compression
      {"hc sizes: null chain size", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeLZ4HCHashTableGetSize_8u(e.len, nullptr); }},
      {"hc sizes: null head size", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeLZ4HCHashTableGetSize_8u(nullptr, e.len); }},
      {"hc init: null tables", zqStsNullPtr, [](ArgEnv&) { return zqsEncodeLZ4HCHashTableInit_8u(nullptr); }},
      {"hc init: null head leaves the chain alone", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeLZ4HCHashTableInit_8u(hc_tables(e)); },
       [](ArgEnv& e) { hc_prepare(e), e.dst_ptr[0] = nullptr; }},
      {"hc: negative dictionary length first", zqStsBadSize,
       [](ArgEnv& e) { return zqsEncodeLZ4HC_8u(nullptr, 0, nullptr, nullptr, nullptr, nullptr, e.aux, -1, 99); }},
      {"hc: null source", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeLZ4HC_8u(nullptr, 0, e.len, e.dst, e.len + 1, hc_tables(e), nullptr, 0, 9); },
       hc_prepare},
      {"hc: null chain table", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeLZ4HC_8u(e.src, 0, e.len, e.dst, e.len + 1, hc_tables(e), nullptr, 0, 9); },
       [](ArgEnv& e) { hc_prepare(e), e.dst_ptr[1] = nullptr; }},
      {"hc: source length 0 before a negative position", zqStsBadSize,
       [](ArgEnv& e) { return zqsEncodeLZ4HC_8u(e.src, -1, e.len, e.dst, e.len + 1, hc_tables(e), nullptr, 0, 9); },
       [](ArgEnv& e) { hc_prepare(e), e.len[0] = 0; }},
      {"hc: negative position", zqStsBadArg,
       [](ArgEnv& e) { return zqsEncodeLZ4HC_8u(e.src, -1, e.len, e.dst, e.len + 1, hc_tables(e), nullptr, 0, 9); },
       hc_prepare},
      {"hc: position inside a separate dictionary", zqStsBadArg,
       [](ArgEnv& e) { return zqsEncodeLZ4HC_8u(e.src, 10, e.len, e.dst, e.len + 1, hc_tables(e), e.aux, 20, 9); },
       hc_prepare},
  };
}

// One test runs the whole table, so a new argument check belongs in lz4_cases as another entry.
// Its name should state the bad argument, and the order if two are bad, because the entries share
// this single test name.
TEST(ArgumentChecks, Lz4) { zqtest::run_arg_cases(lz4_cases()); }

}  // namespace

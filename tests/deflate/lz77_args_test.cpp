// lz77_args_test.cpp - argument checks of the Deflate matchers, the hash and
// dictionary loaders and the Huffman coder: nulls before sizes before
// parameters, and nothing written on failure.

#include "support/arg_cases.hpp"

#include <gtest/gtest.h>

namespace {

using zqtest::ArgCase;
using zqtest::ArgEnv;

// The matchers' fifteen arguments, laid out in the ArgEnv: tables in the
// state area, statistics in aux, items in dst.
struct MatchArgs {
  // The arguments are kept as plain members so that a case can replace any one of them, pointer or
  // size, before the call. Replacing a member changes only this copy and leaves the ArgEnv as it
  // was.
  const uint8_t** pp_src;
  uint32_t* src_len;
  uint32_t* src_pos;
  const uint8_t* window;
  uint32_t win_size = 32768;
  int32_t* head;
  int32_t* prev;
  uint32_t hash_size = 65536;
  ZqDeflateHuffEntry* lit_stat;
  ZqDeflateHuffEntry* dist_stat;
  uint8_t* lit_len;
  uint16_t* dist;
  int32_t* room;
  ZqDeflateLZ77Params* params;
  // Only by_level() passes level. fast() and slow() pass params instead, so a change to one of the
  // two has no effect on the other kind of call.
  int32_t level = 6;
  int32_t flush = 2;

  // The byte offsets keep the areas apart: prev starts behind 65536 four-byte head entries,
  // dist_stat behind 286 four-byte entries, and dist 1024 bytes into dst, behind the
  // literal/length bytes. The parameters sit at aux + 2048, and prepare_match() writes to that
  // same offset, so both places must change together.
  explicit MatchArgs(ArgEnv& e)
      : pp_src(&e.src_ptr[0]), src_len(&e.u32[0]), src_pos(&e.u32[1]), window(e.src),
        head(reinterpret_cast<int32_t*>(e.state)), prev(reinterpret_cast<int32_t*>(e.state + 65536 * 4)),
        lit_stat(reinterpret_cast<ZqDeflateHuffEntry*>(e.aux)),
        dist_stat(reinterpret_cast<ZqDeflateHuffEntry*>(e.aux + 286 * 4)), lit_len(e.dst),
        dist(reinterpret_cast<uint16_t*>(e.dst + 1024)), room(&e.len[0]),
        params(reinterpret_cast<ZqDeflateLZ77Params*>(e.aux + 2048)) {}

  ZqStatus fast() const {
    return zqsDeflateLZ77Fast_8u(pp_src, src_len, src_pos, window, win_size, head, prev, hash_size, lit_stat,
                                 dist_stat, lit_len, dist, room, params, flush);
  }
  ZqStatus slow() const {
    return zqsDeflateLZ77Slow_8u(pp_src, src_len, src_pos, window, win_size, head, prev, hash_size, lit_stat,
                                 dist_stat, lit_len, dist, room, params, flush);
  }
  ZqStatus by_level() const {
    return zqsDeflateLZ77_8u(pp_src, src_len, src_pos, window, win_size, head, prev, hash_size, lit_stat, dist_stat,
                             lit_len, dist, room, level, flush);
  }
};

// Valid parameters and a source of 64 bytes; a case then spoils one thing.
void prepare_match(ArgEnv& e) {
  // u32[0] and u32[1] are the words that MatchArgs binds to src_len and src_pos, so this gives 64
  // bytes of input starting at position 0.
  e.u32[0] = 64;
  e.u32[1] = 0;
  *reinterpret_cast<ZqDeflateLZ77Params*>(e.aux + 2048) = {8, 8, 16, 16};
}

using Spoil = std::function<void(MatchArgs&)>;

// Every matcher case runs against the three functions where it applies.
std::vector<ArgCase> match_cases() {
  // One fault that all three matchers must answer with the same status. Faults in the parameters
  // or the level don't fit here, because not every matcher takes them.
  struct Row {
    std::string name;
    ZqStatus expected;
    Spoil spoil;
  };
  const std::vector<Row> rows = {
      {"null ppSrc", zqStsNullPtr, [](MatchArgs& a) { a.pp_src = nullptr; }},
      {"null pSrcLen", zqStsNullPtr, [](MatchArgs& a) { a.src_len = nullptr; }},
      {"null pSrcPos", zqStsNullPtr, [](MatchArgs& a) { a.src_pos = nullptr; }},
      {"null pWindow", zqStsNullPtr, [](MatchArgs& a) { a.window = nullptr; }},
      {"null pHashHead", zqStsNullPtr, [](MatchArgs& a) { a.head = nullptr; }},
      {"null pHashPrev", zqStsNullPtr, [](MatchArgs& a) { a.prev = nullptr; }},
      {"null pLitLenStat", zqStsNullPtr, [](MatchArgs& a) { a.lit_stat = nullptr; }},
      {"null pDistStat", zqStsNullPtr, [](MatchArgs& a) { a.dist_stat = nullptr; }},
      {"null pLitLen", zqStsNullPtr, [](MatchArgs& a) { a.lit_len = nullptr; }},
      {"null pDist", zqStsNullPtr, [](MatchArgs& a) { a.dist = nullptr; }},
      {"null pDstRoom", zqStsNullPtr, [](MatchArgs& a) { a.room = nullptr; }},
      {"null before bad sizes", zqStsNullPtr,
       [](MatchArgs& a) {
         // The sizes come before dist in the argument list, so a matcher that checked its
         // arguments strictly in order would return zqStsBadSize here. Expecting zqStsNullPtr pins
         // down that every pointer is tested first.
         a.dist = nullptr;
         a.win_size = 1;
         a.hash_size = 1;
       }},
      {"window 255", zqStsBadSize, [](MatchArgs& a) { a.win_size = 255; }},
      {"window 32769", zqStsBadSize, [](MatchArgs& a) { a.win_size = 32769; }},
      {"hash 255", zqStsBadSize, [](MatchArgs& a) { a.hash_size = 255; }},
      {"hash 65537", zqStsBadSize, [](MatchArgs& a) { a.hash_size = 65537; }},
  };
  std::vector<ArgCase> cases;
  for (const Row& row : rows) {
    // Each of the 16 rows becomes three cases, 48 in all. The values of fn follow the order of
    // kNames: 0 is fast, 1 is slow and 2 is by level.
    for (int fn = 0; fn < 3; ++fn) {
      static const char* kNames[] = {"Fast: ", "Slow: ", "by level: "};
      // The lambda owns a copy of the row's spoil function, because rows is gone by the time the
      // cases are run.
      cases.push_back({kNames[fn] + row.name, row.expected,
                       [spoil = row.spoil, fn](ArgEnv& e) {
                         // The arguments are built from the environment at call time and spoiled
                         // afterwards. In the other order the constructor would put the valid
                         // values back.
                         MatchArgs a(e);
                         spoil(a);
                         return fn == 0 ? a.fast() : fn == 1 ? a.slow() : a.by_level();
                       },
                       prepare_match});
    }
  }
  // Adds a Fast and a Slow case for the same parameters, with a status for each since the two
  // differ on some values. The fields of p are, in order, maxChain, goodLen, niceLen and lazyLen.
  // It captures cases by reference and is used only inside this function, while the lambdas it
  // stores hold copies.
  auto fast_slow = [&](std::string name, ZqStatus fast_expected, ZqStatus slow_expected, ZqDeflateLZ77Params p,
                       Spoil spoil = [](MatchArgs&) {}) {
    auto prepare = [p](ArgEnv& e) {
      // This has to run first: it also writes the default parameters, which would otherwise
      // overwrite p.
      prepare_match(e);
      *reinterpret_cast<ZqDeflateLZ77Params*>(e.aux + 2048) = p;
    };
    cases.push_back({"Fast: " + name, fast_expected,
                     [spoil](ArgEnv& e) {
                       MatchArgs a(e);
                       spoil(a);
                       return a.fast();
                     },
                     prepare});
    cases.push_back({"Slow: " + name, slow_expected,
                     [spoil](ArgEnv& e) {
                       MatchArgs a(e);
                       spoil(a);
                       return a.slow();
                     },
                     prepare});
  };
  fast_slow("null source pointer", zqStsNullPtr, zqStsNullPtr, {8, 8, 16, 16}, [](MatchArgs& a) {
    // Here ppSrc itself is valid and the pointer it leads to is null. The variable is static
    // because the matcher reads it after this lambda has returned.
    static const uint8_t* null_src = nullptr;
    a.pp_src = &null_src;
  });
  fast_slow("null pParams", zqStsNullPtr, zqStsNullPtr, {8, 8, 16, 16}, [](MatchArgs& a) { a.params = nullptr; });
  fast_slow("maxChain -1", zqStsBadArg, zqStsBadArg, {-1, 8, 16, 16});
  // With all four values 0, Fast is expected to accept the call and Slow to refuse it, so this is
  // the one pair whose statuses differ.
  fast_slow("maxChain 0 (single probe only greedy)", zqStsOk, zqStsBadArg, {0, 0, 0, 0});
  // In this case and the next two a single field is 3 and the others keep values used in the valid
  // set, so the refusal can only come from that field.
  fast_slow("goodLen 3", zqStsBadArg, zqStsBadArg, {8, 3, 16, 16});
  fast_slow("niceLen 3", zqStsBadArg, zqStsBadArg, {8, 8, 3, 16});
  fast_slow("lazyLen 3", zqStsBadArg, zqStsBadArg, {8, 8, 16, 3});
  // For Slow, the parameters {0, 0, 0, 0} alone give zqStsBadArg, as in the case above. Getting
  // zqStsBadSize with a window of 100 shows that sizes are checked before parameters.
  fast_slow("bad window and bad parameters", zqStsBadSize, zqStsBadSize, {0, 0, 0, 0},
            [](MatchArgs& a) { a.win_size = 100; });
  // A valid call writes; mark those cases out by expecting them only where
  // the call is refused. Level checks come before everything else.
  for (int32_t level : {30, -1}) {
    cases.push_back({"level " + std::to_string(level) + " before nulls", zqStsBadSize,
                     [level](ArgEnv& e) {
                       MatchArgs a(e);
                       a.level = level;
                       // The null pointer is what proves the order: if nulls were tested first,
                       // the status would be zqStsNullPtr and not zqStsBadSize.
                       a.pp_src = nullptr;
                       a.win_size = 1;
                       return a.by_level();
                     },
                     prepare_match});
  }
  // The one accepted case above (greedy, maxChain 0) writes items: drop it.
  std::erase_if(cases, [](const ArgCase& c) { return c.expected == zqStsOk; });
  // 65 cases remain: 48 from the rows, 15 from the Fast and Slow pairs and 2 for the level. Slow
  // with maxChain 0 stays, since it expects a refusal.
  return cases;
}

std::vector<ArgCase> hash_and_dictionary_cases() {
  auto head = [](ArgEnv& e) { return reinterpret_cast<int32_t*>(e.state); };
  auto prev = [](ArgEnv& e) { return reinterpret_cast<int32_t*>(e.state + 65536 * 4); };
  // The environment doesn't exist yet while the table is built, so src, h and p act only as flags.
  // The inner lambda puts the real addresses in their place when the case runs.
  auto update = [=](const uint8_t* src, int32_t* h, int32_t* p, uint32_t hash_size, uint32_t win_size) {
    return [=](ArgEnv& e) {
      return zqsDeflateUpdateHash_8u(src ? e.src : nullptr, 0, 64, h ? head(e) : nullptr, hash_size,
                                     p ? prev(e) : nullptr, win_size, 1);
    };
  };
  int32_t* some = reinterpret_cast<int32_t*>(8);  // only tested for null
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(8);
  // These cases need no prepare step, because lengths and sizes go to the function by value and
  // nothing is read from the environment's words.
  std::vector<ArgCase> cases = {
      {"UpdateHash: null pSrc", zqStsNullPtr, update(nullptr, some, some, 65536, 32768)},
      {"UpdateHash: null pHashHead", zqStsNullPtr, update(bytes, nullptr, some, 65536, 32768)},
      {"UpdateHash: null pHashPrev", zqStsNullPtr, update(bytes, some, nullptr, 65536, 32768)},
      {"UpdateHash: null before bad size", zqStsNullPtr, update(bytes, some, nullptr, 1, 1)},
      {"UpdateHash: window 32769", zqStsBadSize, update(bytes, some, some, 65536, 32769)},
      {"UpdateHash: hash 255", zqStsBadSize, update(bytes, some, some, 255, 32768)},
  };
  // Works like update, with bools as the flags: false passes null for that pointer. The window is
  // taken from e.dst here, whereas the matchers get theirs, which they only read, from e.src.
  auto dictionary = [=](bool dict, bool h, bool p, bool window, uint32_t hash_size, uint32_t win_size) {
    return [=](ArgEnv& e) {
      return zqsDeflateDictionarySet_8u(dict ? e.src : nullptr, 1000, h ? head(e) : nullptr, hash_size,
                                        p ? prev(e) : nullptr, window ? e.dst : nullptr, win_size, 1);
    };
  };
  cases.push_back({"DictionarySet: null pDict", zqStsNullPtr, dictionary(false, true, true, true, 65536, 32768)});
  cases.push_back({"DictionarySet: null pHashHead", zqStsNullPtr, dictionary(true, false, true, true, 65536, 32768)});
  cases.push_back({"DictionarySet: null pHashPrev", zqStsNullPtr, dictionary(true, true, false, true, 65536, 32768)});
  cases.push_back({"DictionarySet: null pWindow", zqStsNullPtr, dictionary(true, true, true, false, 65536, 32768)});
  cases.push_back({"DictionarySet: null before bad size", zqStsNullPtr, dictionary(true, true, true, false, 1, 1)});
  // From here on all pointers are valid and just one size is out of range, so the status can be
  // put down to that size.
  cases.push_back({"DictionarySet: window 255", zqStsBadSize, dictionary(true, true, true, true, 65536, 255)});
  cases.push_back({"DictionarySet: hash 65537", zqStsBadSize, dictionary(true, true, true, true, 65537, 32768)});
  return cases;
}

std::vector<ArgCase> huffman_cases() {
  // Arguments 1, 2, 4, 5, 6, 7, 8, 9 are tested for null in that order.
  auto call = [](int null_arg) {
    return [null_arg](ArgEnv& e) {
      // Returns p unless its argument number is the one to be nulled. The result keeps the type of
      // p, so the one helper serves byte, word and table pointers alike.
      auto pick = [&](int arg, auto* p) { return arg == null_arg ? nullptr : p; };
      // One block holds both code tables: 286 literal/length entries, then the distance entries at
      // codes + 286.
      auto* codes = reinterpret_cast<const ZqDeflateHuffEntry*>(e.aux);
      return zqsDeflateHuff_8u(pick(1, e.src), pick(2, reinterpret_cast<const uint16_t*>(e.src + 1024)), 16,
                               pick(4, reinterpret_cast<uint16_t*>(&e.u32[2])), pick(5, &e.u32[3]), pick(6, codes),
                               pick(7, codes + 286), pick(8, e.dst), pick(9, &e.u32[4]));
    };
  };
  std::vector<ArgCase> cases;
  // Argument 3 is left out because it is the item count, passed by value as 16, and can't be null.
  for (int arg : {1, 2, 4, 5, 6, 7, 8, 9}) {
    cases.push_back({"Huff: null argument " + std::to_string(arg), zqStsNullPtr, call(arg)});
  }
  return cases;
}

TEST(ArgumentChecks, DeflateLz77) {
  std::vector<ArgCase> cases = match_cases();
  // The loop variable is a non-const reference so that the cases can be moved out of the temporary
  // vector, which lives until the loop ends.
  for (auto& c : hash_and_dictionary_cases()) cases.push_back(std::move(c));
  for (auto& c : huffman_cases()) cases.push_back(std::move(c));
  // The combined list has 86 cases: 65 for the matchers, 13 for the hash and dictionary loaders
  // and 8 for the Huffman coder.
  zqtest::run_arg_cases(cases);
}

}  // namespace

// stages_args_test.cpp - argument checks of the run-length, alphabet and
// zero-run functions of the bzip2 stages, in check order: null pointers, then
// sizes; nothing written on any of them. The calls that can make no progress
// are here too: they are refused the same way.

#include <gtest/gtest.h>

#include <cstring>

#include "support/arg_cases.hpp"

namespace {

using zqtest::ArgCase;
using zqtest::ArgEnv;

// Views the environment's raw state memory as the run-length state. Encoder and decoder share this
// memory, so a case has to run the init that matches the function it calls.
ZqRLEState_BZ2* rle(ArgEnv& e) { return reinterpret_cast<ZqRLEState_BZ2*>(e.state); }
// The auxiliary buffer serves as the frequency table here and as the in-use table in the
// run-length and dictionary cases.
uint32_t* freq(ArgEnv& e) { return reinterpret_cast<uint32_t*>(e.aux); }
// The symbol pointer slot of the zero-run decoder.
const uint16_t** symbols(ArgEnv& e) { return reinterpret_cast<const uint16_t**>(&e.src_ptr[1]); }
// Setup step that gives the case a valid encoder state, so that the argument under test is the
// only thing wrong with the call.
void rle_encoder(ArgEnv& e) { zqsEncodeRLEInit_BZ2_8u(rle(e)); }
void rle_decoder(ArgEnv& e) { zqsDecodeRLEStateInit_BZ2_8u(rle(e)); }

// Joins an init step and a case-specific change into one setup function. The order matters: a
// change to runValue or runCount made before the init would be overwritten by it.
template <typename F>
std::function<void(ArgEnv&)> then(void (*init)(ArgEnv&), F f) {
  // Captures by copy because the returned function runs long after this call has ended.
  return [init, f](ArgEnv& e) {
    // A null init is allowed and means that the change alone is the setup.
    if (init) init(e);
    f(e);
  };
}

// Builds the cases for the run-length functions. An entry holds a name, the expected status, the
// call and, where needed, a setup that runs on the environment first. The small factories below
// turn flags into calls, so an entry shows at a glance which argument is null.
std::vector<ArgCase> rle_cases() {
  // Encoder: ppSrc = src_ptr[0], pSrcLen = len[0], pDst = dst, pDstLen = len[1].
  auto enc = [](bool pp_src, bool src_len, bool dst, bool dst_len, bool state) {
    // The flags are copied into the returned function, while the environment arrives only when the
    // case runs. The pointers are therefore taken from that case's own environment, after its
    // setup.
    return [=](ArgEnv& e) {
      // A false flag replaces just that argument with null and the others stay valid, so the
      // status can be traced to one argument.
      return zqsEncodeRLE_BZ2_8u(pp_src ? &e.src_ptr[0] : nullptr, src_len ? &e.len[0] : nullptr,
                                 dst ? e.dst : nullptr, dst_len ? &e.len[1] : nullptr, state ? rle(e) : nullptr);
    };
  };
  // Decoder: ppSrc = src_ptr[0], pSrcLen = len[0], ppDst = dst_ptr[0], pDstLen = len[1].
  auto dec = [](bool pp_src, bool src_len, bool pp_dst, bool dst_len, bool state) {
    return [=](ArgEnv& e) {
      // Unlike the encoder, the decoder takes the address of the destination pointer. That adds
      // one more way to fail, a valid ppDst that holds null, which a setup produces by clearing
      // dst_ptr[0].
      return zqsDecodeRLEState_BZ2_8u(pp_src ? &e.src_ptr[0] : nullptr, src_len ? &e.len[0] : nullptr,
                                      pp_dst ? &e.dst_ptr[0] : nullptr, dst_len ? &e.len[1] : nullptr,
                                      state ? rle(e) : nullptr);
    };
  };
  // The flush has no source, so three flags cover its arguments. It uses the same length slot,
  // len[1], as the encoder's capacity.
  auto enc_flush = [](bool dst, bool dst_len, bool state) {
    return [=](ArgEnv& e) {
      return zqsEncodeRLEFlush_BZ2_8u(dst ? e.dst : nullptr, dst_len ? &e.len[1] : nullptr, state ? rle(e) : nullptr);
    };
  };
  // The flags follow the argument order of the decoder's flush, which takes the state first,
  // whereas the encoder's flush takes it last. Mixing up the two orders would test the wrong
  // argument.
  auto dec_flush = [](bool state, bool pp_dst, bool dst_len) {
    return [=](ArgEnv& e) {
      return zqsDecodeRLEStateFlush_BZ2_8u(state ? rle(e) : nullptr, pp_dst ? &e.dst_ptr[0] : nullptr,
                                           dst_len ? &e.len[1] : nullptr);
    };
  };
  auto with = [](void (*init)(ArgEnv&), auto f) { return then(init, f); };
  // auto turns the function names into function pointers, the type that then() expects for its
  // init step. The same pointers also serve directly as the setup of cases that need only an
  // initialised state.
  const auto E = rle_encoder, D = rle_decoder;
  // Cases named "before sizes" break a pointer and a size at once; expecting the null status
  // proves that pointers are checked first. The encoder's flush with runCount 9 owes the count 9 -
  // 4 = 5, so a capacity of 0 is refused as a bad size. The decoder's flush differs: with 30 bytes
  // pending and a negative space it reports a full destination, and with nothing pending a space
  // of 0 is fine. A source length of 0 is refused by the decoder even while a run is pending,
  // since draining that run is the flush's job.
  return {
      {"RLEGetSize: null", zqStsNullPtr, [](ArgEnv&) { return zqsRLEGetSize_BZ2_8u(nullptr); }},
      {"EncodeRLEInit: null", zqStsNullPtr, [](ArgEnv&) { return zqsEncodeRLEInit_BZ2_8u(nullptr); }},
      {"DecodeRLEStateInit: null", zqStsNullPtr, [](ArgEnv&) { return zqsDecodeRLEStateInit_BZ2_8u(nullptr); }},
      {"RLEGetInUseTable: null table", zqStsNullPtr,
       [](ArgEnv& e) { return zqsRLEGetInUseTable_8u(nullptr, rle(e)); }, E},
      {"RLEGetInUseTable: null state", zqStsNullPtr,
       [](ArgEnv& e) { return zqsRLEGetInUseTable_8u(e.aux, nullptr); }},

      {"EncodeRLE: null ppSrc", zqStsNullPtr, enc(false, true, true, true, true), E},
      {"EncodeRLE: null pSrcLen", zqStsNullPtr, enc(true, false, true, true, true), E},
      {"EncodeRLE: null pDst", zqStsNullPtr, enc(true, true, false, true, true), E},
      {"EncodeRLE: null pDstLen", zqStsNullPtr, enc(true, true, true, false, true), E},
      {"EncodeRLE: null *ppSrc", zqStsNullPtr, enc(true, true, true, true, true),
       with(E, [](ArgEnv& e) { e.src_ptr[0] = nullptr; })},
      {"EncodeRLE: null pState", zqStsNullPtr, enc(true, true, true, true, false)},
      {"EncodeRLE: null pState before sizes", zqStsNullPtr, enc(true, true, true, true, false),
       [](ArgEnv& e) { e.len[0] = 0, e.len[1] = -1; }},
      {"EncodeRLE: all null", zqStsNullPtr, enc(false, false, false, false, false)},
      {"EncodeRLE: source length 0", zqStsBadSize, enc(true, true, true, true, true),
       with(E, [](ArgEnv& e) { e.len[0] = 0; })},
      {"EncodeRLE: negative source length", zqStsBadSize, enc(true, true, true, true, true),
       with(E, [](ArgEnv& e) { e.len[0] = INT32_MIN; })},
      {"EncodeRLE: capacity 0", zqStsBadSize, enc(true, true, true, true, true),
       with(E, [](ArgEnv& e) { e.len[1] = 0; })},
      {"EncodeRLE: negative capacity", zqStsBadSize, enc(true, true, true, true, true),
       with(E, [](ArgEnv& e) { e.len[1] = -4; })},

      {"EncodeRLEFlush: null pDst", zqStsNullPtr, enc_flush(false, true, true), E},
      {"EncodeRLEFlush: null pDstLen", zqStsNullPtr, enc_flush(true, false, true), E},
      {"EncodeRLEFlush: null pState", zqStsNullPtr, enc_flush(true, true, false)},
      {"EncodeRLEFlush: null before size", zqStsNullPtr, enc_flush(true, true, false),
       [](ArgEnv& e) { e.len[1] = 0; }},
      {"EncodeRLEFlush: capacity 0 with a count byte owed", zqStsBadSize, enc_flush(true, true, true),
       with(E, [](ArgEnv& e) { rle(e)->runValue = 'A', rle(e)->runCount = 9, e.len[1] = 0; })},
      {"EncodeRLEFlush: negative capacity", zqStsBadSize, enc_flush(true, true, true),
       with(E, [](ArgEnv& e) { e.len[1] = -1; })},

      {"DecodeRLEState: null ppSrc", zqStsNullPtr, dec(false, true, true, true, true), D},
      {"DecodeRLEState: null pSrcLen", zqStsNullPtr, dec(true, false, true, true, true), D},
      {"DecodeRLEState: null ppDst", zqStsNullPtr, dec(true, true, false, true, true), D},
      {"DecodeRLEState: null pDstLen", zqStsNullPtr, dec(true, true, true, false, true), D},
      {"DecodeRLEState: null *ppSrc", zqStsNullPtr, dec(true, true, true, true, true),
       with(D, [](ArgEnv& e) { e.src_ptr[0] = nullptr; })},
      {"DecodeRLEState: null *ppDst", zqStsNullPtr, dec(true, true, true, true, true),
       with(D, [](ArgEnv& e) { e.dst_ptr[0] = nullptr; })},
      {"DecodeRLEState: null pState", zqStsNullPtr, dec(true, true, true, true, false)},
      {"DecodeRLEState: null before sizes", zqStsNullPtr, dec(true, true, true, true, true),
       with(D, [](ArgEnv& e) { e.dst_ptr[0] = nullptr, e.len[0] = 0, e.len[1] = 0; })},
      {"DecodeRLEState: source length 0", zqStsBadSize, dec(true, true, true, true, true),
       with(D, [](ArgEnv& e) { e.len[0] = 0; })},
      {"DecodeRLEState: source length 0 with a run pending", zqStsBadSize, dec(true, true, true, true, true),
       with(D, [](ArgEnv& e) { rle(e)->runValue = 7, rle(e)->runCount = 30, e.len[0] = 0; })},
      {"DecodeRLEState: negative source length", zqStsBadSize, dec(true, true, true, true, true),
       with(D, [](ArgEnv& e) { e.len[0] = -1; })},
      {"DecodeRLEState: free space 0", zqStsBadSize, dec(true, true, true, true, true),
       with(D, [](ArgEnv& e) { e.len[1] = 0; })},
      {"DecodeRLEState: negative free space", zqStsBadSize, dec(true, true, true, true, true),
       with(D, [](ArgEnv& e) { e.len[1] = INT32_MIN; })},

      {"DecodeRLEStateFlush: null pState", zqStsNullPtr, dec_flush(false, true, true)},
      {"DecodeRLEStateFlush: null ppDst", zqStsNullPtr, dec_flush(true, false, true), D},
      {"DecodeRLEStateFlush: null pDstLen", zqStsNullPtr, dec_flush(true, true, false), D},
      {"DecodeRLEStateFlush: null *ppDst", zqStsNullPtr, dec_flush(true, true, true),
       with(D, [](ArgEnv& e) { e.dst_ptr[0] = nullptr, e.len[1] = 0; })},
      // No size check: no space is a full destination when a run is pending.
      {"DecodeRLEStateFlush: negative space, run pending", zqStsDstFull, dec_flush(true, true, true),
       with(D, [](ArgEnv& e) { rle(e)->runValue = 7, rle(e)->runCount = 30, e.len[1] = -64; })},
      {"DecodeRLEStateFlush: space 0, nothing pending", zqStsOk, dec_flush(true, true, true),
       with(D, [](ArgEnv& e) { e.len[1] = 0; })},
  };
}

// Builds the cases for the two alphabet functions. They work in place on one buffer and share the
// in-use table in aux, and neither needs a state, so no init step appears here.
std::vector<ArgCase> dictionary_cases() {
  auto reduce = [](bool in_use, bool bytes, bool size) {
    return [=](ArgEnv& e) {
      // The length goes in by value, but the dictionary size is a result and is passed by address.
      // That is why only this function has a null case for it.
      return zqsReduceDictionary_8u_I(in_use ? e.aux : nullptr, bytes ? e.dst : nullptr, e.len[0],
                                      size ? &e.len[1] : nullptr);
    };
  };
  auto expand = [](bool in_use, bool bytes) {
    return [=](ArgEnv& e) {
      // Here the dictionary size is an input passed by value, so it gets bad-size cases instead of
      // a null case.
      return zqsExpandDictionary_8u_I(in_use ? e.aux : nullptr, bytes ? e.dst : nullptr, e.len[0], e.len[1]);
    };
  };
  // Makes a setup that stores both lengths. Entries without it keep the lengths the environment
  // starts with.
  auto sizes = [](int32_t len, int32_t dict) { return [=](ArgEnv& e) { e.len[0] = len, e.len[1] = dict; }; };
  // A size of 0 or below is refused as a bad size. A positive size that disagrees with the number
  // of entries set in the table gets the general error status instead: 255 is a valid size on its
  // own, but the table has 256 values in use.
  return {
      {"ReduceDictionary: null pInUse", zqStsNullPtr, reduce(false, true, true)},
      {"ReduceDictionary: null pSrcDst", zqStsNullPtr, reduce(true, false, true)},
      {"ReduceDictionary: null pDictSize", zqStsNullPtr, reduce(true, true, false)},
      {"ReduceDictionary: null before size", zqStsNullPtr, reduce(true, true, false), sizes(0, 0)},
      {"ReduceDictionary: length 0", zqStsBadSize, reduce(true, true, true), sizes(0, 5)},
      {"ReduceDictionary: negative length", zqStsBadSize, reduce(true, true, true), sizes(-1, 5)},

      {"ExpandDictionary: null pInUse", zqStsNullPtr, expand(false, true)},
      {"ExpandDictionary: null pSrcDst", zqStsNullPtr, expand(true, false)},
      {"ExpandDictionary: null before sizes", zqStsNullPtr, expand(false, false), sizes(0, 0)},
      {"ExpandDictionary: length 0", zqStsBadSize, expand(true, true), sizes(0, 256)},
      {"ExpandDictionary: negative length", zqStsBadSize, expand(true, true), sizes(INT32_MIN, 256)},
      {"ExpandDictionary: dictionary size 0", zqStsBadSize, expand(true, true), sizes(64, 0)},
      {"ExpandDictionary: negative dictionary size", zqStsBadSize, expand(true, true), sizes(64, -256)},
      // The poisoned table has every entry set: 256 values in use.
      {"ExpandDictionary: size other than the table's", zqStsError, expand(true, true), sizes(64, 255)},
  };
}

// Builds the cases for the zero-run coder, which turns bytes into 16-bit symbols, and for its
// decoder, which does the reverse. The byte buffers of the environment are therefore viewed as
// uint16_t on the symbol side.
std::vector<ArgCase> zero_run_cases() {
  // Encoder: ppSrc = src_ptr[0], pSrcLen = len[0], pDst = dst, pDstLen = len[1], pFreq = aux.
  auto enc = [](bool pp_src, bool src_len, bool dst, bool dst_len, bool f) {
    return [=](ArgEnv& e) {
      // The destination is cast to 16-bit symbols, so len[1] counts symbols here, not bytes.
      return zqsEncodeZ1Z2_BZ2_8u16u(pp_src ? &e.src_ptr[0] : nullptr, src_len ? &e.len[0] : nullptr,
                                     dst ? reinterpret_cast<uint16_t*>(e.dst) : nullptr,
                                     dst_len ? &e.len[1] : nullptr, f ? freq(e) : nullptr);
    };
  };
  // Decoder: ppSrc = the symbol slot, pSrcLen = len[0], pDst = dst, pDstLen = len[1].
  auto dec = [](bool pp_src, bool src_len, bool dst, bool dst_len) {
    return [=](ArgEnv& e) {
      // The source pointer comes from the separate symbol slot, so a setup has to fill that slot
      // before the call; a missing setup would leave the source to chance.
      return zqsDecodeZ1Z2_BZ2_16u8u(pp_src ? symbols(e) : nullptr, src_len ? &e.len[0] : nullptr,
                                     dst ? e.dst : nullptr, dst_len ? &e.len[1] : nullptr);
    };
  };
  // Wraps a plain change as a setup function, for cases where no other preparation has to come
  // first.
  auto set = [](auto f) { return std::function<void(ArgEnv&)>(f); };
  // Points the symbol slot at the start of the source buffer. It serves directly as the setup of
  // the null cases, where the other arguments must be valid.
  const auto symbol_source = [](ArgEnv& e) { *symbols(e) = reinterpret_cast<const uint16_t*>(e.src); };
  // Prepares the symbol source and then applies the change. The comma operator fixes that order,
  // so a change may rely on the slot being set. The cases that need a null source use set instead,
  // as they overwrite the slot themselves.
  auto dec_with = [symbol_source](auto f) {
    return std::function<void(ArgEnv&)>([=](ArgEnv& e) { symbol_source(e), f(e); });
  };
  // Two cases pass valid pointers and positive sizes and still expect a bad size, because the call
  // could make no progress. For the encoder, the bytes 0, 0, 9 need one symbol for the run of two
  // zeros and one for the 9, so a capacity of 1 cannot hold the run together with its value.
  return {
      {"EncodeZ1Z2: null ppSrc", zqStsNullPtr, enc(false, true, true, true, true)},
      {"EncodeZ1Z2: null pSrcLen", zqStsNullPtr, enc(true, false, true, true, true)},
      {"EncodeZ1Z2: null pDst", zqStsNullPtr, enc(true, true, false, true, true)},
      {"EncodeZ1Z2: null pDstLen", zqStsNullPtr, enc(true, true, true, false, true)},
      {"EncodeZ1Z2: null *ppSrc", zqStsNullPtr, enc(true, true, true, true, true),
       set([](ArgEnv& e) { e.src_ptr[0] = nullptr; })},
      {"EncodeZ1Z2: null pFreq", zqStsNullPtr, enc(true, true, true, true, false)},
      {"EncodeZ1Z2: null before sizes", zqStsNullPtr, enc(true, true, true, true, false),
       set([](ArgEnv& e) { e.len[0] = 0, e.len[1] = 0; })},
      {"EncodeZ1Z2: source length 0", zqStsBadSize, enc(true, true, true, true, true),
       set([](ArgEnv& e) { e.len[0] = 0; })},
      {"EncodeZ1Z2: negative source length", zqStsBadSize, enc(true, true, true, true, true),
       set([](ArgEnv& e) { e.len[0] = -7; })},
      {"EncodeZ1Z2: capacity 0", zqStsBadSize, enc(true, true, true, true, true),
       set([](ArgEnv& e) { e.len[1] = 0; })},
      {"EncodeZ1Z2: negative capacity", zqStsBadSize, enc(true, true, true, true, true),
       set([](ArgEnv& e) { e.len[1] = INT32_MIN; })},
      {"EncodeZ1Z2: one symbol for a run and its value", zqStsBadSize, enc(true, true, true, true, true),
       set([](ArgEnv& e) { e.src[0] = 0, e.src[1] = 0, e.src[2] = 9, e.len[1] = 1; })},

      {"DecodeZ1Z2: null ppSrc", zqStsNullPtr, dec(false, true, true, true), symbol_source},
      {"DecodeZ1Z2: null pSrcLen", zqStsNullPtr, dec(true, false, true, true), symbol_source},
      {"DecodeZ1Z2: null pDst", zqStsNullPtr, dec(true, true, false, true), symbol_source},
      {"DecodeZ1Z2: null pDstLen", zqStsNullPtr, dec(true, true, true, false), symbol_source},
      {"DecodeZ1Z2: null *ppSrc", zqStsNullPtr, dec(true, true, true, true),
       set([](ArgEnv& e) { *symbols(e) = nullptr; })},
      {"DecodeZ1Z2: null before sizes", zqStsNullPtr, dec(true, true, true, true),
       set([](ArgEnv& e) { *symbols(e) = nullptr, e.len[0] = 0, e.len[1] = -1; })},
      {"DecodeZ1Z2: symbol count 0", zqStsBadSize, dec(true, true, true, true),
       dec_with([](ArgEnv& e) { e.len[0] = 0; })},
      {"DecodeZ1Z2: negative symbol count", zqStsBadSize, dec(true, true, true, true),
       dec_with([](ArgEnv& e) { e.len[0] = -1; })},
      {"DecodeZ1Z2: capacity 0", zqStsBadSize, dec(true, true, true, true),
       dec_with([](ArgEnv& e) { e.len[1] = 0; })},
      {"DecodeZ1Z2: negative capacity", zqStsBadSize, dec(true, true, true, true),
       dec_with([](ArgEnv& e) { e.len[1] = -64; })},
      // RUNB RUNB and a value need seven bytes.
      {"DecodeZ1Z2: run and value larger than the capacity", zqStsBadSize, dec(true, true, true, true),
       dec_with([](ArgEnv& e) {
         // In bzip2's run code the first symbol 1 adds 2 zeros and the second adds 4, so the run
         // is 6 zeros long. Symbol 2 then adds one value byte.
         const uint16_t s[3] = {1, 1, 2};
         // Copying the bytes avoids writing 16-bit values through a byte pointer. The symbol slot
         // already points at this buffer, as dec_with sets it before this change runs.
         std::memcpy(e.src, s, sizeof s);
         // The length counts symbols, so it is 3 although six bytes were copied. The capacity of 5
         // is positive and passes the plain size check, yet it is too small for the 7 bytes that
         // must be written together.
         e.len[0] = 3, e.len[1] = 5;
       })},
  };
}

// Joins the three tables and runs them in a single test, so the case name is what tells a failing
// entry from the others.
TEST(ArgumentChecks, Bzip2Stages) {
  std::vector<ArgCase> cases = rle_cases();
  for (auto& c : dictionary_cases()) cases.push_back(c);
  for (auto& c : zero_run_cases()) cases.push_back(c);
  zqtest::run_arg_cases(cases);
}

}  // namespace

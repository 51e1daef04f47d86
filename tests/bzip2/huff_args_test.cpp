// huff_args_test.cpp - argument checks of the move-to-front and bzip2 Huffman
// functions, in check order: null pointers, then sizes; nothing written on
// any of them.

#include <gtest/gtest.h>

#include <cstring>

#include "support/arg_cases.hpp"

namespace {

using zqtest::ArgCase;
using zqtest::ArgEnv;

// The three state accessors view the same e.state memory as different record types, so a case can
// use only one of them at a time.
ZqMTFState* mtf_of(ArgEnv& e) { return reinterpret_cast<ZqMTFState*>(e.state); }
ZqHuffEncState_BZ2* enc_of(ArgEnv& e) { return reinterpret_cast<ZqHuffEncState_BZ2*>(e.state); }
ZqHuffDecState_BZ2* dec_of(ArgEnv& e) { return reinterpret_cast<ZqHuffDecState_BZ2*>(e.state); }
// Views aux as 16-bit symbols: entry 63, the last one encoder() fills, lies in bytes 126 and 127.
uint16_t* symbols_of(ArgEnv& e) { return reinterpret_cast<uint16_t*>(e.aux); }
// Gives the address of the slot, not the pointer in it. A case can therefore put null into
// src_ptr[1] to test a null *ppSrc while ppSrc itself stays valid. Slot 0 is left to the decoder's
// byte source.
const uint16_t** symbol_ptr(ArgEnv& e) { return reinterpret_cast<const uint16_t**>(&e.src_ptr[1]); }

// An encoder record for 64 symbols 0 over three symbols (the last one is
// end-of-block); src_ptr[1] points at the symbols, len[2] counts them, the
// accumulator is u32[4] with len[3] bits.
void encoder(ArgEnv& e) {
  // Clears the whole buffer, so every symbol is 0 until the next line sets the last of the 64 to
  // 2, the highest symbol of a three-symbol alphabet.
  std::memset(e.aux, 0, sizeof e.aux);
  symbols_of(e)[63] = 2;
  // The frequencies have to agree with the symbols just written: 63 zeros, no ones and a single 2,
  // which add up to the 64 passed to the init call.
  e.u32[0] = 63, e.u32[1] = 0, e.u32[2] = 1;
  // Builds the record in e.state that pack() and encode() read, so it has to run before either of
  // them, and after the symbols and frequencies are in place.
  zqsEncodeHuffInit_BZ2_16u8u(3, e.u32, symbols_of(e), 64, enc_of(e));
  // Points at the same memory the record was built from. A case that edits symbols_of(e) after
  // encoder() thus changes what encode() reads but not the record, which is how a symbol 3 gets
  // past the init call and reaches the encoder.
  e.src_ptr[1] = e.aux;
  // At 50 symbols to a selector, 64 symbols need two selectors, and two cover at most 100. That is
  // why the case with 101 symbols is the first count refused.
  e.len[2] = 64;
  // Starts with an empty bit accumulator. The word has 32 bits, so the cases that set len[3] to 33
  // or -1 afterwards are just outside the range of 0 to 32.
  e.u32[4] = 0;
  e.len[3] = 0;
}

// Prepares a decoder record for three symbols and an empty bit accumulator. No code tables are
// unpacked into it, so the decode() cases count on being refused before tables are needed. Source
// length and capacity keep the values the environment came with.
void decoder(ArgEnv& e) {
  zqsDecodeHuffInit_BZ2_8u16u(3, dec_of(e));
  e.u32[4] = 0;
  e.len[3] = 0;
}

// Takes the accumulator from u32[4] and len[3], as the three wrappers below do, and writes to dst
// with its capacity in len[1]. Setups change these fields and leave the call alone, so one wrapper
// serves many cases.
ZqStatus pack(ArgEnv& e) { return zqsPackHuffContext_BZ2_16u8u(&e.u32[4], &e.len[3], e.dst, &e.len[1], enc_of(e)); }
// Adds the symbol source to what pack() passes: the pointer slot src_ptr[1] and the count in
// len[2]. Both go in by address, as do the accumulator and the capacity.
ZqStatus encode(ArgEnv& e) {
  return zqsEncodeHuff_BZ2_16u8u(&e.u32[4], &e.len[3], symbol_ptr(e), &e.len[2], e.dst, &e.len[1], enc_of(e));
}
// Reads bytes through src_ptr[0] with their count in len[0], so a setup can null the source or
// spoil its length without touching the encoder's slot.
ZqStatus unpack(ArgEnv& e) {
  return zqsUnpackHuffContext_BZ2_8u16u(&e.u32[4], &e.len[3], &e.src_ptr[0], &e.len[0], dec_of(e));
}
// Uses the same byte source and accumulator as unpack(). The output is 16-bit symbols, so dst is
// viewed as uint16_t and len[1] is its capacity.
ZqStatus decode(ArgEnv& e) {
  return zqsDecodeHuff_BZ2_8u16u(&e.u32[4], &e.len[3], &e.src_ptr[0], &e.len[0], reinterpret_cast<uint16_t*>(e.dst),
                                 &e.len[1], dec_of(e));
}

// The forward and inverse transforms have the same signature, so one loop over a function pointer
// gives both the same six cases. No case sets up the state first: each call is expected to be
// refused on its arguments alone.
std::vector<ArgCase> mtf_cases() {
  using Fn = ZqStatus (*)(const uint8_t*, uint8_t*, int32_t, ZqMTFState*);
  std::vector<ArgCase> cases = {
      {"MTFGetSize: null", zqStsNullPtr, [](ArgEnv&) { return zqsMTFGetSize_8u(nullptr); }},
      {"MTFInit: null", zqStsNullPtr, [](ArgEnv&) { return zqsMTFInit_8u(nullptr); }},
  };
  // Only the first entry spells out its pair type; the braces of the second are converted to it.
  // The std::string in the pair is also what lets `name + ": ..."` build the case names.
  for (auto [name, fn] : {std::pair<std::string, Fn>{"MTFFwd", zqsMTFFwd_8u}, {"MTFInv", zqsMTFInv_8u}}) {
    // A plain copy, because before C++20 a lambda cannot capture a structured binding. The lambdas
    // hold it by value, as they run after the loop has ended.
    const Fn f = fn;
    cases.push_back({name + ": null pSrc", zqStsNullPtr, [f](ArgEnv& e) { return f(nullptr, e.dst, 8, mtf_of(e)); }});
    cases.push_back({name + ": null pDst", zqStsNullPtr, [f](ArgEnv& e) { return f(e.src, nullptr, 8, mtf_of(e)); }});
    cases.push_back({name + ": null pState", zqStsNullPtr, [f](ArgEnv& e) { return f(e.src, e.dst, 8, nullptr); }});
    // Two faults at once, a null output and length 0. Expecting zqStsNullPtr fixes the order of
    // the checks, where the two cases after it test the length with valid pointers.
    cases.push_back({name + ": null before length 0", zqStsNullPtr, [f](ArgEnv& e) { return f(e.src, nullptr, 0, mtf_of(e)); }});
    cases.push_back({name + ": length 0", zqStsBadSize, [f](ArgEnv& e) { return f(e.src, e.dst, 0, mtf_of(e)); }});
    cases.push_back({name + ": negative length", zqStsBadSize, [f](ArgEnv& e) { return f(e.src, e.dst, -8, mtf_of(e)); }});
  }
  return cases;
}

// Goes through the size query, the init, the packing of the tables and the encoding. Null cases
// that run on encoder() write the call out, since the wrappers always pass valid addresses; a null
// *ppSrc and the bad sizes go through the wrappers with a changed setup.
std::vector<ArgCase> encoder_cases() {
  // Makes an init call with the given alphabet size and length, all pointers valid. Sizes 0 and
  // 259 lie just outside the accepted alphabet range, which ends at bzip2's 258 symbols.
  auto init = [](int32_t alpha, int32_t len) {
    // Captures by copy, because alpha and len are parameters that are gone when the case runs.
    return [=](ArgEnv& e) { return zqsEncodeHuffInit_BZ2_16u8u(alpha, e.u32, symbols_of(e), len, enc_of(e)); };
  };
  // Symbol 0 belongs to every alphabet that is not empty, so with this setup a refusal comes from
  // the size and not from a stray symbol.
  auto zero_symbols = [](ArgEnv& e) { std::memset(e.aux, 0, sizeof e.aux); };
  // The longest block is 32767 * 50 = 1638350 symbols, and the cases ask for one more. That init
  // case has no setup, as the length must be refused before any symbol is read. With three symbols
  // the valid ones are 0 to 2, so a 3 is the smallest one outside. Setups that spoil a field call
  // encoder() first, since it would otherwise reset len[2], len[3] and src_ptr[1].
  return {
      {"EncodeHuffGetSize: null", zqStsNullPtr, [](ArgEnv&) { return zqsEncodeHuffGetSize_BZ2_16u8u(10, nullptr); }},
      {"EncodeHuffGetSize: null before length", zqStsNullPtr,
       [](ArgEnv&) { return zqsEncodeHuffGetSize_BZ2_16u8u(0, nullptr); }},
      {"EncodeHuffGetSize: length 0", zqStsBadSize, [](ArgEnv& e) { return zqsEncodeHuffGetSize_BZ2_16u8u(0, &e.len[0]); }},
      {"EncodeHuffGetSize: more symbols than 32767 selectors cover", zqStsBadSize,
       [](ArgEnv& e) { return zqsEncodeHuffGetSize_BZ2_16u8u(32767 * 50 + 1, &e.len[0]); }},

      {"EncodeHuffInit: null pFreq", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeHuffInit_BZ2_16u8u(3, nullptr, symbols_of(e), 8, enc_of(e)); }},
      {"EncodeHuffInit: null pSrc", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeHuffInit_BZ2_16u8u(3, e.u32, nullptr, 8, enc_of(e)); }},
      {"EncodeHuffInit: null pState", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeHuffInit_BZ2_16u8u(3, e.u32, symbols_of(e), 8, nullptr); }},
      {"EncodeHuffInit: null before sizes", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeHuffInit_BZ2_16u8u(0, e.u32, symbols_of(e), 0, nullptr); }},
      {"EncodeHuffInit: alphaSize 0", zqStsBadSize, init(0, 8), zero_symbols},
      {"EncodeHuffInit: alphaSize 259", zqStsBadSize, init(259, 8), zero_symbols},
      {"EncodeHuffInit: length 0", zqStsBadSize, init(3, 0), zero_symbols},
      {"EncodeHuffInit: negative length", zqStsBadSize, init(3, -1), zero_symbols},
      {"EncodeHuffInit: more symbols than 32767 selectors cover", zqStsBadSize, init(3, 32767 * 50 + 1)},
      {"EncodeHuffInit: a symbol outside the alphabet", zqStsBadSize, init(3, 8),
       [](ArgEnv& e) { std::memset(e.aux, 0, sizeof e.aux), symbols_of(e)[5] = 3; }},

      {"PackHuffContext: null pCode", zqStsNullPtr,
       [](ArgEnv& e) { return zqsPackHuffContext_BZ2_16u8u(nullptr, &e.len[3], e.dst, &e.len[1], enc_of(e)); }, encoder},
      {"PackHuffContext: null pCodeLenBits", zqStsNullPtr,
       [](ArgEnv& e) { return zqsPackHuffContext_BZ2_16u8u(&e.u32[4], nullptr, e.dst, &e.len[1], enc_of(e)); }, encoder},
      {"PackHuffContext: null pDst", zqStsNullPtr,
       [](ArgEnv& e) { return zqsPackHuffContext_BZ2_16u8u(&e.u32[4], &e.len[3], nullptr, &e.len[1], enc_of(e)); }, encoder},
      {"PackHuffContext: null pDstLen", zqStsNullPtr,
       [](ArgEnv& e) { return zqsPackHuffContext_BZ2_16u8u(&e.u32[4], &e.len[3], e.dst, nullptr, enc_of(e)); }, encoder},
      {"PackHuffContext: null pState", zqStsNullPtr,
       [](ArgEnv& e) { return zqsPackHuffContext_BZ2_16u8u(&e.u32[4], &e.len[3], e.dst, &e.len[1], nullptr); }, encoder},
      {"PackHuffContext: capacity 0", zqStsBadSize, pack, [](ArgEnv& e) { encoder(e), e.len[1] = 0; }},
      {"PackHuffContext: negative capacity", zqStsBadSize, pack, [](ArgEnv& e) { encoder(e), e.len[1] = -1; }},
      {"PackHuffContext: 33 pending bits", zqStsBadSize, pack, [](ArgEnv& e) { encoder(e), e.len[3] = 33; }},
      {"PackHuffContext: negative pending bits", zqStsBadSize, pack, [](ArgEnv& e) { encoder(e), e.len[3] = -1; }},

      {"EncodeHuff: null pCode", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeHuff_BZ2_16u8u(nullptr, &e.len[3], symbol_ptr(e), &e.len[2], e.dst, &e.len[1], enc_of(e)); },
       encoder},
      {"EncodeHuff: null pCodeLenBits", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeHuff_BZ2_16u8u(&e.u32[4], nullptr, symbol_ptr(e), &e.len[2], e.dst, &e.len[1], enc_of(e)); },
       encoder},
      {"EncodeHuff: null ppSrc", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeHuff_BZ2_16u8u(&e.u32[4], &e.len[3], nullptr, &e.len[2], e.dst, &e.len[1], enc_of(e)); },
       encoder},
      {"EncodeHuff: null pSrcLen", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeHuff_BZ2_16u8u(&e.u32[4], &e.len[3], symbol_ptr(e), nullptr, e.dst, &e.len[1], enc_of(e)); },
       encoder},
      {"EncodeHuff: null *ppSrc", zqStsNullPtr, encode, [](ArgEnv& e) { encoder(e), e.src_ptr[1] = nullptr; }},
      {"EncodeHuff: null pDst", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeHuff_BZ2_16u8u(&e.u32[4], &e.len[3], symbol_ptr(e), &e.len[2], nullptr, &e.len[1], enc_of(e)); },
       encoder},
      {"EncodeHuff: null pDstLen", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeHuff_BZ2_16u8u(&e.u32[4], &e.len[3], symbol_ptr(e), &e.len[2], e.dst, nullptr, enc_of(e)); },
       encoder},
      {"EncodeHuff: null pState", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeHuff_BZ2_16u8u(&e.u32[4], &e.len[3], symbol_ptr(e), &e.len[2], e.dst, &e.len[1], nullptr); },
       encoder},
      {"EncodeHuff: null before capacity 0", zqStsNullPtr, encode,
       [](ArgEnv& e) { encoder(e), e.src_ptr[1] = nullptr, e.len[1] = 0; }},
      {"EncodeHuff: capacity 0", zqStsBadSize, encode, [](ArgEnv& e) { encoder(e), e.len[1] = 0; }},
      {"EncodeHuff: 33 pending bits", zqStsBadSize, encode, [](ArgEnv& e) { encoder(e), e.len[3] = 33; }},
      {"EncodeHuff: negative symbol count", zqStsBadSize, encode, [](ArgEnv& e) { encoder(e), e.len[2] = -1; }},
      {"EncodeHuff: more symbols than the selectors cover", zqStsBadSize, encode,
       [](ArgEnv& e) { encoder(e), e.len[2] = 101; }},
      {"EncodeHuff: a symbol outside the alphabet", zqStsBadSize, encode,
       [](ArgEnv& e) { encoder(e), symbols_of(e)[10] = 3; }},
  };
}

// Follows the encoder list in the other direction: size query, init, unpacking of the tables,
// decoding. The init cases need no setup, while the unpack and decode cases begin with decoder(),
// so that a valid record is in e.state when the arguments are checked.
std::vector<ArgCase> decoder_cases() {
  // Cases with both a null *ppSrc and a zero length or capacity expect zqStsNullPtr, which puts
  // the pointer the slot holds among the null checks, ahead of the sizes. decoder() resets len[3],
  // so the 33 pending bits are set after it.
  return {
      {"DecodeHuffGetSize: null", zqStsNullPtr, [](ArgEnv&) { return zqsDecodeHuffGetSize_BZ2_8u16u(10, nullptr); }},
      {"DecodeHuffGetSize: null before length", zqStsNullPtr,
       [](ArgEnv&) { return zqsDecodeHuffGetSize_BZ2_8u16u(0, nullptr); }},
      {"DecodeHuffGetSize: length 0", zqStsBadSize, [](ArgEnv& e) { return zqsDecodeHuffGetSize_BZ2_8u16u(0, &e.len[0]); }},
      {"DecodeHuffGetSize: negative length", zqStsBadSize,
       [](ArgEnv& e) { return zqsDecodeHuffGetSize_BZ2_8u16u(INT32_MIN, &e.len[0]); }},

      {"DecodeHuffInit: null", zqStsNullPtr, [](ArgEnv&) { return zqsDecodeHuffInit_BZ2_8u16u(3, nullptr); }},
      {"DecodeHuffInit: null before size", zqStsNullPtr, [](ArgEnv&) { return zqsDecodeHuffInit_BZ2_8u16u(0, nullptr); }},
      {"DecodeHuffInit: alphaSize 0", zqStsBadSize, [](ArgEnv& e) { return zqsDecodeHuffInit_BZ2_8u16u(0, dec_of(e)); }},
      {"DecodeHuffInit: alphaSize 259", zqStsBadSize, [](ArgEnv& e) { return zqsDecodeHuffInit_BZ2_8u16u(259, dec_of(e)); }},

      {"UnpackHuffContext: null pCode", zqStsNullPtr,
       [](ArgEnv& e) { return zqsUnpackHuffContext_BZ2_8u16u(nullptr, &e.len[3], &e.src_ptr[0], &e.len[0], dec_of(e)); }, decoder},
      {"UnpackHuffContext: null pCodeLenBits", zqStsNullPtr,
       [](ArgEnv& e) { return zqsUnpackHuffContext_BZ2_8u16u(&e.u32[4], nullptr, &e.src_ptr[0], &e.len[0], dec_of(e)); }, decoder},
      {"UnpackHuffContext: null ppSrc", zqStsNullPtr,
       [](ArgEnv& e) { return zqsUnpackHuffContext_BZ2_8u16u(&e.u32[4], &e.len[3], nullptr, &e.len[0], dec_of(e)); }, decoder},
      {"UnpackHuffContext: null pSrcLen", zqStsNullPtr,
       [](ArgEnv& e) { return zqsUnpackHuffContext_BZ2_8u16u(&e.u32[4], &e.len[3], &e.src_ptr[0], nullptr, dec_of(e)); }, decoder},
      {"UnpackHuffContext: null pState", zqStsNullPtr,
       [](ArgEnv& e) { return zqsUnpackHuffContext_BZ2_8u16u(&e.u32[4], &e.len[3], &e.src_ptr[0], &e.len[0], nullptr); }, decoder},
      {"UnpackHuffContext: null *ppSrc", zqStsNullPtr, unpack, [](ArgEnv& e) { decoder(e), e.src_ptr[0] = nullptr; }},
      {"UnpackHuffContext: null *ppSrc before length 0", zqStsNullPtr, unpack,
       [](ArgEnv& e) { decoder(e), e.src_ptr[0] = nullptr, e.len[0] = 0; }},
      {"UnpackHuffContext: source length 0", zqStsBadSize, unpack, [](ArgEnv& e) { decoder(e), e.len[0] = 0; }},
      {"UnpackHuffContext: negative source length", zqStsBadSize, unpack, [](ArgEnv& e) { decoder(e), e.len[0] = -1; }},
      {"UnpackHuffContext: 33 pending bits", zqStsBadSize, unpack, [](ArgEnv& e) { decoder(e), e.len[3] = 33; }},

      {"DecodeHuff: null pCode", zqStsNullPtr,
       [](ArgEnv& e) {
         // Written out because decode() always passes the address of u32[4]. Only the accumulator
         // is null here; the other six arguments are the ones decode() would pass.
         return zqsDecodeHuff_BZ2_8u16u(nullptr, &e.len[3], &e.src_ptr[0], &e.len[0], reinterpret_cast<uint16_t*>(e.dst),
                                        &e.len[1], dec_of(e));
       },
       decoder},
      {"DecodeHuff: null pCodeLenBits", zqStsNullPtr,
       [](ArgEnv& e) {
         return zqsDecodeHuff_BZ2_8u16u(&e.u32[4], nullptr, &e.src_ptr[0], &e.len[0], reinterpret_cast<uint16_t*>(e.dst),
                                        &e.len[1], dec_of(e));
       },
       decoder},
      {"DecodeHuff: null ppSrc", zqStsNullPtr,
       [](ArgEnv& e) {
         // Here the address of the slot is null. The later case with a null *ppSrc passes a valid
         // slot that holds a null pointer, so the two cover separate checks.
         return zqsDecodeHuff_BZ2_8u16u(&e.u32[4], &e.len[3], nullptr, &e.len[0], reinterpret_cast<uint16_t*>(e.dst),
                                        &e.len[1], dec_of(e));
       },
       decoder},
      {"DecodeHuff: null pSrcLen", zqStsNullPtr,
       [](ArgEnv& e) {
         return zqsDecodeHuff_BZ2_8u16u(&e.u32[4], &e.len[3], &e.src_ptr[0], nullptr, reinterpret_cast<uint16_t*>(e.dst),
                                        &e.len[1], dec_of(e));
       },
       decoder},
      {"DecodeHuff: null *ppSrc", zqStsNullPtr, decode, [](ArgEnv& e) { decoder(e), e.src_ptr[0] = nullptr; }},
      {"DecodeHuff: null pDst", zqStsNullPtr,
       [](ArgEnv& e) { return zqsDecodeHuff_BZ2_8u16u(&e.u32[4], &e.len[3], &e.src_ptr[0], &e.len[0], nullptr, &e.len[1], dec_of(e)); },
       decoder},
      {"DecodeHuff: null pDstLen", zqStsNullPtr,
       [](ArgEnv& e) {
         // A null pointer to the capacity gives zqStsNullPtr, while a capacity of 0 or -1 behind a
         // valid pointer gives zqStsBadSize in the cases further down.
         return zqsDecodeHuff_BZ2_8u16u(&e.u32[4], &e.len[3], &e.src_ptr[0], &e.len[0], reinterpret_cast<uint16_t*>(e.dst),
                                        nullptr, dec_of(e));
       },
       decoder},
      {"DecodeHuff: null pState", zqStsNullPtr,
       [](ArgEnv& e) {
         // The setup still builds a record in e.state, but this call does not pass it on.
         return zqsDecodeHuff_BZ2_8u16u(&e.u32[4], &e.len[3], &e.src_ptr[0], &e.len[0], reinterpret_cast<uint16_t*>(e.dst),
                                        &e.len[1], nullptr);
       },
       decoder},
      {"DecodeHuff: null before capacity 0", zqStsNullPtr, decode,
       [](ArgEnv& e) { decoder(e), e.src_ptr[0] = nullptr, e.len[1] = 0; }},
      {"DecodeHuff: capacity 0", zqStsBadSize, decode, [](ArgEnv& e) { decoder(e), e.len[1] = 0; }},
      {"DecodeHuff: negative capacity", zqStsBadSize, decode, [](ArgEnv& e) { decoder(e), e.len[1] = -1; }},
      {"DecodeHuff: negative source length", zqStsBadSize, decode, [](ArgEnv& e) { decoder(e), e.len[0] = -1; }},
      {"DecodeHuff: 33 pending bits", zqStsBadSize, decode, [](ArgEnv& e) { decoder(e), e.len[3] = 33; }},
  };
}

// Each test builds its list when it runs and hands it straight to the runner. The suite name is
// shared with the inverse transform's argument tests, so a new test here needs a name that is not
// taken there if both are linked into one program.
TEST(ArgumentChecks, MoveToFront) { zqtest::run_arg_cases(mtf_cases()); }
TEST(ArgumentChecks, HuffEncode) { zqtest::run_arg_cases(encoder_cases()); }
TEST(ArgumentChecks, HuffDecode) { zqtest::run_arg_cases(decoder_cases()); }

}  // namespace

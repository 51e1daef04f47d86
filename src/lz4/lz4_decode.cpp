// lz4_decode.cpp - LZ4 block decoder; one routine serves the plain and
// dictionary entry points. A wide phase copies in 16- and 32-byte moves while
// both buffers have room to spare; an exact phase finishes the block.

#include "lz4/lz4_decode.hpp"

#include "api/checks.hpp"
#include "kernels/period_copy.hpp"
#include "lz4/lz4_sequence.hpp"
#include "lz4/lz4_wide_avx2.hpp"

#include <cstring>

namespace zq::lz4 {
namespace {

// The wide phase runs while a sequence starts with more than this many source
// bytes and capacity left: a 32-byte literal move past the run's end must stay
// inside the source, and a 32-byte match move past the match's end inside the
// capacity.
constexpr ptrdiff_t kWideSrcMargin = 32;
constexpr ptrdiff_t kWideDstMargin = 64;
constexpr ptrdiff_t kWideCopyOverrun = 32;
constexpr size_t kNibbleExtended = kNibbleMax;
// The longest match without a length extension.
constexpr size_t kShortMatch = kNibbleExtended - 1 + kMinMatch;

// Adds a length extension to `len`; false when the source ends inside it.
inline bool read_extension(const uint8_t*& in, const uint8_t* in_end, size_t& len) {
  for (;;) {
    if (in >= in_end) return false;
    const uint8_t b = *in++;
    len += b;
    if (b != 255) return true;
  }
}

// read_extension for a field whose first extension byte is known to lie
// inside the source (the wide phase's margins guarantee it).
inline bool read_extension_inside(const uint8_t*& in, const uint8_t* in_end, size_t& len) {
  const uint8_t b = *in++;
  len += b;
  return b != 255 || read_extension(in, in_end, len);
}

// Byte-by-byte forward copy: the source may overlap the destination.
inline void copy_overlapping(uint8_t* dst, const uint8_t* src, size_t n) {
  if (static_cast<size_t>(dst - src) >= n) {
    std::memcpy(dst, src, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) dst[i] = src[i];
}

// Offsets 1..7 repeat their period with the shared kernel.
inline void repeat_short_pattern(uint8_t* out, size_t offset, size_t len) { kernels::repeat_period(out, offset, len); }

// Copies a match of `len` bytes from `from` (offset bytes back) with wide
// moves; may write up to 31 bytes past out + len.
inline void copy_match_wide(uint8_t* out, const uint8_t* from, size_t offset, size_t len) {
  uint8_t* const end = out + len;
  if (offset >= 32) {
    do {
      copy32(out, from);
      out += 32;
      from += 32;
    } while (out < end);
  } else if (offset >= 16) {
    do {
      copy16(out, from);
      out += 16;
      from += 16;
    } while (out < end);
  } else if (offset >= 8) {
    do {
      copy8(out, from);
      out += 8;
      from += 8;
    } while (out < end);
  } else if (offset > 0) {
    repeat_short_pattern(out, offset, len);
  }
  // Offset 0 copies nothing: those bytes keep what they held.
}

template <bool kDict>
class BlockDecoder {
 public:
  explicit BlockDecoder(const DecodeRequest& r)
      : r_(r), src_end_(r.src + r.src_len), out_start_(r.out), out_end_(r.out + r.capacity) {}

  DecodeResult run() {
    const uint8_t* in = r_.src;
    uint8_t* out = out_start_;
    int pending_token = -1;
    if (!wide_phase(in, out, pending_token)) return corrupt();
    return exact_phase(in, out, pending_token);
  }

 private:
  enum class MatchSource { Buffer, Dictionary, Invalid };

  // Where the match of `offset` bytes back from `out` starts: in the buffer
  // (from), in the dictionary, or before the first byte of history.
  MatchSource locate(const uint8_t* out, size_t offset, const uint8_t*& from) const {
    if (!kDict) {
      if (offset > static_cast<size_t>(out - r_.history)) return MatchSource::Invalid;
      from = out - offset;
      return MatchSource::Buffer;
    }
    const ptrdiff_t position = (out - r_.base) - static_cast<ptrdiff_t>(offset);
    if (position < 0) return MatchSource::Invalid;
    if (static_cast<size_t>(position) >= r_.dict_len) {
      from = r_.base + position;
      return MatchSource::Buffer;
    }
    from = r_.dict + position;
    return MatchSource::Dictionary;
  }

  // A match that starts in the dictionary: its dictionary part, then the
  // rest from the first buffer position after the dictionary, as an
  // ordinary overlapping match. Exact length; never reads past the
  // dictionary's end.
  void copy_dictionary_match(uint8_t* out, const uint8_t* from, size_t len) const {
    const size_t in_dict = static_cast<size_t>(r_.dict + r_.dict_len - from);
    const size_t first = len < in_dict ? len : in_dict;
    std::memmove(out, from, first);
    if (first < len) copy_overlapping(out + first, r_.base + r_.dict_len, len - first);
  }

  // Decodes sequences with wide moves while both buffers have room. Leaves
  // `in` at the start of the sequence part it did not finish (pending_token
  // >= 0: its match part, with that token). False for a corrupt block.
  bool wide_phase(const uint8_t*& in_ref, uint8_t*& out_ref, int& pending_token) {
    const uint8_t* in = in_ref;
    uint8_t* out = out_ref;
    // The last sequence starts this phase may take.
    const uint8_t* const in_limit = r_.src_len > kWideSrcMargin ? src_end_ - kWideSrcMargin : r_.src;
    const uint8_t* const out_limit = r_.capacity > kWideDstMargin ? out_end_ - kWideDstMargin : out_start_;
    const uint8_t* const history = r_.history;
    if (in >= in_limit || out >= out_limit) return true;
    // Each sequence's token is read while the one before it is decoded:
    // after a sequence with fewer than 15 literals and no match extension
    // the next token lies at in + literals + 3, and the load computes that
    // address itself, so one token follows the next after a load and a
    // shift (the compiler would add first, one step more).
    unsigned token = *in;
    for (;;) {
      const uint8_t* const sequence = in;
      size_t lit_len = token >> 4;
      // The literals start at lit_base + 1.
      const uint8_t* lit_base = sequence;
      if (lit_len < kNibbleExtended) {
        // Fewer than 15 literals: one 16-byte move stays inside both
        // margins, and at least 18 source bytes follow the run.
        copy16(out, sequence + 1);
      } else {
        in = sequence + 1;
        if (!read_extension_inside(in, src_end_, lit_len)) return false;
        if (static_cast<ptrdiff_t>(lit_len) > (src_end_ - in) - kWideCopyOverrun ||
            static_cast<ptrdiff_t>(lit_len) > (out_end_ - out) - kWideCopyOverrun) {
          in = sequence;
          break;
        }
        size_t done = 0;
        do {
          copy32(out + done, in + done);
          done += 32;
        } while (done < lit_len);
        lit_base = in - 1;
      }
      const uint8_t* const match_part = lit_base + 1 + lit_len;
      out += lit_len;
      in = match_part + 2;
      // The offset is inside the source (see above).
      const size_t offset = load16(match_part);
      size_t match_len = (token & 15) + kMinMatch;
      unsigned next_token;
      if (match_len == kNibbleExtended + kMinMatch) {
        if (!read_extension_inside(in, src_end_, match_len)) return false;
        if (static_cast<ptrdiff_t>(match_len) > (out_end_ - out) - kWideCopyOverrun) {
          in = match_part;
          pending_token = static_cast<int>(token);
          break;
        }
        // The source may end after the extension (the wide phase then
        // stops below without this value).
        next_token = in < src_end_ ? *in : 0;
      } else {
        // At lit_base + literals + 3, at most 18 bytes after a sequence
        // start that passed the margin test, or 30 before the source end.
        // (The memory operand tells the compiler which byte the load reads.)
        asm("movzbl 3(%1,%2), %0"
            : "=r"(next_token)
            : "r"(lit_base), "r"(lit_len), "m"(lit_base[lit_len + 3]));
      }
      // A match of at most 18 bytes starts at least 50 bytes before the
      // capacity's end, so its 32-byte moves stay inside it.
      const uint8_t* from = out - offset;
      if (!kDict) {
        if (offset > static_cast<size_t>(out - history)) return false;
      } else {
        const MatchSource source = locate(out, offset, from);
        if (source == MatchSource::Invalid) return false;
        if (source == MatchSource::Dictionary) {
          copy_dictionary_match(out, from, match_len);
          out += match_len;
          if (in >= in_limit || out >= out_limit) break;
          token = next_token;
          continue;
        }
      }
      // Short matches, the common case, take fixed 8-byte moves: their
      // source was often written moments ago, and narrow loads inside
      // earlier stores are forwarded where wide ones would wait. Every
      // match 8 or more bytes back starts that way, so the test that follows
      // the data is on the offset alone (it rarely changes its answer) and
      // the length test repeats the extension test above.
      if (offset >= 8) {
        copy8(out, from);
        copy8(out + 8, from + 8);
        store16(out + 16, load16(from + 16));
        if (match_len > kShortMatch)
          copy_match_wide(out + kShortMatch, from + kShortMatch, offset, match_len - kShortMatch);
      } else {
        copy_match_wide(out, from, offset, match_len);
      }
      out += match_len;
      if (in >= in_limit || out >= out_limit) break;
      token = next_token;
    }
    in_ref = in;
    out_ref = out;
    return true;
  }

  DecodeResult exact_phase(const uint8_t* in, uint8_t* out, int pending_token) {
    for (;;) {
      unsigned token;
      if (pending_token >= 0) {
        token = static_cast<unsigned>(pending_token);
        pending_token = -1;
      } else {
        if (in >= src_end_) return done(in, out);
        token = *in++;
        size_t lit_len = token >> 4;
        if (lit_len == kNibbleExtended && !read_extension(in, src_end_, lit_len)) return corrupt();
        if (lit_len > static_cast<size_t>(out_end_ - out)) return stopped(zqStsDstFull, in);
        if (lit_len > static_cast<size_t>(src_end_ - in)) return stopped(zqStsSrcEnded, in);
        std::memcpy(out, in, lit_len);
        in += lit_len;
        out += lit_len;
        if (in >= src_end_) return done(in, out);
      }
      if (src_end_ - in < 2) return corrupt();
      const size_t offset = load16(in);
      in += 2;
      size_t match_len = token & 15;
      if (match_len == kNibbleExtended && !read_extension(in, src_end_, match_len)) return corrupt();
      match_len += kMinMatch;
      if (match_len > static_cast<size_t>(out_end_ - out)) return stopped(zqStsDstFull, in);
      const uint8_t* from;
      switch (locate(out, offset, from)) {
        case MatchSource::Invalid:
          return corrupt();
        case MatchSource::Dictionary:
          copy_dictionary_match(out, from, match_len);
          break;
        case MatchSource::Buffer:
          if (offset != 0) copy_overlapping(out, from, match_len);
          break;
      }
      out += match_len;
    }
  }

  DecodeResult done(const uint8_t* in, const uint8_t* out) const {
    return {zqStsOk, static_cast<size_t>(out - out_start_), static_cast<size_t>(in - r_.src)};
  }
  DecodeResult stopped(ZqStatus status, const uint8_t* in) const {
    return {status, 0, static_cast<size_t>(in - r_.src)};
  }
  static DecodeResult corrupt() { return {zqStsBadStream, 0, 0}; }

  const DecodeRequest& r_;
  const uint8_t* const src_end_;
  uint8_t* const out_start_;
  uint8_t* const out_end_;
};

}  // namespace

DecodeResult decode_block(const DecodeRequest& request) {
  if (request.dict) return BlockDecoder<true>(request).run();
  return BlockDecoder<false>(request).run();
}

}  // namespace zq::lz4

namespace {

using zq::api::any_below_one;
using zq::api::any_null;

// Stores what a finished or stopped decode reports; errors leave both alone.
void report(const zq::lz4::DecodeResult& result, int32_t* pDstLen, int32_t* pSrcLen) {
  if (result.status < 0) return;
  *pDstLen = result.status == zqStsOk ? static_cast<int32_t>(result.produced) : -1;
  if (pSrcLen) *pSrcLen = static_cast<int32_t>(result.consumed);
}

ZqStatus decode_plain(const uint8_t* pSrc, int32_t srcLen, uint8_t* history, uint8_t* pDst, int32_t* pDstLen,
                      int32_t* pSrcLen) {
  if (any_null(pSrc, pDst, pDstLen)) return zqStsNullPtr;
  if (any_below_one(srcLen, *pDstLen)) return zqStsBadSize;
  const zq::lz4::DecodeRequest request{pSrc, static_cast<size_t>(srcLen), pDst, static_cast<size_t>(*pDstLen),
                                       history};
  const auto result = zq::lz4::decode_block(request);
  report(result, pDstLen, pSrcLen);
  return result.status;
}

}  // namespace

ZQ_EXPORT ZqStatus zqsDecodeLZ4_8u(const uint8_t* pSrc, int32_t srcLen, uint8_t* pDst, int32_t* pDstLen) {
  return decode_plain(pSrc, srcLen, pDst, pDst, pDstLen, nullptr);
}

ZQ_EXPORT ZqStatus zqsDecodeLZ4Dict_8u(const uint8_t* pSrc, int32_t* pSrcLen, uint8_t* pDst, int32_t dstPos,
                                       int32_t* pDstLen, const uint8_t* pDict, int32_t dictLen) {
  if (pDict == nullptr || dictLen == 0) {
    if (any_null(pSrc, pSrcLen, pDst, pDstLen)) return zqStsNullPtr;
    return decode_plain(pSrc, *pSrcLen, pDst, pDst + dstPos, pDstLen, pSrcLen);
  }
  if (any_null(pSrc, pSrcLen, pDst, pDstLen)) return zqStsNullPtr;
  if (any_below_one(*pSrcLen, *pDstLen)) return zqStsBadSize;
  if (dictLen < 0) return zqStsBadSize;
  zq::lz4::DecodeRequest request{pSrc, static_cast<size_t>(*pSrcLen), pDst + dstPos,
                                 static_cast<size_t>(*pDstLen), pDst};
  request.base = pDst;
  request.dict = pDict;
  request.dict_len = static_cast<size_t>(dictLen);
  const auto result = zq::lz4::decode_block(request);
  report(result, pDstLen, nullptr);
  return result.status;
}

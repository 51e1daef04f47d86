// inflate_stream.cpp - raw Deflate stream decoding: the block headers and
// stored blocks that the library leaves to its caller, the code-length code
// of dynamic blocks, the 32 KiB of history that each output buffer keeps at
// its front for the matches of the next, and input taken in pieces from a
// refilled buffer.

#include "formats/inflate_stream.hpp"

#include "deflate_common/rfc1951.hpp"
#include "zqdc.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <immintrin.h>
#include <memory>

namespace zqtool {
namespace {

namespace rfc1951 = zq::deflate_common;

constexpr uint32_t kWindowSize = rfc1951::kMaxWindowSize;        // the longest Deflate distance
constexpr uint32_t kMaxLitLenCodes = rfc1951::kLitLenSymbols;    // HLIT may not name the reserved 286 and 287
constexpr uint32_t kMaxDistCodes = rfc1951::kDistanceCodes;      // nor HDIST the reserved 30 and 31
constexpr uint32_t kNumPrecodeSymbols = rfc1951::kCodeLenSymbols;
constexpr uint32_t kMaxPrecodeBits = 7;
constexpr uint32_t kRepeatPrevious = rfc1951::kRepeatPrevious;
constexpr uint32_t kEndOfBlock = rfc1951::kEndOfBlock;
constexpr size_t kMaxCallBytes = size_t{1} << 30;  // keeps library lengths in 32 bits
using rfc1951::reverse_bits;
constexpr const auto& kPrecodeOrder = rfc1951::kCodeLenOrder;

// The code-length code: a 7-bit table whose 32-bit entry says all that a
// code-length symbol does, so that one lookup decodes it with its extra bits:
// bits 0-7 the bits it takes (code and extra bits; 0 marks a bit pattern that
// no code uses), 8-15 the code's own bits, 16-23 the fewest lengths it stands
// for, 24-31 the length it repeats (kRepeatPrevious for the previous one).
struct Precode {
  static constexpr uint32_t kSize = 1u << kMaxPrecodeBits;
  static constexpr uint32_t kSlack = 8;  // the doubling's 32-byte copies write past the filled part
  std::array<uint32_t, kSize + kSlack> entry{};

  static constexpr uint32_t entry_for(uint32_t sym, uint32_t len) {
    const uint32_t extra = static_cast<uint32_t>(rfc1951::code_length_extra_bits(static_cast<int>(sym)));
    const uint32_t base = sym < 16 ? 1 : sym == 18 ? 11 : 3;
    const uint32_t value = sym < 16 ? sym : sym == 16 ? kRepeatPrevious : 0;
    return (len + extra) | len << 8 | base << 16 | value << 24;
  }

  // False unless the lengths form a complete code or a single 1-bit code.
  bool build(const uint8_t* lens) {
    uint32_t count[kMaxPrecodeBits + 1] = {};
    for (uint32_t s = 0; s < kNumPrecodeSymbols; ++s) ++count[lens[s]];
    count[0] = 0;
    uint32_t kraft = 0, codes = 0;  // in units of 2^-7
    for (uint32_t len = 1; len <= kMaxPrecodeBits; ++len) {
      kraft += count[len] << (kMaxPrecodeBits - len);
      codes += count[len];
    }
    const uint32_t full = 1u << kMaxPrecodeBits;
    if (kraft != full && !(codes == 1 && count[1] == 1)) return false;
    // The symbols in code order (by length, then symbol); those without a
    // code go last.
    uint32_t start[kMaxPrecodeBits + 2];
    start[1] = 0;
    for (uint32_t len = 1; len <= kMaxPrecodeBits; ++len) start[len + 1] = start[len] + count[len];
    uint32_t place[kMaxPrecodeBits + 1];
    place[0] = start[kMaxPrecodeBits + 1];
    for (uint32_t len = 1; len <= kMaxPrecodeBits; ++len) place[len] = start[len];
    uint8_t sorted[kNumPrecodeSymbols];
    for (uint32_t s = 0; s < kNumPrecodeSymbols; ++s) sorted[place[lens[s]]++] = static_cast<uint8_t>(s);
    // Filled by doubling: the first 2^(len-1) entries repeat once, then the
    // codes of length len go among the first 2^len. Below 8 entries one
    // 32-byte copy does it, writing past 2^len, which later lengths overwrite.
    uint32_t* const e = entry.data();
    for (uint32_t len = 1, code = 0; len <= kMaxPrecodeBits; ++len) {
      const uint32_t half = 1u << (len - 1);
      for (uint32_t i = 0; i < (half > 8 ? half : 8); i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(e + half + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + i)));
      for (uint32_t k = start[len]; k < start[len + 1]; ++k, ++code)
        e[reverse_bits(code, len)] = entry_for(sorted[k], len);
      code <<= 1;
    }
    return true;
  }
};

constexpr uint32_t kRunStore = 32;  // lengths written for every run, however short

inline uint64_t load_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

class RawInflater {
 public:
  RawInflater(InputStream& stream, const InflateOptions& options)
      : stream_(stream), in_(stream.data()), left_(stream.available()), options_(options) {}

  // Output goes to one flat buffer...
  void output_to(uint8_t* out, size_t capacity) {
    out_ = out;
    out_cap_ = capacity;
  }
  // ...or through a reused chunk buffer to a sink. The buffer starts with
  // room for 32 KiB of history: after each flush the newest 32 KiB move to
  // its front, so every match stays inside the buffer and the decoder needs
  // no window.
  void output_to(const InflateSink* sink) {
    sink_ = sink;
    // Left uninitialised: the decoder writes every byte before it is read,
    // and clearing 288 KiB per stream costs more than decoding a short one.
    out_cap_ = kWindowSize + std::max<size_t>(options_.out_chunk, 1);
    chunk_.reset(new uint8_t[out_cap_]);
    out_ = chunk_.get();
  }

  bool run(std::string& error) {
    for (bool final_block = false; !final_block;) {
      if (!need(3)) return fail(error, "unexpected end of data");
      final_block = take(1);
      const uint32_t type = take(2);
      bool ok = false;
      if (type == 0) {
        ok = stored_block(error);
      } else if (type == 1) {
        state_.tableKind = 0;
        ok = huffman_block(error);
      } else if (type == 2) {
        ok = dynamic_header(error) && huffman_block(error);
      } else {
        return fail(error, "invalid block type");
      }
      if (!ok) return false;
    }
    return !sink_ || flush(error);
  }

  // Hands the input back to the stream, on the byte behind the Deflate data:
  // whole bytes still in the bit buffer were not used.
  void finish() {
    stream_.skip(static_cast<size_t>(in_ - stream_.data()));
    const uint32_t unused = nbits_ / 8;
    stream_.unread(unused);
    nbits_ -= 8 * unused;
    code_ &= nbits_ ? (1u << nbits_) - 1 : 0;
    in_ = stream_.data();
    left_ = stream_.available();
  }
  size_t written() const { return out_used_; }

 private:
  static bool fail(std::string& error, const char* message) {
    error = message;
    return false;
  }

  // More input behind what the bit buffer holds; false at its end.
  bool refill() {
    stream_.skip(static_cast<size_t>(in_ - stream_.data()));
    const bool more = stream_.fill();
    in_ = stream_.data();
    left_ = stream_.available();
    return more;
  }

  bool need(uint32_t n) {
    while (nbits_ < n) {
      if (!left_ && !refill()) return false;
      code_ |= static_cast<uint32_t>(*in_++) << nbits_;
      nbits_ += 8;
      --left_;
    }
    return true;
  }
  uint32_t take(uint32_t n) {
    const uint32_t v = n == 32 ? code_ : code_ & ((1u << n) - 1);
    code_ = n == 32 ? 0 : code_ >> n;
    nbits_ -= n;
    return v;
  }

  // --- output ---------------------------------------------------------------

  // Passes the new part of the chunk to the sink and keeps the newest 32 KiB
  // at the front of the buffer as the history of what follows.
  bool flush(std::string& error) {
    if (!sink_) return fail(error, "output larger than the buffer");
    if (out_used_ > history_ && !(*sink_)(out_ + history_, out_used_ - history_)) return fail(error, "output refused");
    const size_t keep = std::min<size_t>(out_used_, kWindowSize);
    std::memmove(out_, out_ + out_used_ - keep, keep);
    out_used_ = history_ = keep;
    return true;
  }

  bool put_bytes(const uint8_t* p, size_t n, std::string& error) {
    while (n) {
      if (out_used_ == out_cap_ && !flush(error)) return false;
      const size_t part = std::min(n, out_cap_ - out_used_);
      std::memcpy(out_ + out_used_, p, part);
      out_used_ += part;
      p += part;
      n -= part;
    }
    return true;
  }

  // --- blocks ---------------------------------------------------------------

  bool stored_block(std::string& error) {
    take(nbits_ % 8);
    if (!need(32)) return fail(error, "unexpected end of data");
    const uint32_t len = take(16), nlen = take(16);
    if (len != (~nlen & 0xFFFF)) return fail(error, "stored block length check failed");
    uint32_t remaining = len;
    while (remaining && nbits_ >= 8) {  // whole bytes already in the bit buffer
      const uint8_t b = static_cast<uint8_t>(take(8));
      if (!put_bytes(&b, 1, error)) return false;
      --remaining;
    }
    while (remaining) {
      if (!left_ && !refill()) return fail(error, "unexpected end of data");
      const uint32_t part = static_cast<uint32_t>(std::min<size_t>(remaining, left_));
      if (!put_bytes(in_, part, error)) return false;
      in_ += part;
      left_ -= part;
      remaining -= part;
    }
    return true;
  }

  // Reads a dynamic block's header with a 64-bit bit buffer, refilled 8
  // bytes at a time while the held input has 8 more, else byte by byte
  // (taking more input from the stream at its end). Above its count the bit
  // buffer holds zeros or the very bytes that follow in the input, so a load
  // ORed over them changes nothing. On leaving, the whole bytes read ahead
  // go back to the input, and the bits held fit the 32-bit buffer again.
  bool dynamic_header(std::string& error) {
    uint64_t bb = nbits_ == 32 ? code_ : code_ & ((1u << nbits_) - 1);
    uint32_t nb = nbits_;
    const uint8_t* p = in_;
    const uint8_t* end = in_ + left_;
    const uint8_t* base = in_;  // the bytes from here to p can be given back

    // Holds 56 bits or more when the input allows.
    auto refill_fast = [&]() {
      bb |= load_u64(p) << nb;
      p += (63 - nb) >> 3;
      nb |= 56;
    };
    // At least n bits (n at most 14), byte by byte; false at the end of the input.
    auto refill_slow = [&](uint32_t n) {
      while (nb < n) {
        if (p == end) {
          in_ = p;
          left_ = 0;
          const bool more = refill();
          p = base = in_;
          end = in_ + left_;
          if (!more) return false;
        }
        bb |= static_cast<uint64_t>(*p++) << nb;
        nb += 8;
      }
      return true;
    };
    auto ensure = [&](uint32_t n) {
      if (nb >= n) return true;
      if (end - p >= 8) {
        refill_fast();
        return true;
      }
      return refill_slow(n);
    };
    auto take_bits = [&](uint32_t n) {
      const uint32_t v = static_cast<uint32_t>(bb & ((uint64_t{1} << n) - 1));
      bb >>= n;
      nb -= n;
      return v;
    };
    auto leave = [&](bool ok, const char* message) {
      const size_t back = std::min<size_t>(nb / 8, static_cast<size_t>(p - base));
      p -= back;
      nb -= static_cast<uint32_t>(8 * back);
      code_ = static_cast<uint32_t>(nb ? bb & ((uint64_t{1} << nb) - 1) : 0);
      nbits_ = nb;
      in_ = p;
      left_ = static_cast<size_t>(end - p);
      if (!ok) error = message;
      return ok;
    };

    if (!ensure(14)) return leave(false, "unexpected end of data");
    const uint32_t num_lit = take_bits(5) + 257, num_dist = take_bits(5) + 1, num_pre = take_bits(4) + 4;
    if (num_lit > kMaxLitLenCodes || num_dist > kMaxDistCodes)
      return leave(false, "too many length or distance codes");
    uint8_t pre_lens[kNumPrecodeSymbols] = {};
    for (uint32_t i = 0; i < num_pre; ++i) {
      if (!ensure(3)) return leave(false, "unexpected end of data");
      pre_lens[kPrecodeOrder[i]] = static_cast<uint8_t>(take_bits(3));
    }
    Precode pre;
    if (!pre.build(pre_lens)) return leave(false, "invalid code-length code");

    // Every run writes at least kRunStore lengths, then 16 at a time, so the
    // array has room for the last stores past the end.
    uint16_t lens[kMaxLitLenCodes + kMaxDistCodes + kRunStore];
    const uint32_t total = num_lit + num_dist;
    uint16_t prev = 0;
    uint32_t i = 0;
    // One code-length symbol from the bits in `b` (at least 14 of them, or
    // all that remain): one lookup gives its code and extra bits and what
    // they stand for. Null, or the reason the header is refused.
    auto decode_one = [&](uint64_t& b, uint32_t& n) __attribute__((always_inline)) -> const char* {
      const uint32_t e = pre.entry[b & ((1u << kMaxPrecodeBits) - 1)];
      const uint32_t bits = e & 0xFF, code_bits = e >> 8 & 0xFF;
      if (!bits) return "invalid code-length code";
      if (bits > n) return "unexpected end of data";
      const uint32_t repeat = (e >> 16 & 0xFF) + static_cast<uint32_t>(_bzhi_u64(b, bits) >> code_bits);
      b >>= bits;
      n -= bits;
      const uint32_t shown = e >> 24;
      if ((shown == kRepeatPrevious) & (i == 0)) return "repeat of a code length before the first";
      if (repeat > total - i) return "code lengths overrun";
      const uint16_t value = shown == kRepeatPrevious ? prev : static_cast<uint16_t>(shown);
      const __m256i fill = _mm256_set1_epi16(static_cast<short>(value));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(lens + i), fill);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(lens + i + 16), fill);
      for (uint32_t k = kRunStore; k < repeat; k += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lens + i + k), fill);
      i += repeat;
      prev = value;
      return nullptr;
    };
    const char* refused = nullptr;
    {
      // While 8 input bytes remain, the bit buffer stays in registers, and
      // each refill to 56 bits or more serves four symbols of up to 14 bits.
      uint64_t fast_bb = bb;
      uint32_t fast_nb = nb;
      const uint8_t* fast_p = p;
      while (i < total && end - fast_p >= 8) {
        fast_bb |= load_u64(fast_p) << fast_nb;
        fast_p += (63 - fast_nb) >> 3;
        fast_nb |= 56;
        if ((refused = decode_one(fast_bb, fast_nb)) || i == total) break;
        if ((refused = decode_one(fast_bb, fast_nb)) || i == total) break;
        if ((refused = decode_one(fast_bb, fast_nb)) || i == total) break;
        if ((refused = decode_one(fast_bb, fast_nb))) break;
      }
      bb = fast_bb;
      nb = fast_nb;
      p = fast_p;
    }
    if (refused) return leave(false, refused);
    while (i < total) {  // near the end of the input, fewer bits may do
      if (nb < kMaxPrecodeBits + 7) refill_slow(kMaxPrecodeBits + 7);
      if ((refused = decode_one(bb, nb))) return leave(false, refused);
    }
    if (!lens[kEndOfBlock]) return leave(false, "missing end-of-block code");
    if (zqsInflateBuildHuffTable(lens, num_lit, static_cast<int32_t>(num_dist), &state_) != zqStsOk)
      return leave(false, "invalid code lengths");
    return leave(true, nullptr);
  }

  // Runs the library over one Huffman-coded block, handing it input and
  // output space until it reports the end of the block.
  bool huffman_block(std::string& error) {
    int32_t mode = 0;
    for (;;) {
      // A full flat buffer is no error yet: the block may end without more output.
      if (out_used_ == out_cap_ && sink_ && !flush(error)) return false;
      // Without input the bits already held may still finish the block.
      if (!left_) refill();
      const uint8_t* src = in_;
      uint32_t src_len = static_cast<uint32_t>(std::min<size_t>({left_, options_.max_in_per_call, kMaxCallBytes}));
      uint8_t* dst = out_ + out_used_;
      uint32_t dst_len =
          static_cast<uint32_t>(std::min<size_t>({out_cap_ - out_used_, options_.max_out_per_call, kMaxCallBytes}));
      const uint32_t src_given = src_len, dst_given = dst_len;
      const int32_t dst_idx = static_cast<int32_t>(std::min<size_t>(out_used_, kWindowSize));
      const ZqStatus st = zqsInflate_8u(&src, &src_len, &code_, &nbits_, 0, &dst, &dst_len,
                                        dst_idx, &mode, &state_);
      in_ += src_given - src_len;
      left_ -= src_given - src_len;
      out_used_ += dst_given - dst_len;
      if (st != zqStsOk) return fail(error, "corrupt data");
      if (mode == 0) return true;
      if (dst_len != 0 && !left_) {
        if (!refill()) return fail(error, "unexpected end of data");
        continue;
      }
      if (dst_len == 0 && !sink_ && out_used_ == out_cap_) return fail(error, "output larger than the buffer");
      if (src_len == src_given && dst_len == dst_given) return fail(error, "decoder made no progress");
    }
  }

  InputStream& stream_;
  const uint8_t* in_;  // the stream's bytes from in_ on are not yet taken
  size_t left_;
  InflateOptions options_;
  uint32_t code_ = 0;
  uint32_t nbits_ = 0;
  uint8_t* out_ = nullptr;
  size_t out_cap_ = 0;
  size_t out_used_ = 0;
  const InflateSink* sink_ = nullptr;
  std::unique_ptr<uint8_t[]> chunk_;
  size_t history_ = 0;  // bytes at the front of the chunk already passed to the sink
  ZqInflateState state_{};
};

}  // namespace

InputStream::InputStream(InflateSource source, size_t buffer_size)
    : source_(std::move(source)), buffer_(std::max(buffer_size, 4 * kUnreadable)), data_(buffer_.data()) {}

InputStream::InputStream(const uint8_t* data, size_t size) : data_(data), end_(size), ended_(true) {}

bool InputStream::fill() {
  if (ended_) return false;
  // Keep the unread bytes and a few used ones in front of them (for unread).
  const size_t keep_from = pos_ > kUnreadable ? pos_ - kUnreadable : 0;
  if (keep_from > 0) {
    std::memmove(buffer_.data(), buffer_.data() + keep_from, end_ - keep_from);
    dropped_ += keep_from;
    pos_ -= keep_from;
    end_ -= keep_from;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  data_ = buffer_.data();
  const size_t n = source_(buffer_.data() + end_, buffer_.size() - end_);
  if (n == 0) {
    ended_ = true;
    return false;
  }
  end_ += n;
  return true;
}

bool InputStream::ensure(size_t n) {
  while (available() < n)
    if (!fill()) return false;
  return true;
}

bool InputStream::at_end() { return available() == 0 && !fill(); }

bool inflate_raw(InputStream& in, const InflateSink& sink, std::string& error, const InflateOptions& options) {
  RawInflater inflater(in, options);
  inflater.output_to(&sink);
  const bool ok = inflater.run(error);
  inflater.finish();
  return ok;
}

bool inflate_raw(const uint8_t* data, size_t size, const InflateSink& sink, size_t& consumed, std::string& error,
                 const InflateOptions& options) {
  InputStream in(data, size);
  const bool ok = inflate_raw(in, sink, error, options);
  consumed = static_cast<size_t>(in.position());
  return ok;
}

bool inflate_raw(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t& consumed, std::string& error,
                 const InflateOptions& options) {
  return inflate_raw(
      data, size,
      [&out](const uint8_t* p, size_t n) {
        out.insert(out.end(), p, p + n);
        return true;
      },
      consumed, error, options);
}

bool inflate_raw_into(const uint8_t* data, size_t size, uint8_t* out, size_t capacity, size_t& written,
                      size_t& consumed, std::string& error) {
  InputStream in(data, size);
  RawInflater inflater(in, InflateOptions{});
  inflater.output_to(out, capacity);
  const bool ok = inflater.run(error);
  inflater.finish();
  written = inflater.written();
  consumed = static_cast<size_t>(in.position());
  return ok;
}

}  // namespace zqtool

// lzss_encode.cpp - LZSS encoder: greedy matching over hash chains, a window
// that slides across calls, and pending bits that carry across calls.

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "kernels/match_length.hpp"
#include "kernels/memory.hpp"
#include "lzss/lzss.hpp"

namespace zq::lzss {
namespace {

// Candidates examined per position before the search settles for the best.
constexpr int kMaxCandidates = 16;

// The pending bits, left-aligned in 64 bits, and this call's destination.
class BitSink {
 public:
  BitSink(uint8_t* out, int32_t capacity, const ZqLZSSState& state)
      : start_(out),
        next_(out),
        end_(out + capacity),
        bits_(uint64_t(state.bitsHigh) << 32 | state.bitsLow),
        count_(state.bitCount) {}

  // Callers append only after write_whole_bytes() succeeded, so at most 7
  // bits are pending and a 24-bit token always fits.
  void append(uint32_t token, int token_bits) {
    bits_ |= uint64_t(token) << (kEncoderBufferBits - count_ - token_bits);
    count_ += token_bits;
  }

  // Writes every whole pending byte. False as soon as a byte fills the
  // destination, whether or not more bits are pending.
  bool write_whole_bytes() {
    while (count_ >= 8) {
      put_top_byte();
      count_ -= 8;
      if (next_ == end_) return false;
    }
    return true;
  }

  // Writes the pending bits, the last byte padded with 0 bits.
  bool write_padded() {
    while (count_ > 0) {
      put_top_byte();
      count_ = std::max(count_ - 8, 0);
      if (next_ == end_) return false;
    }
    return true;
  }

  int32_t written() const { return int32_t(next_ - start_); }

  void store(ZqLZSSState& state) const {
    state.bitCount = count_;
    state.bitsHigh = uint32_t(bits_ >> 32);
    state.bitsLow = uint32_t(bits_);
  }

 private:
  void put_top_byte() {
    *next_++ = uint8_t(bits_ >> (kEncoderBufferBits - 8));
    bits_ <<= 8;
  }

  uint8_t* start_;
  uint8_t* next_;
  uint8_t* end_;
  uint64_t bits_;
  int count_;
};

constexpr uint32_t literal_token(uint8_t byte) { return 1u << 8 | byte; }
constexpr uint32_t match_token(int32_t offset, int32_t length) {
  return uint32_t(offset) << kLengthBits | uint32_t(length - kMinMatch);
}
static_assert(match_token(kHistory - 1, kMaxMatch) >> (kMatchBits - 1) == 0, "a match starts with a 0 bit");
static_assert(literal_token(0) >> (kLiteralBits - 1) == 1, "a literal starts with a 1 bit");

// The window area holds the input before this call (at least the last
// kHistory - 1 bytes of it) and the first bytes of this call's input, so that
// a candidate from an earlier call can be compared across the call boundary.
// Position p lives at area[p + shift]; the record stores area + shift as its
// window origin.
class Window {
 public:
  explicit Window(const ZqLZSSState& state)
      : area_(state.window),
        shift_(intptr_t(reinterpret_cast<uintptr_t>(state.windowOrigin) - reinterpret_cast<uintptr_t>(area_))) {}

  const uint8_t* at(int32_t position) const { return area_ + (position + shift_); }

  // Makes room for `lead` bytes at `start` (sliding the last kHistory bytes
  // to the front when they would not fit) and copies them in.
  void append_lead(int32_t start, const uint8_t* src, int32_t lead) {
    intptr_t at = start + shift_;
    if (at + lead > kEncodeWindowBytes) {
      kernels::move_bytes(area_ + at - kHistory, area_, kHistory);
      shift_ -= at - kHistory;
      at = kHistory;
    }
    kernels::CopyBytes(src, area_ + at, lead);
  }

  // After a call that consumed `consumed` bytes from `start`, keeps the last
  // kHistory consumed bytes (the first `lead` of them are already in place).
  void keep_consumed(int32_t start, const uint8_t* src, int32_t consumed, int32_t lead) {
    if (consumed <= lead) return;
    const intptr_t at = start + shift_;
    if (at + consumed <= kEncodeWindowBytes) {
      kernels::CopyBytes(src + lead, area_ + at + lead, consumed - lead);
      return;
    }
    const int32_t fresh = std::min(consumed, kHistory);
    const int32_t older = kHistory - fresh;
    if (older > 0) kernels::move_bytes(area_ + at - older, area_, older);
    kernels::CopyBytes(src + consumed - fresh, area_ + older, fresh);
    shift_ = kHistory - (intptr_t(start) + consumed);
  }

  void store(ZqLZSSState& state) const {
    state.windowOrigin = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(area_) + uintptr_t(shift_));
  }

 private:
  uint8_t* area_;
  intptr_t shift_;
};

// Equal leading bytes of a and b, at most limit; both hold limit bytes.
int32_t common_length(const uint8_t* a, const uint8_t* b, int32_t limit) {
  return static_cast<int32_t>(kernels::match_length_short(a, b, static_cast<uint32_t>(limit)));
}

struct Match {
  int32_t length;
  int32_t offset;
};

// One call's view of the hash chains, the window and its input.
class Matcher {
 public:
  Matcher(const ZqLZSSState& state, const uint8_t* src, int32_t start, const Window& window)
      : values_(state.hashValues), chain_(state.chain), head_(state.head), src_(src), start_(start), window_(window) {}

  // Enters position start + k into the chains; returns the previous head.
  int32_t insert(int32_t k) {
    const uint8_t* p = src_ + k;
    const uint32_t h = values_[p[0]] ^ values_[256 + p[1]] ^ values_[512 + p[2]];
    const int32_t previous = head_[h];
    chain_[(start_ + k) & kHistoryMask] = previous;
    head_[h] = start_ + k;
    return previous;
  }

  // The longest match of up to max_len bytes for position start + k among
  // the first kMaxCandidates on its chain, which starts at candidate; on a
  // tie the nearer one. A length below kMinMatch means none.
  Match longest(int32_t k, int32_t candidate, int32_t max_len) const {
    const int32_t position = start_ + k;
    Match best{kMinMatch - 1, 0};
    if (too_far(position, candidate) || max_len < kMinMatch) return best;
    const uint8_t* current = src_ + k;
    for (int tries = 1;; ++tries) {
      const uint8_t* ref = candidate < start_ ? window_.at(candidate) : src_ + (candidate - start_);
      if (ref[best.length] == current[best.length]) {
        const int32_t len = common_length(ref, current, max_len);
        if (len > best.length) {
          best = {len, position - candidate};
          if (len >= max_len) break;
        }
      }
      if (tries == kMaxCandidates) break;
      candidate = chain_[candidate & kHistoryMask];
      if (too_far(position, candidate)) break;
    }
    return best;
  }

 private:
  static bool too_far(int32_t position, int32_t candidate) { return int64_t(position) - candidate >= kHistory; }

  const uint16_t* values_;
  int32_t* chain_;
  int32_t* head_;
  const uint8_t* src_;
  int32_t start_;
  const Window& window_;
};

// Codes src[0, n) as the stream continuing at position start. Returns the
// bytes consumed; `room` turns false when the destination filled.
int32_t encode_tokens(const uint8_t* src, int32_t n, int32_t start, ZqLZSSState& state, BitSink& sink, bool& room) {
  Window window(state);
  const int32_t lead = std::min(n, kMaxMatch);
  window.append_lead(start, src, lead);
  Matcher matcher(state, src, start, window);
  int32_t k = 0;
  // The last two bytes are left for literals: they cannot start a hash.
  while (room && k < n - 2) {
    const int32_t candidate = matcher.insert(k);
    const Match m = matcher.longest(k, candidate, std::min(n - k - 2, kMaxMatch));
    if (m.length >= kMinMatch) {
      sink.append(match_token(m.offset, m.length), kMatchBits);
      for (int32_t j = 1; j < m.length; ++j) matcher.insert(k + j);
      k += m.length;
    } else {
      sink.append(literal_token(src[k]), kLiteralBits);
      k += 1;
    }
    room = sink.write_whole_bytes();
  }
  while (room && k < n) {
    sink.append(literal_token(src[k]), kLiteralBits);
    k += 1;
    room = sink.write_whole_bytes();
  }
  window.keep_consumed(start, src, k, lead);
  window.store(state);
  return k;
}

}  // namespace

void encode_init(ZqLZSSState& state) {
  uint8_t* base = reinterpret_cast<uint8_t*>(&state);
  state.hashValues = hash_values();
  state.chain = reinterpret_cast<int32_t*>(base + kChainOffset);
  state.head = reinterpret_cast<int32_t*>(base + kHeadOffset);
  state.window = base + kEncodeWindowOffset;
  state.windowOrigin = state.window;
  clear_progress(state);
  kernels::fill_words32(uint32_t(kNoPosition), reinterpret_cast<uint32_t*>(state.chain), kChainEntries);
  kernels::fill_words32(uint32_t(kNoPosition), reinterpret_cast<uint32_t*>(state.head), kHashValues);
}

ZqStatus encode(const uint8_t*& src, int32_t& src_len, uint8_t*& dst, int32_t& dst_capacity, ZqLZSSState& state) {
  const int32_t start = state.position;
  // A stream holds at most INT32_MAX bytes; input past that is not consumed.
  const int32_t n = std::min(src_len, INT32_MAX - start);
  BitSink sink(dst, dst_capacity, state);
  // Whole bytes still pending from a call with little room go out first.
  bool room = sink.write_whole_bytes();
  const int32_t consumed = room && n > 0 ? encode_tokens(src, n, start, state, sink, room) : 0;
  sink.store(state);
  state.position = start + consumed;
  src += consumed;
  src_len -= consumed;
  dst += sink.written();
  dst_capacity -= sink.written();
  return room ? zqStsOk : zqStsDstFull;
}

ZqStatus flush(uint8_t*& dst, int32_t& dst_capacity, ZqLZSSState& state) {
  if (state.bitCount <= 0) return zqStsOk;
  BitSink sink(dst, dst_capacity, state);
  const bool room = sink.write_padded();
  sink.store(state);
  dst += sink.written();
  dst_capacity -= sink.written();
  return room ? zqStsOk : zqStsDstFull;
}

}  // namespace zq::lzss

// lzss_decode.cpp - LZSS decoder: tokens split across calls, a match cut off by
// a full destination kept pending, and the last 32 KiB of output in a ring.

#include <algorithm>
#include <cstring>

#include "kernels/memory.hpp"
#include "lzss/lzss.hpp"

namespace zq::lzss {
namespace {

// The decoder's window is a ring of kHistory bytes: output byte q (counted
// from Init) lives at ring[q mod kHistory], and the record's position field
// holds the index of the next one. Right after Init that makes an offset d
// reaching before the first output byte read ring[kHistory - d], the window's
// last bytes, as for a window kept in order.
uint32_t ring_index(int32_t ring_next, int32_t delta) { return (uint32_t(ring_next) + uint32_t(delta)) & kHistoryMask; }

void copy_from_ring(const uint8_t* ring, uint32_t at, uint8_t* to, int32_t count) {
  const int32_t first = std::min(count, int32_t(kHistory - at));
  kernels::CopyBytes(ring + at, to, first);
  if (count > first) kernels::CopyBytes(ring, to + first, count - first);
}

void copy_into_ring(const uint8_t* from, uint8_t* ring, uint32_t at, int32_t count) {
  const int32_t first = std::min(count, int32_t(kHistory - at));
  kernels::CopyBytes(from, ring + at, first);
  if (count > first) kernels::CopyBytes(from + first, ring, count - first);
}

// This call's output and the ring of the output before it.
class Output {
 public:
  Output(uint8_t* dst, int32_t capacity, const ZqLZSSState& state)
      : dst_(dst), capacity_(capacity), ring_(state.window), ring_next_(state.position & kHistoryMask) {}

  bool full() const { return written_ == capacity_; }
  int32_t written() const { return written_; }
  void put(uint8_t byte) { dst_[written_++] = byte; }

  // Copies up to `length` bytes of a match at distance `offset`, as many as
  // fit; returns how many. Bytes from before this call come from the ring.
  int32_t copy_match(int32_t offset, int32_t length) {
    const int32_t count = std::min(length, capacity_ - written_);
    uint8_t* to = dst_ + written_;
    int32_t left = count;
    if (offset > written_) {
      const int32_t from_ring = std::min(left, offset - written_);
      copy_from_ring(ring_, ring_index(ring_next_, written_ - offset), to, from_ring);
      to += from_ring;
      left -= from_ring;
    }
    // An offset of 0 names the byte itself: the destination keeps what it held.
    if (left > 0 && offset > 0) {
      const uint8_t* from = to - offset;
      if (offset >= left) {
        kernels::CopyBytes(from, to, left);
      } else {
        for (int32_t i = 0; i < left; ++i) to[i] = from[i];
      }
    }
    written_ += count;
    return count;
  }

  // Appends this call's output to the ring, which keeps the last kHistory bytes.
  void store(ZqLZSSState& state) const {
    if (written_ == 0) return;
    const int32_t kept = std::min(written_, kHistory);
    copy_into_ring(dst_ + written_ - kept, ring_, ring_index(ring_next_, written_ - kept), kept);
    state.position = int32_t(ring_index(ring_next_, written_));
  }

 private:
  uint8_t* dst_;
  int32_t capacity_;
  int32_t written_ = 0;
  uint8_t* ring_;
  int32_t ring_next_;
};

// The bit buffer, left-aligned in 64 bits. It reads ahead up to 7 bytes at
// a time, but accounts as the format does: a byte counts as taken only once
// a decoded token needs it, so when the destination fills, the bytes read
// ahead are given back and at most the tail of the last token's byte stays
// (with no byte taken, what the previous call left). The record keeps the
// bits in 32 bits: never more than 31 are held between calls.
class BitSource {
 public:
  BitSource(const uint8_t* src, int32_t src_len, const ZqLZSSState& state)
      : src_(src), avail_(std::max(src_len, 0)), bits_(uint64_t(state.bitsHigh) << 32), count_(state.bitCount) {}

  // Reads ahead; false when fewer than `need` bits remain in all.
  bool fill(int need) {
    if (count_ >= need) return true;
    if (avail_ - read_ >= 8) {
      uint64_t word;
      std::memcpy(&word, src_ + read_, 8);
      bits_ |= __builtin_bswap64(word) >> count_;  // bits past the whole bytes are overwritten alike later
      const int bytes = (63 - count_) >> 3;
      read_ += bytes;
      count_ += 8 * bytes;
      return true;
    }
    while (count_ <= 56 && read_ < avail_) {
      bits_ |= uint64_t(src_[read_++]) << (56 - count_);
      count_ += 8;
    }
    return count_ >= need;
  }
  bool top_bit() const { return bits_ >> 63; }
  uint32_t peek(int skip, int width) const { return uint32_t(bits_ << skip >> (64 - width)); }
  void drop(int n) {
    bits_ <<= n;
    count_ -= n;
  }

  // Gives back the whole bytes read ahead of the last decoded token.
  void give_back_read_ahead() {
    const int bytes = std::min(read_, int32_t(count_ >> 3));
    read_ -= bytes;
    count_ -= 8 * bytes;
  }
  int32_t taken() const { return read_; }

  void store(ZqLZSSState& state) const {
    const uint64_t held = count_ == 0 ? 0 : bits_ & ~(~uint64_t(0) >> count_);
    state.bitCount = count_;
    state.bitsHigh = uint32_t(held >> 32);
  }

 private:
  const uint8_t* src_;
  int32_t avail_;
  int32_t read_ = 0;
  uint64_t bits_;
  int count_;
};

// Decodes tokens until the source runs short of a whole token or the
// destination fills.
ZqStatus decode_tokens(BitSource& in, Output& out, ZqLZSSState& state) {
  for (;;) {
    if (in.fill(kLiteralBits) && in.top_bit()) {
      out.put(uint8_t(in.peek(1, 8)));
      in.drop(kLiteralBits);
    } else {
      if (!in.fill(kMatchBits)) return zqStsOk;
      const int32_t offset = int32_t(in.peek(1, kOffsetBits));
      const int32_t length = int32_t(in.peek(1 + kOffsetBits, kLengthBits)) + kMinMatch;
      in.drop(kMatchBits);
      const int32_t copied = out.copy_match(offset, length);
      if (copied < length) {
        state.matchOffset = offset;
        state.matchLeft = length - copied;
      }
    }
    if (out.full()) {
      in.give_back_read_ahead();
      return zqStsDstFull;
    }
  }
}

}  // namespace

void decode_init(ZqLZSSState& state) {
  state.hashValues = nullptr;
  state.chain = nullptr;
  state.head = nullptr;
  state.window = reinterpret_cast<uint8_t*>(&state) + kDecodeWindowOffset;
  clear_progress(state);
}

ZqStatus decode(const uint8_t*& src, int32_t& src_len, uint8_t*& dst, int32_t& dst_capacity, ZqLZSSState& state) {
  BitSource in(src, src_len, state);
  Output out(dst, dst_capacity, state);
  ZqStatus status = zqStsOk;
  if (state.matchLeft > 0) {
    const int32_t left = state.matchLeft - out.copy_match(state.matchOffset, state.matchLeft);
    state.matchLeft = left;
    if (left == 0) state.matchOffset = 0;
    if (out.full()) status = zqStsDstFull;
  }
  if (status == zqStsOk) status = decode_tokens(in, out, state);
  in.store(state);
  out.store(state);
  src += in.taken();
  src_len -= in.taken();
  dst += out.written();
  dst_capacity -= out.written();
  return status;
}

}  // namespace zq::lzss

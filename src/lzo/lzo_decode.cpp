// lzo_decode.cpp - LZO1X stream decoder shared by both decoding entry points:
// one or more streams back to back, every read, write and back-reference
// checked, wide copies only where both buffers leave room for them.

#include "lzo/lzo_decode.hpp"

#include "kernels/period_copy.hpp"

#include <bit>
#include <cstring>

namespace zq::lzo {
namespace {

// What an instruction byte below 16 means depends on what came before it.
enum class After : uint8_t {
  kMatch,     // a match without trailing literals: the byte opens a literal run
  kLongRun,   // a literal run of 4 or more bytes: the byte is a 3-byte match
  kLiterals,  // 1 to 3 trailing literals, or an opening run of 0 to 3: a 2-byte match
};

constexpr unsigned kFirstMatchByte = 16;    // instruction bytes from here on are matches
constexpr unsigned kOpeningRunBias = 17;    // a first byte t >= 17 opens a run of t - 17
constexpr unsigned kShortMatchByte = 64;    // 64..255: length and distance in two bytes
constexpr unsigned kMiddleMatchByte = 32;   // 32..63: distances up to 16384
constexpr size_t kFarBase = 16384;          // far matches start here; exactly this is the end marker
constexpr size_t kThreeByteBase = 2049;     // a byte below 16 after a long run: distance 2049 and up
constexpr size_t kRunExtensionBase = 18;    // t = 0 literal run: 18 + extension
constexpr size_t kMiddleExtensionBase = 31; // t = 32: 31 + extension (+2)
constexpr size_t kFarExtensionBase = 7;     // t & 7 = 0 far match: 7 + extension (+2)
constexpr size_t kWide = 32;                // widest block copy

inline void copy_block(uint8_t* to, const uint8_t* from, size_t n) { std::memcpy(to, from, n); }

// Copies len bytes (len >= 1) in whole blocks of kBlock bytes: writes up to
// kBlock - 1 bytes past the end and reads as far past from + len.
template <size_t kBlock>
inline void copy_blocks(uint8_t* to, const uint8_t* from, size_t len) {
  size_t i = 0;
  do {
    copy_block(to + i, from + i, kBlock);
    i += kBlock;
  } while (i < len);
}

inline unsigned load_le16(const uint8_t* p) { return p[0] | (unsigned{p[1]} << 8); }

// A length extension: z zero bytes, then a nonzero byte b; len = base + 255 z + b.
inline bool read_extension(const uint8_t*& in, const uint8_t* in_end, size_t base, size_t& len) {
  const uint8_t* const start = in;
  for (;;) {
    if (in_end - in >= 8) {
      uint64_t word;
      std::memcpy(&word, in, sizeof word);
      if (word != 0) {
        in += std::countr_zero(word) / 8;
        break;
      }
      in += 8;
      continue;
    }
    if (in == in_end) return false;
    if (*in != 0) break;
    ++in;
  }
  len = base + 255 * static_cast<size_t>(in - start) + *in;
  ++in;
  return true;
}

// Copies len literals (len < in_room, len <= out_room: checked by the caller).
template <Spill kSpill>
inline void copy_literals(uint8_t* out, const uint8_t* in, size_t len, size_t in_room, size_t out_room) {
  if constexpr (kSpill == Spill::kAllowed) {
    if (len <= 16 && in_room >= 16 && out_room >= 16) {
      copy_block(out, in, 16);
      return;
    }
    if (in_room - len >= kWide && out_room - len >= kWide) {
      copy_blocks<kWide>(out, in, len);
      return;
    }
  }
  std::memcpy(out, in, len);
}

// Copies len bytes from dist bytes back (dist <= bytes decoded, len <= out_room).
template <Spill kSpill>
inline void copy_match(uint8_t* out, size_t dist, size_t len, size_t out_room) {
  const uint8_t* const from = out - dist;
  if constexpr (kSpill == Spill::kAllowed) {
    if (out_room - len >= kWide) {
      // A block never reads bytes that it or a later block writes.
      if (dist >= kWide) copy_blocks<kWide>(out, from, len);
      else if (dist >= 16) copy_blocks<16>(out, from, len);
      else if (dist >= 8) copy_blocks<8>(out, from, len);
      else kernels::repeat_period(out, dist, len);
      return;
    }
  }
  if (dist >= len) {
    std::memcpy(out, from, len);
    return;
  }
  for (size_t i = 0; i < len; ++i) out[i] = from[i];  // overlapping: repeats the period
}

}  // namespace

template <Spill kSpill>
bool decode_streams(const uint8_t* src, size_t src_len, uint8_t* dst, size_t capacity, size_t* decoded) {
  const uint8_t* in = src;
  const uint8_t* const in_end = src + src_len;
  uint8_t* out = dst;
  uint8_t* const out_end = dst + capacity;
  const auto in_room = [&] { return static_cast<size_t>(in_end - in); };
  const auto out_room = [&] { return static_cast<size_t>(out_end - out); };

  for (;;) {  // one turn per stream
    if (in_room() >= 3 && in[0] == 0x11 && in[1] == 0 && in[2] == 0) {  // an empty stream
      in += 3;
      if (in == in_end) break;
      continue;
    }
    unsigned t = *in++;
    size_t run;
    if (t >= kOpeningRunBias) run = t - kOpeningRunBias;
    else if (t == kFirstMatchByte) return false;
    else if (t != 0) run = t + 3;
    else if (!read_extension(in, in_end, kRunExtensionBase, run)) return false;
    if (run >= in_room() || run > out_room()) return false;  // the run and the byte after it
    copy_literals<kSpill>(out, in, run, in_room(), out_room());
    in += run;
    out += run;
    if (in_room() == 1) break;  // the byte after the opening run is not executed
    After after = run >= 4 ? After::kLongRun : After::kLiterals;
    t = *in++;

    for (;;) {  // one turn per instruction; t has just been read
      size_t len;
      size_t dist;
      unsigned trailing;
      if (t >= kFirstMatchByte) {
        if (in == in_end) {  // a match byte that ends the input is not executed
          *decoded = static_cast<size_t>(out - dst);
          return true;
        }
        if (t >= kShortMatchByte) {
          len = (t >> 5) + 1;
          dist = ((t >> 2) & 7) + (size_t{*in++} << 3) + 1;
          trailing = t & 3;
        } else {
          const bool middle = t >= kMiddleMatchByte;
          len = middle ? (t & 31) : (t & 7);
          const bool short_form = len != 0;
          if (!short_form &&
              !read_extension(in, in_end, middle ? kMiddleExtensionBase : kFarExtensionBase, len))
            return false;
          len += 2;
          if (in_room() < 2) return false;
          const unsigned word = load_le16(in);
          in += 2;
          trailing = word & 3;
          if (middle) {
            dist = (word >> 2) + 1;
          } else {
            dist = kFarBase + ((t & 8) << 11) + (word >> 2);
            if (short_form && dist == kFarBase) break;  // end of this stream
          }
        }
      } else if (after == After::kMatch) {  // a literal run
        if (t != 0) len = t + 3;
        else if (!read_extension(in, in_end, kRunExtensionBase, len)) return false;
        if (len >= in_room() || len > out_room()) return false;
        copy_literals<kSpill>(out, in, len, in_room(), out_room());
        in += len;
        out += len;
        t = *in++;
        after = After::kLongRun;
        continue;
      } else {  // a 3-byte or a 2-byte match
        if (in == in_end) return false;
        const size_t high = *in++;
        if (after == After::kLongRun) {
          len = 3;
          dist = (t >> 2) + (high << 2) + kThreeByteBase;
        } else {
          len = 2;
          dist = (t >> 2) + (high << 2) + 1;
        }
        trailing = t & 3;
      }

      if (dist > static_cast<size_t>(out - dst) || len > out_room()) return false;
      copy_match<kSpill>(out, dist, len, out_room());
      out += len;
      if (trailing == 0) {
        if (in == in_end) return false;
        t = *in++;
        after = After::kMatch;
        continue;
      }
      if (trailing >= in_room() || trailing > out_room()) return false;
      if (kSpill == Spill::kAllowed && in_room() >= 4 && out_room() >= 4) copy_block(out, in, 4);
      else std::memcpy(out, in, trailing);
      in += trailing;
      out += trailing;
      t = *in++;
      after = After::kLiterals;
    }
    if (in == in_end) break;  // the end marker closed the last stream
  }
  *decoded = static_cast<size_t>(out - dst);
  return true;
}

template bool decode_streams<Spill::kAllowed>(const uint8_t*, size_t, uint8_t*, size_t, size_t*);
template bool decode_streams<Spill::kForbidden>(const uint8_t*, size_t, uint8_t*, size_t, size_t*);

}  // namespace zq::lzo

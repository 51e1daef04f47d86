// bzip2_scan.cpp - the bzip2 reader's bit access: header fields read most
// significant bit first, and the search for block magics at any bit offset.

#include "formats/bzip2_scan.hpp"

#include <array>
#include <cstring>

namespace zqtool::bzip2_format {
namespace {

constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;

// Bytes i..i+7 as a big-endian word, zeros past the end of the data.
uint64_t load_be64(const uint8_t* data, size_t size, size_t i) {
  uint8_t bytes[8] = {};
  if (i + 8 <= size) std::memcpy(bytes, data + i, 8);
  else if (i < size) std::memcpy(bytes, data + i, size - i);
  uint64_t word;
  std::memcpy(&word, bytes, 8);
  return __builtin_bswap64(word);
}

// A magic that starts o bits (0 to 7) into byte i fills bytes i+1 and i+2
// completely, with its bits 8-o.. and 16-o..: for each of those two bytes, a
// table gives the offsets o that a byte value allows. Most bytes allow none,
// so two lookups rule out a byte position before the full comparison.
using OffsetTable = std::array<uint8_t, 256>;

constexpr OffsetTable offsets_allowing(uint64_t magic, int byte) {
  OffsetTable table{};
  for (int o = 0; o < 8; ++o) {
    const int shift = 48 - (8 * byte - o) - 8;  // the byte's bits inside the 48-bit magic
    table[(magic >> shift) & 0xFF] |= static_cast<uint8_t>(1u << o);
  }
  return table;
}

}  // namespace

uint32_t BitReader::peek(int count) const {
  const uint64_t byte = pos_ / 8;
  if (byte >= size_) return 0;
  const uint64_t word = load_be64(data_, size_, static_cast<size_t>(byte));
  const int skip = static_cast<int>(pos_ % 8);
  // skip + count <= 7 + 32 bits fit in the 64 loaded.
  return static_cast<uint32_t>((word << skip) >> (64 - count));
}

void find_magic(const uint8_t* data, size_t size, uint64_t from_bit, uint64_t to_bit, uint64_t magic,
                std::vector<uint64_t>& found) {
  const uint64_t total_bits = uint64_t{size} * 8;
  if (total_bits < 48) return;
  if (to_bit > total_bits - 47) to_bit = total_bits - 47;
  if (from_bit >= to_bit) return;
  // Built per call (two small loops) so that any magic can be searched for.
  const OffsetTable second = offsets_allowing(magic, 1), third = offsets_allowing(magic, 2);
  const size_t first_byte = static_cast<size_t>(from_bit / 8), last_byte = static_cast<size_t>((to_bit - 1) / 8);
  for (size_t i = first_byte; i <= last_byte; ++i) {
    // Bytes i+1 and i+2 exist: a magic starting in byte i covers them.
    unsigned offsets = second[data[i + 1]] & third[data[i + 2]];
    if (offsets == 0) continue;
    const uint64_t word = load_be64(data, size, i);
    for (; offsets; offsets &= offsets - 1) {
      const int o = __builtin_ctz(offsets);
      if (((word >> (16 - o)) & kMask48) != magic) continue;
      const uint64_t bit = uint64_t{i} * 8 + static_cast<uint64_t>(o);
      if (bit >= from_bit && bit < to_bit) found.push_back(bit);
    }
  }
}

}  // namespace zqtool::bzip2_format

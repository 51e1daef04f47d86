// lzss_hash_values.cpp - the LZSS encoder's constant hash-value table: the hash
// of position i is V0[b(i)] ^ V1[b(i+1)] ^ V2[b(i+2)], a 15-bit head index.

#include <array>

#include "lzss/lzss.hpp"

namespace zq::lzss {
namespace {

using HashTable = std::array<uint16_t, kHashTableEntries>;

// The first four values of each sub-table are fixed. The others only need to
// be fixed 15-bit values that spread three bytes well over the head table, so
// they are the top 15 bits of splitmix64 outputs (close to uniform) from a
// fixed seed. Changing any value changes the encoded bytes, never decoding.
constexpr uint16_t kLeading[3][4] = {
    {18845, 15810, 11527, 28763},
    {23403, 25964, 7330, 5756},
    {23616, 7640, 29028, 30668},
};
constexpr uint64_t kSeed = 0x4c5a5353'68617368;  // "LZSShash"

constexpr uint64_t splitmix64(uint64_t& s) {
  s += 0x9e3779b97f4a7c15;
  uint64_t z = s;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
  z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
  return z ^ (z >> 31);
}

constexpr HashTable build_hash_values() {
  HashTable t{};
  uint64_t s = kSeed;
  for (int sub = 0; sub < 3; ++sub) {
    for (int b = 0; b < 256; ++b) {
      const uint16_t drawn = static_cast<uint16_t>(splitmix64(s) >> (64 - 15));
      t[size_t(sub * 256 + b)] = b < 4 ? kLeading[sub][b] : drawn;
    }
  }
  return t;
}

constexpr HashTable kHashTable = build_hash_values();

constexpr bool all_below(const HashTable& t, uint32_t bound) {
  for (uint16_t v : t)
    if (v >= bound) return false;
  return true;
}

static_assert(all_below(kHashTable, uint32_t(kHashValues)));
static_assert(kHashTable[0] == 18845 && kHashTable[3] == 28763);
static_assert(kHashTable[256] == 23403 && kHashTable[259] == 5756);
static_assert(kHashTable[512] == 23616 && kHashTable[515] == 30668);

}  // namespace

const uint16_t* hash_values() { return kHashTable.data(); }

}  // namespace zq::lzss

// reference.hpp - the independent references the suites check the library
// against, each written once: Adler-32 by its definition, the bitwise CRC-32C
// step and RFC 1951's lists of length and distance bases and extra bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zqtest {

// Adler-32 by its definition, reducing after every byte.
inline uint32_t adler32_by_definition(uint32_t adler, const uint8_t* p, size_t n) {
  constexpr uint32_t kBase = 65521;
  uint32_t a = (adler & 0xFFFF) % kBase, b = (adler >> 16) % kBase;
  for (size_t i = 0; i < n; ++i) {
    a = (a + p[i]) % kBase;
    b = (b + a) % kBase;
  }
  return a | (b << 16);
}

// One CRC-32C step over a 32-bit word, bit by bit (reflected Castagnoli
// polynomial, no inversion before or after): the LZ encoders' position hash.
constexpr uint32_t crc32c_word_bitwise(uint32_t crc, uint32_t word) {
  for (int i = 0; i < 32; ++i) crc = (crc >> 1) ^ (((crc ^ (word >> i)) & 1) ? 0x82F63B78u : 0u);
  return crc;
}

// RFC 1951, 3.2.5: the first length of each length code (symbol 257 + code)
// and of each distance code, and their extra bits, as the format lists them.
inline constexpr uint16_t kRfcLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t kRfcLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint16_t kRfcDistBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,
                                              33,   49,   65,   97,   129,  193,   257,   385,   513,   769,
                                              1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t kRfcDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The length code (0..28) of a match length 3..258 and the distance code of a
// distance 1..32768, looked up in the lists above.
constexpr int rfc_length_code(int length) {
  int code = 28;
  while (kRfcLengthBase[code] > length) --code;
  return code;
}
constexpr int rfc_distance_code(int distance) {
  int code = 29;
  while (kRfcDistBase[code] > distance) --code;
  return code;
}

}  // namespace zqtest

// mtf.hpp - move-to-front over byte values, both directions, on a 256-byte
// table that carries one transform across calls. The bzip2 Huffman context
// coders call these directly for their selectors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq::bzip2 {

inline constexpr int32_t kMTFStateBytes = 256;

// The identity: the initial rank table and the initial list.
void mtf_init(uint8_t* table);
// Forward: table is the rank table (byte v = position of v); writes ranks.
void mtf_forward(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* table);
// Inverse: table is the list (byte p = value at position p); writes values.
void mtf_inverse(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* table);

// The vector kernels: the forward one on a rank table that is a permutation,
// the inverse one on any list (position -> value).
void mtf_forward_ranks(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* table);
void mtf_inverse_list(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* list);
// The inverse with the list in registers (the AVX-512 kernel set).
void mtf_inverse_avx512(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* list);

// The byte-at-a-time rules, kept as the reference the fast paths are tested against.
void mtf_forward_reference(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* table);
void mtf_inverse_reference(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* table);

}  // namespace zq::bzip2

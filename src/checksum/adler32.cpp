// adler32.cpp - Adler-32 (RFC 1950, the zlib wrapper's checksum): entry
// point (which takes the AVX-512 kernel where the kernel set allows it),
// the AVX2 set's reduction schedule and the scalar reference steps.

#include "checksum/adler32.hpp"

#include "api/checks.hpp"
#include "kernels/core_services.hpp"

namespace zq::checksum {
namespace {

// Below this length the vector steps do not pay for their set-up.
constexpr size_t kVectorMinLen = 31;

// Adds n bytes one at a time, two per loop turn, without reducing.
AdlerSums add_bytes(AdlerSums s, const uint8_t* p, size_t n) {
  for (; n >= 2; n -= 2, p += 2) {
    s.a += p[0];
    s.b += s.a;
    s.a += p[1];
    s.b += s.a;
  }
  if (n) {
    s.a += p[0];
    s.b += s.a;
  }
  return s;
}

// The compiler turns the constant modulus into a multiply by a reciprocal and a shift.
AdlerSums reduce(AdlerSums s) { return {s.a % kAdlerBase, s.b % kAdlerBase}; }

uint32_t pack(AdlerSums s) { return s.a | (s.b << 16); }

}  // namespace

AdlerSums adler32_steps_scalar(AdlerSums s, const uint8_t* p, size_t steps) {
  for (size_t i = 0; i < steps; ++i, p += kAdlerStepBytes) {
    uint32_t sum = 0, weighted = 0;
    for (size_t j = 0; j < kAdlerStepBytes; ++j) {
      sum += p[j];
      weighted += static_cast<uint32_t>(kAdlerStepBytes - j) * p[j];
    }
    s.b += static_cast<uint32_t>(kAdlerStepBytes) * s.a + weighted;
    s.a += sum;
  }
  return s;
}

uint32_t adler32_update(uint32_t adler, const uint8_t* src, size_t len) {
  AdlerSums s{adler & 0xFFFF, adler >> 16};
  if (len < kVectorMinLen) return pack(reduce(add_bytes(s, src, len)));

  const size_t head = (kAdlerStepBytes - reinterpret_cast<uintptr_t>(src) % kAdlerStepBytes) % kAdlerStepBytes;
  s = add_bytes(s, src, head);
  src += head;
  len -= head;
  for (size_t steps = len / kAdlerStepBytes; steps > 0;) {
    const size_t group = steps < kAdlerStepsPerReduction ? steps : kAdlerStepsPerReduction;
    s = reduce(adler32_steps_avx2(s, src, group));
    src += group * kAdlerStepBytes;
    steps -= group;
  }
  return pack(reduce(add_bytes(s, src, len % kAdlerStepBytes)));
}

}  // namespace zq::checksum

ZQ_EXPORT ZqStatus zqsAdler32_8u(const uint8_t* src, int32_t len, uint32_t* adler) {
  if (zq::api::any_null(adler)) return zqStsNullPtr;
  if (src == nullptr) {  // starts a new checksum
    *adler = 1;
    return zqStsOk;
  }
  // A length of 0 or below adds no bytes; the halves are still reduced.
  const size_t n = len > 0 ? static_cast<size_t>(len) : 0;
  *adler = zq::kernels::kernel_set() == zq::kernels::KernelSet::Avx512 ? zq::checksum::adler32_update_avx512(*adler, src, n)
                                                                      : zq::checksum::adler32_update(*adler, src, n);
  return zqStsOk;
}

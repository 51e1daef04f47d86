// crc32c.cpp - CRC-32C (Castagnoli, RFC 3720): entry point and table path.
// Each call asks first for carry-less multiplication (the combined path, in
// the width of the kernel set the core library names), then for the CRC-32C
// instruction; every path gives the same register.

#include "checksum/crc32.hpp"

#include "checksum/crc_tables.hpp"
#include "api/checks.hpp"
#include "kernels/core_services.hpp"

namespace zq::checksum {
namespace {

// Below this length the aligned word loop does not pay for its set-up.
constexpr size_t kWordMinLen = 11;
// Words per unrolled run of the word loop.
constexpr size_t kRunWords = 20;

}  // namespace

// With wide carry-less multiplication, folding the data outruns three
// streams of the CRC-32C instruction; the instruction then only finishes.
CrcKernel crc32c_combined_kernel(kernels::KernelSet set) {
  switch (set) {
    case kernels::KernelSet::Avx512: return crc32c_fold_avx512;
    case kernels::KernelSet::Avx2Vpclmul: return crc32c_fold_vpclmul;
    case kernels::KernelSet::Avx2: break;
  }
  return crc32c_combined;
}

uint32_t crc32c_table(uint32_t reg, const uint8_t* src, size_t len) {
  const auto& byte_table = kCrc32cTables[0];
  if (len < kWordMinLen) return low_end_bytes(byte_table, reg, src, len);
  const size_t head = (4 - reinterpret_cast<uintptr_t>(src) % 4) % 4;
  reg = low_end_bytes(byte_table, reg, src, head);
  src += head;
  len -= head;
  size_t words = len / 4;
  for (; words >= kRunWords; words -= kRunWords, src += 4 * kRunWords)
    reg = low_end_words4(kCrc32cTables, reg, src, kRunWords);
  reg = low_end_words4(kCrc32cTables, reg, src, words);
  src += 4 * words;
  return low_end_bytes(byte_table, reg, src, len % 4);
}

}  // namespace zq::checksum

ZQ_EXPORT ZqStatus zqsCRC32C_8u(const uint8_t* src, uint32_t len, uint32_t* crc) {
  using namespace zq::kernels;
  if (zq::api::any_null(src, crc)) return zqStsNullPtr;
  if (len == 0) return zqStsBadSize;  // unsigned: every other length is processed
  if (has_feature(kFeatureClmul)) {
    *crc = zq::checksum::crc32c_combined_kernel(kernel_set())(*crc, src, len);
  } else if (has_feature(kFeatureCrc32c)) {
    *crc = zq::checksum::crc32c_instruction(*crc, src, len);
  } else {
    *crc = zq::checksum::crc32c_table(*crc, src, len);
  }
  return zqStsOk;
}

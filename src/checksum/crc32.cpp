// crc32.cpp - CRC-32 (gzip, zlib's crc32) and the bzip2 CRC: entry points and
// table paths. Each call asks whether carry-less multiplication is available
// and takes the folding path when it is, in the width of the kernel set that
// the core library names; every path gives the same value.

#include "checksum/crc32.hpp"

#include "checksum/crc_tables.hpp"
#include "api/checks.hpp"
#include "kernels/core_services.hpp"

namespace zq::checksum {
namespace {

// Below these lengths the aligned word loops do not pay for their set-up.
constexpr size_t kCrc32WordMinLen = 15;
constexpr size_t kBz2WordMinLen = 11;

size_t bytes_to_alignment(const uint8_t* p, size_t alignment) {
  return (alignment - reinterpret_cast<uintptr_t>(p) % alignment) % alignment;
}

}  // namespace

CrcKernel crc32_fold_kernel(kernels::KernelSet set) {
  switch (set) {
    case kernels::KernelSet::Avx512: return crc32_fold_avx512;
    case kernels::KernelSet::Avx2Vpclmul: return crc32_fold_vpclmul;
    case kernels::KernelSet::Avx2: break;
  }
  return crc32_fold;
}

CrcKernel bz2_fold_kernel(kernels::KernelSet set) {
  switch (set) {
    case kernels::KernelSet::Avx512: return bz2_fold_avx512;
    case kernels::KernelSet::Avx2Vpclmul: return bz2_fold_vpclmul;
    case kernels::KernelSet::Avx2: break;
  }
  return bz2_fold;
}

uint32_t crc32_table(uint32_t reg, const uint8_t* src, size_t len) {
  if (len < kCrc32WordMinLen) return low_end_bytes(kCrc32Tables[0], reg, src, len);
  const size_t head = bytes_to_alignment(src, 8);
  reg = low_end_bytes(kCrc32Tables[0], reg, src, head);
  src += head;
  len -= head;
  reg = crc32_words8(reg, src, len / 8);
  return low_end_bytes(kCrc32Tables[0], reg, src + (len & ~size_t{7}), len % 8);
}

uint32_t bz2_table(uint32_t reg, const uint8_t* src, size_t len) {
  if (len < kBz2WordMinLen) return msb_first_bytes(reg, src, len);
  const size_t head = bytes_to_alignment(src, 8);
  uint32_t reversed = byte_swap32(msb_first_bytes(reg, src, head));
  src += head;
  len -= head;
  reversed = low_end_words4(kBz2ReversedTables, reversed, src, len / 4);
  reversed = low_end_bytes(kBz2ReversedTables[0], reversed, src + (len & ~size_t{3}), len % 4);
  return byte_swap32(reversed);
}

}  // namespace zq::checksum

namespace zq::checksum {
namespace {

// CRC-32 and the bzip2 CRC keep the finished value: the register is its
// complement. The folding path needs carry-less multiplication.
// The width of the folds is the kernel set's, asked only once folding is chosen.
uint32_t update_finished(uint32_t value, const uint8_t* src, int32_t len, CrcKernel (*fold)(kernels::KernelSet),
                         CrcKernel table) {
  const CrcKernel path = kernels::has_feature(kernels::kFeatureClmul) ? fold(kernels::kernel_set()) : table;
  return ~path(~value, src, static_cast<size_t>(len));
}

}  // namespace
}  // namespace zq::checksum

using zq::api::any_below_one;
using zq::api::any_null;

ZQ_EXPORT ZqStatus zqsCRC32_8u(const uint8_t* src, int32_t len, uint32_t* crc) {
  if (any_null(src, crc)) return zqStsNullPtr;
  if (any_below_one(len)) return zqStsBadSize;
  *crc = zq::checksum::update_finished(*crc, src, len, zq::checksum::crc32_fold_kernel, zq::checksum::crc32_table);
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsCRC32_BZ2_8u(const uint8_t* src, int32_t len, uint32_t* crc) {
  if (any_null(src, crc)) return zqStsNullPtr;
  if (any_below_one(len)) return zqStsBadSize;
  *crc = zq::checksum::update_finished(*crc, src, len, zq::checksum::bz2_fold_kernel, zq::checksum::bz2_table);
  return zqStsOk;
}

// memory_move.cpp - the overlap-safe byte move. Each step loads all its bytes
// before storing any, and the steps run away from the overlap: downwards
// when the source lies below the destination, upwards otherwise. The result
// is always that of copying through a temporary buffer.

#include "kernels/memory.hpp"
#include "kernels/memory_paths.hpp"
#include "kernels/memory_vector.hpp"

namespace zq::kernels {
namespace {

constexpr size_t kStep = 128;
// Forward moves this large go to the string-move instruction, which copies
// forwards element by element and so respects the overlap.
constexpr size_t kStringFrom = kCopyLargeFrom;
// The copy kernel's forward blocks (below kKernelBelow) load at most 256
// bytes ahead of their stores, so it serves a source more than 256 bytes
// above the destination.
constexpr size_t kKernelBelow = 16384;
constexpr size_t kKernelMinGap = 256;

void move_down(const uint8_t* src, uint8_t* dst, size_t count) {
  for (; count >= kStep; count -= kStep) vec::copy_piece<kStep>(src + count - kStep, dst + count - kStep);
  vec::copy_pieces_backward(src, dst, count);
}

void move_up(const uint8_t* src, uint8_t* dst, size_t count) {
  for (; count >= kStep; count -= kStep, src += kStep, dst += kStep) vec::copy_piece<kStep>(src, dst);
  vec::copy_pieces_forward(src, dst, count);
}

}  // namespace

void move_bytes_sized(const uint8_t* src, uint8_t* dst, size_t count) {
  const uintptr_t src_at = reinterpret_cast<uintptr_t>(src);
  const uintptr_t dst_at = reinterpret_cast<uintptr_t>(dst);
  if (src_at < dst_at) {
    if (count >= kWideFrom && kernel_set() == KernelSet::Avx512) return move_down_avx512(src, dst, count);
    move_down(src, dst, count);
  } else if (count >= kStringFrom) {
    string_copy(src, dst, count);
  } else if (count < kKernelBelow && src_at - dst_at > kKernelMinGap) {
    vector_copy(src, dst, count);
  } else if (count >= kWideFrom && kernel_set() == KernelSet::Avx512) {
    move_up_avx512(src, dst, count);
  } else {
    move_up(src, dst, count);
  }
}

void move_bytes(const uint8_t* src, uint8_t* dst, int32_t count) { move_bytes_sized(src, dst, size_t(count)); }

}  // namespace zq::kernels

// memory_string.cpp - large copies with the processor's repeated string-move
// instruction (rep movs), which the processor runs as wide cache-line moves. The direction flag is saved, cleared for the work and
// restored to its entry state afterwards.

#include "kernels/memory_paths.hpp"

namespace zq::kernels {
namespace {

constexpr uint64_t kDirectionFlag = uint64_t{1} << 10;  // DF in RFLAGS

// Clears the direction flag for its lifetime and then puts it back as found.
class DirectionForward {
 public:
  DirectionForward() {
    // pushfq writes below the stack pointer: step over the red zone, where
    // the compiler may keep this function's locals, before it.
    asm volatile(
        "lea -128(%%rsp), %%rsp\n\t"
        "pushfq\n\t"
        "popq %0\n\t"
        "lea 128(%%rsp), %%rsp\n\t"
        "cld"
        : "=r"(saved_flags_)
        :
        : "memory", "cc");
  }
  ~DirectionForward() {
    if (saved_flags_ & kDirectionFlag) asm volatile("std" ::: "memory", "cc");
  }
  DirectionForward(const DirectionForward&) = delete;
  DirectionForward& operator=(const DirectionForward&) = delete;

 private:
  uint64_t saved_flags_;
};

// `units` repeated moves of Unit bytes, advancing both pointers.
template <typename Unit>
inline void rep_movs(const uint8_t*& src, uint8_t*& dst, size_t units) {
  if constexpr (sizeof(Unit) == 8) {
    asm volatile("rep movsq" : "+S"(src), "+D"(dst), "+c"(units) : : "memory");
  } else if constexpr (sizeof(Unit) == 4) {
    asm volatile("rep movsl" : "+S"(src), "+D"(dst), "+c"(units) : : "memory");
  } else if constexpr (sizeof(Unit) == 2) {
    asm volatile("rep movsw" : "+S"(src), "+D"(dst), "+c"(units) : : "memory");
  } else {
    asm volatile("rep movsb" : "+S"(src), "+D"(dst), "+c"(units) : : "memory");
  }
}

// Single moves of 1, 2, ... bytes bring the destination to a Unit boundary,
// Unit-sized moves do the bulk, and the last bytes go singly.
template <typename Unit>
void move_in_units(const uint8_t* src, uint8_t* dst, size_t count) {
  constexpr size_t kUnit = sizeof(Unit);
  const size_t misalign = reinterpret_cast<uintptr_t>(dst) & (kUnit - 1);
  size_t head = (kUnit - misalign) & (kUnit - 1);
  if (head > count) head = count;
  // Each step leaves the destination aligned for the next, wider one.
  if (head & 1) rep_movs<uint8_t>(src, dst, 1);
  if (head & 2) rep_movs<uint16_t>(src, dst, 1);
  if (head & 4) rep_movs<uint32_t>(src, dst, 1);
  count -= head;
  rep_movs<Unit>(src, dst, count / kUnit);
  rep_movs<uint8_t>(src, dst, count % kUnit);
}

}  // namespace

void string_copy(const uint8_t* src, uint8_t* dst, size_t count) {
  const DirectionForward forward;
  // The widest unit in which source and destination can both be aligned.
  const uintptr_t agreement = reinterpret_cast<uintptr_t>(src) ^ reinterpret_cast<uintptr_t>(dst);
  if ((agreement & 7) == 0) {
    move_in_units<uint64_t>(src, dst, count);
  } else if ((agreement & 3) == 0) {
    move_in_units<uint32_t>(src, dst, count);
  } else if ((agreement & 1) == 0) {
    move_in_units<uint16_t>(src, dst, count);
  } else {
    move_in_units<uint8_t>(src, dst, count);
  }
}

}  // namespace zq::kernels

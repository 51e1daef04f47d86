// guarded_buffer.cpp - mmap'd buffers with a PROT_NONE page at one end.

#include "support/guarded_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace zqtest {

// Maps enough whole pages for the bytes plus one inaccessible page, and places the data flush
// against it; the copying constructor delegates here, then overwrites the 0xCD filler.
GuardedBuffer::GuardedBuffer(size_t size, Guard guard) : size_(size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t body = (size + page - 1) / page * page;
  map_size_ = body + page;
  void* m = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) std::abort();
  map_ = static_cast<uint8_t*>(m);
  if (guard == Guard::After) {
    mprotect(map_ + body, page, PROT_NONE);
    // With 4096-byte pages, size 100 gives a body of 4096 and data at offset 3996, so index 100 is
    // the guard page's first byte.
    data_ = map_ + body - size;
  } else {
    mprotect(map_, page, PROT_NONE);
    data_ = map_ + page;
  }
  std::memset(data_, 0xCD, size);
}

GuardedBuffer::GuardedBuffer(const uint8_t* bytes, size_t size, Guard guard) : GuardedBuffer(size, guard) {
  if (size) std::memcpy(data_, bytes, size);
}

GuardedBuffer::~GuardedBuffer() { munmap(map_, map_size_); }

}  // namespace zqtest

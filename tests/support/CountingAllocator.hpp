#pragma once

// Replaces the global operator new and delete of a test program with ones that count the
// memory held, so a test can bound what a piece of code allocates at its peak. Include it in
// exactly one source file of the program (it defines the replacements); programs without it
// keep the standard allocator. Counts usable block sizes, as the allocator reports them,
// across all threads.

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace dapplin::testing {
namespace counting {

inline std::atomic<std::size_t> held{0};
inline std::atomic<std::size_t> highest{0};
inline std::atomic<std::size_t> blocks{0};  // every allocation ever made

inline void* allocate(std::size_t size, std::size_t alignment) noexcept {
  if (size == 0) size = 1;
  void* block = alignment > alignof(std::max_align_t)
                    ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                    : std::malloc(size);
  if (block == nullptr) return nullptr;
  blocks.fetch_add(1);
  const std::size_t usable = malloc_usable_size(block);
  const std::size_t now = held.fetch_add(usable) + usable;
  std::size_t seen = highest.load();
  while (now > seen && !highest.compare_exchange_weak(seen, now)) {
  }
  return block;
}

inline void release(void* block) noexcept {
  if (block == nullptr) return;
  held.fetch_sub(malloc_usable_size(block));
  std::free(block);
}

}  // namespace counting

// The most memory held at once since construction, above what was held then.
class PeakAllocation {
 public:
  PeakAllocation() : start(counting::held.load()) { counting::highest.store(start); }
  std::size_t bytes() const {
    const std::size_t peak = counting::highest.load();
    return peak > start ? peak - start : 0;
  }

 private:
  std::size_t start;
};

// How many allocations were made since construction, on all threads.
class AllocationCount {
 public:
  AllocationCount() : start(counting::blocks.load()) {}
  std::size_t blocks() const { return counting::blocks.load() - start; }

 private:
  std::size_t start;
};

}  // namespace dapplin::testing

void* operator new(std::size_t size) {
  if (void* block = dapplin::testing::counting::allocate(size, 0)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* block =
          dapplin::testing::counting::allocate(size, static_cast<std::size_t>(alignment))) {
    return block;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return dapplin::testing::counting::allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return dapplin::testing::counting::allocate(size, 0);
}
void operator delete(void* block) noexcept { dapplin::testing::counting::release(block); }
void operator delete[](void* block) noexcept { dapplin::testing::counting::release(block); }
void operator delete(void* block, std::size_t) noexcept {
  dapplin::testing::counting::release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  dapplin::testing::counting::release(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  dapplin::testing::counting::release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  dapplin::testing::counting::release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  dapplin::testing::counting::release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  dapplin::testing::counting::release(block);
}

/*
 * Small blocks come from aligned operator new and large ones from mmap; no header records which,
 * so freeing decides again from the size.
 */
#include "platform/os/LargeBlock.h"

#include <sys/mman.h>

#include <new>

namespace {

constexpr std::align_val_t kHeapAlignment{16};

}  // namespace

void* AllocateLargeBlock(size_t size) {
  if (size < kLargeBlockMinimum) return ::operator new(size == 0 ? 1 : size, kHeapAlignment, std::nothrow);
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  madvise(block, size, MADV_HUGEPAGE);  // only advice: a refusal leaves ordinary pages
#endif
  return block;
}

void FreeLargeBlock(void* block, size_t size) {
  if (!block) return;
  // Exactly 4 MiB is mapped, so only smaller sizes go back to operator delete.
  if (size < kLargeBlockMinimum) {
    ::operator delete(block, kHeapAlignment);
    return;
  }
  munmap(block, size);
}

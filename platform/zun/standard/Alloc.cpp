/*
 * Wraps malloc and free, ending the process when no memory is left.
 */
#include "platform/zun/standard/Alloc.h"

#include <cstdio>
#include <cstdlib>

namespace Zun {

void* Alloc::New(size_t size) {
  // malloc(0) may return null, which would be taken for exhaustion.
  void* block = std::malloc(size ? size : 1);
  if (!block) {
    std::fprintf(stderr, "Zun::Alloc::New> out of memory (%zu bytes)\n", size);
    std::abort();
  }
  return block;
}

void Alloc::Delete(void* block) { std::free(block); }

}  // namespace Zun

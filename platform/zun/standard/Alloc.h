#pragma once
// The engine allocator. Every block the program allocates comes from here.

#include <cstddef>

namespace Zun {

class Alloc {
 public:
  // Never returns null: running out of memory ends the process with a
  // message on stderr. A size of 0 still gives a unique block.
  static void* New(size_t size);
  // Frees a block from New; null is ignored.
  static void Delete(void* block);
};

}  // namespace Zun

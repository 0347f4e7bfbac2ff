#include "platform/os/Heap.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>

#include "tests/support/SanitizedAllocator.h"

namespace {

// Whether a block of size bytes comes straight from the system, counted by
// the C library's own figures.
bool TakenFromSystem(size_t size) {
  const size_t before = mallinfo2().hblks;
  void* block = std::malloc(size);
  const bool mapped = mallinfo2().hblks > before;
  std::free(block);
  return mapped;
}

TEST(Heap, RoomAndHeldBlocksLastAsLongAsTheirScope) {
#if KORVEX_SANITIZED_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator takes the C library's place";
#endif
  constexpr size_t kRoom = size_t{16} << 20;
  size_t heapWithRoom = 0;
  {
    OSSupport::ScopedHeapRoom room(kRoom);
    heapWithRoom = mallinfo2().arena;
    EXPECT_GE(heapWithRoom, kRoom);
    EXPECT_FALSE(TakenFromSystem(size_t{1} << 20));
    EXPECT_FALSE(TakenFromSystem(OSSupport::ScopedHeapRoom::kHeldBlockBytes - 4096));
    EXPECT_TRUE(TakenFromSystem(OSSupport::ScopedHeapRoom::kHeldBlockBytes));
  }
  EXPECT_TRUE(TakenFromSystem(size_t{1} << 20));
  EXPECT_TRUE(TakenFromSystem(size_t{256} << 10));
  EXPECT_LE(mallinfo2().arena + kRoom / 2, heapWithRoom);  // the room went back

  {
    OSSupport::ScopedHeapRoom noRoom(0);  // blocks held, nothing made ready
    EXPECT_FALSE(TakenFromSystem(size_t{1} << 20));
  }
  EXPECT_TRUE(TakenFromSystem(size_t{1} << 20));
}

}  // namespace

#include "platform/os/Heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace OSSupport {

namespace {

// The C library's own starting bounds for blocks from the system and for
// giving the heap's top back.
constexpr int kStartingBound = 128 << 10;

}  // namespace

void TakeBlocksFromSystemFrom(size_t bytes) { mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes)); }

void GiveFreeRoomBack() { malloc_trim(0); }

ScopedHeapRoom::ScopedHeapRoom(size_t room) : m_room(room) {
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeldBlockBytes));
  if (room == 0) return;
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeldBlockBytes));
  void* block = std::malloc(room);
  if (!block) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + room) & ~(page - 1);
  // A kernel that cannot fill the pages ahead leaves them to fault as before.
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  std::free(block);
}

ScopedHeapRoom::~ScopedHeapRoom() {
  mallopt(M_MMAP_THRESHOLD, kStartingBound);
  mallopt(M_TRIM_THRESHOLD, kStartingBound);
  // Without room the bound for giving the top back never moved, so the top
  // went back as blocks were freed; a walk over the whole heap to give back
  // the pages of every free block inside it cost a small job more system
  // calls than its own work.
  if (m_room > 0) malloc_trim(0);
}

}  // namespace OSSupport

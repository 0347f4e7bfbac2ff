#pragma once
// How the C library's heap treats large blocks, for a process or for one job
// of it.

#include <cstddef>

namespace OSSupport {

// Blocks of bytes and more come from the system and go back to it when
// freed, for the rest of the process. Left to itself the C library raises
// that bound to the largest block freed, so a long-lived process with many
// threads keeps the room of its largest block in each thread's heap.
void TakeBlocksFromSystemFrom(size_t bytes);

// The whole pages of free room in every thread's heap go back to the system.
// After a large job done on one of many threads: each thread's heap keeps
// what its jobs freed, so, left alone, a process whose large jobs land on
// ever other threads holds the room of one job in each of them.
void GiveFreeRoomBack();

// For a short job that fills its memory fast, while the object lives: the
// blocks it frees stay in the heap for its next requests instead of going
// back to the system, blocks below kHeldBlockBytes come from the heap, and
// room bytes of the heap (none when room is 0) are made ready in one
// request up front, instead of a fault for each page as they are first
// written. When it ends the C library's starting bounds are back (128 KiB
// for both: it no longer moves them by itself then) and the heap's free
// room goes back to the system, so what runs next in the process runs as
// it would have without it (with no room, only the heap's top: the pages
// of free blocks inside it are not walked). One at a time; not for a
// process that set its own bounds.
class ScopedHeapRoom {
 public:
  static constexpr size_t kHeldBlockBytes = size_t{32} << 20;

  explicit ScopedHeapRoom(size_t room);
  ~ScopedHeapRoom();
  ScopedHeapRoom(const ScopedHeapRoom&) = delete;
  ScopedHeapRoom& operator=(const ScopedHeapRoom&) = delete;

 private:
  size_t m_room;
};

}  // namespace OSSupport

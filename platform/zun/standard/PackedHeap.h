#pragma once
// Named pooled heaps (Zun::PackedHeap, and Zun::PackedHeapMP for use from
// several threads). Small blocks are carved from pages of pageSize bytes and
// recycled through free lists, one per 16-byte size class; a block too big
// for a page gets its own allocation. Every block is 16-byte aligned.
// Destroying the heap frees all its pages, so blocks must not outlive it.

#include <cstddef>

#include "platform/zun/standard/CriticalSection.h"

namespace Zun {

class PackedHeap {
 public:
  explicit PackedHeap(const char* name, size_t pageSize = 4096);
  virtual ~PackedHeap();
  PackedHeap(const PackedHeap&) = delete;
  PackedHeap& operator=(const PackedHeap&) = delete;

  // Never null (out of memory ends the process).
  virtual void* Alloc(size_t size);
  // Null, a block of another heap and a second free of a block are ignored.
  virtual void Free(void* block);

  const char* Name() const { return m_name; }
  // Blocks handed out and not yet freed.
  size_t BlocksInUse() const { return m_blocksInUse; }
  size_t PageCount() const { return m_pageCount; }

 protected:
  void* AllocUnlocked(size_t size);
  void FreeUnlocked(void* block);

 private:
  struct Page;
  struct Header;

  char m_name[64];
  size_t m_pageSize;
  size_t m_classCount;
  Header** m_free;  // free blocks, one list per size class
  Page* m_pages = nullptr;
  char* m_cursor = nullptr;  // free room of the newest page
  size_t m_room = 0;
  size_t m_pageCount = 0;
  size_t m_blocksInUse = 0;
};

class PackedHeapMP : public PackedHeap {
 public:
  using PackedHeap::PackedHeap;
  void* Alloc(size_t size) override;
  void Free(void* block) override;

 private:
  CriticalSection m_lock;
};

}  // namespace Zun

#pragma once
// A chain of large fixed-size blocks handing out equal-sized entries that
// never move. Reset rewinds every block but keeps them, so a second use of
// the same chain allocates nothing new.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Zun {

class KXMemoryChain {
 public:
  KXMemoryChain(size_t blockBytes, size_t entryBytes);
  virtual ~KXMemoryChain();
  KXMemoryChain(const KXMemoryChain&) = delete;
  KXMemoryChain& operator=(const KXMemoryChain&) = delete;

  // Storage for one entry, from the current block or the next one.
  void* Allocate();
  // Every block kept, every fill position rewound to the first block.
  void Reset();
  void FreeAll();

  // How many blocks were ever allocated (kept blocks are not counted again).
  size_t BlocksAllocated() const { return m_blocksAllocated; }

 private:
  struct Block {
    Block* next = nullptr;
    Block* previous = nullptr;
    size_t fill = 0;
    std::unique_ptr<uint8_t[]> storage;
  };
  void NextBlock();

  size_t m_blockBytes;
  size_t m_entryBytes;
  Block* m_first = nullptr;
  Block* m_current = nullptr;
  size_t m_blocksAllocated = 0;
};

}  // namespace Zun

#pragma once

// A pool of fixed-size items kept in blocks, one free bit per item. Blocks are
// added when every block is full and released when one falls empty while
// enough free items remain elsewhere.

#include <cstdint>

namespace Utils {

class BlockMemory {
 public:
  BlockMemory() = default;
  virtual ~BlockMemory();
  BlockMemory(const BlockMemory&) = delete;
  BlockMemory& operator=(const BlockMemory&) = delete;

  // itemsPerBlock is rounded up to a multiple of 32 and itemSize to a multiple
  // of kAlignment. An emptied block is released only while the other blocks
  // hold more than keepFree free items. False for a zero size or count, or a
  // block that would not fit in 32 bits. Items of an earlier set-up are freed.
  // With a smaller firstBlockItems, the first block holds that many items and
  // each later one twice the one before, up to itemsPerBlock: a pool that a
  // small run barely uses then costs it a small block, not pages of one.
  bool Initialise(uint32_t keepFree, uint32_t itemSize, uint32_t itemsPerBlock, uint32_t firstBlockItems = 0);

  // Null only when the pool is not set up.
  void* Alloc();
  // False, with nothing changed, for a pointer that is not an item of this
  // pool or an item that is already free.
  bool Free(void* item);
  // Keeps the first block with every item free and releases the others.
  void Reset();
  // Releases every block; the pool needs Initialise before further use.
  void Clear();

  uint32_t InUse() const { return m_inUse; }
  uint32_t BlockCount() const { return m_blockCount; }
  uint32_t ItemsPerBlock() const { return m_itemsPerBlock; }
  uint32_t ItemSize() const { return m_itemSize; }

  // Items hold widened pointers, so they are aligned for one.
  static constexpr uint32_t kAlignment = alignof(void*);

 private:
  struct Block;

  Block* AddBlock();
  void FreeBlock(Block* block);
  void PickCurrent();
  Block* FindBlock(const void* item) const;

  Block** m_blocks = nullptr;  // sorted by the address of each block's items
  uint32_t m_blockCount = 0;
  uint32_t m_blockCapacity = 0;
  Block* m_current = nullptr;
  uint32_t m_keepFree = 0;
  uint32_t m_itemsPerBlock = 0;
  uint32_t m_nextBlockItems = 0;
  uint64_t m_capacity = 0;  // items of every block
  uint32_t m_itemSize = 0;
  uint32_t m_alignment = 0;
  uint32_t m_inUse = 0;
};

}  // namespace Utils

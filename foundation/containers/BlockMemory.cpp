/*
 * Hands out equal-sized items from blocks that each carry a bitmap of free items. Alloc takes from
 * m_current, which is either null or a block with room, and adds a block when it is null. Free
 * finds the owning block by binary search, which relies on m_blocks staying sorted by address, and
 * may release a block that has become empty. The counters m_capacity and m_inUse cover the whole
 * pool and decide whether such a block can go. Initialise has to succeed before Alloc can return
 * an item.
 */
#include "foundation/containers/BlockMemory.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/zun/standard/Alloc.h"

namespace Utils {

// Item i lies at start + i * itemSize; its bit is bit 31 - (i % 32) of
// bitmap word i / 32, and a set bit means free. The bits past the last item
// of a block whose count is no multiple of 32 stay clear.
struct BlockMemory::Block {
  // The address to give back to the allocator; start may lie a few bytes after it.
  void* raw;
  unsigned char* start;
  unsigned char* end;
  uint32_t* bitmap;
  uint32_t used;
  uint32_t items;
  uint32_t words;
};

namespace {

void MarkAllFree(uint32_t* bitmap, uint32_t items) {
  for (uint32_t w = 0; w < items / 32; ++w) bitmap[w] = 0xFFFFFFFFu;
  // With 40 items the second word becomes 0xFF000000, which marks items 32 to 39 free. The test
  // also avoids a needless write past the bitmap when the count is a multiple of 32.
  if (items % 32) bitmap[items / 32] = ~(0xFFFFFFFFu >> (items % 32));
}

}  // namespace

BlockMemory::~BlockMemory() { Clear(); }

bool BlockMemory::Initialise(uint32_t keepFree, uint32_t itemSize, uint32_t itemsPerBlock, uint32_t firstBlockItems) {
  // Clearing comes before the checks, so a failed call leaves the pool not set up.
  Clear();
  if (itemSize == 0 || itemsPerBlock == 0) return false;
  // The rounding is done in 64 bits so that it cannot wrap; 100 items become 128.
  const uint64_t items = (uint64_t{itemsPerBlock} + 31) / 32 * 32;
  const uint64_t size = (uint64_t{itemSize} + kAlignment - 1) / kAlignment * kAlignment;
  if (items * size + kAlignment > UINT32_MAX) return false;
  m_keepFree = keepFree;
  m_itemsPerBlock = static_cast<uint32_t>(items);
  // The first count is not rounded to 32. With 10 and a limit of 128, successive blocks hold 10,
  // 20, 40, 80 and then 128 items.
  m_nextBlockItems = firstBlockItems && firstBlockItems < m_itemsPerBlock ? firstBlockItems : m_itemsPerBlock;
  m_itemSize = static_cast<uint32_t>(size);
  m_alignment = kAlignment;
  m_blocks = static_cast<Block**>(Zun::Alloc::New(sizeof(Block*)));
  m_blockCapacity = 1;
  return true;
}

BlockMemory::Block* BlockMemory::AddBlock() {
  if (m_itemSize == 0) return nullptr;
  if (m_blockCount == m_blockCapacity) {
    const uint32_t capacity = m_blockCapacity ? m_blockCapacity * 2 : 1;
    auto* grown = static_cast<Block**>(Zun::Alloc::New(sizeof(Block*) * capacity));
    if (m_blockCount) std::memcpy(grown, m_blocks, sizeof(Block*) * m_blockCount);
    Zun::Alloc::Delete(m_blocks);
    m_blocks = grown;
    m_blockCapacity = capacity;
  }
  const uint32_t items = m_nextBlockItems;
  m_nextBlockItems = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{items} * 2, m_itemsPerBlock));
  const uint32_t words = (items + 31) / 32;
  // The header and its bitmap share one allocation, so deleting the block frees both.
  auto* block = static_cast<Block*>(Zun::Alloc::New(sizeof(Block) + sizeof(uint32_t) * words));
  const size_t bytes = size_t{items} * m_itemSize;
  block->raw = Zun::Alloc::New(bytes + m_alignment - 1);
  const uintptr_t raw = reinterpret_cast<uintptr_t>(block->raw);
  // Rounds up to the alignment, which must be a power of two for the mask to work: with alignment
  // 8, 0x1003 becomes 0x1008. The extra bytes requested above leave room for the shift.
  block->start = reinterpret_cast<unsigned char*>((raw + m_alignment - 1) & ~uintptr_t{m_alignment - 1});
  block->end = block->start + bytes;
  block->bitmap = reinterpret_cast<uint32_t*>(block + 1);
  block->items = items;
  block->words = words;
  MarkAllFree(block->bitmap, items);
  block->used = 0;
  m_capacity += items;
  // Keep the array sorted by address for the search in Free.
  uint32_t at = m_blockCount++;
  while (at > 0 && block->start < m_blocks[at - 1]->start) {
    m_blocks[at] = m_blocks[at - 1];
    --at;
  }
  m_blocks[at] = block;
  return block;
}

// Leaves m_blocks, m_blockCount and m_current alone, so the caller must drop its references to the
// block.
void BlockMemory::FreeBlock(Block* block) {
  m_capacity -= block->items;
  Zun::Alloc::Delete(block->raw);
  Zun::Alloc::Delete(block);
}

// The fullest block that still has room; scanning from the back, a later block wins a tie.
void BlockMemory::PickCurrent() {
  Block* best = nullptr;
  for (uint32_t i = m_blockCount; i-- > 0;) {
    Block* block = m_blocks[i];
    if (block->used < block->items && (!best || block->used > best->used)) best = block;
  }
  // Null when every block is full, which makes the next Alloc add one.
  m_current = best;
}

void* BlockMemory::Alloc() {
  if (!m_current) {
    m_current = AddBlock();
    if (!m_current) return nullptr;
  }
  Block* block = m_current;
  // Words are searched from the last to the first, but items within a word from the lowest up, so
  // a fresh block of 128 hands out item 96 first.
  for (uint32_t w = block->words; w-- > 0;) {
    const uint32_t word = block->bitmap[w];
    if (!word) continue;
    const uint32_t offset = static_cast<uint32_t>(std::countl_zero(word));  // bit 31 is the word's first item
    block->bitmap[w] = word & ~(0x80000000u >> offset);
    ++block->used;
    ++m_inUse;
    void* item = block->start + size_t{w * 32 + offset} * m_itemSize;
    // A full block must not stay current, since the search above counts on finding a free bit.
    if (block->used == block->items) PickCurrent();
    return item;
  }
  return nullptr;  // unreachable: the current block always has room
}

// Blocks do not overlap and end is exclusive, so at most one block can match an address.
BlockMemory::Block* BlockMemory::FindBlock(const void* item) const {
  const auto* p = static_cast<const unsigned char*>(item);
  uint32_t low = 0;
  uint32_t high = m_blockCount;
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    Block* block = m_blocks[mid];
    if (p < block->start) {
      high = mid;
    } else if (p >= block->end) {
      low = mid + 1;
    } else {
      return block;
    }
  }
  return nullptr;
}

bool BlockMemory::Free(void* item) {
  // Moving to the fullest block with room lets emptier blocks drain until they can be released.
  // The test on the count spares other calls the scan.
  if (m_inUse % 16 == 0) PickCurrent();
  Block* block = item ? FindBlock(item) : nullptr;
  if (!block) return false;
  const size_t offset = static_cast<size_t>(static_cast<unsigned char*>(item) - block->start);
  if (offset % m_itemSize != 0) return false;  // inside an item, not at its start
  const uint32_t i = static_cast<uint32_t>(offset / m_itemSize);
  const uint32_t bit = 0x80000000u >> (i % 32);
  uint32_t& word = block->bitmap[i / 32];
  // A set bit means the item is already free; going on would count it twice.
  if (word & bit) return false;
  word |= bit;
  --block->used;
  --m_inUse;
  if (block->used == 0) {
    // This block has no items in use, so m_inUse belongs wholly to the others. With two blocks of
    // 128 and 100 items in use, 28 are free elsewhere. A lone block gives 0 and is therefore kept.
    const uint64_t freeElsewhere = m_capacity - block->items - m_inUse;
    if (freeElsewhere > m_keepFree) {
      uint32_t at = 0;
      while (m_blocks[at] != block) ++at;
      // Closing the gap by shifting keeps the address order.
      for (; at + 1 < m_blockCount; ++at) m_blocks[at] = m_blocks[at + 1];
      --m_blockCount;
      FreeBlock(block);
      // m_current may still point at the freed block, so it is chosen again from the blocks that
      // remain.
      PickCurrent();
    }
  }
  return true;
}

void BlockMemory::Reset() {
  if (m_blockCount == 0) return;
  // The block kept is the one with the lowest address, not necessarily the oldest. The size
  // planned for the next block is left as it was.
  for (uint32_t i = 1; i < m_blockCount; ++i) FreeBlock(m_blocks[i]);
  Block* first = m_blocks[0];
  MarkAllFree(first->bitmap, first->items);
  first->used = 0;
  m_blockCount = 1;
  m_current = first;
  m_inUse = 0;
}

void BlockMemory::Clear() {
  for (uint32_t i = 0; i < m_blockCount; ++i) FreeBlock(m_blocks[i]);
  Zun::Alloc::Delete(m_blocks);
  m_blocks = nullptr;
  m_blockCount = 0;
  m_blockCapacity = 0;
  m_current = nullptr;
  m_keepFree = 0;
  m_itemsPerBlock = 0;
  m_nextBlockItems = 0;
  m_capacity = 0;
  // A zero item size makes AddBlock refuse, so Alloc returns null until the next Initialise.
  m_itemSize = 0;
  m_alignment = 0;
  m_inUse = 0;
}

}  // namespace Utils

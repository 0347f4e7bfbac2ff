/*
 * Keeps a counted array in a single heap allocation, header first and elements right behind it;
 * the release that drops the last reference destroys the header and frees the whole block.
 */
#include "mesh/CountedArrayBlock.h"

#include <cstring>
#include <new>

#include "platform/zun/standard/Alloc.h"

namespace Zun {

CountedArrayBlock* CountedArrayBlock::Allocate(uint32_t count, uint32_t elementSize) {
  // Multiplied in 64 bits, so a huge count cannot wrap around and slip under the limit.
  const uint64_t bytes = uint64_t{count} * elementSize;
  if (bytes > kMaxBytes) return nullptr;
  void* memory = Alloc::New(sizeof(CountedArrayBlock) + static_cast<size_t>(bytes));
  auto* block = new (memory) CountedArrayBlock(count);
  // Zeroed, so elements nobody wrote yet never carry stale memory into files.
  std::memset(block->Elements(), 0, static_cast<size_t>(bytes));
  return block;
}

void CountedArrayBlock::Release() {
  // fetch_sub returns the old count, so 1 means this was the last reference.
  if (m_references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  this->~CountedArrayBlock();
  Alloc::Delete(this);
}

void CountedArrayBlock::Hold(CountedArrayBlock*& held, CountedArrayBlock* block) {
  if (block == held) return;
  if (block) block->AddReference();
  if (held) held->Release();
  held = block;
}

void CountedArrayBlock::Adopt(CountedArrayBlock*& held, CountedArrayBlock* block) {
  Hold(held, block);
  if (block) block->Release();
}

}  // namespace Zun

/*
 * Tracks live objects in fixed blocks whose free entries are chained by index. Register writes the
 * registry, block and entry number into the object, so Unregister finds the entry without a
 * search. An object's destructor gives its entry back, and the registry's destructor cuts the link
 * of whatever remains, so either side can go first.
 */
#include "script/runtime/GSTrackedObject.h"

namespace GSRuntime {

GSTrackedObject::~GSTrackedObject() { Forget(); }


void GSTrackedObject::Forget() {
  if (m_registry) m_registry->Unregister(*this);
}

GSTrackedRegistry::~GSTrackedRegistry() {
  // Whatever is still registered outlives its context: it must not reach
  // back into a freed registry.
  for (auto& block : m_blocks)
    for (uint32_t i = 1; i < kBlockEntries; ++i)
      if (GSTrackedObject* object = block->entries[i].object) object->m_registry = nullptr;
}

uint32_t GSTrackedRegistry::NewBlock() {
  auto block = std::make_unique<Block>();
  // Entry 1 links to 2 and so on; entry 1,022 gets 0, because 1,023 would lie outside the block.
  for (uint32_t i = 1; i < kBlockEntries; ++i) block->entries[i].nextFree = i + 1 < kBlockEntries ? i + 1 : 0;
  block->entries[0].nextFree = 1;
  m_blocks.push_back(std::move(block));
  return static_cast<uint32_t>(m_blocks.size() - 1);
}

void GSTrackedRegistry::Register(GSTrackedObject& object) {
  if (object.m_registry) object.Forget();
  // UINT32_MAX is tested first, as it must not index the blocks. When the current block is full,
  // the search from block 0 reuses entries freed in older blocks before a new block is made.
  if (m_current == UINT32_MAX || m_blocks[m_current]->entries[0].nextFree == 0) {
    m_current = UINT32_MAX;
    for (uint32_t b = 0; b < m_blocks.size() && m_current == UINT32_MAX; ++b)
      if (m_blocks[b]->entries[0].nextFree != 0) m_current = b;
    if (m_current == UINT32_MAX) m_current = NewBlock();
  }
  Entry* entries = m_blocks[m_current]->entries;
  const uint32_t index = entries[0].nextFree;
  entries[0].nextFree = entries[index].nextFree;
  entries[index] = {&object, 0};
  object.m_registry = this;
  object.m_block = m_current;
  object.m_entry = index;
  ++m_count;
}

void GSTrackedRegistry::Unregister(GSTrackedObject& object) {
  if (object.m_registry != this) return;
  Entry* entries = m_blocks[object.m_block]->entries;
  // Puts the entry at the front of the free list: with the head at 5, freeing entry 9 links 9 to 5
  // and makes 9 the head.
  entries[object.m_entry] = {nullptr, entries[0].nextFree};
  entries[0].nextFree = object.m_entry;
  object.m_registry = nullptr;
  --m_count;
}

void GSTrackedRegistry::Sweep() {
  // The passes walk a copy because SweepDelete changes the entries. The copied pointers must stay
  // valid until the last pass, so no object may be destroyed before its own SweepDelete.
  std::vector<GSTrackedObject*> objects;
  objects.reserve(m_count);
  for (auto& block : m_blocks)
    for (uint32_t i = 1; i < kBlockEntries; ++i)
      if (block->entries[i].object) objects.push_back(block->entries[i].object);
  for (GSTrackedObject* object : objects) object->SweepHold();
  for (GSTrackedObject* object : objects) object->SweepRelease();
  for (GSTrackedObject* object : objects) object->SweepDelete();
}

}  // namespace GSRuntime

/*
 * Hands out fixed-size entries by advancing a fill offset through a linked list of blocks. Entries
 * are not released singly: Reset makes their storage available again and FreeAll deletes it, so
 * neither may run while an entry is still in use.
 */
#include "mesh/KXMemoryChain.h"

namespace Zun {

KXMemoryChain::KXMemoryChain(size_t blockBytes, size_t entryBytes)
    : m_blockBytes(blockBytes < entryBytes ? entryBytes : blockBytes), m_entryBytes(entryBytes ? entryBytes : 1) {}

KXMemoryChain::~KXMemoryChain() { FreeAll(); }

void KXMemoryChain::NextBlock() {
  // After a Reset the following block may already exist, so it is reused before allocating.
  if (m_current && m_current->next) {
    m_current = m_current->next;
    m_current->fill = 0;
    return;
  }
  auto* block = new Block;
  block->storage = std::make_unique<uint8_t[]>(m_blockBytes);
  ++m_blocksAllocated;
  if (!m_first) {
    m_first = block;
  } else {
    block->previous = m_current;
    m_current->next = block;
  }
  m_current = block;
}

void* KXMemoryChain::Allocate() {
  if (!m_current) {
    if (m_first) {
      m_current = m_first;
      m_current->fill = 0;
    } else {
      NextBlock();
    }
  }
  // With 100-byte blocks and 40-byte entries, a third entry would end at 120, so it moves on.
  if (m_current->fill + m_entryBytes > m_blockBytes) NextBlock();
  void* entry = m_current->storage.get() + m_current->fill;
  m_current->fill += m_entryBytes;
  return entry;
}

void KXMemoryChain::Reset() {
  for (Block* b = m_first; b; b = b->next) b->fill = 0;
  m_current = m_first;
}

void KXMemoryChain::FreeAll() {
  for (Block* b = m_first; b;) {
    Block* next = b->next;
    delete b;
    b = next;
  }
  m_first = m_current = nullptr;
}

}  // namespace Zun

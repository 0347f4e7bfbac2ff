#include "script/api/WorldList.h"

WorldListItem::~WorldListItem() {
  if (m_owner) m_owner->RemoveItem(this);
}

WorldList::~WorldList() { Clear(); }

uint32_t WorldList::AddItem(WorldListItem* item) {
  if (!item || item->m_owner) return WorldListItem::kNoIndex;
  uint32_t index = m_evenHint;
  while (index < m_slots.size() && m_slots[index]) index += 2;
  if (index >= m_slots.size()) {
    index = static_cast<uint32_t>(m_slots.size());
    if (index % 2) ++index;
    m_slots.resize(index + 2, nullptr);
  }
  m_slots[index] = item;
  m_evenHint = index + 2;
  item->m_owner = this;
  item->m_index = index;
  item->OnAddedToList();
  return index;
}

void WorldList::RemoveItem(WorldListItem* item) {
  if (!item || item->m_owner != this) return;
  const uint32_t index = item->m_index;
  item->OnRemovedFromList();
  if (index < m_slots.size()) m_slots[index] = nullptr;
  item->m_owner = nullptr;
  item->m_index = WorldListItem::kNoIndex;
  uint32_t& hint = index % 2 ? m_oddHint : m_evenHint;
  if (index < hint) hint = index;
}

WorldListItem* WorldList::GetItem(uint32_t index) const { return index < m_slots.size() ? m_slots[index] : nullptr; }

void WorldList::Clear() {
  std::vector<WorldListItem*> slots;
  slots.swap(m_slots);
  for (WorldListItem* item : slots) {
    if (!item) continue;
    item->m_owner = nullptr;
    item->m_index = WorldListItem::kNoIndex;
    delete item;
  }
  m_evenHint = 0;
  m_oddHint = 1;
}

#pragma once
// The indexed list of world items a script context keeps its script
// libraries in. The list owns its items: removing one hands it back to the
// caller, clearing the list deletes what it holds. Free indices are reused
// lowest first within their parity (AddItem uses even ones).

#include <cstdint>
#include <vector>

#include "foundation/KUID.h"

class WorldList;

class WorldListItem {
 public:
  static constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

  WorldListItem() = default;
  // Leaves its list first.
  virtual ~WorldListItem();
  WorldListItem(const WorldListItem&) = delete;
  WorldListItem& operator=(const WorldListItem&) = delete;

  virtual KUID GetKUID() const { return kNullKUID; }
  virtual void OnAddedToList() {}
  virtual void OnRemovedFromList() {}

  WorldList* Owner() const { return m_owner; }
  uint32_t Index() const { return m_index; }

 private:
  friend class WorldList;
  WorldList* m_owner = nullptr;
  uint32_t m_index = kNoIndex;
};

class WorldList {
 public:
  WorldList() = default;
  // Deletes every item.
  virtual ~WorldList();
  WorldList(const WorldList&) = delete;
  WorldList& operator=(const WorldList&) = delete;

  // The item's index, or kNoIndex when it is already in a list.
  uint32_t AddItem(WorldListItem* item);
  // Takes the item out (it is the caller's again); nothing for an item of
  // another list.
  void RemoveItem(WorldListItem* item);
  // The item at the index, null for an empty slot or an index past the end.
  WorldListItem* GetItem(uint32_t index) const;
  // Deletes every item and forgets the slots.
  void Clear();
  uint32_t SlotCount() const { return static_cast<uint32_t>(m_slots.size()); }

 private:
  std::vector<WorldListItem*> m_slots;
  uint32_t m_evenHint = 0;
  uint32_t m_oddHint = 1;
};

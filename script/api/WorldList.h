#pragma once
// The indexed list of world items a script context keeps its script
// libraries in. The list owns its items: removing one hands it back to the
// caller, clearing the list deletes what it holds. Free indices are reused
// lowest first within their parity (AddItem uses even ones).
//
// A list saves itself as a list record: u32 version 5, u32 list word, per
// item u32 index, u32 factory tag, the KUID's 8-byte stream form and a sized
// block of creation data, u32 0xFFFFFFFF, then a sized state section. Loading
// trusts nothing it reads: a bad record ends its loop, and the state
// sections always leave the stream behind their block.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/containers/KUID.h"

class TStream;
class WorldList;

class WorldBaseItem {
 public:
  WorldBaseItem() = default;
  virtual ~WorldBaseItem();
  WorldBaseItem(const WorldBaseItem&) = delete;
  WorldBaseItem& operator=(const WorldBaseItem&) = delete;

  virtual void ReadCreationData(TStream& /*stream*/) {}
  virtual void WriteCreationData(TStream& /*stream*/) {}
  virtual void Refresh() {}
  virtual uint32_t GetFlags() const { return 1; }
  virtual void Notify(uint32_t /*argument*/, uint32_t /*flags*/) {}
  virtual void ReadState(TStream& /*stream*/) {}
  virtual void WriteState(TStream& /*stream*/) {}
  virtual void ReadSavedState(TStream& /*stream*/) {}
  virtual void WriteSavedState(TStream& /*stream*/) {}
};

class WorldFactoryItem {
 public:
  virtual ~WorldFactoryItem();
  virtual uint32_t GetFactoryTag() const = 0;
};

// Where an item lies: cell x/y, then x, y and h extents within that cell.
struct WorldBounds {
  uint8_t flag = 1;
  int16_t cellX = 0;
  int16_t cellY = 0;
  float xMin = 0.0f;
  float xMax = 0.0f;
  float yMin = 0.0f;
  float yMax = 0.0f;
  float hMin = 0.0f;
  float hMax = 0.0f;
};

// A point in cell terms; normalising moves whole cells out of x and y.
struct WorldCellPosition {
  int16_t cellX = 0;
  int16_t cellY = 0;
  float x = 0.0f;
  float y = 0.0f;
  float h = 0.0f;
  uint8_t normalised = 0;
};

constexpr float kWorldCellSize = 720.0f;
void NormaliseCellPosition(WorldCellPosition& position);

class WorldListItem : public WorldBaseItem, public WorldFactoryItem {
 public:
  static constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

  WorldListItem() = default;
  // Leaves its list first.
  ~WorldListItem() override;

  // Items no factory makes carry tag 0.
  uint32_t GetFactoryTag() const override { return 0; }
  virtual KUID GetKUID() const { return kNullKUID; }
  virtual void OnAddedToList() {}
  virtual void OnRemovedFromList() {}
  virtual void GetBounds(WorldBounds& bounds) const { bounds = WorldBounds{}; }

  WorldList* Owner() const { return m_owner; }
  uint32_t Index() const { return m_index; }

 private:
  friend class WorldList;
  WorldList* m_owner = nullptr;
  uint32_t m_index = kNoIndex;
};

// Makes items of one tag from their creation data when a list loads. Only
// registered while it lives.
class WorldItemFactory {
 public:
  WorldItemFactory(uint32_t tag, std::string name);
  virtual ~WorldItemFactory();
  WorldItemFactory(const WorldItemFactory&) = delete;
  WorldItemFactory& operator=(const WorldItemFactory&) = delete;

  // A new item that has read its creation data, or null.
  virtual WorldBaseItem* Create(void* context, TStream& stream) = 0;
  uint32_t Tag() const { return m_tag; }
  const std::string& Name() const { return m_name; }

 private:
  uint32_t m_tag;
  std::string m_name;
};

// Create() of the first registered factory of the tag; null when none is.
WorldBaseItem* FindWorldItemFactory(uint32_t tag, void* context, TStream& stream);

// What an item reading its creation data may ask about the record being
// loaded: its KUID and the list's creation context (null KUID and context
// outside a load), and the list word (0xFFFFFFFF outside a read or write).
struct WorldListLoadingRecord {
  KUID kuid = kNullKUID;
  void* context = nullptr;
};
const WorldListLoadingRecord& CurrentWorldListLoadingRecord();
uint32_t PublishedWorldListWord();

class WorldList : public WorldBaseItem {
 public:
  static constexpr uint32_t kListVersion = 5;
  static constexpr uint32_t kStateVersion = 5;
  static constexpr uint32_t kSavedStateVersion = 1;
  static constexpr uint32_t kEndOfRecords = 0xFFFFFFFFu;
  static constexpr uint32_t kSectionMagic = 0xFEEDCEEBu;
  static constexpr uint32_t kMaxCreationBlock = 0xFFFFFFu;
  static constexpr uint32_t kSavedStateTag = 0x6A6E4F62u;  // "bOnj"
  static constexpr uint32_t kStateFlag = 4;
  // The slot table is two levels of 1,024-slot pages: an index read from a
  // stream beyond that is refused rather than allocated for.
  static constexpr uint32_t kMaxSlots = 1024 * 1024;
  // An item spanning more cells than this is left out of the cell map: its
  // bounds are absurd, and walking them could take 65,536² steps.
  static constexpr uint32_t kMaxCellsPerItem = 4096;

  WorldList() = default;
  // Deletes every item.
  ~WorldList() override;

  void Refresh() override;
  uint32_t GetFlags() const override { return 1; }
  // Passes to every item whose flags hold all bits of flags | 1.
  void Notify(uint32_t argument, uint32_t flags) override;
  void ReadSavedState(TStream& stream) override;
  void WriteSavedState(TStream& stream) override;
  virtual void Load(TStream& stream, bool clearFirst, uint32_t flags);
  virtual void Save(TStream& stream, uint32_t mask, uint32_t flags);
  // Deletes every item with (flags & mask) == (its GetFlags() & mask).
  virtual void DeleteItems(uint32_t mask, uint32_t flags);

  // The item's index, or kNoIndex when it is already in a list or the list is full.
  uint32_t AddItem(WorldListItem* item);
  // False when the item is already in a list, the slot is taken or the
  // index is kMaxSlots or more.
  bool InsertItemAt(WorldListItem* item, uint32_t index);
  // Takes the item out (it is the caller's again); nothing for an item of
  // another list.
  void RemoveItem(WorldListItem* item);
  // The item at the index, null for an empty slot or an index past the end.
  WorldListItem* GetItem(uint32_t index) const;
  // Deletes every item and forgets the slots.
  void Clear();
  uint32_t SlotCount() const { return static_cast<uint32_t>(m_slots.size()); }

  uint32_t ListWord() const { return m_listWord; }
  void SetListWord(uint32_t word) { m_listWord = word; }
  void* CreationContext() const { return m_creationContext; }
  void SetCreationContext(void* context) { m_creationContext = context; }

  // Keeps items in square cells of kWorldCellSize from now on.
  void EnableCellMap();
  // The items in a cell; empty without a cell map.
  std::set<WorldListItem*> ItemsInCell(int16_t cellX, int16_t cellY) const;
  size_t CellCount() const { return m_cellMap.size(); }

 private:
  bool Matches(const WorldListItem& item, uint32_t mask, uint32_t flags) const {
    return (item.GetFlags() & mask) == (mask & flags);
  }
  void StoreAt(WorldListItem* item, uint32_t index);
  void DeleteAt(uint32_t index);
  // Reads records of a version 3-5 list record; false when one ended the loop badly.
  void LoadSizedRecords(TStream& stream);
  void LoadUnsizedRecords(TStream& stream);
  void WriteStateSection(TStream& stream, uint32_t mask, uint32_t flags);
  void ReadStateSection(TStream& stream, uint32_t flags);
  void AddItemToCellMap(WorldListItem* item);
  void RemoveItemFromCellMap(WorldListItem* item);

  std::vector<WorldListItem*> m_slots;
  void* m_creationContext = nullptr;
  bool m_cellMapEnabled = false;
  std::map<uint32_t, std::set<WorldListItem*>> m_cellMap;
  uint32_t m_listWord = 0;
  uint32_t m_evenHint = 0;
  uint32_t m_oddHint = 1;
};

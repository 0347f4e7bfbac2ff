/*
 * Holds items in a slot vector, with each stored item pointing back to its list and index, and
 * saves and loads them as indexed, tagged records. StoreAt and RemoveItem keep the slot, the back
 * pointer and the optional cell map in step. On loading, a record whose tag matches the item
 * already in its slot is read in place; otherwise a registered factory makes a new item. State
 * sections come after the items, since they are applied only to items already in their slots.
 */
#include "script/api/WorldList.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "foundation/files/LogMessage.h"
#include "foundation/files/TStream.h"
#include "foundation/files/TSubFile.h"
#include "soup/KUIDStream.h"

WorldBaseItem::~WorldBaseItem() = default;
WorldFactoryItem::~WorldFactoryItem() = default;

namespace {

std::mutex g_factoryLock;
std::vector<WorldItemFactory*>* g_factories = nullptr;

WorldListLoadingRecord g_loadingRecord;
uint32_t g_publishedListWord = WorldList::kEndOfRecords;

// Publishes the list word (and, when loading, the record) while an item
// reads or writes its creation data.
class PublishedRecord {
 public:
  PublishedRecord(uint32_t listWord, const KUID* kuid, void* context) {
    g_publishedListWord = listWord;
    // A save passes no KUID, so the loading record keeps its defaults and an item can see only the
    // list word.
    if (kuid) g_loadingRecord = {*kuid, context};
  }
  ~PublishedRecord() {
    // Resets to the defaults rather than to earlier values, so publications must not be nested.
    g_publishedListWord = WorldList::kEndOfRecords;
    g_loadingRecord = {};
  }
  PublishedRecord(const PublishedRecord&) = delete;
  PublishedRecord& operator=(const PublishedRecord&) = delete;
};

// dx of one axis: whole cells in value, one lower for a negative value.
int32_t WholeCells(float value) {
  // The small offset absorbs rounding near whole cells. It also makes -720 truncate to 0 instead
  // of -1, so the extra step down for negatives gives -1 and leaves x at 0, not at 720.
  const double cells = std::trunc(static_cast<double>(value) * (1.0 / 720.0) + 0.0001);
  // Beyond the 16-bit cell range any count wraps the same way; clamping keeps
  // the conversion defined for huge or non-finite values.
  int32_t dx = std::isfinite(cells) ? static_cast<int32_t>(std::clamp(cells, -65536.0, 65536.0)) : 0;
  if (value < 0.0f) --dx;
  return dx;
}

int16_t AddCells(int16_t cell, int32_t dx) {
  // Unsigned arithmetic makes the cell number wrap at 16 bits without signed overflow: 32767 plus
  // 1 becomes -32768.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(cell) + static_cast<uint32_t>(dx)));
}

uint32_t CellKey(int16_t x, int16_t y) {
  // Each coordinate goes through uint16_t first, or the sign bits of a negative x would spill into
  // y's half. Cell (-1, 2) gives 0x0002FFFF.
  return static_cast<uint32_t>(static_cast<uint16_t>(x)) | static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16;
}

// True, with the block's window, when a size word follows whose block lies
// within the stream.
bool ReadBlock(TStream& stream, uint32_t& start, uint32_t& end) {
  return ReadSizedBlockWindow(stream, stream.Length(), start, end);
}

}  // namespace

// With cellX 3, an x of 1500 moves 2 cells, giving cell 5 and x 60; an x of -100 moves -1, giving
// cell 2 and x 620.
void NormaliseCellPosition(WorldCellPosition& position) {
  position.normalised = 1;
  const int32_t dx = WholeCells(position.x);
  const int32_t dy = WholeCells(position.y);
  position.cellX = AddCells(position.cellX, dx);
  position.cellY = AddCells(position.cellY, dy);
  position.x -= static_cast<float>(dx) * kWorldCellSize;
  position.y -= static_cast<float>(dy) * kWorldCellSize;
}

const WorldListLoadingRecord& CurrentWorldListLoadingRecord() { return g_loadingRecord; }
uint32_t PublishedWorldListWord() { return g_publishedListWord; }

// ---- factories -------------------------------------------------------------

WorldItemFactory::WorldItemFactory(uint32_t tag, std::string name) : m_tag(tag), m_name(std::move(name)) {
  std::lock_guard<std::mutex> lock(g_factoryLock);
  // The table is made on first use: the pointer is null before any constructor runs, so factories
  // that are static objects can register in any order.
  if (!g_factories) g_factories = new std::vector<WorldItemFactory*>;
  g_factories->push_back(this);
}

WorldItemFactory::~WorldItemFactory() {
  std::lock_guard<std::mutex> lock(g_factoryLock);
  if (!g_factories) return;
  std::erase(*g_factories, this);
  if (g_factories->empty()) {
    delete g_factories;
    g_factories = nullptr;
  }
}

WorldBaseItem* FindWorldItemFactory(uint32_t tag, void* context, TStream& stream) {
  WorldItemFactory* factory = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    if (!g_factories) return nullptr;
    for (WorldItemFactory* f : *g_factories) {
      if (f->Tag() == tag) {
        factory = f;
        break;
      }
    }
  }
  // Create runs after the lock is released. The mutex is not recursive, so a Create that looked up
  // or registered a factory itself would otherwise deadlock.
  return factory ? factory->Create(context, stream) : nullptr;
}

// ---- items and slots ---------------------------------------------------------

WorldListItem::~WorldListItem() {
  // The derived part is already destroyed here, so OnRemovedFromList resolves to the empty base
  // version. An item whose override must run has to be removed from the list before it is deleted.
  if (m_owner) m_owner->RemoveItem(this);
}

WorldList::~WorldList() { Clear(); }

// The caller has checked that the slot exists and is empty and that the item has no owner. Owner
// and index are set before the hook so that it can use them, and the cell map comes last so that
// bounds set up by the hook count.
void WorldList::StoreAt(WorldListItem* item, uint32_t index) {
  m_slots[index] = item;
  item->m_owner = this;
  item->m_index = index;
  item->OnAddedToList();
  if (m_cellMapEnabled) AddItemToCellMap(item);
}

uint32_t WorldList::AddItem(WorldListItem* item) {
  if (!item || item->m_owner) return WorldListItem::kNoIndex;
  // No even slot below the hint is free, so the search can start there. Slots filled by
  // InsertItemAt do not move the hint; the loop steps over them.
  uint32_t index = m_evenHint;
  while (index < m_slots.size() && m_slots[index]) index += 2;
  if (index >= m_slots.size()) {
    // After InsertItemAt the slot count may be odd: the item still takes the
    // next even index, never the odd slot appended first.
    index = static_cast<uint32_t>(m_slots.size());
    // With 3 slots and both even ones taken, index becomes 3, then 4, and the table grows to 6.
    if (index % 2) ++index;
    if (index + 2 > kMaxSlots) return WorldListItem::kNoIndex;
    m_slots.resize(index + 2, nullptr);
  }
  m_evenHint = index + 2;
  StoreAt(item, index);
  return index;
}

// On false the item still belongs to the caller, who must delete it or place it elsewhere.
bool WorldList::InsertItemAt(WorldListItem* item, uint32_t index) {
  if (!item || item->m_owner || index >= kMaxSlots) return false;
  if (index < m_slots.size() && m_slots[index]) return false;
  if (index >= m_slots.size()) m_slots.resize(static_cast<size_t>(index) + 1, nullptr);
  StoreAt(item, index);
  return true;
}

void WorldList::RemoveItem(WorldListItem* item) {
  if (!item || item->m_owner != this) return;
  const uint32_t index = item->m_index;
  // The hook and the cell map removal both run while the item still knows its owner and index.
  if (m_cellMapEnabled) RemoveItemFromCellMap(item);
  item->OnRemovedFromList();
  if (index < m_slots.size()) m_slots[index] = nullptr;
  item->m_owner = nullptr;
  item->m_index = WorldListItem::kNoIndex;
  // Lowering the hint of the same parity is what lets a freed slot be found again; AddItem never
  // searches below it.
  uint32_t& hint = index % 2 ? m_oddHint : m_evenHint;
  if (index < hint) hint = index;
}

WorldListItem* WorldList::GetItem(uint32_t index) const { return index < m_slots.size() ? m_slots[index] : nullptr; }

void WorldList::DeleteAt(uint32_t index) {
  // The destructor takes the item out of the list.
  delete GetItem(index);
}

void WorldList::Clear() {
  m_cellMap.clear();
  std::vector<WorldListItem*> slots;
  // The slots are moved out and the owners cleared first, so the item destructors do not call
  // RemoveItem on a list that is being emptied. OnRemovedFromList is therefore not called here.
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

void WorldList::DeleteItems(uint32_t mask, uint32_t flags) {
  // A mask of 0 matches every item, because both sides of the comparison are 0. Emptying the map
  // up front spares each deletion a walk through all cells.
  if (mask == 0) m_cellMap.clear();
  for (uint32_t index = 0; index < m_slots.size(); ++index) {
    WorldListItem* item = m_slots[index];
    if (item && Matches(*item, mask, flags)) DeleteAt(index);
  }
}

void WorldList::Refresh() {
  // Walks by index and rereads the size each time, because an item's Refresh may add to the list
  // and reallocate the slots.
  for (uint32_t index = 0; index < m_slots.size(); ++index) {
    if (WorldListItem* item = m_slots[index]) item->Refresh();
  }
}

void WorldList::Notify(uint32_t argument, uint32_t flags) {
  // Bit 1 is always required and passed on: flags of 4 become 5, so an item with flags 1 is
  // skipped and one with flags 5 receives 5.
  const uint32_t wanted = flags | 1;
  for (uint32_t index = 0; index < m_slots.size(); ++index) {
    WorldListItem* item = m_slots[index];
    if (item && (item->GetFlags() & wanted) == wanted) item->Notify(argument, wanted);
  }
}

// ---- cell map ----------------------------------------------------------------

void WorldList::EnableCellMap() {
  if (m_cellMapEnabled) return;
  m_cellMapEnabled = true;
  // Items already in the list are entered now; later ones are entered by StoreAt.
  for (WorldListItem* item : m_slots) {
    if (item) AddItemToCellMap(item);
  }
}

// Returns a copy, so removing items from the list does not disturb a caller that is walking the
// result.
std::set<WorldListItem*> WorldList::ItemsInCell(int16_t cellX, int16_t cellY) const {
  const auto found = m_cellMap.find(CellKey(cellX, cellY));
  return found == m_cellMap.end() ? std::set<WorldListItem*>{} : found->second;
}

// Enters the item in every cell its bounds touch. Bounds in cell 0 with x from 0 to 1500 and y
// from 0 to 100 reach cells 0 to 2 across and one down, so 3 cells.
void WorldList::AddItemToCellMap(WorldListItem* item) {
  WorldBounds bounds;
  item->GetBounds(bounds);
  WorldCellPosition low{bounds.cellX, bounds.cellY, bounds.xMin, bounds.yMin, bounds.hMin, 0};
  WorldCellPosition high{bounds.cellX, bounds.cellY, bounds.xMax, bounds.yMax, bounds.hMax, 0};
  NormaliseCellPosition(low);
  NormaliseCellPosition(high);
  const int64_t width = int64_t{high.cellX} - low.cellX + 1;
  const int64_t height = int64_t{high.cellY} - low.cellY + 1;
  // A corner that wrapped past the 16-bit range can put high below low, which gives a width or
  // height of 0 or less. The product is 64-bit because 65,536 squared does not fit in 32 bits.
  if (width <= 0 || height <= 0 || width * height > kMaxCellsPerItem) {
    LogMessage("WorldList> item %u left out of the cell map: its bounds span %lld x %lld cells", item->Index(),
               static_cast<long long>(width), static_cast<long long>(height));
    return;
  }
  // The counters are wider than the cell numbers: a 16-bit counter could never pass a bound of
  // 32767, and the loop would not end.
  for (int32_t y = low.cellY; y <= high.cellY; ++y) {
    for (int32_t x = low.cellX; x <= high.cellX; ++x) {
      m_cellMap[CellKey(static_cast<int16_t>(x), static_cast<int16_t>(y))].insert(item);
    }
  }
}

void WorldList::RemoveItemFromCellMap(WorldListItem* item) {
  // Searches every cell instead of recomputing them from GetBounds: the bounds may have changed
  // since, and during destruction the derived GetBounds is no longer reachable. Emptied cells are
  // erased, so CellCount counts occupied cells only.
  for (auto cell = m_cellMap.begin(); cell != m_cellMap.end();) {
    cell->second.erase(item);
    cell = cell->second.empty() ? m_cellMap.erase(cell) : std::next(cell);
  }
}

// ---- list record -------------------------------------------------------------

void WorldList::Save(TStream& stream, uint32_t mask, uint32_t flags) {
  stream.WriteU32(kListVersion);
  stream.WriteU32(m_listWord);
  for (uint32_t index = 0; index < m_slots.size(); ++index) {
    WorldListItem* item = m_slots[index];
    if (!item || !Matches(*item, mask, flags)) continue;
    stream.WriteU32(index);
    stream.WriteU32(item->GetFactoryTag());
    WriteKUIDToStream(item->GetKUID(), stream);
    const uint32_t block = stream.BeginSizedBlock();
    {
      // The list word is visible only while the item writes its creation data.
      PublishedRecord published(m_listWord, nullptr, nullptr);
      item->WriteCreationData(stream);
    }
    stream.EndSizedBlock(block);
  }
  // The marker cannot be mistaken for an index, since slots stay below kMaxSlots.
  stream.WriteU32(kEndOfRecords);
  WriteStateSection(stream, mask, flags);
}

void WorldList::Load(TStream& stream, bool clearFirst, uint32_t flags) {
  if (clearFirst) Clear();
  uint32_t version = 0;
  if (!stream.ReadU32(version) || version < 1 || version > kListVersion) return;
  const uint32_t keptWord = m_listWord;
  // The record's list word stands in for the list's own while the items load, so they see the word
  // they were saved with. The list's own word returns before the state section is read.
  if (version == 5 && !stream.ReadU32(m_listWord)) m_listWord = keptWord;
  if (version == 2) LoadUnsizedRecords(stream);
  if (version >= 3) LoadSizedRecords(stream);
  m_listWord = keptWord;
  if (version >= 4) ReadStateSection(stream, flags);
}

void WorldList::LoadUnsizedRecords(TStream& stream) {
  // Records of this old form carry no size: an item that misreads its data
  // leaves the rest of the stream out of step. Nothing can be done about it.
  for (;;) {
    uint32_t index = 0;
    uint32_t tag = 0;
    if (!stream.ReadU32(index) || index == kEndOfRecords || !stream.ReadU32(tag)) return;
    WorldListItem* existing = GetItem(index);
    // An item of the same tag is reused, so pointers to it stay valid across a load.
    if (existing && existing->GetFactoryTag() == tag) {
      PublishedRecord published(m_listWord, &kNullKUID, m_creationContext);
      existing->ReadCreationData(stream);
      continue;
    }
    // The old item must go first, as InsertItemAt refuses a slot that is taken.
    if (existing) DeleteAt(index);
    WorldBaseItem* made = nullptr;
    {
      PublishedRecord published(m_listWord, &kNullKUID, m_creationContext);
      made = FindWorldItemFactory(tag, m_creationContext, stream);
    }
    auto* item = dynamic_cast<WorldListItem*>(made);
    // Without a size the data of an unknown tag cannot be skipped, so loading ends here.
    if (!item) {
      delete made;
      return;
    }
    if (!InsertItemAt(item, index)) delete item;
  }
}

void WorldList::LoadSizedRecords(TStream& stream) {
  for (;;) {
    uint32_t index = 0;
    uint32_t tag = 0;
    uint32_t size = 0;
    if (!stream.ReadU32(index) || index == kEndOfRecords || !stream.ReadU32(tag)) return;
    KUID kuid = ReadKUIDFromStream(stream);
    if (stream.Error() != TStream::kErrorNone) kuid = kNullKUID;
    if (!stream.ReadU32(size) || size > kMaxCreationBlock) return;
    const uint32_t start = stream.Tell();
    // Added in 64 bits: a start of 0xFFFFFFF0 plus a size of 0x20 would wrap to 0x10 in 32 bits
    // and pass the length check.
    const uint64_t end = uint64_t{start} + size;
    if (end > stream.Length()) return;
    const auto blockEnd = static_cast<uint32_t>(end);
    WorldListItem* existing = GetItem(index);
    {
      // The item reads through a window that covers only its own block.
      TSubFile window(&stream, blockEnd, start);
      PublishedRecord published(m_listWord, &kuid, m_creationContext);
      if (existing && existing->GetFactoryTag() == tag) {
        existing->ReadCreationData(window);
      } else {
        if (existing) DeleteAt(index);
        WorldBaseItem* made = FindWorldItemFactory(tag, m_creationContext, window);
        auto* item = dynamic_cast<WorldListItem*>(made);
        // Covers an unknown tag, a made object that is no list item, and an index of kMaxSlots or
        // more. The loop goes on, since the block size still leads to the next record.
        if (!item || !InsertItemAt(item, index)) delete made;
      }
    }
    // Moves to the block's end however much the item read, so one that reads too little does not
    // shift the records after it.
    stream.MoveTo(blockEnd);
    if (stream.Tell() != blockEnd || stream.Error() != TStream::kErrorNone) {
      // The item in this slot may have been built from incomplete data, so it does not stay in the
      // list.
      DeleteAt(index);
      return;
    }
  }
}

// ---- state sections ------------------------------------------------------------

void WorldList::WriteStateSection(TStream& stream, uint32_t mask, uint32_t flags) {
  const uint32_t block = stream.BeginSizedBlock();
  stream.WriteU32(kSectionMagic);
  stream.WriteU32(kStateVersion);
  stream.WriteU32(m_listWord);
  // State is written only when the state bit is set in both mask and flags. Otherwise the section
  // still gets its header and end marker, so a load finds the block it expects.
  if ((flags & mask) & kStateFlag) {
    for (uint32_t index = 0; index < m_slots.size(); ++index) {
      WorldListItem* item = m_slots[index];
      if (!item || !Matches(*item, mask, flags)) continue;
      stream.WriteU32(index);
      stream.WriteU32(item->GetFactoryTag());
      const uint32_t record = stream.BeginSizedBlock();
      item->WriteState(stream);
      stream.EndSizedBlock(record);
    }
  }
  stream.WriteU32(kEndOfRecords);
  stream.EndSizedBlock(block);
}

void WorldList::ReadStateSection(TStream& stream, uint32_t flags) {
  uint32_t start = 0;
  uint32_t end = 0;
  if (!ReadBlock(stream, start, end)) return;
  if (flags & kStateFlag) {
    TSubFile block(&stream, end, start);
    uint32_t word = 0;
    uint32_t stateVersion = 0;
    bool haveIndex = false;
    block.ReadU32(word);
    if (word == kSectionMagic) {
      block.ReadU32(stateVersion);
    } else {
      haveIndex = true;  // a section from before the magic: word is the first index
    }
    uint32_t ignoredWord = 0;
    // Versions 2 to 5 carry a list word here; it is read only to reach the first record.
    if (stateVersion <= kStateVersion && stateVersion >= 2) block.ReadU32(ignoredWord);
    while (stateVersion <= kStateVersion && block.Error() == TStream::kErrorNone) {
      uint32_t index = word;
      if (!haveIndex && !block.ReadU32(index)) break;
      haveIndex = false;
      if (index == kEndOfRecords) break;
      uint32_t tag = 0x20202020u;
      // Version 0 records have no tag, so the preset value stays and only items with that tag
      // receive state.
      if (stateVersion > 0 && !block.ReadU32(tag)) break;
      if (index >= m_slots.size()) break;
      uint32_t recordStart = 0;
      uint32_t recordEnd = 0;
      if (!ReadSizedBlockWindow(block, block.Length(), recordStart, recordEnd)) break;
      WorldListItem* item = m_slots[index];
      if (item && item->GetFactoryTag() == tag) {
        TSubFile record(&block, recordEnd, recordStart);
        item->ReadState(record);
      }
      // State for an empty slot or an item of another tag is passed over, and the next record is
      // still found.
      block.MoveTo(recordEnd);
      if (block.Tell() != recordEnd) break;
    }
  }
  // Reached also when the state flag is not set or a record ended the loop, so whatever follows
  // the section can be read.
  stream.MoveTo(end);
}

void WorldList::WriteSavedState(TStream& stream) {
  const uint32_t block = stream.BeginSizedBlock();
  stream.WriteU32(kSectionMagic);
  stream.WriteU32(kSavedStateVersion);
  for (uint32_t index = 0; index < m_slots.size(); ++index) {
    WorldListItem* item = m_slots[index];
    // Only one tag takes part, so these records carry an index but no tag.
    if (!item || item->GetFactoryTag() != kSavedStateTag) continue;
    stream.WriteU32(index);
    const uint32_t record = stream.BeginSizedBlock();
    item->WriteSavedState(stream);
    stream.EndSizedBlock(record);
  }
  stream.WriteU32(kEndOfRecords);
  stream.EndSizedBlock(block);
}

void WorldList::ReadSavedState(TStream& stream) {
  uint32_t start = 0;
  uint32_t end = 0;
  if (!ReadBlock(stream, start, end)) return;
  {
    TSubFile block(&stream, end, start);
    uint32_t magic = 0;
    uint32_t version = 0;
    if (block.ReadU32(magic) && magic == kSectionMagic && block.ReadU32(version) && version <= kSavedStateVersion) {
      for (;;) {
        uint32_t index = 0;
        if (!block.ReadU32(index) || index == kEndOfRecords || index >= m_slots.size()) break;
        uint32_t recordStart = 0;
        uint32_t recordEnd = 0;
        if (!ReadSizedBlockWindow(block, block.Length(), recordStart, recordEnd)) break;
        WorldListItem* item = m_slots[index];
        // The slot may hold something else than when the state was written, so the tag is checked
        // again before the item reads.
        if (item && item->GetFactoryTag() == kSavedStateTag) {
          TSubFile record(&block, recordEnd, recordStart);
          item->ReadSavedState(record);
        }
        block.MoveTo(recordEnd);
        if (block.Tell() != recordEnd) break;
      }
    }
  }
  stream.MoveTo(end);
}

// World lists: indices, the list record's exact bytes, loading malformed
// records, the state sections, the cell map and item factories.
#include "script/api/WorldList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "tests/support/Bytes.h"

namespace {

using TestBytes::Cat;
using TestBytes::Word;

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLibraryTag = 0x67736C62u;  // "blsg"


Bytes Contents(const TBuffer& stream) {
  const Zun::DynamicBuffer* b = stream.GetBuffer();
  return Bytes(b->Data(), b->Data() + b->DataLength());
}

void Fill(TBuffer& stream, const Bytes& bytes) {
  if (!bytes.empty()) stream.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  stream.Rewind();
}

// An item that writes a word 0 and its payload as creation data, and its
// state word as state; it remembers what it read.
struct TestItem : WorldListItem {
  explicit TestItem(uint32_t tag = kLibraryTag, KUID kuid = KUID(1234, 5678, 2), uint32_t flags = 1)
      : tag(tag), kuid(kuid), flags(flags) {}
  uint32_t GetFactoryTag() const override { return tag; }
  KUID GetKUID() const override { return kuid; }
  uint32_t GetFlags() const override { return flags; }
  void WriteCreationData(TStream& s) override {
    publishedWord = PublishedWorldListWord();
    s.WriteU32(0);
    s.WriteU32(payload);
  }
  void ReadCreationData(TStream& s) override {
    ++creationReads;
    loadingKUID = CurrentWorldListLoadingRecord().kuid;
    publishedWord = PublishedWorldListWord();
    uint32_t ignored = 0;
    s.ReadU32(ignored);
    s.ReadU32(payload);
  }
  void WriteState(TStream& s) override { s.WriteU32(state); }
  void ReadState(TStream& s) override {
    ++stateReads;
    s.ReadU32(state);
  }
  void WriteSavedState(TStream& s) override { s.WriteU32(state); }
  void ReadSavedState(TStream& s) override {
    ++stateReads;
    s.ReadU32(state);
  }
  void GetBounds(WorldBounds& b) const override { b = bounds; }

  uint32_t tag;
  KUID kuid;
  uint32_t flags;
  uint32_t payload = 0xDEADBEEFu;
  uint32_t state = 0;
  int creationReads = 0;
  int stateReads = 0;
  KUID loadingKUID;
  uint32_t publishedWord = 0;
  WorldBounds bounds;
};

// One library-tagged item at index 0, list word 7: the list record, then
// the state section (no state records: the flags do not ask for them).
const Bytes kGolden = Cat({
    Word(5), Word(7),                                   // version, list word
    Word(0), Word(kLibraryTag),                         // index, factory tag
    Word(5678), Word(2u << 25 | 1234),                  // KUID: content, version and user
    Word(8), Word(0), Word(0xDEADBEEFu),                // sized creation data
    Word(0xFFFFFFFFu),                                  // end of records
    Word(16), Word(0xFEEDCEEBu), Word(5), Word(7), Word(0xFFFFFFFFu),  // state section
});

Bytes SaveGolden() {
  WorldList list;
  list.SetListWord(7);
  list.AddItem(new TestItem);
  TBuffer stream;
  list.Save(stream, 0, 0);
  return Contents(stream);
}

}  // namespace

// Indices 0, 2, 4 and their reuse are covered with the script context.
TEST(WorldListIndexTest, AddAfterAnInsertKeepsEvenIndices) {
  // An insert leaves the slot count odd; the next add still takes an even index.
  WorldList odd;
  auto* first = new TestItem;
  auto* inserted = new TestItem;
  auto* next = new TestItem;
  EXPECT_EQ(odd.AddItem(first), 0u);
  EXPECT_TRUE(odd.InsertItemAt(inserted, 2));
  EXPECT_EQ(odd.SlotCount(), 3u);
  TestItem refused;
  EXPECT_FALSE(odd.InsertItemAt(&refused, 2));  // taken
  EXPECT_EQ(odd.AddItem(next), 4u);
  EXPECT_EQ(odd.GetItem(3), nullptr);
  EXPECT_FALSE(odd.InsertItemAt(next, 9));  // already in a list
  TestItem far;
  EXPECT_FALSE(odd.InsertItemAt(&far, WorldList::kMaxSlots));  // a stream's index is never allocated for
  EXPECT_EQ(odd.SlotCount(), 6u);
}

TEST(WorldListIndexTest, DeleteItemsByMask) {
  WorldList list;
  list.AddItem(new TestItem(kLibraryTag, KUID(1, 1), 1));
  list.AddItem(new TestItem(kLibraryTag, KUID(1, 2), 3));
  list.AddItem(new TestItem(kLibraryTag, KUID(1, 3), 1));
  list.DeleteItems(2, 2);
  EXPECT_NE(list.GetItem(0), nullptr);
  EXPECT_EQ(list.GetItem(2), nullptr);
  EXPECT_NE(list.GetItem(4), nullptr);
  list.DeleteItems(0, 0);
  EXPECT_EQ(list.GetItem(0), nullptr);
  EXPECT_EQ(list.GetItem(4), nullptr);
}

TEST(WorldListStreamTest, SaveWritesTheGoldenBytes) {
  EXPECT_EQ(SaveGolden(), kGolden);
}

TEST(WorldListStreamTest, LoadRereadsCreationDataOfTheItemAtTheIndex) {
  WorldList list;
  list.SetListWord(99);
  auto* item = new TestItem;
  item->payload = 0;
  list.AddItem(item);
  TBuffer stream;
  Fill(stream, kGolden);
  list.Load(stream, false, 0);
  EXPECT_EQ(item->creationReads, 1);
  EXPECT_EQ(item->payload, 0xDEADBEEFu);
  EXPECT_TRUE(KUIDEquals(item->loadingKUID, KUID(1234, 5678, 2)));
  EXPECT_EQ(item->publishedWord, 7u);
  EXPECT_EQ(list.ListWord(), 99u);  // the list keeps its own word
  EXPECT_TRUE(CurrentWorldListLoadingRecord().kuid.IsNull());
  EXPECT_EQ(PublishedWorldListWord(), 0xFFFFFFFFu);
  EXPECT_EQ(stream.Tell(), kGolden.size());
}

TEST(WorldListStreamTest, StateRecordsRoundTrip) {
  TBuffer stream;
  {
    WorldList list;
    auto* item = new TestItem(kLibraryTag, KUID(1, 2), 5);
    item->state = 0x1234;
    list.AddItem(item);
    list.Save(stream, 4, 4);
  }
  stream.Rewind();
  WorldList list;
  auto* item = new TestItem(kLibraryTag, KUID(1, 2), 5);
  list.AddItem(item);
  list.Load(stream, false, 4);
  EXPECT_EQ(item->state, 0x1234u);
  EXPECT_EQ(item->stateReads, 1);
  EXPECT_EQ(stream.Tell(), Contents(stream).size());
}

TEST(WorldListStreamTest, SavedStateRoundTripsOnlyItsTag) {
  TBuffer stream;
  {
    WorldList list;
    auto* keeps = new TestItem(WorldList::kSavedStateTag);
    keeps->state = 42;
    list.AddItem(keeps);
    list.AddItem(new TestItem);
    list.WriteSavedState(stream);
    stream.WriteU32(0xABCDu);  // what follows the section
  }
  EXPECT_EQ(Contents(stream),
            Cat({Word(24), Word(0xFEEDCEEBu), Word(1), Word(0), Word(4), Word(42), Word(0xFFFFFFFFu), Word(0xABCDu)}));
  stream.Rewind();
  WorldList list;
  auto* keeps = new TestItem(WorldList::kSavedStateTag);
  auto* other = new TestItem;
  list.AddItem(keeps);
  list.AddItem(other);
  list.ReadSavedState(stream);
  EXPECT_EQ(keeps->state, 42u);
  EXPECT_EQ(other->stateReads, 0);
  uint32_t after = 0;
  stream.ReadU32(after);
  EXPECT_EQ(after, 0xABCDu);
}

namespace {

struct MalformedCase {
  const char* name;
  Bytes bytes;
  int creationReads;  // of the item at index 0
  int stateReads;
  size_t position;    // where the stream stands afterwards
};

Bytes Replace(Bytes bytes, size_t at, const Bytes& with) {
  std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

}  // namespace

TEST(WorldListStreamTest, MalformedStreamsEndTheirLoop) {
  const Bytes stateless = Cat({Word(16), Word(2), Word(4), Word(0x55u), Word(0xFFFFFFFFu)});
  const MalformedCase cases[] = {
      {"version 0", Replace(kGolden, 0, Word(0)), 0, 0, 4},
      {"version 6", Replace(kGolden, 0, Word(6)), 0, 0, 4},
      {"oversize block", Replace(kGolden, 24, Word(0x1000000u)), 0, 0, 32},
      // No factory makes the item and the index is beyond any slot table: skipped.
      {"index past the slots", Replace(kGolden, 8, Word(0x10000000u)), 0, 0, 60},
      {"block past the end", Replace(kGolden, 24, Word(0xFFFFF0u)), 0, 0, 32},
      // The item reads 8 bytes from a 4-byte block: contained, and the rest loads.
      {"short block", Cat({Word(5), Word(7), Word(0), Word(kLibraryTag), Word(5678), Word(2u << 25 | 1234), Word(4),
                              Word(0), Word(0xFFFFFFFFu), Bytes(kGolden.begin() + 40, kGolden.end())}),
       1, 0, 56},
      // A state section without its magic: version 0, every tag "    ".
      {"state without magic", Cat({Word(4), Word(0xFFFFFFFFu), stateless}), 0, 1, 28},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    WorldList list;
    auto* item = new TestItem;
    auto* spaced = new TestItem(0x20202020u, KUID(1, 1), 5);
    list.AddItem(item);
    list.AddItem(spaced);
    TBuffer stream;
    Fill(stream, c.bytes);
    list.Load(stream, false, 4);
    EXPECT_EQ(item->creationReads, c.creationReads);
    EXPECT_EQ(spaced->stateReads, c.stateReads);
    EXPECT_EQ(stream.Tell(), c.position);
    EXPECT_EQ(list.GetItem(0), item);
  }
}

TEST(WorldListStreamTest, EveryTruncationAndMutationLoadsSafely) {
  for (size_t length = 0; length <= kGolden.size(); ++length) {
    WorldList list;
    list.AddItem(new TestItem);
    TBuffer stream;
    Fill(stream, Bytes(kGolden.begin(), kGolden.begin() + static_cast<std::ptrdiff_t>(length)));
    list.Load(stream, false, 4);
    EXPECT_LE(stream.Tell(), length);
  }
  for (size_t at = 0; at < kGolden.size(); ++at) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0x01}}) {
      Bytes bytes = kGolden;
      bytes[at] = value;
      WorldList list;
      list.AddItem(new TestItem);
      list.AddItem(new TestItem(0x20202020u));
      TBuffer stream;
      Fill(stream, bytes);
      list.Load(stream, true, 4);
      list.ReadSavedState(stream);
      EXPECT_LE(stream.Tell(), bytes.size());
    }
  }
}

namespace {

// Makes a TestItem from a record's creation data.
struct TestFactory : WorldItemFactory {
  TestFactory() : WorldItemFactory(kLibraryTag, "test") {}
  WorldBaseItem* Create(void*, TStream& stream) override {
    auto* item = new TestItem;
    item->ReadCreationData(stream);
    return item;
  }
};

}  // namespace

TEST(WorldListFactoryTest, LoadMakesItemsOfRegisteredTagsOnly) {
  {
    WorldList list;
    TBuffer stream;
    Fill(stream, kGolden);
    list.Load(stream, true, 0);
    EXPECT_EQ(list.GetItem(0), nullptr);  // nothing makes "blsg" items
    EXPECT_EQ(stream.Tell(), kGolden.size());
  }
  {
    TestFactory factory;
    WorldList list;
    TBuffer stream;
    Fill(stream, kGolden);
    list.Load(stream, true, 0);
    auto* made = dynamic_cast<TestItem*>(list.GetItem(0));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->payload, 0xDEADBEEFu);
  }
  TBuffer empty;
  EXPECT_EQ(FindWorldItemFactory(kLibraryTag, nullptr, empty), nullptr);
}

TEST(WorldCellMapTest, NormalisesWholeCells) {
  struct Row {
    float x;
    int16_t cell;
    float rest;
  };
  const Row rows[] = {{-100.0f, -1, 620.0f}, {720.0f, 1, 0.0f}, {-720.0f, -1, 0.0f}, {0.0f, 0, 0.0f},
                      {1500.0f, 2, 60.0f},   {NAN, 0, NAN}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.x);
    WorldCellPosition p{3, 3, r.x, r.x, 0.0f, 0};
    NormaliseCellPosition(p);
    EXPECT_EQ(p.normalised, 1);
    EXPECT_EQ(p.cellX, 3 + r.cell);
    EXPECT_EQ(p.cellY, 3 + r.cell);
    if (std::isnan(r.rest)) {
      EXPECT_TRUE(std::isnan(p.x));
    } else {
      EXPECT_FLOAT_EQ(p.x, r.rest);
    }
  }
  WorldCellPosition huge{0, 0, 1e30f, -1e30f, 0.0f, 0};
  NormaliseCellPosition(huge);  // defined, whatever cell it lands in
  EXPECT_EQ(huge.normalised, 1);
}

TEST(WorldCellMapTest, ItemsJoinEveryCellTheySpanAndAbsurdBoundsAreSkipped) {
  WorldList list;
  list.EnableCellMap();
  auto* item = new TestItem;
  item->bounds = {1, 0, 0, -100.0f, 800.0f, 10.0f, 20.0f, 0.0f, 0.0f};
  list.AddItem(item);
  EXPECT_EQ(list.CellCount(), 3u);  // x cells -1, 0, 1 of row 0
  EXPECT_EQ(list.ItemsInCell(-1, 0).count(item), 1u);
  EXPECT_EQ(list.ItemsInCell(1, 0).count(item), 1u);
  auto* absurd = new TestItem;
  absurd->bounds = {1, -30000, 0, 0.0f, 2.88e7f, 0.0f, 0.0f, 0.0f, 0.0f};  // 40,001 cells wide
  list.AddItem(absurd);
  auto* wrapped = new TestItem;
  wrapped->bounds = {1, 30000, 0, 0.0f, 7.2e6f, 0.0f, 0.0f, 0.0f, 0.0f};  // max wraps below min
  list.AddItem(wrapped);
  EXPECT_EQ(list.CellCount(), 3u);
  list.RemoveItem(item);
  EXPECT_EQ(list.CellCount(), 0u);
  delete item;
}

/*
 * Checks lists that store their items in linked blocks, and the flat arrays that grow in steps.
 * The KUID list runs against a std::vector under random appends, erases and walks, so its order
 * must hold across block boundaries. Smaller tests then pin when blocks open and close, where the
 * small word list puts new items, and how the pointer list deletes what it owns. The last test
 * covers array capacities.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "foundation/containers/ChunkListFamilies.h"
#include "foundation/containers/GrowableArrays.h"

namespace {

// Checks the list against the model: order, count, and a null list when empty.
void ExpectSameAs(const KUIDList& list, const std::vector<KUID>& model) {
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_EQ(KUIDListCount(list), model.size());
  EXPECT_EQ(list.Empty(), model.empty());
  size_t i = 0;
  for (auto it = ChunkList12IteratorBegin(list); !it.AtEnd(); ChunkList12IteratorNext(list, it), ++i) {
    // Stops a walk that runs too long before model[i] reads past the vector.
    ASSERT_LT(i, model.size());
    ASSERT_EQ(*it.item, model[i]) << "at " << i;
  }
  EXPECT_EQ(i, model.size());
}

TEST(ChunkListTest, RandomOperationsMatchAVectorModel) {
  std::mt19937 rng(1234);
  KUIDList list;
  std::vector<KUID> model;
  int next = 0;
  for (int step = 0; step < 20000; ++step) {
    int op = static_cast<int>(rng() % 10);
    if (op < 5 || model.empty()) {
      // The counter makes each KUID unique, so a later find can only land on the position the
      // model chose.
      KUID k(next, next * 7, next % 128);
      ++next;
      KUIDListAppend(list, k);
      model.push_back(k);
    } else if (op < 7) {
      uint32_t pos = rng() % model.size();
      KUIDListIterator it = KUIDListFind(list, model[pos]);
      ASSERT_FALSE(it.AtEnd());
      KUIDListIterator after = KUIDListErase(list, it);
      model.erase(model.begin() + pos);
      // Erase keeps the order and returns the follower, which now sits at the same position;
      // erasing the last item returns the end.
      if (pos < model.size()) {
        ASSERT_FALSE(after.AtEnd());
        EXPECT_EQ(*after.item, model[pos]);
      } else {
        EXPECT_TRUE(after.AtEnd());
      }
    } else if (op < 8) {
      uint32_t pos = rng() % model.size();
      KUIDListIterator it = list.Begin();
      KUIDListIteratorAdvance(list, it, static_cast<int32_t>(pos));
      // The last item fills the hole, so order changes here, and the model makes the same move.
      // Erasing the last item itself just drops it.
      KUIDListEraseSwapLast(list, it);
      model[pos] = model.back();
      model.pop_back();
    } else if (op < 9) {
      uint32_t pos = rng() % model.size();
      KUID* at = KUIDListAt(list, pos);
      ASSERT_NE(at, nullptr);
      EXPECT_EQ(*at, model[pos]);
      // Stepping forward then back across blocks lands on the same item.
      KUIDListIterator it = list.Begin();
      KUIDListIteratorAdvance(list, it, static_cast<int32_t>(pos));
      // With 128 KUIDs to a block, 300 steps cross at least two block boundaries. Running past the
      // last item must stop at the end, from where no way back is tried.
      KUIDListIteratorAdvance(list, it, 300);
      if (pos + 300 < model.size()) {
        KUIDListIteratorAdvance(list, it, -300);
        ASSERT_FALSE(it.AtEnd());
        EXPECT_EQ(*it.item, model[pos]);
      } else {
        EXPECT_TRUE(it.AtEnd());
      }
    } else {
      // Appended KUIDs start from a counter that is never negative, so this one cannot be present.
      EXPECT_TRUE(KUIDListFind(list, KUID(-5, -5, 3)).AtEnd());
    }
    if (step % 97 == 0) ExpectSameAs(list, model);
  }
  ExpectSameAs(list, model);
  while (!model.empty()) {
    KUIDListErase(list, list.Begin());
    model.erase(model.begin());
  }
  ExpectSameAs(list, model);
  EXPECT_EQ(list.FirstBlock(), nullptr);
}

TEST(ChunkListTest, KUIDBlocksOpenAndCloseAtTheBoundary) {
  KUIDList list;
  for (int i = 0; i < 128; ++i) KUIDListAppend(list, KUID(1, i, 0));
  EXPECT_EQ(list.BlockCount(), 1u);
  // The 129th KUID no longer fits in the first block of 128 and opens a second.
  KUIDListAppend(list, KUID(1, 128, 0));
  EXPECT_EQ(list.BlockCount(), 2u);
  // The second block was made with null KUIDs behind the one in use.
  EXPECT_TRUE(list.FirstBlock()->next->items[1].IsNull());

  KUIDListIterator it = KUIDListFind(list, KUID(1, 128, 0));
  EXPECT_TRUE(KUIDListErase(list, it).AtEnd());
  EXPECT_EQ(list.BlockCount(), 1u);

  KUIDList single;
  KUIDListAppend(single, KUID(2, 2, 2));
  KUIDListErase(single, single.Begin());
  EXPECT_EQ(single.FirstBlock(), nullptr);
}

TEST(ChunkListTest, ErasingTheWholeFirstBlockMovesTheListToItsFollower) {
  KUIDList list;
  for (int i = 0; i < 129; ++i) KUIDListAppend(list, KUID(1, i, 0));
  KUIDListIterator it = list.Begin();
  // Continue from the returned iterator: once the first block is empty, it points into the second
  // block, which has become the list's first.
  for (int i = 0; i < 128; ++i) it = KUIDListErase(list, it);
  ASSERT_FALSE(it.AtEnd());
  EXPECT_EQ(it.item->content, 128);
  EXPECT_EQ(list.FirstBlock(), it.current);
  EXPECT_EQ(list.BlockCount(), 1u);
}

// Unlike the KUID list, this one does not keep append order: a new word goes into the first block
// with a free place, four words to a block. The count ends at 8 - 2 + 1 - 1 + 1 = 7.
TEST(ChunkListTest, SmallWordListFillsTheFirstBlockWithRoom) {
  SmallWordList list;
  for (uint32_t i = 1; i <= 8; ++i) list.Append(i);
  ASSERT_EQ(list.BlockCount(), 2u);
  ChunkList4EraseFillFromLast(list, FindInChunkedList(list, 2));  // 8 moves into the hole
  list.Erase(FindInChunkedList(list, 6));
  list.Append(9);  // lands in the second block: the first is full again
  EXPECT_EQ(list.FirstBlock()->count, 4u);
  list.Erase(FindInChunkedList(list, 3));
  list.Append(10);  // the first block has room now
  EXPECT_EQ(list.FirstBlock()->items[3], 10u);
  EXPECT_TRUE(FindInChunkedList(list, 2).AtEnd());
  EXPECT_EQ(list.Count(), 7u);
}

TEST(ChunkListTest, OwnedPointerListDeletesEntriesThroughVirtualDestructors) {
  struct Base {
    virtual ~Base() = default;
  };
  // Deleting through Base must reach this destructor, so the counter shows that each entry was
  // deleted exactly once.
  struct Counted : Base {
    explicit Counted(int* c) : counter(c) {}
    ~Counted() override { ++*counter; }
    int* counter;
  };
  int destroyed = 0;
  PointerChunkList<Base> list;
  for (int i = 0; i < 70; ++i) list.Append(new Counted(&destroyed));
  auto it = list.Begin();
  MovePointerChunkListIterator(list, it, 66);
  // Goes back from item 66 to 63, which must lie in the first block, so that block holds at least
  // 64 pointers.
  RewindPointerChunkListIterator(list, it, 3);
  EXPECT_EQ(it.current, list.FirstBlock());
  EXPECT_EQ(it.Index(), 63u);
  DestroyPointerChunkListOwned(list);
  EXPECT_EQ(destroyed, 70);
  EXPECT_TRUE(list.Empty());
}

TEST(GrowableArraysTest, GrowthRoundsToTheirUnits) {
  UInt32Array words;
  // 129 words round up to a capacity of 256, and the later request for 200 already fits, so
  // nothing changes.
  ReserveUInt32Array(words, 129);
  EXPECT_EQ(words.capacity, 256u);
  ReserveUInt32Array(words, 200);
  EXPECT_EQ(words.capacity, 256u);
  FreeUInt32Array(words);

  ByteArray bytes;
  for (int i = 0; i < 128; ++i) AppendByteToArray(bytes, static_cast<uint8_t>(i));
  EXPECT_EQ(bytes.capacity, 128u);
  // The 129th byte forces growth, and the bytes written before it must survive the move.
  AppendByteToArray(bytes, 0xAB);
  EXPECT_EQ(bytes.capacity, 256u);
  EXPECT_EQ(bytes.data[127], 127);
  EXPECT_EQ(bytes.data[128], 0xAB);
  FreeByteArray(bytes);

  ByteBuffer buffer;
  ByteBufferAppendByte(buffer, 1);
  EXPECT_EQ(buffer.capacity, 4096u);
  // One byte over 4096 takes a second 4096 step, while the length stays exactly what was asked
  // for.
  ByteBufferSetSize(buffer, 4097);
  EXPECT_EQ(buffer.capacity, 8192u);
  EXPECT_EQ(buffer.length, 4097u);
  EXPECT_EQ(buffer.data[0], 1);
  FreeByteBuffer(buffer);
}

}  // namespace

/*
 * Tests two kinds of intrusive list: one ending in null with a head and a tail, and a ring that
 * keeps a count. Walk and Values turn a list into a vector and check its structure on the way, so
 * one comparison covers both contents and bookkeeping. The tests own the nodes, on the stack or
 * through unique_ptr, and the lists only link them. Fixed cases come first, then a seeded random
 * run that holds two rings against std::list models.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <random>
#include <vector>

#include "foundation/containers/IntrusiveLists.h"

namespace {

// prev trails one node behind n, so each back link can be checked against the node just left.
// After the loop it is the last node, or null for an empty list, which is what tail must be in
// either case.
std::vector<Utils::OwnedListNode*> Walk(const Utils::OwnedList& list) {
  std::vector<Utils::OwnedListNode*> nodes;
  Utils::OwnedListNode* prev = nullptr;
  for (Utils::OwnedListNode* n = list.head; n; prev = n, n = n->next) {
    EXPECT_EQ(n->prev, prev);
    EXPECT_EQ(n->owner, &list);
    nodes.push_back(n);
  }
  EXPECT_EQ(list.tail, prev);
  return nodes;
}

TEST(IntrusiveListsTest, UnlinkingFromAnOwnerRelinksTheNeighbours) {
  Utils::OwnedList list;
  Utils::OwnedListNode a, b, c, loose;
  for (auto* n : {&a, &b, &c}) AppendListNodeToOwner(list, *n);
  UnlinkListNodeFromOwner(loose);  // belongs to no list: nothing happens
  EXPECT_EQ(loose.owner, nullptr);
  EXPECT_EQ(Walk(list), (std::vector<Utils::OwnedListNode*>{&a, &b, &c}));
  UnlinkListNodeFromOwner(b);
  EXPECT_EQ(b.prev, nullptr);
  EXPECT_EQ(b.next, nullptr);
  EXPECT_EQ(b.owner, nullptr);
  EXPECT_EQ(Walk(list), (std::vector<Utils::OwnedListNode*>{&a, &c}));
  // b is already out, so this call must change nothing. Then a leaves as the head and c as the
  // only node, which has to clear both ends.
  UnlinkListNodeFromOwner(b);
  UnlinkListNodeFromOwner(a);
  UnlinkListNodeFromOwner(c);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
}

TEST(IntrusiveListsTest, AppendingANodeOfAnotherListMovesIt) {
  Utils::OwnedList first, second;
  Utils::OwnedListNode a, b;
  AppendListNodeToOwner(first, a);
  AppendListNodeToOwner(first, b);
  // a is still linked in first; the append itself has to take it out, leaving b as both head and
  // tail there.
  AppendListNodeToOwner(second, a);
  EXPECT_EQ(Walk(first), (std::vector<Utils::OwnedListNode*>{&b}));
  EXPECT_EQ(Walk(second), (std::vector<Utils::OwnedListNode*>{&a}));
}

struct Item : Utils::IDoubleLinkListNode {
  explicit Item(int v) : value(v) {}
  int value;
};

// The cast holds because the nodes linked into these rings are all Items. Comparing with count
// catches a node that is linked but not counted, or the reverse.
std::vector<int> Values(const Utils::DoubleLinkList& list) {
  std::vector<int> values;
  for (auto* n = DoubleLinkListFirst(list); n; n = DoubleLinkListNext(*n))
    values.push_back(static_cast<Item*>(n)->value);
  EXPECT_EQ(values.size(), list.count);
  return values;
}

TEST(IntrusiveListsTest, DetachedRingNodesAreSelfLinkedAndOwnerless) {
  Utils::DoubleLinkList list;
  Item a(1), b(2);
  DoubleLinkListAppend(list, a);
  DoubleLinkListAppend(list, b);
  EXPECT_EQ(DoubleLinkListFirst(list), &a);
  DetachAllListNodes(list);
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(DoubleLinkListFirst(list), nullptr);
  // Detaching leaves each node pointing at itself, while DoubleLinkListReset leaves null links;
  // the owner is null after both.
  for (Item* n : {&a, &b}) {
    EXPECT_EQ(n->next, n);
    EXPECT_EQ(n->prev, n);
    EXPECT_EQ(n->owner, nullptr);
  }
}

TEST(IntrusiveListsTest, ResetClearsEveryNodesLinks) {
  Utils::DoubleLinkList list;
  Item a(1), b(2);
  DoubleLinkListAppend(list, a);
  DoubleLinkListAppend(list, b);
  DoubleLinkListReset(list);
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.count, 0u);
  for (Item* n : {&a, &b}) {
    EXPECT_EQ(n->next, nullptr);
    EXPECT_EQ(n->prev, nullptr);
    EXPECT_EQ(n->owner, nullptr);
  }
  DoubleLinkListAppend(list, b);  // the nodes can join again
  EXPECT_EQ(Values(list), std::vector<int>{2});
}

// A dying node leaves its list; a dying list lets its nodes go (ASan checks both).
TEST(IntrusiveListsTest, NodesAndListsMayDieInEitherOrder) {
  auto list = std::make_unique<Utils::DoubleLinkList>();
  auto a = std::make_unique<Item>(1);
  auto b = std::make_unique<Item>(2);
  auto c = std::make_unique<Item>(3);
  for (Item* n : {a.get(), b.get(), c.get()}) DoubleLinkListAppend(*list, *n);
  // b dies between a and c, so its destructor has to join them and lower the count.
  b.reset();
  EXPECT_EQ(Values(*list), (std::vector<int>{1, 3}));
  list.reset();
  EXPECT_EQ(a->owner, nullptr);
  a.reset();
  c.reset();
}

TEST(IntrusiveListsTest, RandomRingOperationsMatchAStdList) {
  std::mt19937 rng(11);
  Utils::DoubleLinkList lists[2];
  std::list<int> models[2];
  std::vector<std::unique_ptr<Item>> items;
  for (int i = 0; i < 64; ++i) items.push_back(std::make_unique<Item>(i));
  // The answer comes from the node's owner, so it must be read before an operation changes it.
  auto ownerIndex = [&](Item& item) { return item.owner == &lists[0] ? 0 : item.owner == &lists[1] ? 1 : -1; };
  for (int step = 0; step < 20000; ++step) {
    Item& item = *items[rng() % items.size()];
    const int from = ownerIndex(item);
    const unsigned op = rng() % 10;
    // Of the ten values, 0 to 5 append, 6 to 8 remove, and 9 empties a list only on steps
    // divisible by 50. That makes about 40 clearings in 20000 steps, so the lists have time to
    // fill.
    if (op < 6) {
      const int to = static_cast<int>(rng() % 2);
      // Removing first means that appending an item to the list it is already in moves it to the
      // end. Values are unique, so one entry goes.
      if (from >= 0) models[from].remove(item.value);
      DoubleLinkListAppend(lists[to], item);
      models[to].push_back(item.value);
    } else if (op < 9) {
      DoubleLinkListRemove(item);
      if (from >= 0) models[from].remove(item.value);
    } else if (step % 50 == 0) {
      const int which = static_cast<int>(rng() % 2);
      if (rng() % 2) {
        DetachAllListNodes(lists[which]);
      } else {
        DoubleLinkListReset(lists[which]);
      }
      models[which].clear();
    }
    for (int k = 0; k < 2; ++k) {
      const std::vector<int> values = Values(lists[k]);
      ASSERT_TRUE(std::equal(values.begin(), values.end(), models[k].begin(), models[k].end()));
    }
  }
}

}  // namespace

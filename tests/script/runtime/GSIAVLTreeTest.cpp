/*
 * Tests a balanced tree that links nodes its caller owns: the tree hands back pointers to the very
 * keys it was given. Lookups and removals take a temporary Key as a probe and compare by value.
 * One test fixes the shape after a rotation, another runs random operations against a std::set,
 * and Check walks the links to confirm order, heights and balance words.
 */
#include "script/runtime/GSIAVLTree.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "platform/zun/standard/Rand.h"

namespace {

using Utils::GSIAVLNode;
using Utils::GSIAVLTree;

struct Key : GSIAVLNode {
  explicit Key(int v) : value(v) {}
  int Compare(const GSIAVLNode& other) const override {
    // The cast holds only while the tree's nodes are all Keys.
    const int o = static_cast<const Key&>(other).value;
    return value < o ? -1 : value > o ? 1 : 0;
  }
  int value;
};

int ValueOf(const GSIAVLNode* n) { return static_cast<const Key*>(n)->value; }

// Height of the subtree, checking order and the balance words on the way;
// -1 marks a broken subtree.
int Check(const GSIAVLNode* n, const int* low, const int* high) {
  if (!n) return 0;
  const int v = ValueOf(n);
  // Bounds are exclusive and null means none, so an equal key below its twin fails too.
  if ((low && v <= *low) || (high && v >= *high)) return -1;
  const int l = Check(n->left, low, &v);
  const int r = Check(n->right, &v, high);
  // The signs need their own test: a broken side at -1 beside an empty one at 0 would otherwise
  // pass as a difference of 1.
  if (l < 0 || r < 0 || r - l < -1 || r - l > 1) return -1;
  // The word is the height difference plus one: 0 leans left, 1 is even, 2 leans right.
  if (n->balance != r - l + 1) return -1;
  return 1 + std::max(l, r);
}

std::vector<int> InOrder(const GSIAVLTree& tree) {
  std::vector<int> values;
  for (GSIAVLTree::Iterator it(tree); *it; it.Next()) values.push_back(ValueOf(*it));
  return values;
}

TEST(GSIAVLTreeTest, ThreeAscendingKeysBalanceAroundTheMiddle) {
  Key one(1), two(2), three(3);
  GSIAVLTree tree;
  EXPECT_TRUE(tree.Insert(&one));
  EXPECT_TRUE(tree.Insert(&two));
  EXPECT_TRUE(tree.Insert(&three));
  EXPECT_EQ(tree.Root(), &two);
  EXPECT_EQ(two.left, &one);
  EXPECT_EQ(two.right, &three);
  for (const Key* k : {&one, &two, &three}) EXPECT_EQ(k->balance, GSIAVLNode::kBalanced);

  Key duplicate(2);
  EXPECT_FALSE(tree.Insert(&duplicate));
  EXPECT_EQ(tree.Count(), 3u);
  EXPECT_EQ(tree.Root(), &two);
  EXPECT_EQ(tree.Find(Key(3)), &three);
  EXPECT_EQ(tree.Find(Key(4)), nullptr);

  // The root goes; its in-order predecessor takes its place.
  EXPECT_EQ(tree.Remove(Key(2)), &two);
  EXPECT_EQ(tree.Root(), &one);
  EXPECT_EQ(one.right, &three);
  EXPECT_EQ(tree.Count(), 2u);
  EXPECT_EQ(tree.Remove(Key(2)), nullptr);
  EXPECT_EQ(InOrder(tree), (std::vector<int>{1, 3}));
}

TEST(GSIAVLTreeTest, RandomInsertsAndRemovesMatchAnOrderedSet) {
  Zun::Rand rand(20261212);
  std::vector<std::unique_ptr<Key>> pool;
  for (int i = 0; i < 512; ++i) pool.push_back(std::make_unique<Key>(i));
  std::set<int> model;
  GSIAVLTree tree;
  for (int step = 0; step < 6000; ++step) {
    const int v = rand.NextInt(512);
    // About two steps in three insert, so the tree settles near two thirds of the 512 keys and
    // both hits and misses keep occurring.
    if (rand.NextInt(3) != 0) {
      const bool fresh = model.insert(v).second;
      EXPECT_EQ(tree.Insert(pool[size_t(v)].get()), fresh) << v;
      EXPECT_EQ(tree.Find(Key(v)), pool[size_t(v)].get()) << v;
    } else {
      const bool present = model.erase(v) > 0;
      EXPECT_EQ(tree.Remove(Key(v)) == pool[size_t(v)].get(), present) << v;
    }
    ASSERT_EQ(tree.Count(), model.size());
    // A full walk visits each node, so it runs on every 97th step and on each of the last 99.
    if (step % 97 == 0 || step > 5900) {
      ASSERT_GE(Check(tree.Root(), nullptr, nullptr), 0) << "step " << step;
      ASSERT_EQ(InOrder(tree), std::vector<int>(model.begin(), model.end()));
    }
  }
  while (tree.Root()) tree.Remove(*tree.Root());
  EXPECT_EQ(tree.Count(), 0u);
}

TEST(GSIAVLTreeTest, AnEmptyTreeIteratesNothing) {
  GSIAVLTree tree;
  EXPECT_TRUE(InOrder(tree).empty());
  EXPECT_EQ(tree.Remove(Key(1)), nullptr);
}

}  // namespace

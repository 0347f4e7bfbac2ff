#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "foundation/compression/LZSSHuffmanTree.h"

namespace {

constexpr uint16_t kLeaf = LZSSHuffmanTree::kLeafBit;
constexpr uint16_t kNone = LZSSHuffmanTree::kNoParent;

struct Node {
  uint32_t freq;
  uint16_t child;
  uint16_t parent;
};

void Load(LZSSHuffmanTree& tree, const std::vector<Node>& nodes) {
  for (unsigned n = 0; n < nodes.size(); ++n) {
    tree.SetNode(n, nodes[n].freq, nodes[n].child, nodes[n].parent);
    if (nodes[n].child & kLeaf) tree.SetLeafOf(nodes[n].child & ~kLeaf, uint16_t(n));
  }
}

void ExpectNodes(const LZSSHuffmanTree& tree, const std::vector<Node>& nodes) {
  for (unsigned n = 0; n < nodes.size(); ++n) {
    EXPECT_EQ(tree.Frequency(n), nodes[n].freq) << "node " << n;
    EXPECT_EQ(tree.Child(n), nodes[n].child) << "node " << n;
    EXPECT_EQ(tree.Parent(n), nodes[n].parent) << "node " << n;
    if (nodes[n].child & kLeaf) {
      EXPECT_EQ(tree.LeafOf(nodes[n].child & ~kLeaf), n);
    }
  }
}

TEST(LZSSHuffmanTreeTest, StartStatePairsNeighbours) {
  LZSSHuffmanTree symbols(273);
  EXPECT_EQ(symbols.Leaves(), 274u);
  EXPECT_EQ(symbols.Root(), 546u);
  EXPECT_TRUE(symbols.CheckInvariants());
  // End symbol 272: root first 1 1 1 0 1 1 0 0.
  uint64_t code = 0;
  EXPECT_EQ(symbols.Code(272, code), 8u);
  EXPECT_EQ(code, 0x37u);
  // A balanced 64-leaf tree codes symbol s as its six bits, high bit first.
  LZSSHuffmanTree distances(64);
  EXPECT_EQ(distances.Leaves(), 64u);
  EXPECT_EQ(distances.Code(1, code), 6u);
  EXPECT_EQ(code, 0x20u);
  EXPECT_EQ(LZSSHuffmanTree(16).Leaves(), 16u);
}

TEST(LZSSHuffmanTreeTest, UpdatesAndRebuildsKeepTheTreeSound) {
  for (unsigned symbolCount : {16u, 64u, 273u}) {
    LZSSHuffmanTree tree(symbolCount);
    uint32_t state = 12345;
    unsigned rebuilds = 0;
    for (int i = 0; i < 120000; ++i) {
      state = state * 1103515245u + 12345u;
      // Skewed: low symbols far more often, every symbol now and then.
      const unsigned r = (state >> 16) & 0x7FFF;
      const unsigned symbol = (r % 7 == 0) ? r % symbolCount : (r % 5) % symbolCount;
      const uint32_t rootBefore = tree.Frequency(tree.Root());
      ASSERT_TRUE(tree.Update(symbol));
      if (tree.Frequency(tree.Root()) < rootBefore) {
        ++rebuilds;
        const char* why = "";
        ASSERT_TRUE(tree.CheckInvariants(&why)) << symbolCount << " after rebuild " << rebuilds << ": " << why;
      }
      if (i % 997 == 0) {
        const char* why = "";
        ASSERT_TRUE(tree.CheckInvariants(&why)) << symbolCount << " at update " << i << ": " << why;
      }
    }
    EXPECT_GE(rebuilds, 3u) << symbolCount;
  }
}

// Rebuild of a tree set up by hand whose leaves are out of order, so new
// nodes land below heavier ones and those move up: leaves 0-3 (10, 10, 1, 1)
// lie below inner node 4, then leaves 4 and 5 (30, 30).
//   halve: 5 5 1 1 . . 15 15
//   pair (0,1) = 10 into free slot 4 (leaves 4, 5 are not lighter)
//   pair (2,3) = 2 into slot 5: node 4 (10) moves up, its children's parent
//     becomes 5; the pair goes to 4
//   pair (4,5) = 12 into slot 8: leaves at 6, 7 (15) move up to 7, 8
//   pair (6,7) = 27 into slot 9, pair (8,9) = 42 into the root.
TEST(LZSSHuffmanTreeTest, RebuildMovesHeavierNodesUp) {
  LZSSHuffmanTree tree(6);
  ASSERT_EQ(tree.Leaves(), 6u);
  Load(tree, {{10, kLeaf | 0, 5}, {10, kLeaf | 1, 5}, {1, kLeaf | 2, 4}, {1, kLeaf | 3, 4}, {2, 2, 8},
              {20, 0, 8}, {30, kLeaf | 4, 9}, {30, kLeaf | 5, 9}, {22, 4, 10}, {60, 6, 10}, {82, 8, kNone}});
  ASSERT_TRUE(tree.Rebuild());
  ExpectNodes(tree, {{5, kLeaf | 0, 5}, {5, kLeaf | 1, 5}, {1, kLeaf | 2, 4}, {1, kLeaf | 3, 4}, {2, 2, 6},
                     {10, 0, 6}, {12, 4, 9}, {15, kLeaf | 4, 9}, {15, kLeaf | 5, 10}, {27, 6, 10},
                     {42, 8, kNone}});
}

// Rebuild where lighter leaves further up come down in front of new nodes,
// one of them found past an old inner node (the scan skips slot 6 to reach
// the leaf at 7). The state is one the update rule reaches on 8 symbols.
TEST(LZSSHuffmanTreeTest, RebuildBringsLighterLeavesDown) {
  LZSSHuffmanTree tree(8);
  Load(tree, {{1, kLeaf | 0, 5},  {1, kLeaf | 6, 5},  {1, kLeaf | 5, 6},  {1, kLeaf | 3, 6},
              {1, kLeaf | 4, 10}, {2, 0, 10},         {2, 2, 11},         {2, kLeaf | 7, 11},
              {3, kLeaf | 2, 12}, {3, kLeaf | 1, 12}, {3, 4, 13},         {4, 6, 13},
              {6, 8, 14},         {7, 10, 14},        {13, 12, kNone}});
  ASSERT_TRUE(tree.CheckInvariants());
  ASSERT_TRUE(tree.Rebuild());
  ExpectNodes(tree, {{1, kLeaf | 0, 6},  {1, kLeaf | 6, 6},  {1, kLeaf | 5, 7},  {1, kLeaf | 3, 7},
                     {1, kLeaf | 4, 10}, {1, kLeaf | 7, 10}, {2, 0, 11},         {2, 2, 11},
                     {2, kLeaf | 2, 12}, {2, kLeaf | 1, 12}, {2, 4, 13},         {4, 6, 13},
                     {4, 8, 14},         {6, 10, 14},        {10, 12, kNone}});
  EXPECT_TRUE(tree.CheckInvariants());
}

// The decode table must say, for any next bits, what walking the tree says:
// the leaf of the symbol and its code length when the code fits the table,
// else the node the table's bits lead to, from which the rest of the code is
// walked. Bits past the code must not matter.
void ExpectTableAgreesWithTree(const LZSSHuffmanTree& tree, unsigned tableBits, uint64_t garbage) {
  for (unsigned symbol = 0; symbol < tree.Leaves(); ++symbol) {
    uint64_t code = 0;
    const unsigned n = tree.Code(symbol, code);
    ASSERT_GE(n, 1u);
    const uint64_t bits = code | (n < 64 ? garbage << n : 0);
    const uint32_t entry = tree.TableEntry(bits);
    ASSERT_EQ(LZSSHuffmanTree::EntryBits(entry), std::min(n, tableBits)) << "symbol " << symbol;
    unsigned node = LZSSHuffmanTree::EntryNode(entry);
    for (unsigned i = tableBits; i < n; ++i) {
      ASSERT_FALSE(tree.IsLeaf(node)) << "symbol " << symbol;
      node = tree.Step(node, unsigned(code >> i) & 1u);
    }
    ASSERT_TRUE(tree.IsLeaf(node)) << "symbol " << symbol;
    EXPECT_EQ(tree.SymbolAt(node), symbol);
  }
}

TEST(LZSSHuffmanTreeTest, DecodeTableFollowsEveryUpdateAndRebuild) {
  struct Case {
    unsigned symbols;
    unsigned tableBits;
    bool skewed;
  };
  for (const Case& c : {Case{16, 3, true}, Case{64, 6, false}, Case{64, 8, true}, Case{273, 1, true},
                        Case{273, 8, false}, Case{273, 10, true}, Case{273, 10, false}}) {
    SCOPED_TRACE(testing::Message() << c.symbols << " symbols, " << c.tableBits << " bits, "
                                    << (c.skewed ? "skewed" : "even"));
    LZSSHuffmanTree tree(c.symbols);
    tree.KeepDecodeTable(c.tableBits);
    LZSSHuffmanTree plain(c.symbols);
    ExpectTableAgreesWithTree(tree, c.tableBits, 0);
    uint32_t state = 777;
    unsigned rebuilds = 0;
    for (int i = 0; i < 70000; ++i) {
      state = state * 1103515245u + 12345u;
      const unsigned r = (state >> 16) & 0x7FFF;
      const unsigned symbol = !c.skewed || r % 7 == 0 ? r % c.symbols : (r % 5) % c.symbols;
      const uint32_t rootBefore = tree.Frequency(tree.Root());
      // The decoder's way in: from the leaf it found.
      ASSERT_TRUE(i % 2 ? tree.Update(symbol) : tree.UpdateLeaf(tree.LeafOf(symbol)));
      ASSERT_TRUE(plain.Update(symbol));
      const bool rebuilt = tree.Frequency(tree.Root()) < rootBefore;
      rebuilds += rebuilt;
      if (i < 3000 || rebuilt || i % 101 == 0) {
        ExpectTableAgreesWithTree(tree, c.tableBits, state);
        if (testing::Test::HasFatalFailure()) return;
      }
    }
    EXPECT_GE(rebuilds, 1u);
    // Keeping the table changes nothing of the tree itself.
    for (unsigned n = 0; n <= tree.Root(); ++n) {
      ASSERT_EQ(tree.Frequency(n), plain.Frequency(n)) << "node " << n;
      ASSERT_EQ(tree.Child(n), plain.Child(n)) << "node " << n;
      ASSERT_EQ(tree.Parent(n), plain.Parent(n)) << "node " << n;
    }
  }
}

// The table is mended where the tree changed, not made again: an update
// that moves no inner node within the table's reach writes no entry, and a
// long run of updates writes a small part of the table for each.
TEST(LZSSHuffmanTreeTest, UpdatesMendTheDecodeTableWhereTheTreeChanged) {
  LZSSHuffmanTree tree(273);
  tree.KeepDecodeTable(10);
  uint64_t writes = tree.TableWrites();
  EXPECT_EQ(writes, 1024u);
  // Symbol 0 has grown the heaviest; using it again moves no node.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(tree.Update(0));
  writes = tree.TableWrites();
  ASSERT_TRUE(tree.Update(0));
  EXPECT_EQ(tree.TableWrites(), writes);

  uint32_t state = 99;
  const uint64_t before = tree.TableWrites();
  constexpr int kUpdates = 100000;
  unsigned rebuilds = 0;
  for (int i = 0; i < kUpdates; ++i) {
    state = state * 1103515245u + 12345u;
    const uint32_t rootBefore = tree.Frequency(tree.Root());
    ASSERT_TRUE(tree.Update((state >> 16) % 256));
    rebuilds += tree.Frequency(tree.Root()) < rootBefore;
  }
  // Each rebuild makes the table again; the updates between them mend it.
  const uint64_t mended = tree.TableWrites() - before - uint64_t(rebuilds) * 1024u;
  EXPECT_LT(mended, uint64_t(kUpdates) * 1024u / 32u);
  ExpectTableAgreesWithTree(tree, 10, state);
}

TEST(LZSSHuffmanTreeTest, UpdateSwapsPastEqualNodes) {
  // Using symbol 0 once moves its leaf to the last leaf of weight 1 (node
  // 15), and the leaf that was there to node 0.
  LZSSHuffmanTree tree(16);
  ASSERT_TRUE(tree.Update(0));
  EXPECT_EQ(tree.LeafOf(0), 15u);
  EXPECT_EQ(tree.LeafOf(15), 0u);
  EXPECT_EQ(tree.Frequency(15), 2u);
  EXPECT_EQ(tree.Frequency(tree.Root()), 17u);
  EXPECT_TRUE(tree.CheckInvariants());
}

}  // namespace

#pragma once
// The adaptive Huffman tree of the LZSS format, kept alike by coder and
// decoder. Nodes 0..Root() stay in non-decreasing frequency order; an inner
// node's two children are adjacent (first child, first child + 1); a leaf's
// child word is its symbol with kLeafBit set. A code is the path from the
// root, 0 for the first child and 1 for the second.
//
// Updating with a symbol bumps the frequencies from its leaf up, swapping a
// node past the run of nodes it now outweighs. When the root's frequency has
// reached kRebuildFrequency the tree is rebuilt first: leaf frequencies are
// halved (rounding up) and the inner nodes are paired again in place.

#include <cstdint>

class LZSSHuffmanTree {
 public:
  static constexpr unsigned kMaxSymbols = 273;
  static constexpr unsigned kMaxLeaves = 274;
  static constexpr unsigned kMaxNodes = 2 * kMaxLeaves - 1;
  static constexpr uint16_t kLeafBit = 0x8000;
  static constexpr uint16_t kNoParent = 0xFFFF;
  static constexpr uint32_t kRebuildFrequency = 32768;

  // A tree for symbols 0..symbols-1 in its start state. The leaf count is
  // (symbols + 1) rounded down to even, so a tree may hold one leaf more
  // than there are symbols; that leaf's symbol is never valid.
  explicit LZSSHuffmanTree(unsigned symbols);

  // Every leaf frequency 1, inner node Leaves()+j joining nodes 2j and 2j+1.
  void Start();
  // Counts one more use of symbol (which must be below Leaves()). False when
  // a rebuild it needed failed.
  bool Update(unsigned symbol);
  // Halves the leaf frequencies and pairs the nodes again. False when the
  // node arrays were not a tree to begin with; the arrays are then left in
  // an unspecified but in-range state.
  bool Rebuild();

  unsigned Symbols() const { return m_symbols; }
  unsigned Leaves() const { return m_leaves; }
  unsigned Root() const { return 2 * m_leaves - 2; }

  // Walks a code: the node reached from node by one bit.
  bool IsLeaf(unsigned node) const { return (m_child[node] & kLeafBit) != 0; }
  unsigned Step(unsigned node, unsigned bit) const { return m_child[node] + bit; }
  unsigned SymbolAt(unsigned node) const { return m_child[node] & ~kLeafBit; }

  // The code of symbol: its bits root first from bit 0 of code; returns the
  // bit count (at most 64 bits are given; deeper codes do not occur below
  // the rebuild frequency).
  unsigned Code(unsigned symbol, uint64_t& code) const;

  // Node state, for tests and for setting up a tree by hand.
  uint32_t Frequency(unsigned node) const { return m_freq[node]; }
  uint16_t Child(unsigned node) const { return m_child[node]; }
  uint16_t Parent(unsigned node) const { return m_parent[node]; }
  uint16_t LeafOf(unsigned symbol) const { return m_leaf[symbol]; }
  void SetNode(unsigned node, uint32_t frequency, uint16_t child, uint16_t parent);
  void SetLeafOf(unsigned symbol, uint16_t node) { m_leaf[symbol] = node; }

  // Checks every link, the frequency order and the sums; on failure says
  // what is wrong in why (when given). For tests.
  bool CheckInvariants(const char** why = nullptr) const;

 private:
  void SwapNodes(unsigned a, unsigned b);
  void LinkChild(unsigned node);

  unsigned m_symbols;
  unsigned m_leaves;
  uint32_t m_freq[kMaxNodes + 1];  // + a sentinel above the root
  uint16_t m_child[kMaxNodes];
  uint16_t m_parent[kMaxNodes];
  uint16_t m_leaf[kMaxLeaves];
};

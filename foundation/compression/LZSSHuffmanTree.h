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
//
// A decoder may ask the tree to keep a decode table besides: the next few
// bits of the stream, looked up at once, give the node they lead to, a leaf
// for a code no longer than the table's bits. The table depends only on the
// shape of the tree's top levels (which positions hold leaves), so an update
// mends it only where it swaps an inner node up there, and a rebuild makes it
// again. Swapping two leaves changes no entry.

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
  // a rebuild it needed failed, or the tree set up by hand is no tree.
  bool Update(unsigned symbol);
  // Update for the symbol whose leaf is node, as a decoder finds it.
  bool UpdateLeaf(unsigned node) {
    if (m_freq[Root()] >= kRebuildFrequency) return Update(SymbolAt(node));
    return m_tableBits ? ClimbByTable(node) : Climb(node);
  }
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

  // Keeps the decode table for the next bits (1..kMaxTableBits) bits of a
  // stream, from this state on.
  static constexpr unsigned kMaxTableBits = 10;
  // The table widths the decoder asks for, which climbs are made for.
  static constexpr unsigned kSymbolTableBits = 9;
  static constexpr unsigned kDistanceTableBits = 7;
  void KeepDecodeTable(unsigned bits);

  // The entry for the next bits, the first at bit 0 (bits past the table
  // are ignored): the node reached from the root by its first EntryBits
  // bits, a leaf there or past the table's depth, whence the rest of a
  // longer code is walked.
  uint32_t TableEntry(uint64_t bits) const { return m_table[bits & m_tableMask]; }
  // The whole table, for a decoder that masks the bits itself.
  const uint32_t* Table() const { return m_table; }
  static unsigned EntryNode(uint32_t entry) { return entry >> 16; }
  static unsigned EntryBits(uint32_t entry) { return entry & 0xFFu; }
  // Table entries written so far, for tests.
  uint64_t TableWrites() const { return m_tableWrites; }

  // Node state, for tests and for setting up a tree by hand (a decode table
  // is not mended by these: keep it after setting the tree up).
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
  // The depth mark of a node the table does not reach.
  static constexpr uint8_t kBelowTable = 0xFF;

  bool Climb(unsigned node);
  bool ClimbByTable(unsigned node);
  unsigned Bump(unsigned node);
  unsigned Move(unsigned node, uint32_t freq);
  unsigned MoveUp(unsigned node, uint32_t freq);
  unsigned LastLighter(unsigned from, uint32_t freq) const;
  void SwapNodes(unsigned a, unsigned b);
  void LinkChild(unsigned node);
  void LinkChild(unsigned node, uint16_t child);
  void MakeTable();
  void FillTable(unsigned node, unsigned depth, unsigned code);
  void ClearBelow(unsigned node);
  void MendTable(unsigned a, unsigned b);

  unsigned m_symbols;
  unsigned m_leaves;
  // Past the root, heavier than any node, so that scans up the nodes stop
  // there; as a signed value too, for compares of several at once.
  static constexpr uint32_t kHeavier = 0x7FFFFFFF;
  static constexpr unsigned kScanPast = 16;
  // A node of no tree, with a heavier one after it, that a climb may bump
  // in vain.
  static constexpr unsigned kSpare = kMaxNodes + kScanPast;
  uint32_t m_freq[kSpare + 2];
  uint16_t m_child[kMaxNodes];
  uint16_t m_parent[kMaxNodes];
  uint16_t m_leaf[kMaxLeaves];

  // The decode table, when kept: m_depth and m_code hold the depth and the
  // code (first bit at bit 0) of each node at most m_tableBits deep, and
  // kBelowTable for every other node. An entry is node << 16 | bits. The depth is the position's own:
  // swapping two nodes' contents leaves both positions where they were, and
  // moves only what hangs below them.
  unsigned m_tableBits = 0;
  uint32_t m_tableMask = 0;
  uint64_t m_tableWrites = 0;
  uint8_t m_depth[kMaxNodes];
  uint16_t m_code[kMaxNodes];
  uint32_t m_table[1u << kMaxTableBits];
  // For each node m_depth marks: the node itself, then its ancestors from
  // the parent up to the root's child, then kSpare to the end of the row,
  // so that a climb may read a few past them.
  static constexpr unsigned kRowLength = 16;
  uint16_t m_row[kMaxNodes][kRowLength];
};

#include "foundation/compression/LZSSHuffmanTree.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>

LZSSHuffmanTree::LZSSHuffmanTree(unsigned symbols)
    : m_symbols(symbols < 2 ? 2 : (symbols > kMaxSymbols ? kMaxSymbols : symbols)),
      m_leaves(((m_symbols + 1) / 2) * 2) {
  Start();
}

void LZSSHuffmanTree::Start() {
  const unsigned leaves = m_leaves;
  const unsigned root = Root();
  for (unsigned i = 0; i < leaves; ++i) {
    m_freq[i] = 1;
    m_child[i] = static_cast<uint16_t>(i | kLeafBit);
    m_leaf[i] = static_cast<uint16_t>(i);
  }
  for (unsigned j = 0; leaves + j <= root; ++j) {
    const unsigned node = leaves + j;
    m_freq[node] = m_freq[2 * j] + m_freq[2 * j + 1];
    m_child[node] = static_cast<uint16_t>(2 * j);
    m_parent[2 * j] = m_parent[2 * j + 1] = static_cast<uint16_t>(node);
  }
  m_parent[root] = kNoParent;
  for (unsigned n = root + 1; n < root + 1 + kScanPast; ++n) m_freq[n] = kHeavier;
  m_freq[kSpare] = 0;
  m_freq[kSpare + 1] = kHeavier;
  if (m_tableBits) MakeTable();
}

void LZSSHuffmanTree::KeepDecodeTable(unsigned bits) {
  m_tableBits = bits < 1 ? 1 : (bits > kMaxTableBits ? kMaxTableBits : bits);
  m_tableMask = (1u << m_tableBits) - 1;
  MakeTable();
}

void LZSSHuffmanTree::MakeTable() {
  for (unsigned n = 0; n <= Root(); ++n) m_depth[n] = kBelowTable;
  FillTable(Root(), 0, 0);
}

// Marks node (depth bits deep, reached by code) and what hangs below it down
// to the table's depth, and writes the entries of the leaves and of the
// nodes at that depth.
void LZSSHuffmanTree::FillTable(unsigned node, unsigned depth, unsigned code) {
  m_depth[node] = static_cast<uint8_t>(depth);
  m_code[node] = static_cast<uint16_t>(code);
  // The node, then its parent's row; the root's is all spare, as a climb
  // bumps the root apart.
  uint16_t* const row = m_row[node];
  if (depth == 0) {
    for (unsigned i = 0; i < kRowLength; ++i) row[i] = kSpare;
  } else {
    row[0] = static_cast<uint16_t>(node);
    std::memcpy(row + 1, m_row[m_parent[node]], (kRowLength - 1) * sizeof row[0]);
  }
  const uint16_t child = m_child[node];
  const bool leaf = (child & kLeafBit) != 0;
  if (leaf || depth == m_tableBits) {
    const uint32_t entry = node << 16 | depth;
    for (unsigned i = code; i <= m_tableMask; i += 1u << depth) m_table[i] = entry;
    m_tableWrites += (m_tableMask + 1) >> depth;
    // What hangs below may have been higher up before.
    if (!leaf) {
      ClearBelow(child);
      ClearBelow(child + 1u);
    }
    return;
  }
  FillTable(child, depth + 1, code);
  FillTable(child + 1u, depth + 1, code | 1u << depth);
}

// Marks are set from the root down, so below an unmarked node there is none.
void LZSSHuffmanTree::ClearBelow(unsigned node) {
  if (m_depth[node] == kBelowTable) return;
  m_depth[node] = kBelowTable;
  const uint16_t child = m_child[node];
  if (!(child & kLeafBit)) {
    ClearBelow(child);
    ClearBelow(child + 1u);
  }
}

// After a and b swapped contents, one of them an inner node. Nodes of equal
// frequency, neither below the other, so the two subtrees are apart.
void LZSSHuffmanTree::MendTable(unsigned a, unsigned b) {
  for (const unsigned node : {a, b}) {
    if (m_depth[node] != kBelowTable) {
      FillTable(node, m_depth[node], m_code[node]);
    } else if (!(m_child[node] & kLeafBit)) {
      ClearBelow(m_child[node]);
      ClearBelow(m_child[node] + 1u);
    }
  }
}

inline __attribute__((always_inline)) void LZSSHuffmanTree::LinkChild(unsigned node) { LinkChild(node, m_child[node]); }

// node now holds child: its children (or its symbol) point back at it.
inline __attribute__((always_inline)) void LZSSHuffmanTree::LinkChild(unsigned node, uint16_t child) {
  if (child & kLeafBit) {
    const unsigned symbol = child & ~kLeafBit;
    if (symbol < m_leaves) m_leaf[symbol] = static_cast<uint16_t>(node);
  } else if (child + 1u <= Root()) {
    m_parent[child] = m_parent[child + 1] = static_cast<uint16_t>(node);
  }
}

// The values are read once into locals: the stores between might alias them
// for all the compiler knows.
inline __attribute__((always_inline)) void LZSSHuffmanTree::SwapNodes(unsigned a, unsigned b) {
  const uint32_t freqA = m_freq[a];
  const uint32_t freqB = m_freq[b];
  const uint16_t childA = m_child[a];
  const uint16_t childB = m_child[b];
  m_freq[a] = freqB;
  m_freq[b] = freqA;
  m_child[a] = childB;
  m_child[b] = childA;
  LinkChild(a, childB);
  LinkChild(b, childA);
  // Entries name positions, which stay where they are: two leaves swapped,
  // or nodes below the table's depth, change none.
  if (m_tableBits && (childA & childB & kLeafBit) == 0 && std::min(m_depth[a], m_depth[b]) < m_tableBits)
    MendTable(a, b);
}

bool LZSSHuffmanTree::Update(unsigned symbol) {
  if (m_freq[Root()] >= kRebuildFrequency && !Rebuild()) return false;
  return m_tableBits ? ClimbByTable(m_leaf[symbol]) : Climb(m_leaf[symbol]);
}

// The last node at or after from (which is lighter than freq) that is
// still lighter than freq.
unsigned LZSSHuffmanTree::LastLighter(unsigned from, uint32_t freq) const {
  const unsigned root = Root();
  unsigned last = from;
  unsigned heavier = last + 1;
  unsigned step = 1;
  while (heavier < root && m_freq[heavier] < freq) {
    last = heavier;
    heavier += step;
    step *= 2;
  }
  if (heavier > root) heavier = root;
  while (heavier - last > 1) {
    const unsigned mid = last + (heavier - last) / 2;
    if (m_freq[mid] < freq) {
      last = mid;
    } else {
      heavier = mid;
    }
  }
  return last;
}

// Counts one more use of node; once it outweighs the next node it moves past
// every node it now outweighs, its subtree with it. Gives where it is then.
inline __attribute__((always_inline)) unsigned LZSSHuffmanTree::Bump(unsigned node) {
  const uint32_t freq = ++m_freq[node];
  if (freq <= m_freq[node + 1]) return node;
  return Move(node, freq);
}

// Moves node, now of frequency freq, past the nodes it outweighs.
inline __attribute__((always_inline)) unsigned LZSSHuffmanTree::Move(unsigned node, uint32_t freq) {
  // Frequencies from node + 1 up are in order, and past the root they are
  // kHeavier, so the lighter ones come first: the next kScanPast are counted
  // at once, and a longer run is walked by doubling steps until one lands on a
  // heavier node, then halving.
  unsigned last;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi32(static_cast<int>(freq));
  unsigned lighter = 0;
  for (unsigned i = 0; i < kScanPast; i += 4) {
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_freq + node + 1 + i));
    lighter |= unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(wanted, next)))) << i;
  }
  last = lighter != (1u << kScanPast) - 1 ? node + unsigned(__builtin_ctz(~lighter)) : LastLighter(node + kScanPast, freq);
#else
  last = LastLighter(node + 1, freq);
#endif
  SwapNodes(node, last);
  return last;
}

bool LZSSHuffmanTree::Climb(unsigned node) {
  const unsigned root = Root();
  while (node < root) {
    node = Bump(node);
    // A parent lies above its child in any tree; a tree set up by hand that
    // breaks this would be climbed for ever.
    const unsigned parent = m_parent[node];
    if (parent <= node) return false;
    node = parent;
  }
  ++m_freq[root];
  return true;
}

// Climb with the table's record of the top levels: the ancestors of a node
// there are listed in its row, rather than found one parent link after the
// other. They are visited four a step, so that how deep the symbol lies is
// a branch to guess only where the number of steps changes; the row goes on
// past the root with a spare node that nothing compares with. A move takes
// the climb elsewhere, from where it goes on the same way; below the
// table's depth it goes by parent links.
bool LZSSHuffmanTree::ClimbByTable(unsigned node) {
  const unsigned root = Root();
  if (node >= root) {
    ++m_freq[root];
    return true;
  }
  node = Bump(node);
  m_freq[kSpare] = 0;
  for (;;) {
    const unsigned depth = m_depth[node];
    if (depth == kBelowTable) {
      const unsigned parent = m_parent[node];
      if (parent <= node) return false;
      if (parent >= root) break;
      node = Bump(parent);
      continue;
    }
    const uint16_t* const row = m_row[node];
    unsigned moved = kSpare;
    for (unsigned up = 1; up < depth && moved == kSpare; up += 4) {
#pragma GCC unroll 4
      for (unsigned k = 0; k < 4; ++k) {
        const unsigned ancestor = row[up + k];
        const uint32_t freq = ++m_freq[ancestor];
        if (freq > m_freq[ancestor + 1]) {
          moved = MoveUp(ancestor, freq);
          break;
        }
      }
    }
    if (moved == kSpare) break;
    node = moved;
  }
  ++m_freq[root];
  return true;
}

__attribute__((noinline)) unsigned LZSSHuffmanTree::MoveUp(unsigned node, uint32_t freq) { return Move(node, freq); }

bool LZSSHuffmanTree::Rebuild() {
  const unsigned root = Root();
  for (unsigned n = 0; n < root; ++n) {
    if (m_child[n] & kLeafBit) m_freq[n] = (m_freq[n] + 1) / 2;
  }
  for (unsigned n = 0; n <= root; ++n) m_parent[n] = kNoParent;

  // r pairs the lowest two nodes not yet given a parent; w looks for the next
  // free slot (an old inner node no one has claimed), passing the leaves that
  // stay where they are; pending counts the leaves w has not passed.
  unsigned r = 0;
  unsigned w = 0;
  unsigned pending = m_leaves;
  for (;;) {
    while (r < root && m_parent[r] != kNoParent) ++r;
    if (r >= root) {
      m_parent[root] = kNoParent;
      if (m_tableBits) MakeTable();
      return true;
    }
    const unsigned a = r;
    const unsigned b = r + 1;
    r += 2;

    while (w <= root) {
      if (m_child[w] & kLeafBit) {
        if (pending > 0) --pending;
        ++w;
      } else if (m_parent[w] != kNoParent) {
        ++w;
      } else {
        break;
      }
    }
    if (w > root || b > root) return false;
    const unsigned slot = w;
    const uint32_t freq = m_freq[a] + m_freq[b];
    m_freq[slot] = freq;
    w = slot + 1;

    unsigned place;
    if (slot > 0 && m_freq[slot - 1] > freq) {
      // Heavier nodes below the free slot move up one place to make room.
      unsigned low = slot - 1;
      while (low > 0 && m_freq[low - 1] > freq) --low;
      for (unsigned n = slot; n > low; --n) {
        m_freq[n] = m_freq[n - 1];
        m_child[n] = m_child[n - 1];
        LinkChild(n);
      }
      place = low;
    } else {
      // Lighter leaves further up come down in front of the new node.
      place = slot;
      while (pending > 0) {
        unsigned leaf = w;
        while (leaf <= root && !(m_child[leaf] & kLeafBit)) ++leaf;
        if (leaf > root || m_freq[leaf] >= freq) break;
        m_freq[place] = m_freq[leaf];
        m_child[place] = m_child[leaf];
        m_parent[place] = kNoParent;
        LinkChild(place);
        m_child[leaf] = 0;
        --pending;
        place = w;
        ++w;
        if (place > root) return false;
      }
    }
    m_freq[place] = freq;
    m_child[place] = static_cast<uint16_t>(a);
    m_parent[a] = m_parent[b] = static_cast<uint16_t>(place);
  }
}

unsigned LZSSHuffmanTree::Code(unsigned symbol, uint64_t& code) const {
  const unsigned root = Root();
  unsigned node = m_leaf[symbol];
  unsigned bits = 0;
  uint64_t path = 0;
  while (node < root && bits < 64) {
    const unsigned parent = m_parent[node];
    path = (path << 1) | (node - m_child[parent]);
    ++bits;
    node = parent;
  }
  code = path;
  return bits;
}

void LZSSHuffmanTree::SetNode(unsigned node, uint32_t frequency, uint16_t child, uint16_t parent) {
  m_freq[node] = frequency;
  m_child[node] = child;
  m_parent[node] = parent;
}

bool LZSSHuffmanTree::CheckInvariants(const char** why) const {
  auto fail = [why](const char* text) {
    if (why) *why = text;
    return false;
  };
  const unsigned root = Root();
  if (m_parent[root] != kNoParent) return fail("the root has a parent");
  unsigned leafCount = 0;
  for (unsigned n = 0; n <= root; ++n) {
    if (n > 0 && m_freq[n] < m_freq[n - 1]) return fail("frequencies decrease");
    const uint16_t child = m_child[n];
    if (child & kLeafBit) {
      const unsigned symbol = child & ~kLeafBit;
      if (symbol >= m_leaves) return fail("a leaf holds no symbol of the tree");
      if (m_leaf[symbol] != n) return fail("a symbol's leaf entry does not point back");
      ++leafCount;
    } else {
      if (child + 1u >= n) return fail("an inner node's children do not lie below it");
      if (m_parent[child] != n || m_parent[child + 1] != n) return fail("a child's parent link is wrong");
      if (m_freq[n] != m_freq[child] + m_freq[child + 1]) return fail("a frequency is not its children's sum");
    }
    if (n < root) {
      const unsigned parent = m_parent[n];
      if (parent > root || parent <= n) return fail("a parent link leaves the tree");
      if (m_child[parent] != n && m_child[parent] + 1u != n) return fail("a parent does not hold its child");
    }
  }
  if (leafCount != m_leaves) return fail("leaf count differs");
  return true;
}

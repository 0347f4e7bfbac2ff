#include "foundation/compression/LZSSHuffmanTree.h"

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
  m_freq[root + 1] = UINT32_MAX;  // stops upward scans
}

inline __attribute__((always_inline)) void LZSSHuffmanTree::LinkChild(unsigned node) {
  const uint16_t child = m_child[node];
  if (child & kLeafBit) {
    const unsigned symbol = child & ~kLeafBit;
    if (symbol < m_leaves) m_leaf[symbol] = static_cast<uint16_t>(node);
  } else if (child + 1u <= Root()) {
    m_parent[child] = m_parent[child + 1] = static_cast<uint16_t>(node);
  }
}

inline __attribute__((always_inline)) void LZSSHuffmanTree::SwapNodes(unsigned a, unsigned b) {
  std::swap(m_freq[a], m_freq[b]);
  std::swap(m_child[a], m_child[b]);
  LinkChild(a);
  LinkChild(b);
}

bool LZSSHuffmanTree::Update(unsigned symbol) {
  const unsigned root = Root();
  if (m_freq[root] >= kRebuildFrequency && !Rebuild()) return false;
  unsigned node = m_leaf[symbol];
  for (unsigned steps = 0; node < root && steps < root; ++steps) {
    const uint32_t freq = ++m_freq[node];
    if (freq > m_freq[node + 1]) {
      // Move past every node the new frequency outweighs; the subtrees go
      // with their nodes. Frequencies from node + 1 up are in order and the
      // root's is at least the new one, so the last lighter node is found by
      // doubling steps until one lands on a heavier node, then halving.
      unsigned last = node + 1;
      if (last + 1 < root && m_freq[last + 1] < freq) {
        unsigned heavier = last + 2;
        unsigned step = 2;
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
      }
      SwapNodes(node, last);
      node = last;
    }
    node = m_parent[node];
  }
  ++m_freq[root];
  return true;
}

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

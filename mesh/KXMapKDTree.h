#pragma once
// Exact-position lookup of 3-D points: an implicit KD tree over an array of
// entry pointers plus an unsorted tail of entries inserted since the last
// rebuild. Entries live in a memory chain and never move; only the pointers
// are reordered. The collision builder welds equal vertex positions with it.

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "mesh/KXMemoryChain.h"

namespace Zun {

template <typename Value, typename Coord, int Dims, int BlockEntries>
class KXMapKDTree {
 public:
  static constexpr int kNever = -1;
  static constexpr int kAlways = -2;
  static constexpr int kDefault = -3;
  static constexpr uint8_t kUnplaced = 255;

  struct Entry {
    Coord position[Dims];
    uint8_t axis;
    uint8_t removed;
    Value value;
  };

  KXMapKDTree() : m_chain(sizeof(Entry) * BlockEntries, sizeof(Entry)) { m_entries.reserve(BlockEntries); }
  virtual ~KXMapKDTree() = default;

  void SetInsertPolicy(int policy) { m_insertPolicy = policy; }
  void SetRemovalPolicy(int policy) { m_removalPolicy = policy; }
  void SetSuspended(bool suspended) { m_suspended = suspended; }

  void Insert(const Coord* position, Value value) {
    Entry* entry = nullptr;
    if (!m_free.empty()) {
      entry = m_free.back();
      m_free.pop_back();
    } else {
      entry = static_cast<Entry*>(m_chain.Allocate());
    }
    entry = new (entry) Entry{};
    for (int i = 0; i < Dims; ++i) entry->position[i] = position[i];
    entry->axis = kUnplaced;
    entry->removed = 0;
    entry->value = value;
    m_entries.push_back(entry);
    ++m_pendingInserts;
    if (!m_suspended) CheckInsertPolicy();
  }

  // Every value inserted at exactly this position, in search order.
  const std::vector<Value>& Find(const Coord* position) {
    if (m_suspended) {
      CheckInsertPolicy();
      CheckRemovalPolicy();
    }
    m_results.clear();
    Search(position, 0, static_cast<int64_t>(m_built) - 1);
    for (size_t i = m_built; i < m_entries.size(); ++i) Test(*m_entries[i], position);
    return m_results;
  }

  void Rebuild() {
    if (!m_entries.empty()) Build(0, static_cast<int64_t>(m_entries.size()) - 1);
    m_built = m_entries.size();
    m_pendingInserts = m_pendingRemovals = 0;
  }

  // Empties the tree; the chain keeps its blocks for the next use.
  void Clear() {
    m_entries.clear();
    m_free.clear();
    m_built = m_pendingInserts = m_pendingRemovals = 0;
    m_chain.Reset();
  }

  size_t Size() const { return m_entries.size(); }
  size_t BuiltCount() const { return m_built; }
  size_t PendingInserts() const { return m_pendingInserts; }
  const KXMemoryChain& Chain() const { return m_chain; }

 private:
  static bool Triggered(int policy, size_t pending, size_t built, bool inserts) {
    switch (policy) {
      case kNever: return false;
      case kAlways: return true;
      case kDefault:
        return inserts ? (pending > 1000 || (pending > 10 && 8 * pending > built))
                       : (pending > 10 && 4 * pending > built);
      default: return policy >= 0 && pending > static_cast<size_t>(policy);
    }
  }
  void CheckInsertPolicy() {
    if (m_pendingInserts && Triggered(m_insertPolicy, m_pendingInserts, m_built, true)) Rebuild();
  }
  void CheckRemovalPolicy() {
    if (m_pendingRemovals && Triggered(m_removalPolicy, m_pendingRemovals, m_built, false)) Rebuild();
  }

  void Test(const Entry& e, const Coord* position) {
    if (e.removed) return;
    for (int i = 0; i < Dims; ++i)
      if (!(e.position[i] == position[i])) return;
    m_results.push_back(e.value);
  }

  void Search(const Coord* position, int64_t lo, int64_t hi) {
    while (lo <= hi) {
      const int64_t mid = (lo + hi) / 2;
      const Entry& e = *m_entries[mid];
      const Coord d = position[e.axis] - e.position[e.axis];
      if (d < 0) {
        hi = mid - 1;
      } else if (d > 0) {
        lo = mid + 1;
      } else {
        // Equal, or a NaN difference: the point may lie on either side.
        Test(e, position);
        Search(position, lo, mid - 1);
        lo = mid + 1;
      }
    }
  }

  // Ordering on one axis with NaN after every number: a strict order even
  // for a corrupt coordinate, so the partition stays in its range and the
  // finite points stay findable.
  static bool Less(const Entry* a, const Entry* b, int axis) {
    const Coord x = a->position[axis], y = b->position[axis];
    if (x != x) return false;
    if (y != y) return true;
    return x < y;
  }

  void Select(int64_t lo, int64_t hi, int64_t k, int axis) {
    while (hi > lo) {
      const int64_t mid = (lo + hi) / 2;
      // Median of three into mid, then used as pivot.
      if (Less(m_entries[mid], m_entries[lo], axis)) std::swap(m_entries[mid], m_entries[lo]);
      if (Less(m_entries[hi], m_entries[lo], axis)) std::swap(m_entries[hi], m_entries[lo]);
      if (Less(m_entries[hi], m_entries[mid], axis)) std::swap(m_entries[hi], m_entries[mid]);
      const Entry* pivot = m_entries[mid];
      int64_t i = lo, j = hi;
      while (i <= j) {
        while (i <= hi && Less(m_entries[i], pivot, axis)) ++i;
        while (j >= lo && Less(pivot, m_entries[j], axis)) --j;
        if (i <= j) std::swap(m_entries[i++], m_entries[j--]);
      }
      if (k <= j) {
        hi = j;
      } else if (k >= i) {
        lo = i;
      } else {
        return;
      }
    }
  }

  void Build(int64_t lo, int64_t hi) {
    while (lo <= hi) {
      if (lo == hi) {
        m_entries[lo]->axis = 0;
        return;
      }
      Coord minimum[Dims], maximum[Dims];
      for (int i = 0; i < Dims; ++i) minimum[i] = maximum[i] = m_entries[lo]->position[i];
      for (int64_t n = lo + 1; n <= hi; ++n)
        for (int i = 0; i < Dims; ++i) {
          const Coord v = m_entries[n]->position[i];
          if (v < minimum[i]) minimum[i] = v;
          if (v > maximum[i]) maximum[i] = v;
        }
      int axis = 0;
      Coord widest = maximum[0] - minimum[0];
      for (int i = 1; i < Dims; ++i)
        if (maximum[i] - minimum[i] > widest) widest = maximum[i] - minimum[i], axis = i;
      const int64_t mid = (lo + hi) / 2;
      Select(lo, hi, mid, axis);
      m_entries[mid]->axis = static_cast<uint8_t>(axis);
      Build(lo, mid - 1);
      lo = mid + 1;
    }
  }

  KXMemoryChain m_chain;
  std::vector<Entry*> m_entries;
  std::vector<Entry*> m_free;
  std::vector<Value> m_results;
  size_t m_built = 0;
  size_t m_pendingInserts = 0;
  size_t m_pendingRemovals = 0;
  int m_insertPolicy = kDefault;
  int m_removalPolicy = kDefault;
  bool m_suspended = true;
};

using KXVertexMap = KXMapKDTree<int, float, 3, 4000>;
// Compiled once, optimised, in the mesh library (KXMapKDTree.cpp): code
// built without optimisation, a test suite's, links that copy rather than a
// slow one of its own, which the linker might also hand the library.
extern template class KXMapKDTree<int, float, 3, 4000>;

}  // namespace Zun

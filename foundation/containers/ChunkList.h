#pragma once

// Chunked ring lists: fixed-size blocks of items linked in a ring and grown a
// block at a time, so an item's address stays stable while its block lives.
// The list itself is one pointer (the first block, or null when empty).

#include <cstdint>
#include <utility>

enum class ChunkAppend {
  Last,           // append to the last block, else a new last block
  FirstWithRoom,  // append to the first block with room, else a new last block
};

template <typename T, uint32_t Cap>
struct ChunkListBlock {
  ChunkListBlock* next;
  ChunkListBlock* prev;
  uint32_t count;
  T items[Cap];  // value-initialised: new blocks hold "empty" items (null KUIDs, zeroed records)

  ChunkListBlock() : next(this), prev(this), count(0), items() {}
};

template <typename T, uint32_t Cap>
struct ChunkListIterator {
  T* item = nullptr;  // null at the end
  ChunkListBlock<T, Cap>* first = nullptr;
  ChunkListBlock<T, Cap>* current = nullptr;

  bool AtEnd() const { return item == nullptr; }
  uint32_t Index() const { return static_cast<uint32_t>(item - current->items); }
};

template <typename T, uint32_t Cap, ChunkAppend Policy = ChunkAppend::Last>
class ChunkList {
 public:
  using Block = ChunkListBlock<T, Cap>;
  using Iterator = ChunkListIterator<T, Cap>;
  static constexpr uint32_t kCapacity = Cap;

  ChunkList() = default;
  ChunkList(const ChunkList&) = delete;
  ChunkList& operator=(const ChunkList&) = delete;
  ChunkList(ChunkList&& other) noexcept : m_first(std::exchange(other.m_first, nullptr)) {}
  ~ChunkList() { Clear(); }

  Block* FirstBlock() const { return m_first; }
  bool Empty() const { return m_first == nullptr; }

  T* Append(const T& value) {
    Block* block = BlockForAppend();
    T* slot = &block->items[block->count];
    *slot = value;
    ++block->count;
    return slot;
  }

  Iterator Begin() const {
    Iterator it;
    SetChunk(it, m_first);
    return it;
  }

  // Iterator at the first item of `block` (the end when the block is null or empty).
  void SetChunk(Iterator& it, Block* block) const {
    it.first = m_first;
    it.current = block;
    it.item = (block && block->count) ? &block->items[0] : nullptr;
  }

  void Next(Iterator& it) const {
    if (!it.item) return;
    uint32_t index = it.Index() + 1;
    if (index < it.current->count) {
      it.item = &it.current->items[index];
      return;
    }
    Block* next = it.current->next;
    if (next == it.first) {
      it.item = nullptr;
      return;
    }
    it.current = next;
    it.item = next->count ? &next->items[0] : nullptr;
  }

  // Moves by a signed count across block boundaries; leaving the list gives the end.
  void Advance(Iterator& it, int64_t steps) const {
    if (!it.item) return;
    int64_t index = it.Index() + steps;
    Block* block = it.current;
    while (index >= static_cast<int64_t>(block->count)) {
      index -= block->count;
      block = block->next;
      if (block == it.first) {
        it.item = nullptr;
        return;
      }
    }
    while (index < 0) {
      if (block == it.first) {
        it.item = nullptr;
        return;
      }
      block = block->prev;
      index += block->count;
    }
    it.current = block;
    it.item = &block->items[index];
  }

  uint32_t Count() const {
    uint32_t total = 0;
    ForEachBlock([&](Block* b) { total += b->count; });
    return total;
  }

  uint32_t BlockCount() const {
    uint32_t total = 0;
    ForEachBlock([&](Block*) { ++total; });
    return total;
  }

  // The n-th item from the front, or null past the end.
  T* At(uint32_t n) const {
    Iterator it = Begin();
    Advance(it, n);
    return it.item;
  }

  template <typename Pred>
  Iterator FindIf(Pred pred) const {
    for (Iterator it = Begin(); !it.AtEnd(); Next(it))
      if (pred(*it.item)) return it;
    return Iterator{nullptr, m_first, nullptr};
  }

  // Removes the item and shifts the block's later items down one. A block that
  // falls empty is unlinked and freed. Returns the iterator at the item that followed.
  Iterator Erase(Iterator it) {
    if (!it.item) return it;
    Block* block = it.current;
    uint32_t index = it.Index();
    if (index >= block->count) return it;  // not an item of this block
    for (uint32_t i = index + 1; i < block->count; ++i) block->items[i - 1] = std::move(block->items[i]);
    --block->count;
    block->items[block->count] = T();
    if (block->count == 0) {
      Block* next = block->next;
      bool only = (next == block);
      Unlink(block);
      Iterator result;
      if (only) return Iterator{nullptr, nullptr, nullptr};
      result.first = m_first;
      // The follower is the next block's first item, unless the ring wrapped.
      if (next == m_first && block != it.first) return Iterator{nullptr, m_first, nullptr};
      result.current = next;
      result.item = next->count ? &next->items[0] : nullptr;
      return result;
    }
    Iterator result{nullptr, m_first, block};
    if (index < block->count) {
      result.item = &block->items[index];
    } else if (block->next != m_first) {
      result.current = block->next;
      result.item = &block->next->items[0];
    }
    return result;
  }

  // Moves the list's last item into the hole; a last block that falls empty is freed.
  void EraseFillFromLast(Iterator it) {
    if (!it.item) return;
    Block* last = m_first->prev;
    T* lastItem = &last->items[last->count - 1];
    if (lastItem != it.item) *it.item = std::move(*lastItem);
    *lastItem = T();
    if (--last->count == 0) Unlink(last);
  }

  // Frees every block (items are destroyed as values); the list becomes null.
  void Clear() {
    while (m_first) Unlink(m_first->prev);
  }

  template <typename F>
  void ForEachBlock(F f) const {
    if (!m_first) return;
    Block* b = m_first;
    do {
      Block* next = b->next;
      f(b);
      b = next;
    } while (b != m_first);
  }

  template <typename F>
  void ForEach(F f) const {
    for (Iterator it = Begin(); !it.AtEnd(); Next(it)) f(*it.item);
  }

 private:
  Block* BlockForAppend() {
    if (m_first) {
      if constexpr (Policy == ChunkAppend::FirstWithRoom) {
        Block* b = m_first;
        do {
          if (b->count < Cap) return b;
          b = b->next;
        } while (b != m_first);
      } else {
        if (m_first->prev->count < Cap) return m_first->prev;
      }
    }
    Block* block = new Block();
    if (!m_first) {
      m_first = block;
    } else {
      Block* last = m_first->prev;
      block->prev = last;
      block->next = m_first;
      last->next = block;
      m_first->prev = block;
    }
    return block;
  }

  void Unlink(Block* block) {
    if (block->next == block) {
      m_first = nullptr;
    } else {
      block->prev->next = block->next;
      block->next->prev = block->prev;
      if (m_first == block) m_first = block->next;
    }
    delete block;
  }

  Block* m_first = nullptr;
};

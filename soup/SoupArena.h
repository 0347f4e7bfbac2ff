#pragma once
// Memory for the nodes of a tree built in one go (a load or a copy): nodes
// are carved from a few large slabs, and the slabs go back together when the
// last node made in them is destroyed, instead of one heap block per node.
//
// While the tree is built the arena is open and belongs to the building
// thread alone; Close hands the tree out. After that nothing new is carved
// from it (changes to the tree use the heap, from any thread), and the arena
// only waits for its nodes to go.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace Zun {
struct PStringEntry;
}
class ReferenceCountMP;

class SoupArena {
 public:
  // A new open arena, held by the caller until Close.
  static SoupArena* Open();
  SoupArena(const SoupArena&) = delete;
  SoupArena& operator=(const SoupArena&) = delete;

  bool IsOpen() const { return m_open; }
  // Room for an object that dies with its owner node (not a node itself).
  // Only while open, on the building thread.
  void* Allocate(size_t size) {
    size = (size + kAlignment - 1) & ~(kAlignment - 1);
    if (static_cast<size_t>(m_end - m_next) < size) NewSlab(size);
    void* at = m_next;
    m_next += size;
    return at;
  }
  // Ends the building. The arena then lives as long as the nodes made in it
  // (it is freed at once when none is left).
  void Close();
  // A node made here was destroyed; any thread.
  void NodeGone();

  // The node the builder hands out. When it ends while no node of the arena
  // was ever handed a count beyond its first (a tree walked through visits
  // only) and no node changed after the building, every other node is held
  // only by the tree under it: the whole tree ends in one step, without a
  // call per node.
  void SetRoot(const ReferenceCountMP* root) { m_root = root; }
  // A node of the arena was changed so that it may hold what the arena does
  // not own, or lost a child: the tree must end node by node. Any thread.
  void NoteChange() {
    if (!m_changed.load(std::memory_order_relaxed)) m_changed.store(true, std::memory_order_release);
  }
  // A count beyond a node's first was taken: the tree must end node by
  // node. Any thread; after the first, only a read.
  void NoteShared() {
    if (!m_shared.load(std::memory_order_relaxed)) m_shared.store(true, std::memory_order_release);
  }
  // For ReferenceCountMP: node's last count went; true when that ended the
  // whole arena (node's destructor is then not to run).
  bool EndWhole(const ReferenceCountMP* node);
  // Keeps a reference to an interned name until the arena goes, so entries
  // of its containers can borrow it. While open, on the building thread.
  void KeepName(Zun::PStringEntry* name);

  // While a node of this arena destroys the nodes it holds, their ends are
  // counted here and given to the arena in one step at the end, instead of
  // one atomic step each. The node that opens the batch is still alive while
  // it closes it, so the arena cannot go meanwhile.
  class Batch {
   public:
    explicit Batch(SoupArena* arena);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    SoupArena* m_arena;
    bool m_opened;
  };
  // For ReferenceCountMP: a node of this arena is gone.
  static void NodeGone(SoupArena* arena);
  // n nodes of this arena are gone (counted by their owner without ending
  // each): any thread.
  static void NodesGone(SoupArena* arena, int64_t n);

  // A new node of type T: from the arena while it is open (made by T's
  // constructor taking the arena first), else from the heap.
  template <typename T, typename... Args>
  static T* NewNode(SoupArena* arena, Args&&... args) {
    if (!arena || !arena->m_open) return new T(std::forward<Args>(args)...);
    return NewNodeWithTrailing<T>(arena, 0, std::forward<Args>(args)...);
  }
  // For nodes with bytes of their own after the object; only while open.
  template <typename T, typename... Args>
  static T* NewNodeWithTrailing(SoupArena* arena, size_t extra, Args&&... args) {
    T* node = ::new (arena->Allocate(sizeof(T) + extra)) T(arena, std::forward<Args>(args)...);
    ++arena->m_made;
    return node;
  }

 private:
  static constexpr size_t kAlignment = 16;
  struct Slab {
    Slab* next;
    size_t size;
  };
  // The builder's own hold: large enough that nodes dying while the tree is
  // built never bring the count to 0 before Close adds what was made.
  static constexpr int64_t kBuilderHold = int64_t{1} << 62;

  SoupArena() = default;
  ~SoupArena();
  void NodesGone(int64_t n);
  void NewSlab(size_t atLeast);

  std::atomic<int64_t> m_count{kBuilderHold};
  std::atomic<bool> m_changed{false};
  std::atomic<bool> m_shared{false};
  const ReferenceCountMP* m_root = nullptr;
  int64_t m_made = 0;
  bool m_open = true;
  Slab* m_slabs = nullptr;
  std::vector<Zun::PStringEntry*> m_names;
  char* m_next = nullptr;
  char* m_end = nullptr;
  size_t m_slabSize = 1024;
};

#pragma once
// Every script instance, string and array of a context is a tracked object
// of that context, so that the context can sweep them all when it goes,
// cycles included.
//
// Entries live in blocks of 1,023: entry 0 of a block heads its free list,
// entries 1 to 1,022 hold objects.

#include <cstdint>
#include <memory>
#include <vector>

namespace GSRuntime {

class GSContext;
class GSTrackedRegistry;

class GSTrackedObject {
 public:
  GSTrackedObject() = default;
  virtual ~GSTrackedObject();
  GSTrackedObject(const GSTrackedObject&) = delete;
  GSTrackedObject& operator=(const GSTrackedObject&) = delete;

  // The three sweep passes of a context's tear-down.
  virtual void SweepHold() {}
  virtual void SweepRelease() {}
  virtual void SweepDelete() { Forget(); }

  // The context whose registry holds the object; null when none.
  GSContext* TrackingContext() const;
  // Gives the registry slot back.
  void Forget();

 private:
  friend class GSTrackedRegistry;
  GSTrackedRegistry* m_registry = nullptr;
  uint32_t m_block = 0;
  uint32_t m_entry = 0;
};

class GSTrackedRegistry {
 public:
  static constexpr uint32_t kBlockEntries = 1023;

  explicit GSTrackedRegistry(GSContext* context) : m_context(context) {}
  ~GSTrackedRegistry();
  GSTrackedRegistry(const GSTrackedRegistry&) = delete;
  GSTrackedRegistry& operator=(const GSTrackedRegistry&) = delete;

  void Register(GSTrackedObject& object);
  void Unregister(GSTrackedObject& object);
  // Runs the three passes over every registered object: hold, release,
  // delete. Nothing is registered afterwards.
  void Sweep();
  size_t Count() const { return m_count; }
  GSContext* Context() const { return m_context; }

 private:
  struct Entry {
    GSTrackedObject* object = nullptr;
    uint32_t nextFree = 0;  // 0 ends the list
  };
  struct Block {
    Entry entries[kBlockEntries];
  };
  uint32_t NewBlock();

  GSContext* m_context;
  std::vector<std::unique_ptr<Block>> m_blocks;
  uint32_t m_current = UINT32_MAX;  // block with free entries, if any
  size_t m_count = 0;
};

inline GSContext* GSTrackedObject::TrackingContext() const { return m_registry ? m_registry->Context() : nullptr; }

}  // namespace GSRuntime

#pragma once
// The engine's intrusive reference count (Zun::ReferenceCount). A new object
// starts with one reference, owned by whoever made it; the release that
// takes the count to zero calls DeleteThis. Counts change by atomic steps,
// since counted objects (geometry chunks, materials, resources) are read on
// worker threads while the main side holds and drops references.

#include <atomic>
#include <cstdint>

namespace Zun {

class ReferenceCount {
 public:
  ReferenceCount() = default;
  // A copy is a new object: it starts with its own single reference.
  ReferenceCount(const ReferenceCount&) {}
  ReferenceCount& operator=(const ReferenceCount&) { return *this; }

  void AddReference() { m_references.fetch_add(1, std::memory_order_relaxed); }
  // Deletes the object (DeleteThis) when this was the last reference.
  void ReleaseReference();
  uint32_t GetReferenceCount() const { return m_references.load(std::memory_order_acquire); }

  // Ends the object; the default deletes it.
  virtual void DeleteThis();

 protected:
  virtual ~ReferenceCount() = default;

 private:
  std::atomic<uint32_t> m_references{1};
};

}  // namespace Zun

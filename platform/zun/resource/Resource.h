#pragma once
// Something the engine loads from a file (Zun::Resource): named by its
// resource name (a path below the resource system's root folder), created by
// the resource type registered for its extension, loaded once and shared by
// reference count. Lock keeps a resource in the cache while holders use it.
//
// Load results: 0 loaded, 1 failed. IsAllLoaded codes: 0 all loaded, 1
// failed, 5 not yet loaded.

#include <atomic>
#include <cstdint>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/ReferenceCount.h"

namespace Zun {

class ResourceSystem;

class Resource : public ReferenceCount {
 public:
  enum : int { kLoaded = 0, kFailed = 1, kNotYetLoaded = 5 };

  Resource(const PString& name, ResourceSystem* system) : m_name(name), m_system(system) {}

  // A content name as a resource name: '\' becomes '/', "." and "name/.."
  // components fold, letter case stays.
  static PString ConvertResourceName(const char* name);

  const PString& GetName() const { return m_name; }
  ResourceSystem* GetSystem() const { return m_system; }

  // Reads the resource from its file; result 0 or 1. The base has nothing
  // to read and fails.
  virtual void Load(int& result, const FilePath& path);
  // The same from a text description (types registered for text).
  virtual void LoadTxt(int& result, const FilePath& path);
  // Finishes a successful load; the base marks the resource loaded.
  virtual void LoadComplete(int& result);
  // Asks everything the resource needs to load; false when it cannot.
  virtual bool LoadAll();
  virtual int IsAllLoaded(int& result);
  virtual uint64_t CalculateSize() const { return sizeof(Resource); }
  virtual uint64_t CalculateDataSize() const { return 0; }

  void Lock() { m_locks.fetch_add(1, std::memory_order_relaxed); }
  void Unlock();
  uint32_t GetLockCount() const { return m_locks.load(std::memory_order_acquire); }
  bool IsLoaded() const { return m_state.load(std::memory_order_acquire) == kLoaded; }
  // Recorded by the resource system after a load attempt.
  void SetLoadState(int state) { m_state.store(state, std::memory_order_release); }

 protected:
  ~Resource() override = default;

 private:
  PString m_name;
  ResourceSystem* m_system;
  std::atomic<uint32_t> m_locks{0};
  std::atomic<int> m_state{kNotYetLoaded};
};

}  // namespace Zun

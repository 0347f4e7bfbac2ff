#pragma once
// The engine resource system (Zun::ResourceSystem). The first one made
// becomes the program-wide one (Instance) until it is destroyed.

#include <atomic>
#include <cstdint>

namespace Zun {

class ResourceSystem {
 public:
  ResourceSystem();
  virtual ~ResourceSystem();
  ResourceSystem(const ResourceSystem&) = delete;
  ResourceSystem& operator=(const ResourceSystem&) = delete;

  // The program-wide resource system, or null while none exists.
  static ResourceSystem* Instance();

  // Lets go of every cached resource that nothing uses any more.
  void DumpUnusedResourcesFromCache();

  // How many times the cache was dumped (diagnostics).
  uint32_t DumpCount() const { return m_dumps.load(); }

 private:
  std::atomic<uint32_t> m_dumps{0};
};

}  // namespace Zun

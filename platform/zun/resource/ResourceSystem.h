#pragma once
// The engine resource system (Zun::ResourceSystem). The first one made
// becomes the program-wide one (Instance) until it is destroyed.
//
// It keeps the resource types by file extension and a cache of loaded
// resources by name. Resource names are relative to the root folder.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

namespace Zun {

class Resource;
class ResourceTypeBase;
class Options;

class ResourceSystem {
 public:
  ResourceSystem();
  virtual ~ResourceSystem();
  ResourceSystem(const ResourceSystem&) = delete;
  ResourceSystem& operator=(const ResourceSystem&) = delete;

  // The program-wide resource system, or null while none exists.
  static ResourceSystem* Instance();

  // Starts the system with the OS's options; there is nothing here that can
  // fail, so it answers true.
  bool Init(const Options& options);
  bool IsInitialised() const { return m_initialised.load(); }

  void SetRootFolder(const FilePath& folder);
  FilePath GetRootFolder() const;
  // The root folder joined with the resource name.
  FilePath GetResourcePath(const PString& name) const;

  // Registers a type (taking a reference) for an extension given without
  // its dot ("im", "lm.txt"), replacing an earlier one; letter case does
  // not matter. Resources of a text registration load through LoadTxt.
  void RegisterResourceType(const char* extension, ResourceTypeBase* type, bool text = false);
  void UnregisterResourceType(const char* extension);
  // The type of the longest registered extension the name ends in, after a
  // '.' ("body.lm.txt" finds "lm.txt" before "txt"); null when none.
  ResourceTypeBase* FindResourceType(const PString& name, bool* text = nullptr) const;

  // A new, unloaded resource with one reference; null without a type.
  Resource* CreateResource(const PString& name);
  // The cached resource of that name, or a new one loaded now (Load or
  // LoadTxt, then LoadComplete), with one reference for the caller. result
  // 0 loaded, 1 failed; a failed resource is neither cached nor returned.
  Resource* LoadResource(const PString& name, int& result);
  uint32_t CachedCount() const;

  // Lets go of every cached resource that nothing else holds or locks.
  void DumpUnusedResourcesFromCache();
  // How many times the cache was dumped (diagnostics).
  uint32_t DumpCount() const { return m_dumps.load(); }

 private:
  struct Registration {
    ResourceTypeBase* type;
    bool text;
  };

  mutable std::mutex m_lock;
  FilePath m_root;
  std::map<std::string, Registration> m_types;  // by lower-case extension
  std::map<PString, Resource*> m_cache;
  std::atomic<uint32_t> m_dumps{0};
  std::atomic<bool> m_initialised{false};
};

}  // namespace Zun

/*
 * Finds, loads and caches shared resources by name. A load request first looks in the cache, then
 * picks a factory by extension, from the registered types before the plug-in ones, lets it create
 * the object, and reads the file below the root folder. One mutex guards the root, the type table
 * and the cache, but it is released while a resource loads. The cache owns one reference to each
 * entry, and callers get their own on top.
 */
#include "platform/zun/resource/ResourceSystem.h"

#include "platform/zun/resource/Resource.h"
#include "platform/zun/resource/ResourceType.h"
#include "platform/zun/standard/TextFormat.h"

namespace Zun {
namespace {

std::atomic<ResourceSystem*> g_instance{nullptr};

std::string Lower(const char* text) {
  std::string out(text ? text : "");
  for (char& c : out) c = LowerAscii(c);
  return out;
}

}  // namespace

ResourceSystem::ResourceSystem() {
  ResourceSystem* none = nullptr;
  // Stores this system just when the slot is null, so a second system leaves the first in place.
  g_instance.compare_exchange_strong(none, this);
}

ResourceSystem::~ResourceSystem() {
  ResourceSystem* self = this;
  // Clears the slot if it still points here; destroying a system that is not the program-wide one
  // changes nothing.
  g_instance.compare_exchange_strong(self, nullptr);
  for (auto& entry : m_cache) entry.second->ReleaseReference();
  for (auto& entry : m_types) entry.second.type->ReleaseReference();
}

ResourceSystem* ResourceSystem::Instance() { return g_instance.load(); }

bool ResourceSystem::Init(const Options&) {
  m_initialised.store(true);
  return true;
}

void ResourceSystem::SetRootFolder(const FilePath& folder) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_root = folder;
}

FilePath ResourceSystem::GetRootFolder() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_root;
}

FilePath ResourceSystem::GetResourcePath(const PString& name) const {
  // GetRootFolder takes m_lock, which is not recursive, so this must be called without it.
  FilePath path = GetRootFolder();
  if (path.IsEmpty()) return FilePath(name.c_str());
  return path.AddPath(name.c_str());
}

void ResourceSystem::RegisterResourceType(const char* extension, ResourceTypeBase* type, bool text) {
  if (!type || !extension || !*extension) return;
  // Taken before the old type is released, so registering the same type again cannot drop its
  // count to zero in between.
  type->AddReference();
  std::lock_guard<std::mutex> hold(m_lock);
  Registration& slot = m_types[Lower(extension)];
  if (slot.type) slot.type->ReleaseReference();
  slot = {type, text};
}

void ResourceSystem::UnregisterResourceType(const char* extension) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto found = m_types.find(Lower(extension));
  if (found == m_types.end()) return;
  found->second.type->ReleaseReference();
  m_types.erase(found);
}

ResourceTypeBase* ResourceSystem::FindResourceType(const PString& name, bool* text) const {
  const std::string lower = Lower(name.c_str());
  std::lock_guard<std::mutex> hold(m_lock);
  const Registration* best = nullptr;
  size_t bestLength = 0;
  for (const auto& [extension, registration] : m_types) {
    const size_t n = extension.size();
    // The size test comes before the index, so the dot looked at is always inside the name. For
    // "body.lm.txt" and "lm.txt" it is index 11 - 6 - 1 = 4.
    if (n <= bestLength || lower.size() <= n || lower[lower.size() - n - 1] != '.') continue;
    if (lower.compare(lower.size() - n, n, extension) != 0) continue;
    best = &registration;
    bestLength = n;
  }
  if (best) {
    if (text) *text = best->text;
    return best->type;
  }
  // Then the plug-in types; those of text descriptions end in "txt".
  ResourceTypeBase* plugin = ResourceTypeBase::FindPluginType(name.c_str());
  if (text) {
    const std::string& extension = plugin ? plugin->GetExtension() : std::string();
    *text = extension.size() >= 3 && Lower(extension.c_str()).ends_with("txt");
  }
  return plugin;
}

Resource* ResourceSystem::CreateResource(const PString& name) {
  ResourceTypeBase* type = FindResourceType(name);
  return type ? type->Create(name, this) : nullptr;
}

Resource* ResourceSystem::LoadResource(const PString& name, int& result) {
  {
    // The lock covers just the lookup: FindResourceType and GetResourcePath take it themselves,
    // and would deadlock if it were still held.
    std::lock_guard<std::mutex> hold(m_lock);
    if (auto found = m_cache.find(name); found != m_cache.end()) {
      found->second->AddReference();
      result = Resource::kLoaded;
      return found->second;
    }
  }
  bool text = false;
  ResourceTypeBase* type = FindResourceType(name, &text);
  Resource* resource = type ? type->Create(name, this) : nullptr;
  // Set before the null check, so a name without a type, or a factory that gives null, reports
  // failure.
  result = Resource::kFailed;
  if (!resource) return nullptr;
  const FilePath path = GetResourcePath(name);
  if (text) resource->LoadTxt(result, path);
  else resource->Load(result, path);
  if (result == Resource::kLoaded) resource->LoadComplete(result);
  // Tested after LoadComplete too, since an override may still turn success into failure. Other
  // codes are reported as 1, and as nothing is cached, a later request tries again.
  if (result != Resource::kLoaded) {
    resource->SetLoadState(Resource::kFailed);
    resource->ReleaseReference();
    result = Resource::kFailed;
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(m_lock);
  // The reference from creation passes to the cache here. If the name is already present, emplace
  // leaves the map as it is.
  auto [slot, fresh] = m_cache.emplace(name, resource);
  if (!fresh) {  // loaded meanwhile by another caller: keep that one
    resource->ReleaseReference();
    resource = slot->second;
  }
  // The caller's own reference: a newly loaded resource leaves with a count of two, one of them
  // the cache's.
  resource->AddReference();
  return resource;
}

uint32_t ResourceSystem::CachedCount() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return static_cast<uint32_t>(m_cache.size());
}

void ResourceSystem::DumpUnusedResourcesFromCache() {
  m_dumps.fetch_add(1);
  std::lock_guard<std::mutex> hold(m_lock);
  for (auto it = m_cache.begin(); it != m_cache.end();) {
    Resource* resource = it->second;
    // A count of 1 is the cache's own reference, so nobody else holds the resource; a lock keeps
    // it cached even then.
    if (resource->GetReferenceCount() == 1 && resource->GetLockCount() == 0) {
      // The entry goes before the reference, so the map does not point at an object that the
      // release may destroy.
      it = m_cache.erase(it);
      resource->ReleaseReference();
    } else {
      ++it;
    }
  }
}

}  // namespace Zun

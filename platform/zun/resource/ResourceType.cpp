/*
 * Keeps the process-wide list of plug-in resource types and searches it by extension. Constructing
 * a plug-in type appends it under the list's mutex; lookups hand out plain pointers, and a reset
 * gives up the list's references.
 */
#include "platform/zun/resource/ResourceType.h"

#include <mutex>
#include <strings.h>

namespace Zun {
namespace {

struct PluginList {
  std::mutex lock;
  std::vector<ResourceTypeBase*> types;
};

PluginList& Plugins() {
  // Built on first use, so types constructed during static initialisation in other source files
  // find the list ready.
  static PluginList list;
  return list;
}

}  // namespace

ResourceTypeBase::ResourceTypeBase(const char* extension, const UId& typeId, const UId& ownerId)
    : m_extension(extension ? extension : ""), m_typeId(typeId), m_ownerId(ownerId) {
  PluginList& list = Plugins();
  std::lock_guard<std::mutex> hold(list.lock);
  list.types.push_back(this);
}

std::vector<ResourceTypeBase*> ResourceTypeBase::GetPluginTypes() {
  PluginList& list = Plugins();
  std::lock_guard<std::mutex> hold(list.lock);
  return list.types;
}

ResourceTypeBase* ResourceTypeBase::FindPluginType(const char* name) {
  if (!name) return nullptr;
  const std::string text(name);
  PluginList& list = Plugins();
  std::lock_guard<std::mutex> hold(list.lock);
  ResourceTypeBase* best = nullptr;
  size_t bestLength = 0;
  for (ResourceTypeBase* type : list.types) {
    const size_t n = type->m_extension.size();
    // An empty extension is skipped. Requiring a strictly longer match means that of two types
    // with the same extension the one made first wins.
    if (n == 0 || n <= bestLength || text.size() <= n || text[text.size() - n - 1] != '.') continue;
    if (strcasecmp(text.c_str() + text.size() - n, type->m_extension.c_str()) != 0) continue;
    best = type;
    bestLength = n;
  }
  return best;
}

void ResourceTypeBase::ResetPluginTypes() {
  std::vector<ResourceTypeBase*> old;
  {
    PluginList& list = Plugins();
    std::lock_guard<std::mutex> hold(list.lock);
    // Emptied under the lock but released after it, so a type's destructor may use the list
    // without deadlock.
    old.swap(list.types);
  }
  for (ResourceTypeBase* type : old) type->ReleaseReference();
}

}  // namespace Zun

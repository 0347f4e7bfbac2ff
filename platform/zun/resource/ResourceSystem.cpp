#include "platform/zun/resource/ResourceSystem.h"

namespace Zun {
namespace {

std::atomic<ResourceSystem*> g_instance{nullptr};

}  // namespace

ResourceSystem::ResourceSystem() {
  ResourceSystem* none = nullptr;
  g_instance.compare_exchange_strong(none, this);
}

ResourceSystem::~ResourceSystem() {
  ResourceSystem* self = this;
  g_instance.compare_exchange_strong(self, nullptr);
}

ResourceSystem* ResourceSystem::Instance() { return g_instance.load(); }

void ResourceSystem::DumpUnusedResourcesFromCache() {
  // No resource kind is cached yet, so there is nothing to let go of.
  m_dumps.fetch_add(1);
}

}  // namespace Zun

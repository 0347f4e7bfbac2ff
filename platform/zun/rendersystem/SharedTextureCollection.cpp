#include "platform/zun/rendersystem/SharedTextureCollection.h"

#include <atomic>

namespace Zun {

namespace {
std::atomic<uint32_t> g_faults{0};
}  // namespace

SharedTextureCollection::~SharedTextureCollection() {
  for (auto& entry : m_textures) entry.second->ReleaseReference();
}

Texture* SharedTextureCollection::GetTexture(uint32_t id) {
  uint32_t faults = g_faults.load();
  while (faults > 0 && !g_faults.compare_exchange_weak(faults, faults - 1)) {
  }
  if (faults > 0) return nullptr;
  Texture*& texture = m_textures[id];
  if (!texture) texture = new Texture(id);
  texture->AddReference();
  return texture;
}

void SharedTextureCollection::SetFaultsForTesting(uint32_t count) { g_faults.store(count); }

}  // namespace Zun

#include "platform/zun/rendersystem/SharedTextureCollection.h"

#include <atomic>

#include "platform/zun/resource/ResourceDatabase.h"

namespace Zun {

namespace {
std::atomic<uint32_t> g_faults{0};

// True when a pending fault was used up.
bool TakeFault() {
  uint32_t faults = g_faults.load();
  while (faults > 0 && !g_faults.compare_exchange_weak(faults, faults - 1)) {
  }
  return faults > 0;
}
}  // namespace

SharedTextureCollection::~SharedTextureCollection() {
  for (auto& entry : m_textures) entry.second->ReleaseReference();
  for (auto& entry : m_files) entry.second->ReleaseReference();
}

Texture* SharedTextureCollection::GetTexture(uint32_t id) {
  if (TakeFault()) return nullptr;
  Texture*& texture = m_textures[id];
  if (!texture) texture = new Texture(id);
  texture->AddReference();
  return texture;
}

Texture* SharedTextureCollection::LoadTexture(const ResourceDatabase* database, const PString& name) {
  if (name.IsEmpty() || TakeFault()) return nullptr;
  FilePath file(name.c_str());
  if (database && !database->GetFileName(name, file)) return nullptr;
  // One object per file, whatever letter case or separator names it.
  FilePath key(file);
  key.ReplaceBackSlashes().ToLower();
  Texture*& texture = m_files[key.c_str()];
  if (!texture) texture = new Texture(name, file);
  else texture->Refresh();  // asked again: its file may be there by now
  texture->AddReference();
  return texture;
}

void SharedTextureCollection::SetFaultsForTesting(uint32_t count) { g_faults.store(count); }

}  // namespace Zun

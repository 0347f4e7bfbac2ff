/*
 * Holds one texture and one archive reference, each with a flag and a name that its drop method
 * resets together. Setting either first drops what was held, and dropping an open archive takes
 * the texture along, so SetArchive belongs before SetTexture.
 */
#include "render/textures/KorvexTextureResource.h"

#include "platform/zun/rendersystem/SharedTextureCollection.h"
#include "soup/ArchiveCache.h"

KorvexTextureResource::~KorvexTextureResource() {
  DropTexture();
  DropArchive();
  ArchiveCache::Release(m_archive);  // null after the drop; the cache ignores it
}

// Leaves the loaded flag and the name set, so a later DropTexture still gets past its early return
// and clears them.
void KorvexTextureResource::Release() {
  if (!m_texture) return;
  m_texture->ReleaseReference();
  m_texture = nullptr;
}

void KorvexTextureResource::DropTexture() {
  if (!m_textureLoaded) return;
  if (m_texture) {
    m_texture->SetUsage(0.0f);
    m_texture->ReleaseReference();
    m_texture = nullptr;
  }
  m_textureLoaded = false;
  m_textureName = Zun::PString("");
}

void KorvexTextureResource::DropArchive() {
  if (!m_archiveOpen) return;
  DropTexture();
  m_archiveFlag = 0;
  ArchiveCache::Release(m_archive);
  m_archive = nullptr;
  m_archiveOpen = false;
  m_archiveName = Zun::PString("");
}

void KorvexTextureResource::SetArchive(KorvexResourceDatabase* archive, const Zun::PString& name) {
  DropArchive();
  m_archive = archive;
  m_archiveFlag = archive ? 1 : 0;
  m_archiveOpen = archive != nullptr;
  m_archiveName = name;
}

void KorvexTextureResource::SetTexture(Zun::Texture* texture, const Zun::PString& name) {
  DropTexture();
  m_texture = texture;
  m_textureLoaded = texture != nullptr;
  m_textureName = name;
}

// Built on the first call, so static initialisers elsewhere can use it in any order.
LinkedListHead<AutoReleasingResource>& AutoReleaseList() {
  static LinkedListHead<AutoReleasingResource> head;
  return head;
}

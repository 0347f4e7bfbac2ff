#pragma once
// One display texture together with the content archive it was read from,
// on the program-wide auto-release list so that everything still alive can
// be let go together. Dropping the archive always drops the texture first.

#include "foundation/containers/AutoReleasingResource.h"
#include "foundation/containers/LinkedList.h"
#include "platform/zun/standard/PString.h"
#include "soup/KorvexProperty.h"

class KorvexResourceDatabase;

namespace Zun {
class Texture;
}

class KorvexTextureResource : public AutoReleasingResource, public IdentifiableType {
 public:
  KorvexTextureResource() = default;
  // Drops the texture and the archive, then leaves the list.
  ~KorvexTextureResource() override;

  // Lets go of the display texture reference only.
  void Release() override;
  void DropTexture();
  void DropArchive();

  // Takes over one reference to each (the engine side fills these).
  void SetArchive(KorvexResourceDatabase* archive, const Zun::PString& name);
  void SetTexture(Zun::Texture* texture, const Zun::PString& name);

  KorvexResourceDatabase* GetArchive() const { return m_archive; }
  bool IsArchiveOpen() const { return m_archiveOpen; }
  Zun::Texture* GetTexture() const { return m_texture; }
  bool IsTextureLoaded() const { return m_textureLoaded; }
  const Zun::PString& GetTextureName() const { return m_textureName; }
  const Zun::PString& GetArchiveName() const { return m_archiveName; }

 private:
  KorvexResourceDatabase* m_archive = nullptr;
  uint8_t m_archiveFlag = 0;
  Zun::PString m_archiveName;
  bool m_archiveOpen = false;
  Zun::Texture* m_texture = nullptr;
  Zun::PString m_textureName;
  bool m_textureLoaded = false;
};

// The program-wide auto-release list; at exit every resource still on it is
// let go of (not destroyed).
LinkedListHead<AutoReleasingResource>& AutoReleaseList();

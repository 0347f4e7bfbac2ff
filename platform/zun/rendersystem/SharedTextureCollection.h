#pragma once
// The engine's texture manager (Zun::SharedTextureCollection): the stock
// textures known by a small id (0 is the plain one materials take before
// their own arrive), made on first request, and the textures read from
// content files, one object per file. Both are shared by every holder that
// asks: each request gives the caller one reference more, and the
// collection keeps one of its own until it goes.

#include <cstdint>
#include <map>
#include <string>

#include "platform/zun/rendersystem/Texture.h"

namespace Zun {

class ResourceDatabase;

class SharedTextureCollection {
 public:
  SharedTextureCollection() = default;
  ~SharedTextureCollection();
  SharedTextureCollection(const SharedTextureCollection&) = delete;
  SharedTextureCollection& operator=(const SharedTextureCollection&) = delete;

  // The shared texture of that id with one more reference for the caller;
  // null while a test has faults pending (each failed call uses one up).
  Texture* GetTexture(uint32_t id);
  uint32_t GetNumTextures() const { return static_cast<uint32_t>(m_textures.size()); }

  // The texture of a content file with one more reference for the caller:
  // name is a file of database (a plain path without one). The file need
  // not be there yet: the texture then waits, not loaded. Null for an empty
  // name, a database whose location is not known, or a pending fault.
  Texture* LoadTexture(const ResourceDatabase* database, const PString& name);
  uint32_t GetNumFileTextures() const { return static_cast<uint32_t>(m_files.size()); }

  // The next `count` calls of GetTexture or LoadTexture fail (tests).
  static void SetFaultsForTesting(uint32_t count);

 private:
  std::map<uint32_t, Texture*> m_textures;
  std::map<std::string, Texture*> m_files;
};

}  // namespace Zun

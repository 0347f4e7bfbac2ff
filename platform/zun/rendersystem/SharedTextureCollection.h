#pragma once
// The engine's shared textures (Zun::SharedTextureCollection): stock
// textures known by a small id (0 is the plain one materials take before
// their own arrive), made on first request and shared by every material
// that asks. A texture here is only its id: nothing is drawn.

#include <cstdint>
#include <map>

#include "platform/zun/standard/ReferenceCount.h"

namespace Zun {

class Texture : public ReferenceCount {
 public:
  explicit Texture(uint32_t id) : m_id(id) {}
  uint32_t GetId() const { return m_id; }
  // How much the texture is still wanted, 0.0 when its holder lets it go;
  // kept so a test can see it (nothing is drawn).
  void SetUsage(float usage) { m_usage = usage; }
  float GetUsage() const { return m_usage; }

 protected:
  ~Texture() override = default;

 private:
  uint32_t m_id;
  float m_usage = 1.0f;
};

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

  // The next `count` calls of GetTexture fail (tests).
  static void SetFaultsForTesting(uint32_t count);

 private:
  std::map<uint32_t, Texture*> m_textures;
};

}  // namespace Zun

#pragma once
// The unsorted alpha-blend cache (Zun::AlphaBlendCacheUnsorted): blended
// chunks drawn in the order they arrived, with the cache's blend factors,
// the display's own factors put back afterwards.

#include <cstdint>
#include <vector>

#include "platform/zun/rendersystem/RenderingCache.h"

namespace Zun {

class AlphaBlendCacheUnsorted : public RenderingCache {
 public:
  static constexpr float kPriority = 55.0f;
  static const char* const kName;

  AlphaBlendCacheUnsorted();

  void Clear() override { m_entries.clear(); }
  void BeginFrame() override { m_entries.clear(); }
  void Render(Display* display, ViewPort* viewPort) override;
  bool IsEmpty() const override { return m_entries.empty(); }
  void Add(Display* display, ViewPort* viewPort, Material* material, GeometryChunk* chunk,
           const DisplayLightList* lights, const Matrix4* matrix) override;
  uint32_t GetNumEntries() const { return static_cast<uint32_t>(m_entries.size()); }

  void BeginBlendState(Display* display);
  void EndBlendState(Display* display);

 protected:
  ~AlphaBlendCacheUnsorted() override = default;

 private:
  struct Entry {
    GeometryChunk* chunk;
    Material* material;
    const Matrix4* matrix;
    const DisplayLightList* lights;
  };

  std::vector<Entry> m_entries;
  uint32_t m_sourceFactor = 4;
  uint32_t m_destFactor = 5;
  uint32_t m_savedSource = 1;
  uint32_t m_savedDest = 0;
};

}  // namespace Zun

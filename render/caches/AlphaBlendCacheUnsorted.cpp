/*
 * Queues blended chunks as bare pointers in arrival order and draws the queue between one
 * BeginBlendState and EndBlendState pair. Add draws nothing, and Render leaves the queue as it is,
 * so a second Render before Clear or BeginFrame draws the same chunks again.
 */
#include "render/caches/AlphaBlendCacheUnsorted.h"

#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/Material.h"

namespace Zun {

const char* const AlphaBlendCacheUnsorted::kName = "AlphaBlendCacheUnsorted";

AlphaBlendCacheUnsorted::AlphaBlendCacheUnsorted() : RenderingCache(PString(kName), kPriority) {}

void AlphaBlendCacheUnsorted::Add(Display*, ViewPort*, Material* material, GeometryChunk* chunk,
                                  const DisplayLightList* lights, const Matrix4* matrix) {
  m_entries.push_back({chunk, material, matrix, lights});
}

void AlphaBlendCacheUnsorted::Render(Display* display, ViewPort* viewPort) {
  BeginBlendState(display);
  for (const Entry& e : m_entries)
    if (e.material) e.material->RenderChunk(display, viewPort, e.chunk, e.lights, e.matrix, -1);
  EndBlendState(display);
}

void AlphaBlendCacheUnsorted::BeginBlendState(Display* display) {
  if (!display) return;
  display->GetBlendFunction(m_savedSource, m_savedDest);
  display->SetBlendFunction(m_sourceFactor, m_destFactor);
  display->SetAlphaTest(false);
  display->SetAlphaBlend(true);
  display->SetDepthWrite(false);
}

void AlphaBlendCacheUnsorted::EndBlendState(Display* display) {
  if (!display) return;
  display->SetBlendFunction(m_savedSource, m_savedDest);
  // The factors come back as saved, but blending and the alpha test end off and depth writing on,
  // whatever they were before.
  display->SetAlphaBlend(false);
  display->SetAlphaTest(false);
  display->SetDepthWrite(true);
}

}  // namespace Zun

/*
 * Counts lighting requests and keeps the latest chunk count; no light is computed.
 */
#include "platform/zun/render3d/TriangleGeometry.h"

namespace Zun {

void LightTarget::CalculateLighting(Display*, ViewPort*, const Matrix4&, uint32_t chunkCount, GeometryChunk* const*) {
  ++m_calculations;
  m_lastChunks = chunkCount;
}

}  // namespace Zun

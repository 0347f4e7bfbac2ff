/*
 * Answers mip queries with the preset level, counting each call.
 */
#include "platform/zun/render3d/ViewPoint.h"

namespace Zun {

int ViewPoint::CalcWantedMipLevelsForCull(const Particle*, float) {
  ++m_mipQueries;
  return m_mipLevel;
}

}  // namespace Zun

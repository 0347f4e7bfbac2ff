/*
 * Splits dotted point names, fills a structure with reference and attachment points, and derives a
 * box particle's bounding volume from its two corners.
 */
#include "platform/zun/render3d/ParticleTypes.h"

namespace Zun {

bool ReferencePoint::GetSubNames(const PString& name, PString& first, PString& rest) {
  const PString whole = name;  // first or rest may be name itself
  const int dot = whole.Find(".");
  if (dot < 0) {
    first = whole;
    rest = PString();
    return false;
  }
  // In "p.lamp.red" the dot is at index 1, so one character goes to first and the text from index
  // 2 to rest. A trailing dot gives an empty rest but still answers true.
  first = PString(whole.c_str(), static_cast<size_t>(dot));
  rest = PString(whole.c_str() + dot + 1);
  return true;
}

ParticleStructure::~ParticleStructure() = default;

void ParticleStructure::AddReferencePoint(ReferencePoint* point) {
  if (point) m_points.emplace_back(point);
}

const ReferencePoint* ParticleStructure::FindReferencePoint(const PString& name) const {
  // Searches in the order of adding, so the earliest of several points sharing a name wins.
  for (const auto& point : m_points)
    if (point->GetName() == name) return point.get();
  return nullptr;
}

Particle* ParticleStructure::AddAttachmentPoint(const PString& name, const Vector3& position,
                                                const Quaternion& orientation) {
  auto* point = new Particle(name);
  point->SetFramePosition(position);
  point->SetFrameOrientation(orientation);
  AddChild(point);
  m_attachments.push_back(point);
  return point;
}

void ParticleVisibleBoundingBox::SetBox(const Vector3& min, const Vector3& max) {
  m_min = min;
  m_max = max;
  OrientedBox box;
  // Corners (1, 0, 0) and (3, 4, 6) give centre (2, 2, 3) and half-sizes (1, 2, 3).
  box.centre = (min + max) * 0.5f;
  box.extent = (max - min) * 0.5f;
  SetBoundingVolume(box);
}

}  // namespace Zun

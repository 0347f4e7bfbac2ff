/*
 * Keeps the ownership tree of particles and composes their frames into root space, walking parent
 * links upwards and child lists downwards.
 */
#include "platform/zun/render3d/Particle.h"

#include <algorithm>

namespace Zun {

Particle::~Particle() {
  for (Particle* child : m_children) {
    // Cleared first so that the child no longer refers to a parent being destroyed.
    child->m_parent = nullptr;
    delete child;
  }
}

void Particle::AddChild(Particle* child) {
  if (!child || child == this) return;
  for (const Particle* p = this; p; p = p->m_parent)
    if (p == child) return;  // a particle never becomes its own descendant
  // Detaching first keeps one owner per child; re-adding a present child moves it to the end.
  if (child->m_parent) child->m_parent->RemoveChild(child);
  child->m_parent = this;
  m_children.push_back(child);
}

bool Particle::RemoveChild(Particle* child) {
  auto found = std::find(m_children.begin(), m_children.end(), child);
  if (found == m_children.end()) return false;
  m_children.erase(found);
  child->m_parent = nullptr;
  return true;
}

Particle* Particle::FindByName(const PString& name) const {
  for (Particle* child : m_children) {
    if (child->m_name == name) return child;
    if (Particle* below = child->FindByName(name)) return below;
  }
  return nullptr;
}

Matrix4 Particle::GetGlobalMatrix() const {
  Matrix4 m = GetFrameMatrix();
  // Row vectors apply the own frame first, then each parent's.
  for (const Particle* p = m_parent; p; p = p->m_parent) m = m * p->GetFrameMatrix();
  return m;
}

void Particle::GetGlobalBoundingSphere(Vector3& centre, float& radius) const {
  centre = GetGlobalMatrix().TransformPoint(m_bounds.centre);
  // Half the box diagonal: extent (1, 2, 2) gives 3. Frames only rotate and move, so no scaling is
  // needed.
  radius = m_bounds.extent.Length();
}

bool Particle::Cull(uint32_t frame) {
  if (HasFlag(kFlagHidden)) return false;
  SetLastCulledFrame(frame);
  return true;
}

}  // namespace Zun

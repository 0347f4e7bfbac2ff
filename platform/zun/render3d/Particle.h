#pragma once
// A node of the scene tree (Zun::Particle): a named element with a frame
// position and orientation relative to its parent, owned children, a
// bounding volume and the frame it was last updated in.

#include <cstdint>
#include <vector>

#include "platform/zun/render3d/Element.h"
#include "platform/zun/render3d/Matrix.h"
#include "platform/zun/render3d/OrientedBox.h"
#include "platform/zun/render3d/Quaternion.h"
#include "platform/zun/render3d/Vector3.h"
#include "platform/zun/standard/PString.h"

namespace Zun {

class Particle : public Element {
 public:
  Particle() = default;
  explicit Particle(const PString& name) : m_name(name) {}
  ~Particle() override;
  Particle(const Particle&) = delete;
  Particle& operator=(const Particle&) = delete;

  // 0 for a plain particle; each engine particle class answers its own.
  virtual uint32_t GetID() const { return 0; }

  const PString& GetName() const { return m_name; }
  void SetName(const PString& name) { m_name = name; }

  // Children are owned: AddChild takes the child (detaching it from any
  // other parent), RemoveChild gives it back to the caller.
  void AddChild(Particle* child);
  bool RemoveChild(Particle* child);
  Particle* GetParent() const { return m_parent; }
  uint32_t GetNumChildren() const { return static_cast<uint32_t>(m_children.size()); }
  Particle* GetChild(uint32_t i) const { return i < m_children.size() ? m_children[i] : nullptr; }
  // The first particle of that name below this one, depth first, children
  // in order; this particle itself is not looked at. Null when none.
  Particle* FindByName(const PString& name) const;

  const Vector3& GetFramePosition() const { return m_position; }
  const Quaternion& GetFrameOrientation() const { return m_orientation; }
  void SetFramePosition(const Vector3& p) { m_position = p; }
  void SetFrameOrientation(const Quaternion& q) { m_orientation = q; }
  // Orientation and position as a transform relative to the parent.
  Matrix4 GetFrameMatrix() const { return Matrix4::FromRotation(m_orientation, m_position); }
  // The transform relative to the root of the tree.
  Matrix4 GetGlobalMatrix() const;

  uint32_t GetFrameStamp() const { return m_frameStamp; }
  void SetFrameStamp(uint32_t frame) { m_frameStamp = frame; }
  uint32_t GetLastCulledFrame() const { return m_lastCulled; }
  virtual void SetLastCulledFrame(uint32_t frame) { m_lastCulled = frame; }

  float GetOpacity() const { return m_opacity; }
  virtual void SetOpacity(float opacity) { m_opacity = opacity; }

  // The bounding volume (an empty box until set).
  const OrientedBox& GetBoundingVolume() const { return m_bounds; }
  virtual void SetBoundingVolume(const OrientedBox& box) { m_bounds = box; }
  // The sphere around the bounding volume, in root space.
  void GetGlobalBoundingSphere(Vector3& centre, float& radius) const;

  // Marks the particle visited in a frame; false (nothing marked) when it
  // is hidden.
  virtual bool Cull(uint32_t frame);

 private:
  PString m_name;
  Particle* m_parent = nullptr;
  std::vector<Particle*> m_children;
  Vector3 m_position;
  Quaternion m_orientation;
  uint32_t m_frameStamp = 0;
  uint32_t m_lastCulled = 0;
  float m_opacity = 1.0f;
  OrientedBox m_bounds;
};

}  // namespace Zun

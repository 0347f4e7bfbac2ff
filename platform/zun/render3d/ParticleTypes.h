#pragma once
// The engine's particle classes the mesh code builds and reads:
//   ViewPortParticle          a particle a view port can draw from
//   ParticleStructure         a view-port particle with reference and attachment points
//   ParticleBone              a skeleton bone (GetID 23) with a scale
//   ParticleVisibleBoundingBox  a particle that is only a box (GetID 24)
//   ReferencePoint            a named point of a structure

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/zun/render3d/Particle.h"

namespace Zun {

class ViewPortParticle : public Particle {
 public:
  using Particle::Particle;
};

class ReferencePoint {
 public:
  ReferencePoint(const PString& name, const Vector3& position, const Quaternion& orientation)
      : m_name(name), m_position(position), m_orientation(orientation) {}

  // Splits a point name at its first '.': "p.lamp.red" gives "p" and
  // "lamp.red". Without a '.', first is the whole name, rest empty and the
  // answer false.
  static bool GetSubNames(const PString& name, PString& first, PString& rest);

  const PString& GetName() const { return m_name; }
  const Vector3& GetPosition() const { return m_position; }
  const Quaternion& GetOrientation() const { return m_orientation; }

 private:
  PString m_name;
  Vector3 m_position;
  Quaternion m_orientation;
};

class ParticleStructure : public ViewPortParticle {
 public:
  using ViewPortParticle::ViewPortParticle;
  ~ParticleStructure() override;

  // Takes the point.
  void AddReferencePoint(ReferencePoint* point);
  uint32_t GetNumReferencePoints() const { return static_cast<uint32_t>(m_points.size()); }
  const ReferencePoint* GetReferencePoint(uint32_t i) const { return i < m_points.size() ? m_points[i].get() : nullptr; }
  const ReferencePoint* FindReferencePoint(const PString& name) const;

  // A child particle at the point, listed as an attachment point.
  Particle* AddAttachmentPoint(const PString& name, const Vector3& position, const Quaternion& orientation);
  uint32_t GetNumAttachmentPoints() const { return static_cast<uint32_t>(m_attachments.size()); }
  Particle* GetAttachmentPoint(uint32_t i) const { return i < m_attachments.size() ? m_attachments[i] : nullptr; }

 private:
  std::vector<std::unique_ptr<ReferencePoint>> m_points;
  std::vector<Particle*> m_attachments;  // children of this particle
};

class ParticleBone : public Particle {
 public:
  static constexpr uint32_t kID = 23;
  using Particle::Particle;
  uint32_t GetID() const override { return kID; }

  // The bone's scale; the scale flag says it is already in the bone's
  // transform, so skinning must not apply it again.
  const Vector3& GetScale() const { return m_scale; }
  void SetScale(const Vector3& scale) { m_scale = scale; }
  bool GetScaleFlag() const { return m_scaleFlag; }
  void SetScaleFlag(bool applied) { m_scaleFlag = applied; }

 private:
  Vector3 m_scale{1.0f, 1.0f, 1.0f};
  bool m_scaleFlag = false;
};

class ParticleVisibleBoundingBox : public Particle {
 public:
  static constexpr uint32_t kID = 24;
  using Particle::Particle;
  uint32_t GetID() const override { return kID; }

  // The box from min to max on the world axes, also the bounding volume.
  void SetBox(const Vector3& min, const Vector3& max);
  const Vector3& GetMin() const { return m_min; }
  const Vector3& GetMax() const { return m_max; }

 private:
  Vector3 m_min, m_max;
};

}  // namespace Zun

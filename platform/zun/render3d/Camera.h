#pragma once
// A camera (Zun::Camera): its place in the world; the view transform takes
// world points into the camera's space.

#include "platform/zun/render3d/Matrix.h"
#include "platform/zun/render3d/Quaternion.h"
#include "platform/zun/render3d/Vector3.h"

namespace Zun {

class Camera {
 public:
  void SetPosition(const Vector3& position) { m_position = position; }
  void SetOrientation(const Quaternion& orientation) { m_orientation = orientation; }
  const Vector3& GetPosition() const { return m_position; }
  const Quaternion& GetOrientation() const { return m_orientation; }
  // The inverse of the camera's world transform.
  Matrix4 GetViewTransform() const;

 private:
  Vector3 m_position;
  Quaternion m_orientation;
};

}  // namespace Zun

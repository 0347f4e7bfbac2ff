#pragma once
// The drawing side of the scene, recording only: nothing is drawn on this
// system, so these keep what they were given for tests to look at.
//
//   ViewPoint  a camera looking into a view port; collects what culling adds
//   Geometry   something that stores the matrix it is drawn with

#include <cstdint>
#include <vector>

#include "platform/zun/render3d/Matrix.h"
#include "platform/zun/rendersystem/ViewPort.h"

namespace Zun {

class Camera;
class Particle;

class ViewPoint {
 public:
  struct Added {
    Particle* particle;
    Matrix4 matrix;
  };

  ViewPoint(Camera* camera, ViewPort* viewPort) : m_camera(camera), m_viewPort(viewPort) {}

  Camera* GetCamera() const { return m_camera; }
  ViewPort* GetViewPort() const { return m_viewPort; }

  // The mip level wanted for a particle of that radius: the set answer
  // (0 until set); every call is counted.
  int CalcWantedMipLevelsForCull(const Particle* particle, float radius);
  void SetWantedMipLevel(int level) { m_mipLevel = level; }
  uint32_t MipQueries() const { return m_mipQueries; }

  // Queues a particle for drawing with its matrix.
  void Add(Particle* particle, const Matrix4& matrix) { m_added.push_back({particle, matrix}); }
  const std::vector<Added>& GetAdded() const { return m_added; }
  void Clear() { m_added.clear(); }

 private:
  Camera* m_camera;
  ViewPort* m_viewPort;
  int m_mipLevel = 0;
  uint32_t m_mipQueries = 0;
  std::vector<Added> m_added;
};

class Geometry {
 public:
  virtual ~Geometry() = default;
  void StoreMatrix(ViewPort* viewPort, const Matrix4& matrix) {
    m_viewPort = viewPort;
    m_matrix = matrix;
    ++m_stores;
  }
  const Matrix4& GetStoredMatrix() const { return m_matrix; }
  ViewPort* GetStoredViewPort() const { return m_viewPort; }
  uint32_t StoreCount() const { return m_stores; }

 private:
  ViewPort* m_viewPort = nullptr;
  Matrix4 m_matrix;
  uint32_t m_stores = 0;
};

}  // namespace Zun

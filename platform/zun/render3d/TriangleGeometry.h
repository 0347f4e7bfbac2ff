#pragma once
// Scene objects whose triangles the engine can query (Zun::TriangleGeometry)
// and objects lit by the scene's lights (Zun::LightTarget). The engine only
// defines the operations; mesh instances answer them.

#include <cstdint>

#include "platform/zun/render3d/ViewPoint.h"
#include "platform/zun/render3d/Vector3.h"

namespace Zun {

class Camera;
class Display;
class GeometryChunk;
class Material;
class TriangleGeometry;

// A triangle: the geometry it belongs to, its index in its chunk, the chunk.
struct TriangleId {
  TriangleGeometry* geometry = nullptr;
  uint32_t triangle = 0;
  uint32_t chunk = 0;
};

class TriangleGeometry : public Geometry {
 public:
  virtual void RenderGeometry(Display* display, Camera* camera, ViewPort* viewPort, bool lit) = 0;
  virtual bool IsMatrixStale(const Display* display) const = 0;
  virtual void GetBoundingSphere(Vector3& centre, float& radius) const = 0;
  // The triangle across edge of triangle; false when there is none.
  virtual bool GetFaceNeighbour(TriangleId& out, const TriangleId& triangle, uint32_t edge) const = 0;
  virtual void GetTriangleCentre(Vector3& out, const TriangleId& triangle) const = 0;
  virtual void GetTriangleNormal(Vector3& out, const TriangleId& triangle) const = 0;
  virtual void GetTriangleVertex(Vector3& out, const TriangleId& triangle, uint32_t corner) const = 0;
  virtual Material* GetTriangleMaterial(const TriangleId& triangle) const = 0;
};

class LightTarget {
 public:
  virtual ~LightTarget() = default;

  bool GetUpdateLighting() const { return m_update; }
  virtual void SetUpdateLighting(bool update) { m_update = update; }
  // Lights chunkCount chunks for a view; recorded, counted.
  void CalculateLighting(Display* display, ViewPort* viewPort, const Matrix4& matrix, uint32_t chunkCount,
                         GeometryChunk* const* chunks);
  uint32_t LightingCalculations() const { return m_calculations; }
  uint32_t LastChunkCount() const { return m_lastChunks; }

 private:
  bool m_update = true;
  uint32_t m_calculations = 0;
  uint32_t m_lastChunks = 0;
};

}  // namespace Zun

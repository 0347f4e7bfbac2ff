#pragma once
// Collision geometry of a mesh definition: an axis-aligned box tree over all
// triangles of all its chunks, built from welded vertices by median splits
// and kept packed (20-byte nodes with 16-bit boxes, one small record per leaf
// triangle). Triangle positions are not kept: a leaf names the chunk and the
// triangle's first index, and the owner hands the corners back on demand.

#include <cstdint>
#include <memory>
#include <vector>

#include "mesh/MeshCollisionTree.h"
#include "platform/zun/render3d/Vector3.h"

namespace Zun {

class KorvexIndexedMeshDefinition;

class CollisionGeometrySharingInterface {
 public:
  virtual ~CollisionGeometrySharingInterface() = default;
  // The corners of the triangle whose indices start at index position first
  // of the chunk; false when the owner no longer has it.
  virtual bool GetTriangle(uint32_t chunk, uint32_t first, Vector3 corners[3]) const = 0;
};

// The result of a segment query. triangleId packs the chunk and the first
// index position in 16 bits each, as callers have always read it; chunk and
// firstIndex hold both in full, for meshes with more than 65,536 indices.
struct CollisionResult {
  Vector3 point;
  Vector3 normal;
  float fraction = -1.0f;
  uint32_t triangleId = 0xFFFFFFFFu;
  uint32_t spare = 0xFFFFFFFFu;
  uint32_t chunk = 0xFFFFFFFFu;
  uint32_t firstIndex = 0xFFFFFFFFu;
};

class KXAxisBoxTree : public MeshCollisionTree {
 public:
  static constexpr uint32_t kChunkLimit = 512;
  static constexpr uint32_t kTriangleLimit = 8299999;
  static constexpr uint32_t kVertexLimit = 16699999;
  static constexpr uint32_t kLeafLimit = 64;

  struct PackedNode {
    int32_t first;   // first child, or -1 - first leaf entry
    int32_t second;  // second child, or the leaf's triangle count
    int16_t centre[3];
    uint16_t halfExtent[3];
  };
  struct LeafRecord {
    uint32_t chunk;
    uint32_t firstIndex;
  };

  KXAxisBoxTree();
  ~KXAxisBoxTree() override;

  void BeginBuild(const CollisionGeometrySharingInterface* owner);
  // The same, with the tree keeping the owner's interface.
  void BeginBuild(std::unique_ptr<CollisionGeometrySharingInterface> owner);
  // False when a limit stopped the addition; a refused triangle (chunk out
  // of range, a corner not finite) is only counted.
  bool AddTriangle(const Vector3& a, const Vector3& b, const Vector3& c, uint32_t chunk, uint32_t firstIndex);
  // False when there is no triangle or a limit was passed; the builder's
  // state is freed either way.
  bool Build();

  bool SegmentQuery(const Vector3& start, const Vector3& end, CollisionResult& result) const;
  bool TestSegment(const Vector3& start, const Vector3& end, float& fraction, uint32_t& triangleId) const override;
  bool FindSegmentHit(const Vector3& start, const Vector3& end, float& fraction, uint32_t& chunk,
                      uint32_t& firstIndex) const override;

  // The plane test of one triangle against a segment, as the leaves use it:
  // replaces result (and answers true) when the triangle is met no farther
  // than result.fraction.
  static bool LeafTest(const Vector3& start, const Vector3& end, const Vector3& a, const Vector3& b,
                       const Vector3& c, CollisionResult& result);
  // Axis order for a box of these extents, widest first (ties as the build ranks them).
  static void RankAxes(float ax, float ay, float az, int order[3]);
  // Sizes of the two halves of a median split of count items.
  static void SplitSizes(uint32_t count, uint32_t& left, uint32_t& right);

  uint32_t RefusedTriangles() const { return m_refused; }
  uint32_t WeldedVertices() const { return m_weldedVertices; }
  uint32_t Depth() const { return m_depth; }
  const std::vector<PackedNode>& Nodes() const { return m_nodes; }
  const std::vector<LeafRecord>& Leaves() const { return m_leaves; }

 private:
  struct Builder;
  void Visit(uint32_t node, const struct QueryState& q, CollisionResult& result) const;
  void Decode(const PackedNode& node, Vector3& centre, Vector3& half) const;

  const CollisionGeometrySharingInterface* m_owner = nullptr;
  std::unique_ptr<CollisionGeometrySharingInterface> m_ownedOwner;
  std::vector<PackedNode> m_nodes;
  std::vector<LeafRecord> m_leaves;
  Vector3 m_origin;  // centres are quantised relative to the root's centre
  float m_centreScale = 0.0f, m_extentScale = 0.0f;
  float m_centreInverse = 0.0f, m_extentInverse = 0.0f;
  uint32_t m_refused = 0;
  uint32_t m_weldedVertices = 0;
  uint32_t m_depth = 0;
  std::unique_ptr<Builder> m_builder;
};

// Builds a definition's collision tree from every chunk's triangles at once.
// The tree asks the definition for corners, so it must not outlive it.
std::unique_ptr<KXAxisBoxTree> BuildCollisionGeometry(const KorvexIndexedMeshDefinition& definition);

}  // namespace Zun

#pragma once
// The two-bone arm the skinning tests load, and where its vertices end up
// under either display profile: software skinning writes the positions,
// hardware skinning leaves them and points the chunk at bone matrices.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/zun/render3d/Matrix.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/VertexItem.h"
#include "tests/mesh/MeshFileBuilder.h"

namespace meshtest {

// One triangle: vertex 0 at (1, 0, 0) half on "upper" and half on "lower",
// vertex 1 at (0, 2, 0) on "lower", vertex 2 at (0, 0, 1) on "upper".
// "lower" hangs below "upper" at (0, 2, 0).
inline MeshDesc Arm() {
  MeshDesc m;
  m.maxInfluences = 2, m.maxBones = 2;
  ChunkDesc chunk;
  chunk.material.name = "arm.m.notex";
  chunk.geometry.positions = {1, 0, 0, 0, 2, 0, 0, 0, 1};
  chunk.geometry.weightsPerVertex = 2;
  m.chunks.push_back(chunk);
  BoneDesc upper{"upper", "", {0, 0, 0}, {{0, {{0, .5f, {1, 0, 0}}, {2, 1, {0, 0, 1}}}}}};
  BoneDesc lower{"lower", "upper", {0, 2, 0}, {{0, {{0, .5f, {1, -2, 0}}, {1, 1, {0, 0, 0}}}}}};
  m.bones = {upper, lower};
  return m;
}

inline Zun::Vector3 Position(const Zun::GeometryChunk& chunk, uint32_t v) {
  const Zun::GeometryChunk::ItemStream s = chunk.GetItemStream(Zun::kVertexItemPosition);
  float p[3];
  std::memcpy(p, s.pointer + size_t{v} * s.stride, sizeof p);
  return Zun::Vector3::FromArray(p);
}

inline void ExpectNear(const Zun::Vector3& got, const Zun::Vector3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-5f);
  EXPECT_NEAR(got.y, want.y, 1e-5f);
  EXPECT_NEAR(got.z, want.z, 1e-5f);
}

// Where a hardware display puts a vertex: p x the weighted sum of the
// chunk's matrices for the given bones.
inline Zun::Vector3 HardwareSkinned(const Zun::GeometryChunk& chunk, const Zun::Vector3& p,
                                    std::initializer_list<std::pair<uint32_t, float>> weights) {
  Zun::Vector3 sum;
  for (auto [bone, weight] : weights)
    for (uint32_t s = 0; s < chunk.GetNumInfluenceMatrices(); ++s) {
      if (chunk.GetInfluenceBone(s) != bone) continue;
      Zun::Matrix4 m;
      std::memcpy(m.m, chunk.GetInfluenceMatrix(s), sizeof m.m);
      const Zun::Vector3 q = m.TransformPoint(p);
      sum = {sum.x + weight * q.x, sum.y + weight * q.y, sum.z + weight * q.z};
    }
  return sum;
}

// The skinned positions of the arm's three vertices.
inline std::vector<Zun::Vector3> Skinned(const Zun::GeometryChunk& chunk, bool hardware) {
  if (!hardware) return {Position(chunk, 0), Position(chunk, 1), Position(chunk, 2)};
  return {HardwareSkinned(chunk, {1, 0, 0}, {{0, .5f}, {1, .5f}}), HardwareSkinned(chunk, {0, 2, 0}, {{1, 1}}),
          HardwareSkinned(chunk, {0, 0, 1}, {{0, 1}})};
}

struct Profile {
  const char* name;
  bool hardware;
};
inline constexpr Profile kProfiles[] = {{"hardware", true}, {"norender", false}};

}  // namespace meshtest

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/threads/OverlappedResourceSystem.h"
#include "mesh/CollisionBuildJob.h"
#include "mesh/KorvexIndexedMeshDefinition.h"
#include "tests/mesh/MeshFileBuilder.h"

using namespace Zun;

namespace {

// A 90 x 90 grid of unit squares in the plane z = 0: enough triangles for
// the build to take a while on the worker.
meshtest::LoadedMesh LoadGrid() {
  constexpr int kSide = 90;
  meshtest::MeshDesc desc;
  meshtest::ChunkDesc chunk;
  chunk.material.name = "grid.m.notex";
  chunk.geometry = meshtest::GeometryDesc();
  for (int y = 0; y <= kSide; ++y)
    for (int x = 0; x <= kSide; ++x) chunk.geometry.positions.insert(chunk.geometry.positions.end(), {float(x), float(y), 0});
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const auto v = [&](int dx, int dy) { return uint16_t((y + dy) * (kSide + 1) + x + dx); };
      chunk.geometry.indices.insert(chunk.geometry.indices.end(), {v(0, 0), v(1, 0), v(1, 1), v(0, 0), v(1, 1), v(0, 1)});
    }
  chunk.geometry.faces = 2 * kSide * kSide;
  desc.chunks.push_back(chunk);
  meshtest::LoadedMesh mesh(meshtest::IndexedMesh(desc).String(), meshtest::LoadedMesh::kBinary);
  EXPECT_EQ(mesh.result, 0) << mesh.def->GetErrorText();
  return mesh;
}

struct ScopedSystem {
  OverlappedResourceSystem system;
  OverlappedResourceSystem* previous = OverlappedResourceSystem::SetCurrent(&system);
  ~ScopedSystem() { OverlappedResourceSystem::SetCurrent(previous); }
};

TEST(CollisionBuild, WithoutAWorkerThereIsNoTreeAndNoJob) {
  OverlappedResourceSystem* previous = OverlappedResourceSystem::SetCurrent(nullptr);
  meshtest::LoadedMesh mesh = LoadGrid();
  EXPECT_EQ(mesh.def->GetCollisionGeometry(), nullptr);
  EXPECT_EQ(mesh.def->GetCollisionBuildJob(), nullptr);
  OverlappedResourceSystem::SetCurrent(previous);
}

// The first ask queues the build and gets no tree, so the caller tests the
// triangles itself; later asks get the handed-over tree, which answers as
// one built on the spot.
TEST(CollisionBuild, FirstAskQueuesTheBuildAndALaterOneGetsTheTree) {
  ScopedSystem scoped;
  meshtest::LoadedMesh mesh = LoadGrid();
  EXPECT_EQ(mesh.def->GetCollisionGeometry(), nullptr);
  ASSERT_NE(mesh.def->GetCollisionBuildJob(), nullptr);
  const MeshCollisionTree* tree = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(tree = mesh.def->GetCollisionGeometry()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(mesh.def->GetCollisionBuildJob(), nullptr);
  EXPECT_EQ(mesh.def->GetCollisionGeometry(), tree);

  std::unique_ptr<KXAxisBoxTree> here = BuildCollisionGeometry(*mesh.def);
  const Vector3 rays[][2] = {{{10.25f, 3.5f, 5}, {10.25f, 3.5f, -5}}, {{80.75f, 80.5f, -1}, {80.5f, 80.5f, 1}},
                             {{-1, -1, 1}, {-1, -1, -1}}, {{45.2f, 0.1f, 2}, {44.8f, 0.3f, -2}}};
  for (const auto& ray : rays) {
    float f1 = -1, f2 = -1;
    uint32_t id1 = 0, id2 = 0;
    const bool hit = tree->TestSegment(ray[0], ray[1], f1, id1);
    ASSERT_EQ(hit, here->TestSegment(ray[0], ray[1], f2, id2));
    if (!hit) continue;
    EXPECT_EQ(f1, f2);
    EXPECT_EQ(id1, id2);
  }
}

// Definitions dropped while their builds are queued, running or done but
// not handed over: each settles cleanly (run under the thread sanitizer).
TEST(CollisionBuild, DroppingADefinitionSettlesItsBuild) {
  ScopedSystem scoped;
  for (int round = 0; round < 12; ++round) {
    meshtest::LoadedMesh mesh = LoadGrid();
    EXPECT_EQ(mesh.def->GetCollisionGeometry(), nullptr);
    if (round % 3) std::this_thread::sleep_for(std::chrono::milliseconds(round));
    mesh.def.reset();
  }
}

}  // namespace

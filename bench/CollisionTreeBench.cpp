// Segment queries against a 100,000-triangle mesh: through the collision
// tree, and by testing every triangle as instances do before the tree is
// there. Both report queries per second.

#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "mesh/KXAxisBoxTree.h"
#include "mesh/RayTriangleTest.h"

using namespace Zun;

namespace {

constexpr int kTriangles = 100000;

struct Mesh : CollisionGeometrySharingInterface {
  std::vector<Vector3> corners;
  // first is a corner index, not a triangle number: triangle 5 was added with 15 and owns corners
  // 15 to 17.
  bool GetTriangle(uint32_t chunk, uint32_t first, Vector3 out[3]) const override {
    const size_t base = first;
    if (chunk != 0 || base + 3 > corners.size()) return false;
    for (int k = 0; k < 3; ++k) out[k] = corners[base + k];
    return true;
  }
};

struct Fixture {
  Mesh mesh;
  KXAxisBoxTree tree;
  std::vector<std::pair<Vector3, Vector3>> segments;
  Fixture() {
    // The fixed seed repeats the same mesh and segments in every run.
    std::mt19937 random(99u);
    std::uniform_real_distribution<float> place(-500.0f, 500.0f), size(-3.0f, 3.0f);
    for (int t = 0; t < kTriangles; ++t) {
      const Vector3 c{place(random), place(random), place(random) * 0.05f};
      for (int k = 0; k < 3; ++k) mesh.corners.push_back(c + Vector3{size(random), size(random), size(random)});
    }
    tree.BeginBuild(&mesh);
    for (uint32_t t = 0; t < kTriangles; ++t)
      tree.AddTriangle(mesh.corners[3 * t], mesh.corners[3 * t + 1], mesh.corners[3 * t + 2], 0, 3 * t);
    tree.Build();
    for (int i = 0; i < 4096; ++i) {
      // Segments run from z 600 to -600, right through the mesh, which stays within 28 of z 0.
      const Vector3 s{place(random), place(random), 600.0f};
      segments.push_back({s, s + Vector3{size(random) * 10, size(random) * 10, -1200.0f}});
    }
  }
};

// Built on the first call, before either timed loop, and shared so that both benchmarks query the
// same data.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_TreeQuery(benchmark::State& state) {
  Fixture& f = Shared();
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    // The mask wraps i after 4096 segments, so it must stay one less than their count, a power of
    // two.
    const auto& [s, e] = f.segments[i++ & 4095];
    CollisionResult result;
    hits += f.tree.SegmentQuery(s, e, result);
  }
  state.counters["hit share"] = double(hits) / double(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_EveryTriangle(benchmark::State& state) {
  Fixture& f = Shared();
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    const auto& [s, e] = f.segments[i++ & 4095];
    Vector3 d = e - s;
    // The test takes a direction and no end point. As every segment ends far below the mesh, the
    // endless ray meets the same triangles.
    d *= 1.0f / std::sqrt(d.LengthSquared());
    float best = FLT_MAX;
    bool hit = false;
    for (size_t t = 0; t < f.mesh.corners.size(); t += 3)
      hit |= TestRayTriangle(s, d, f.mesh.corners[t], f.mesh.corners[t + 1], f.mesh.corners[t + 2], false, best);
    hits += hit;
    benchmark::DoNotOptimize(best);
  }
  // Comparing this share with the tree's shows whether both methods find about the same hits.
  state.counters["hit share"] = double(hits) / double(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_TreeQuery)->Iterations(1000000);
BENCHMARK(BM_EveryTriangle);
BENCHMARK_MAIN();

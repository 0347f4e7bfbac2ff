/*
 * Checks the box tree by comparing it with answers reached another way. Soup holds chunks of
 * positions and indices and feeds them to a tree in order: BeginBuild, AddTriangle for each
 * triangle, then Build, after which SegmentQuery is asked. Random segments go through both the
 * tree and BruteForce, which runs the tree's own LeafTest on every triangle; TestRayTriangle is
 * therefore the separate check on distance. The other tests pin axis ranking, split sizes,
 * refusals, welding, far-off meshes and large indices.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "mesh/KXAxisBoxTree.h"
#include "mesh/KorvexIndexedMeshDefinition.h"
#include "mesh/RayTriangleTest.h"
#include "tests/mesh/MeshFileBuilder.h"

using namespace Zun;

namespace {

// Chunks of positions and index lists, the way a definition hands them out.
class Soup : public CollisionGeometrySharingInterface {
 public:
  struct Chunk {
    std::vector<Vector3> positions;
    std::vector<uint32_t> indices;
  };
  bool GetTriangle(uint32_t chunk, uint32_t first, Vector3 corners[3]) const override {
    // Where size_t is wider than 32 bits, the cast keeps first + 2 from wrapping: 0xFFFFFFFE would
    // otherwise give 0 and pass. The index values themselves are not checked, so they must lie
    // within positions.
    if (chunk >= chunks.size() || static_cast<size_t>(first) + 2 >= chunks[chunk].indices.size()) return false;
    for (int k = 0; k < 3; ++k) corners[k] = chunks[chunk].positions[chunks[chunk].indices[first + k]];
    return true;
  }
  // Builds a tree over every chunk's triangles.
  bool Fill(KXAxisBoxTree& tree) const {
    // The chunk number and first index passed with each triangle are what a hit reports later, so
    // they must be the pair GetTriangle takes. One or two spare indices at a chunk's end are left
    // out, and a false from AddTriangle ends the fill without Build.
    tree.BeginBuild(this);
    for (uint32_t c = 0; c < chunks.size(); ++c)
      for (uint32_t p = 0; p + 2 < chunks[c].indices.size(); p += 3) {
        Vector3 t[3];
        GetTriangle(c, p, t);
        if (!tree.AddTriangle(t[0], t[1], t[2], c, p)) return false;
      }
    return tree.Build();
  }
  std::vector<Chunk> chunks;
};

Soup RandomSoup(std::mt19937& random, int chunkCount, int trianglesPerChunk, float spread) {
  std::uniform_real_distribution<float> place(-spread, spread), size(-2.0f, 2.0f);
  Soup soup;
  for (int c = 0; c < chunkCount; ++c) {
    Soup::Chunk chunk;
    for (int t = 0; t < trianglesPerChunk; ++t) {
      const Vector3 centre{place(random), place(random), place(random)};
      for (int k = 0; k < 3; ++k) {
        // Some corners repeat an earlier position, so welding has work to do.
        if (!chunk.positions.empty() && random() % 4 == 0) {
          // The pick runs over the whole chunk, so a triangle may stretch right across it, or
          // repeat one of its own corners and have no area.
          chunk.indices.push_back(static_cast<uint32_t>(random() % chunk.positions.size()));
          continue;
        }
        chunk.indices.push_back(static_cast<uint32_t>(chunk.positions.size()));
        chunk.positions.push_back(centre + Vector3{size(random), size(random), size(random)});
      }
    }
    soup.chunks.push_back(std::move(chunk));
  }
  return soup;
}

// Every triangle of the soup through the leaf test, in order.
bool BruteForce(const Soup& soup, const Vector3& s, const Vector3& e, CollisionResult& result) {
  result = CollisionResult{};
  // FLT_MAX stands for no hit, and the return value is read from it. result carries the best
  // fraction from triangle to triangle; chunk and index are written only when LeafTest accepts, so
  // they belong to the last one accepted.
  result.fraction = FLT_MAX;
  for (uint32_t c = 0; c < soup.chunks.size(); ++c)
    for (uint32_t p = 0; p + 2 < soup.chunks[c].indices.size(); p += 3) {
      Vector3 t[3];
      soup.GetTriangle(c, p, t);
      if (KXAxisBoxTree::LeafTest(s, e, t[0], t[1], t[2], result)) result.chunk = c, result.firstIndex = p;
    }
  return result.fraction != FLT_MAX;
}

// Random meshes against random segments: the tree finds the same nearest
// triangle, at the same fraction, as testing every triangle; for hits on a
// front face the instances' ray test agrees on the distance.
TEST(AxisBoxTree, AnswersAsTestingEveryTriangle) {
  std::mt19937 random(20261212u);
  int hits = 0, agreeing = 0;
  for (int mesh = 0; mesh < 6; ++mesh) {
    const float spread = mesh % 2 ? 50.0f : 8.0f;
    // The last mesh, number 5, has 3 chunks of 1,300 triangles over a spread of 50; the first has
    // a single chunk of 300 packed into 8.
    Soup soup = RandomSoup(random, 1 + mesh % 3, 300 + 200 * mesh, spread);
    KXAxisBoxTree tree;
    ASSERT_TRUE(soup.Fill(tree));
    EXPECT_EQ(tree.RefusedTriangles(), 0u);
    std::uniform_real_distribution<float> place(-1.5f * spread, 1.5f * spread);
    for (int ray = 0; ray < 400; ++ray) {
      const Vector3 s{place(random), place(random), place(random)};
      const Vector3 e{place(random), place(random), place(random)};
      CollisionResult byTree, byAll;
      const bool hit = tree.SegmentQuery(s, e, byTree);
      ASSERT_EQ(hit, BruteForce(soup, s, e, byAll)) << "mesh " << mesh << " ray " << ray;
      if (!hit) {
        EXPECT_EQ(byTree.fraction, FLT_MAX);
        continue;
      }
      ++hits;
      EXPECT_EQ(byTree.fraction, byAll.fraction);
      EXPECT_EQ(byTree.chunk, byAll.chunk);
      EXPECT_EQ(byTree.firstIndex, byAll.firstIndex);
      // The shift binds before the or: chunk 2 with first index 300 gives 131072 + 300 = 131372.
      // The largest first index here is 3 * 1299 = 3897, clear of the chunk's bits.
      EXPECT_EQ(byTree.triangleId, byTree.chunk << 16 | byTree.firstIndex);
      EXPECT_NEAR(std::sqrt(byTree.normal.LengthSquared()), 1.0f, 1e-3f);
      // The instances' ray test culls nothing here and measures along a unit
      // direction; the two agree on front and back faces alike.
      Vector3 t[3];
      soup.GetTriangle(byTree.chunk, byTree.firstIndex, t);
      const Vector3 d = e - s;
      const float length = std::sqrt(d.LengthSquared());
      float best = FLT_MAX;
      if (TestRayTriangle(s, d * (1.0f / length), t[0], t[1], t[2], false, best)) {
        ++agreeing;
        // best is a distance, since the direction has unit length, while fraction counts along the
        // whole segment; multiplying by length brings both to one measure.
        EXPECT_NEAR(best, byTree.fraction * length, 1e-3f * length);
      }
    }
  }
  // Without these floors the test could pass having compared next to nothing. Up to a tenth of the
  // hits may go unmatched, as two ray tests can judge a graze along an edge differently.
  EXPECT_GT(hits, 100);
  EXPECT_GT(agreeing, hits * 9 / 10);
}

// Ties are fixed too, and do not simply fall to the lower axis: widths 1, 2, 2 rank y before z,
// but 1, 1, 1 rank x, z, y.
TEST(AxisBoxTree, RanksAxesWidestFirst) {
  struct Case {
    float ax, ay, az;
    int order[3];
  } cases[] = {
      {2, 2, 1, {0, 1, 2}}, {1, 2, 2, {1, 2, 0}}, {2, 1, 2, {0, 2, 1}}, {1, 1, 1, {0, 2, 1}},
      {1, 1, 2, {2, 0, 1}}, {3, 1, 2, {0, 2, 1}}, {1, 3, 2, {1, 2, 0}}, {2, 3, 2, {1, 0, 2}},
      {1, 2, 3, {2, 1, 0}}, {0, 0, 0, {0, 2, 1}},
  };
  for (const Case& c : cases) {
    int order[3];
    KXAxisBoxTree::RankAxes(c.ax, c.ay, c.az, order);
    EXPECT_EQ(std::vector<int>(order, order + 3), std::vector<int>(c.order, c.order + 3))
        << c.ax << " " << c.ay << " " << c.az;
  }
}

// An even count is not always halved: 6 gives 2 and 4 rather than 3 and 3, and 66 gives 32 and 34,
// while 8 gives 4 and 4. An odd count puts the extra one on the right.
TEST(AxisBoxTree, MedianSplitSizes) {
  const uint32_t cases[][3] = {{6, 2, 4}, {7, 3, 4}, {8, 4, 4}, {65, 32, 33}, {66, 32, 34}, {130, 64, 66}};
  for (const auto& c : cases) {
    uint32_t left = 0, right = 0;
    KXAxisBoxTree::SplitSizes(c[0], left, right);
    EXPECT_EQ(left, c[1]) << c[0];
    EXPECT_EQ(right, c[2]) << c[0];
  }
}

TEST(AxisBoxTree, RefusalsAndEmptyBuilds) {
  Soup soup;
  soup.chunks.resize(1);
  soup.chunks[0].positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {NAN, 0, 0}};
  KXAxisBoxTree tree;
  tree.BeginBuild(&soup);
  // AddTriangle returns true even for a triangle it refuses, so a bad one does not stop a fill and
  // shows only in RefusedTriangles. Refused here are chunk number 512 with good corners, a NaN and
  // an infinity.
  EXPECT_TRUE(tree.AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 512, 0));
  EXPECT_TRUE(tree.AddTriangle({NAN, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0, 0));
  EXPECT_TRUE(tree.AddTriangle({INFINITY, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0, 0));
  EXPECT_EQ(tree.RefusedTriangles(), 3u);
  EXPECT_FALSE(tree.Build());
  CollisionResult result;
  EXPECT_FALSE(tree.SegmentQuery({0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, result));
  // With no tree built the fraction reads -1, unlike the FLT_MAX of a miss in a built tree.
  EXPECT_EQ(result.fraction, -1.0f);
  // Fewer than three indices: no triangle, no tree.
  soup.chunks[0].indices = {0, 1};
  EXPECT_FALSE(soup.Fill(tree));
  EXPECT_TRUE(tree.Nodes().empty());
}

TEST(AxisBoxTree, WeldsSharedCorners) {
  Soup soup;
  soup.chunks.resize(2);
  for (auto& chunk : soup.chunks) {
    // Ten positions come down to four: both chunks hold the same square, and corner 4 equals
    // corner 0 in value although -0.0 has different bits. Welding has to work across chunks and by
    // value.
    chunk.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-0.0f, 0, 0}};
    chunk.indices = {0, 1, 2, 4, 2, 3};
  }
  KXAxisBoxTree tree;
  ASSERT_TRUE(soup.Fill(tree));
  EXPECT_EQ(tree.WeldedVertices(), 4u);
}

// A small mesh far from the origin: 16-bit boxes measured from the world
// origin could not cover it; the tree still finds every hit.
TEST(AxisBoxTree, SmallMeshFarAwayIsStillHit) {
  std::mt19937 random(7u);
  Soup soup = RandomSoup(random, 1, 500, 0.5f);
  for (Vector3& p : soup.chunks[0].positions) p += Vector3{3.0e4f, -2.0e4f, 1.0e4f};
  KXAxisBoxTree tree;
  ASSERT_TRUE(soup.Fill(tree));
  int hits = 0;
  for (const Vector3& p : soup.chunks[0].positions) {
    const Vector3 s = p + Vector3{0.01f, 0.02f, 4}, e = p + Vector3{0.01f, 0.02f, -4};
    CollisionResult byTree, byAll;
    const bool hit = tree.SegmentQuery(s, e, byTree);
    ASSERT_EQ(hit, BruteForce(soup, s, e, byAll));
    if (!hit) continue;
    ++hits;
    EXPECT_EQ(byTree.fraction, byAll.fraction);
  }
  EXPECT_GT(hits, 50);
}

// A chunk with more than 65,536 indices: its triangles past that point keep
// their own first index, not one cut to 16 bits.
TEST(AxisBoxTree, FirstIndicesPast16BitsKeepTheirPlace) {
  Soup soup;
  soup.chunks.resize(1);
  Soup::Chunk& chunk = soup.chunks[0];
  // Triangle t starts at index 3 * t, so number 25000 starts at 75000, which cut to 16 bits would
  // read 9464. Triangles are 0.9 wide at a spacing of 1, so the segment at x = 25000.2 can meet no
  // other.
  for (int t = 0; t < 30000; ++t) {
    const float x = static_cast<float>(t);
    for (const Vector3& corner : {Vector3{x, 0, 0}, Vector3{x + 0.9f, 0, 0}, Vector3{x, 0.9f, 0}}) {
      chunk.indices.push_back(static_cast<uint32_t>(chunk.positions.size()));
      chunk.positions.push_back(corner);
    }
  }
  KXAxisBoxTree tree;
  ASSERT_TRUE(soup.Fill(tree));
  CollisionResult result;
  ASSERT_TRUE(tree.SegmentQuery({25000.2f, 0.2f, 1}, {25000.2f, 0.2f, -1}, result));
  EXPECT_EQ(result.firstIndex, 75000u);
  EXPECT_EQ(result.chunk, 0u);
  EXPECT_FLOAT_EQ(result.fraction, 0.5f);
  EXPECT_FLOAT_EQ(result.normal.z, 1.0f);
  const MeshCollisionTree& seam = tree;
  float fraction = 0;
  // chunkNumber starts at 9 so that the 0 expected below must have been written by the call.
  uint32_t chunkNumber = 9, first = 0;
  ASSERT_TRUE(seam.FindSegmentHit({25000.2f, 0.2f, 1}, {25000.2f, 0.2f, -1}, fraction, chunkNumber, first));
  EXPECT_EQ(first, 75000u);
  EXPECT_EQ(chunkNumber, 0u);
}

// A definition's own collision tree, handed to it, gives its instances the
// answers they got by testing every triangle, over a table of rays where
// both ways agree (front faces, nearer than the tree's segment length).
TEST(AxisBoxTree, DefinitionTreeAgreesWithItsTriangles) {
  meshtest::MeshDesc desc;
  for (int c = 0; c < 2; ++c) {
    meshtest::ChunkDesc chunk;
    const float z = c ? 2.0f : 0.0f;
    chunk.material.name = c ? "upper.m.notex" : "lower.m.notex";
    chunk.geometry = meshtest::GeometryDesc();
    chunk.geometry.positions = {0, 0, z, 4, 0, z, 4, 4, z, 0, 4, z};
    chunk.geometry.indices = {0, 1, 2, 0, 2, 3};
    chunk.geometry.faces = 2;
    desc.chunks.push_back(chunk);
  }
  meshtest::LoadedMesh mesh(meshtest::IndexedMesh(desc).String(), meshtest::LoadedMesh::kBinary);
  ASSERT_EQ(mesh.result, 0) << mesh.def->GetErrorText();
  std::unique_ptr<KXAxisBoxTree> tree = BuildCollisionGeometry(*mesh.def);
  ASSERT_FALSE(tree->Nodes().empty());
  // Where x exceeds y the triangle at index 0 is hit, otherwise the one at 3. A start at z = 5
  // meets the upper chunk first; one at z = 1 is already beneath it. The slanted segment reaches z
  // = 2 at fraction 0.7, at (2.6, 1.6), hence chunk 1, index 0.
  struct Case {
    Vector3 start, end;
    uint32_t chunk, first;
  } cases[] = {
      {{3, 1, 5}, {3, 1, -5}, 1, 0}, {{1, 3, 5}, {1, 3, -5}, 1, 3}, {{3, 1, 1}, {3, 1, -5}, 0, 0},
      {{1, 3, 1}, {1, 3, -1}, 0, 3}, {{0.5f, 3, 9}, {3.5f, 1, -1}, 1, 0},
  };
  for (const Case& c : cases) {
    CollisionResult result;
    ASSERT_TRUE(tree->SegmentQuery(c.start, c.end, result));
    EXPECT_EQ(result.chunk, c.chunk);
    EXPECT_EQ(result.firstIndex, c.first);
    Vector3 t[3];
    ASSERT_TRUE(mesh.def->GetTriangle(c.chunk, c.first, t));
    const Vector3 d = c.end - c.start;
    const float length = std::sqrt(d.LengthSquared());
    float best = FLT_MAX;
    ASSERT_TRUE(TestRayTriangle(c.start, d * (1.0f / length), t[0], t[1], t[2], false, best));
    EXPECT_NEAR(best, result.fraction * length, 1e-4f);
  }
  CollisionResult miss;
  EXPECT_FALSE(tree->SegmentQuery({5, 5, 5}, {5, 5, -5}, miss));
  EXPECT_EQ(miss.fraction, FLT_MAX);
}

}  // namespace

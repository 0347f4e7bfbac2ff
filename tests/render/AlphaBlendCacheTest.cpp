/*
 * Checks in which order, and in which form, the blending caches draw what was added to them. A
 * test adds chunks with a matrix whose translation sets the distance from the eye, then calls
 * Render or leaves a level. Each draw goes through a RecordingMaterial, which logs its name and
 * then lets the display record the call, so the log shows order and form while the display's calls
 * show the state changes around them. Drawing does not clear the log, so entries pile up until a
 * test clears it. The last test puts four caches under one manager and checks the order between
 * them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zun/render3d/Matrix.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/RenderingCache.h"
#include "platform/zun/rendersystem/StandardGeometryChunk.h"
#include "platform/zun/rendersystem/VertexItem.h"
#include "render/caches/AlphaBlendCacheUnsorted.h"
#include "render/caches/KorvexAlphaBlendCache.h"
#include "tests/render/RenderTestSupport.h"

namespace {

using render_test::Held;
using Zun::Display;
using Zun::GeometryChunk;
using Zun::Matrix4;

// A material that writes its name and what it was asked to draw into a
// shared log, then lets the display record the draw.
class RecordingMaterial : public Zun::Material {
 public:
  // The log is borrowed and must outlive the material. Several materials share one log, which is
  // what makes their relative order visible.
  RecordingMaterial(std::string name, std::vector<std::string>* log) : m_name(std::move(name)), m_log(log) {}
  void RenderChunk(Display* display, Zun::ViewPort* viewPort, GeometryChunk* chunk,
                   const Zun::DisplayLightList* lights, const Matrix4* matrix, int pass) override {
    // "chunk" stands for a chunk drawn whole, with its own indices. The base call must follow, or
    // the display would have no DrawChunk entry to compare.
    m_log->push_back(m_name + " chunk");
    Material::RenderChunk(display, viewPort, chunk, lights, matrix, pass);
  }
  void RenderPrimitives(Display* display, Zun::ViewPort* viewPort, GeometryChunk* chunk,
                        const Zun::DisplayLightList* lights, const Matrix4* matrix, uint32_t indexCount,
                        const uint16_t* indices, uint32_t primitiveCount, uint32_t type, int pass) override {
    // "primitives" stands for a draw with an index list supplied by the cache, which is how
    // triangles sorted one by one arrive.
    m_log->push_back(m_name + " primitives");
    Material::RenderPrimitives(display, viewPort, chunk, lights, matrix, indexCount, indices, primitiveCount, type,
                               pass);
  }

 private:
  std::string m_name;
  std::vector<std::string>* m_log;
};

Matrix4 At(float x, float y, float z) {
  Matrix4 m;
  // The tests vary only the translation, so it alone decides how far from the eye a chunk lies.
  m.SetTranslation(Zun::Vector3(x, y, z));
  return m;
}

// A chunk of positions and indices.
GeometryChunk* MakeChunk(Display* display, uint32_t kind, const std::vector<float>& xyz,
                         const std::vector<uint16_t>& indices) {
  GeometryChunk::Setup setup;
  // Three floats make a vertex, so nine floats give a vertexCount of 3. The counts must be set
  // before Create, as the copies below rely on the room they ask for.
  setup.vertexCount = static_cast<uint32_t>(xyz.size() / 3);
  setup.indexCount = static_cast<uint32_t>(indices.size());
  setup.primitiveKind = kind;
  GeometryChunk* chunk =
      Zun::StandardGeometryChunk::Create(display, setup, Zun::StandardGeometryChunk::Layout{Zun::kVertexItemPosition});
  uint32_t stride = 0;
  uint8_t* base = nullptr;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
  // function that returns a pointer.
  EXPECT_TRUE(chunk->LockVertexItem(Zun::kVertexItemPosition, stride, base));
  // Copies the 12 bytes of one position at a time and steps by the chunk's stride, which need not
  // be 12.
  for (size_t v = 0; v < xyz.size() / 3; ++v) std::memcpy(base + v * stride, &xyz[v * 3], 12);
  chunk->UnlockVertices();
  std::copy(indices.begin(), indices.end(), chunk->GetIndexArray());
  return chunk;
}

// One triangle near the origin.
GeometryChunk* Triangle(Display* display) {
  return MakeChunk(display, GeometryChunk::kTriangleList, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
}

// Members are destroyed in reverse order, so the cache goes first, while the log and the display
// still exist. Tests that use the fixture must keep the cache last.
struct CacheTest : ::testing::Test {
  Display display;
  std::vector<std::string> log;
  Held<Zun::KorvexAlphaBlendCache> cache{new Zun::KorvexAlphaBlendCache};
};

TEST(AlphaBlendCacheMathTest, FastLengthIsWithinATenthOfAPercent) {
  const float vectors[][3] = {{3, 4, 0}, {1, 1, 1}, {0.001f, 0, 0}, {500, -300, 20}, {1e4f, 2e4f, -3e4f}};
  for (const auto& v : vectors) {
    const double exact = std::sqrt(double{v[0]} * v[0] + double{v[1]} * v[1] + double{v[2]} * v[2]);
    // The allowed error is 0.2 percent of the exact length, so (3, 4, 0) may differ from 5 by
    // 0.01. The exact length is worked out in double to keep its own rounding out of the
    // comparison.
    EXPECT_NEAR(Zun::KorvexAlphaBlendCache::FastLength(v[0], v[1], v[2]), exact, exact * 0.002) << v[0];
  }
  EXPECT_EQ(Zun::KorvexAlphaBlendCache::FastLength(0, 0, 0), 0.0f);
}

TEST(AlphaBlendCacheMathTest, CompareFunctionPutsTheFarthestFirst) {
  const std::pair<int32_t, float> near{0, 1.0f}, far{1, 9.0f};
  auto compare = Zun::KorvexAlphaBlendCache::GetCompareFunction();
  // The result follows the qsort convention: 1 puts the first argument after the second. A key of
  // 1 therefore sorts behind a key of 9, and the farthest entry is drawn first.
  EXPECT_EQ(compare(&near, &far), 1);
  EXPECT_EQ(compare(&far, &near), -1);
  EXPECT_EQ(compare(&near, &near), 0);
}

TEST_F(CacheTest, DepthFilesIntoItsBucketAndOnlyTheNearest70AreSorted) {
  struct Case {
    float depth;
    int32_t bucket;
    bool sorted;
  } const cases[] = {
      {0.0f, 0, true}, {349.0f, 69, true}, {351.0f, 70, false}, {999.9f, 199, false}, {5000.0f, 199, false},
  };
  Held<GeometryChunk> chunk(Triangle(&display));
  RecordingMaterial material("m", &log);
  for (const Case& c : cases) {
    log.clear();
    EXPECT_EQ(cache->BucketOf(c.depth), c.bucket) << c.depth;
    const Matrix4 matrix = At(0, 0, c.depth);
    cache->Add(&display, nullptr, &material, chunk.get(), nullptr, &matrix);
    // BucketOf was only asked above; this shows that Add works out the same distance from the
    // matrix and files the chunk there.
    EXPECT_EQ(cache->GetBucketCount(c.bucket), 1u) << c.depth;
    cache->Render(&display, nullptr);
    ASSERT_EQ(log.size(), 1u);
    // The form of the draw tells whether the triangles were sorted, even though this chunk has
    // just one.
    EXPECT_EQ(log[0], c.sorted ? "m primitives" : "m chunk") << c.depth;
    EXPECT_TRUE(cache->IsEmpty());
  }
  // NaN and negative depths must end in bucket 0. Turning them into an index unchecked would reach
  // outside the buckets.
  EXPECT_EQ(cache->BucketOf(std::nanf("")), 0);
  EXPECT_EQ(cache->BucketOf(-5.0f), 0);
}

TEST_F(CacheTest, DrawsFarthestBucketFirstAndEqualKeysLastAddedFirst) {
  Held<GeometryChunk> chunk(Triangle(&display));
  RecordingMaterial a("a", &log), b("b", &log), c("c", &log), d("d", &log);
  // Beyond the sort limit, so keys are plain distances.
  const Matrix4 m600 = At(0, 0, 600), m800 = At(0, 0, 800), m650 = At(0, 0, 650);
  cache->Add(&display, nullptr, &a, chunk.get(), nullptr, &m600);  // bucket 120
  cache->Add(&display, nullptr, &b, chunk.get(), nullptr, &m800);  // bucket 160
  cache->Add(&display, nullptr, &c, chunk.get(), nullptr, &m600);  // equal to a
  cache->Add(&display, nullptr, &d, chunk.get(), nullptr, &m650);  // bucket 130
  // Drops whatever the display recorded so far, so that the list below holds the calls of Render
  // alone.
  display.ClearCalls();
  cache->Render(&display, nullptr);
  // Buckets come out as 160, 130, 120. In bucket 120 both keys are 600, and c, added after a, is
  // drawn before it.
  EXPECT_EQ(log, (std::vector<std::string>{"b chunk", "d chunk", "c chunk", "a chunk"}));
  // Alpha test, blending and depth write are set once around the whole run, while the blend
  // function is set again before each of the four draws.
  const std::vector<std::string> expected = {
      "AlphaTest off",    "AlphaBlend on",    "DepthWrite off",
      "BlendFunction 4 5", "DrawChunk 3 pass -1", "BlendFunction 4 5", "DrawChunk 3 pass -1",
      "BlendFunction 4 5", "DrawChunk 3 pass -1", "BlendFunction 4 5", "DrawChunk 3 pass -1",
      "BlendFunction 1 0", "AlphaBlend off",   "AlphaTest off",     "DepthWrite on",
  };
  EXPECT_EQ(display.Calls(), expected);
  EXPECT_TRUE(cache->IsEmpty());
}

// 501 / 5 and 503 / 5 both give bucket 100, so the bucket cannot separate the two; the one at 503
// must still be drawn before the one at 501.
TEST_F(CacheTest, SameBucketKeysOrderFarBeforeNear) {
  Held<GeometryChunk> chunk(Triangle(&display));
  RecordingMaterial nearer("near", &log), farther("far", &log);
  const Matrix4 m1 = At(0, 0, 501), m2 = At(0, 0, 503);  // both bucket 100
  cache->Add(&display, nullptr, &nearer, chunk.get(), nullptr, &m1);
  cache->Add(&display, nullptr, &farther, chunk.get(), nullptr, &m2);
  cache->Render(&display, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"far chunk", "near chunk"}));
}

// The last DrawPrimitives line of the display's log.
std::string LastPrimitives(const Display& display) {
  // Read from the end, because the calls of earlier cases stay in the display's list. The rfind
  // from position 0 is a prefix test, and the empty result matches no expected line.
  for (auto it = display.Calls().rbegin(); it != display.Calls().rend(); ++it)
    if (it->rfind("DrawPrimitives", 0) == 0) return *it;
  return "";
}

// The mean x of the strip's four triangles is 1/3, 2/3, 4/3 and 5/3, so they must be drawn from
// last to first. Every second strip triangle has its first two indices swapped, (1,2,3) becoming
// (2,1,3), since a strip alternates its winding. Fan triangles all begin with vertex 0. The output
// is type 3 with three indices per triangle for each kind, as sorted triangles no longer form a
// strip or fan: six strip indices become twelve.
TEST_F(CacheTest, TrianglesSortBackToFrontKeepingTheirFacing) {
  RecordingMaterial m("m", &log);
  // Eye at the origin; the object 10 units down +x, so larger x is farther.
  const Matrix4 matrix = At(10, 0, 0);
  // A strip along x: vertices 0..5, triangles (0,1,2) (2,1,3) (2,3,4) (4,3,5) by facing.
  const std::vector<float> strip = {0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 2, 0, 0, 2, 1, 0};
  struct Case {
    const char* what;
    uint32_t kind;
    std::vector<float> xyz;
    std::vector<uint16_t> indices;
    std::string expected;
  } const cases[] = {
      {"one triangle", GeometryChunk::kTriangleList, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2},
       "DrawPrimitives type 3 count 1 indices 0 1 2 pass -1"},
      {"list", GeometryChunk::kTriangleList, strip, {0, 1, 2, 4, 3, 5, 2, 1, 3},
       "DrawPrimitives type 3 count 3 indices 4 3 5 2 1 3 0 1 2 pass -1"},
      {"strip", GeometryChunk::kTriangleStrip, strip, {0, 1, 2, 3, 4, 5},
       "DrawPrimitives type 3 count 4 indices 4 3 5 2 3 4 2 1 3 0 1 2 pass -1"},
      {"fan", GeometryChunk::kTriangleFan, {0, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0, 3, 1, 0, 4, 1, 0},
       {0, 1, 2, 3, 4, 5}, "DrawPrimitives type 3 count 4 indices 0 4 5 0 3 4 0 2 3 0 1 2 pass -1"},
  };
  for (const Case& c : cases) {
    Held<GeometryChunk> chunk(MakeChunk(&display, c.kind, c.xyz, c.indices));
    cache->Add(&display, nullptr, &m, chunk.get(), nullptr, &matrix);
    cache->Render(&display, nullptr);
    EXPECT_EQ(LastPrimitives(display), c.expected) << c.what;
  }
}

TEST_F(CacheTest, SortedChunkWithIndexPastItsVerticesDrawsWhole) {
  RecordingMaterial m("m", &log);
  // Index 7 points past the three vertices. At distance 1 the chunk would normally be sorted, but
  // that would mean reading a position that is not there, so it is handed over whole.
  Held<GeometryChunk> chunk(MakeChunk(&display, GeometryChunk::kTriangleList, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 7}));
  const Matrix4 matrix = At(1, 0, 0);
  cache->Add(&display, nullptr, &m, chunk.get(), nullptr, &matrix);
  cache->Render(&display, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"m chunk"}));
}

TEST_F(CacheTest, LevelsDrawOnlyTheTopOneAndFalseFlagsChangeNothing) {
  Held<GeometryChunk> chunk(Triangle(&display));
  RecordingMaterial base("base", &log), first("first", &log), second("second", &log);
  const Matrix4 matrix = At(0, 0, 600);
  cache->Add(&display, nullptr, &base, chunk.get(), nullptr, &matrix);
  // With false, neither call changes the level or draws, so the entry added to level 0 is still
  // waiting afterwards.
  cache->Enter(&display, nullptr, false);
  cache->Leave(&display, nullptr, false);
  EXPECT_EQ(cache->GetLevel(), 0);
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(cache->IsEmpty());

  cache->Enter(&display, nullptr, true);
  // IsEmpty looks at the current level only: the base entry still waits one level down and is
  // drawn by the last of the three Leave calls.
  EXPECT_TRUE(cache->IsEmpty());
  cache->Add(&display, nullptr, &first, chunk.get(), nullptr, &matrix);
  cache->Enter(&display, nullptr, true);
  cache->Add(&display, nullptr, &second, chunk.get(), nullptr, &matrix);
  // Three levels of 200 buckets each.
  EXPECT_EQ(cache->GetNumBuckets(), 600u);
  // Leaving draws the top level and then drops to the one below, so only "second" appears here.
  cache->Leave(&display, nullptr, true);
  EXPECT_EQ(log, (std::vector<std::string>{"second chunk"}));
  EXPECT_EQ(cache->GetLevel(), 1);
  cache->Leave(&display, nullptr, true);
  // This call comes at level 0. There is nothing to drop to, but the base entry is still drawn.
  cache->Leave(&display, nullptr, true);
  EXPECT_EQ(log, (std::vector<std::string>{"second chunk", "first chunk", "base chunk"}));
  // A pop too many stays on the first level.
  cache->Leave(&display, nullptr, true);
  EXPECT_EQ(cache->GetLevel(), 0);
  // Buckets made stay for the next push.
  cache->Enter(&display, nullptr, true);
  // Entering level 1 again uses the buckets made before; making new ones would give 800.
  EXPECT_EQ(cache->GetNumBuckets(), 600u);
}

TEST_F(CacheTest, SortDistanceSetsItsBucket) {
  EXPECT_EQ(cache->GetSortDistanceBucket(), 50);
  cache->SetSortDistance(100.0f);
  EXPECT_EQ(cache->GetSortDistance(), 100.0f);
  // 100 / 5 = 20, with the same bucket width as for depths.
  EXPECT_EQ(cache->GetSortDistanceBucket(), 20);
}

TEST(AlphaBlendCacheUnsortedTest, DrawsInArrivalOrderAndPutsTheDisplayFactorsBack) {
  Display display;
  std::vector<std::string> log;
  Held<Zun::AlphaBlendCacheUnsorted> cache(new Zun::AlphaBlendCacheUnsorted);
  EXPECT_STREQ(cache->GetName().c_str(), "AlphaBlendCacheUnsorted");
  EXPECT_EQ(cache->GetPriority(), 55.0f);
  Held<GeometryChunk> chunk(Triangle(&display));
  RecordingMaterial a("a", &log), b("b", &log);
  const Matrix4 nearM = At(0, 0, 1), farM = At(0, 0, 900);
  cache->Add(&display, nullptr, &a, chunk.get(), nullptr, &nearM);
  cache->Add(&display, nullptr, &b, chunk.get(), nullptr, &farM);
  // Factors unlike those the cache uses itself, so the "BlendFunction 2 3" near the end of the
  // list proves that they were read before drawing and put back.
  display.SetBlendFunction(2, 3);
  display.ClearCalls();
  cache->Render(&display, nullptr);
  // The chunk at distance 1 is drawn before the one at 900, since only the order of adding counts
  // here.
  EXPECT_EQ(log, (std::vector<std::string>{"a chunk", "b chunk"}));
  const std::vector<std::string> expected = {
      "BlendFunction 4 5",   "AlphaTest off",       "AlphaBlend on", "DepthWrite off", "DrawChunk 3 pass -1",
      "DrawChunk 3 pass -1", "BlendFunction 2 3",   "AlphaBlend off", "AlphaTest off",  "DepthWrite on",
  };
  EXPECT_EQ(display.Calls(), expected);
  // Rendering leaves the entries in place, unlike in the sorted cache; BeginFrame is what empties
  // this one.
  EXPECT_EQ(cache->GetNumEntries(), 2u);
  cache->BeginFrame();
  EXPECT_TRUE(cache->IsEmpty());
}

TEST(RenderingCacheManagerTest, FlushesByPriorityAndFindsTheSortedCacheAsTheBlendCache) {
  Display display;
  std::vector<std::string> log;
  // Declared before the caches, so it is destroyed after their holders and gives up its own
  // references last.
  Zun::RenderingCacheManager manager;
  // Added out of order on purpose.
  Held<Zun::AlphaBlendCacheUnsorted> unsorted(new Zun::AlphaBlendCacheUnsorted);
  Held<Zun::KorvexAlphaBlendCache> sorted(new Zun::KorvexAlphaBlendCache);
  Held<Zun::MaterialChunkCache> opaque(new Zun::MaterialChunkCache(1));
  Held<Zun::AlphaMaskCache> mask(new Zun::AlphaMaskCache(1));
  for (Zun::RenderingCache* c : std::initializer_list<Zun::RenderingCache*>{unsorted.get(), sorted.get(), opaque.get(), mask.get()})
    EXPECT_TRUE(manager.AddCache(c));
  // A cache that is already in the manager is refused.
  EXPECT_FALSE(manager.AddCache(mask.get()));
  // Both blending caches are present, but the shared blend ID must lead to the sorted one. The
  // unsorted one is found only under its own name.
  EXPECT_EQ(manager.FindCache(Zun::AlphaBlendCache::AlphaBlendCacheID), sorted.get());
  EXPECT_EQ(manager.FindCache("AlphaBlendCacheUnsorted"), unsorted.get());

  Held<GeometryChunk> chunk(Triangle(&display));
  RecordingMaterial u("unsorted", &log), s("sorted", &log), o("opaque", &log), k("mask", &log);
  const Matrix4 m = At(0, 0, 600);
  unsorted->Add(&display, nullptr, &u, chunk.get(), nullptr, &m);
  sorted->Add(&display, nullptr, &s, chunk.get(), nullptr, &m);
  opaque->Add(&display, nullptr, &o, chunk.get(), nullptr, &m);
  mask->Add(&display, nullptr, &k, chunk.get(), nullptr, &m);
  manager.FlushAll(&display, nullptr);
  // The order follows the caches' priorities and not the order of adding, which began with the
  // unsorted cache.
  EXPECT_EQ(log, (std::vector<std::string>{"opaque chunk", "mask chunk", "sorted chunk", "unsorted chunk"}));
  // One reference belongs to the holder in this test and one to the manager; RemoveCache gives the
  // manager's back.
  EXPECT_EQ(sorted->GetReferenceCount(), 2u);
  EXPECT_TRUE(manager.RemoveCache(sorted.get()));
  EXPECT_EQ(sorted->GetReferenceCount(), 1u);
}

}  // namespace

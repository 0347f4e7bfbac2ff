#pragma once
// The sorted alpha-blend cache (Zun::KorvexAlphaBlendCache): blended chunks
// are filed by their distance from the eye into 200 depth buckets per
// level, each bucket ordered by depth; chunks in the nearest 70 buckets
// also get their triangles sorted back to front. Render draws the current
// level from the farthest bucket to the nearest, each bucket from its
// largest key to its smallest, so chunks of equal key come out in reverse
// order of addition.
//
// Levels stack: Enter with push opens a level above the current one, Leave
// with pop draws it and goes back down. Buckets once made stay for reuse.
//
// The key of an unsorted chunk is its distance; that of a triangle-sorted
// chunk is the mean of the squared distances of its farthest and nearest
// triangles, as the two have always been compared.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/zun/rendersystem/RenderingCache.h"

namespace Zun {

class KorvexAlphaBlendCache : public AlphaBlendCache {
 public:
  static constexpr int32_t kBucketsPerLevel = 200;
  static constexpr float kFarDistance = 1000.0f;
  static constexpr int32_t kSortLimitBucket = 70;

  KorvexAlphaBlendCache();

  void Clear() override;
  void BeginFrame() override {}
  void Render(Display* display, ViewPort* viewPort) override;
  void Enter(Display* display, ViewPort* viewPort, bool push) override;
  void Leave(Display* display, ViewPort* viewPort, bool pop) override;
  bool IsEmpty() const override;
  void Add(Display* display, ViewPort* viewPort, Material* material, GeometryChunk* chunk,
           const DisplayLightList* lights, const Matrix4* matrix) override;
  void SetSortDistance(float distance);

  // The comparison of the triangle sort: 1 when b is farther than a, -1
  // when nearer, 0 when equal (so the farthest comes first).
  using CompareFunction = int (*)(const void* a, const void* b);
  static CompareFunction GetCompareFunction();

  // The vector length the filing uses: one step of the fast inverse square root.
  static float FastLength(float x, float y, float z);
  // The bucket of a depth, 0 to 199.
  int32_t BucketOf(float depth) const;

  float GetSortDistance() const { return m_sortDistance; }
  int32_t GetSortDistanceBucket() const { return m_sortDistanceBucket; }
  // Current level (0 for the first) and the buckets allocated in all.
  int32_t GetLevel() const { return m_base / kBucketsPerLevel; }
  size_t GetNumBuckets() const { return m_buckets.size(); }
  // Nodes in bucket i of the current level.
  uint32_t GetBucketCount(int32_t bucket) const;

 protected:
  ~KorvexAlphaBlendCache() override;

 private:
  struct Node {
    Material* material;
    GeometryChunk* chunk;
    const DisplayLightList* lights;
    const Matrix4* matrix;
    std::vector<uint16_t> indices;  // sorted primitives, kept for reuse
    bool ownsIndices;
    uint32_t primitiveCount;
    uint32_t primitiveType;
    float key;
  };
  // Equal keys are inserted after those present, so a walk from the
  // largest key down meets the last added first.
  using Bucket = std::multimap<float, Node*>;

  Node* TakeNode();
  void ReleaseBucket(Bucket& bucket);
  void SortTriangles(Node& node, const Matrix4& matrix);

  std::vector<Bucket> m_buckets;
  int32_t m_base = 0;
  float m_farDistance = kFarDistance;
  float m_bucketsPerUnit = 0.2f;
  float m_sortDistance = 250.0f;
  float m_sortLimitDistance;
  int32_t m_sortDistanceBucket = 50;
  int32_t m_sortLimitBucket = kSortLimitBucket;
  bool m_parametersChanged = true;
  std::vector<Node*> m_freeNodes;
  std::vector<std::pair<int32_t, float>> m_scratch;
};

}  // namespace Zun

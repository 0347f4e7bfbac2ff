/*
 * Orders blended chunks so that far ones are drawn before near ones. Add takes a node, measures
 * the length of the matrix's translation, picks a bucket from it and, for near chunks, has
 * SortTriangles build a sorted index list and a new key before the node goes into the bucket.
 * Render draws the level that starts at m_base and hands its nodes back to m_freeNodes, where the
 * next Add finds them. Nodes hold borrowed pointers, so chunk, material, lights and matrix must
 * stay valid until the level is drawn or cleared.
 */
#include "render/caches/KorvexAlphaBlendCache.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/zun/render3d/Matrix.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/VertexItem.h"

namespace Zun {
namespace {

using Pair = std::pair<int32_t, float>;

int ComparePairs(const void* a, const void* b) {
  const float da = static_cast<const Pair*>(a)->second;
  const float db = static_cast<const Pair*>(b)->second;
  return db > da ? 1 : (db < da ? -1 : 0);
}

// How one primitive kind is read: indices per primitive, the step between
// primitives and the kind drawn after sorting (a plain list).
struct SortShape {
  uint32_t perPrimitive;
  uint32_t step;
  uint32_t count;
  uint32_t outputType;
};

SortShape ShapeOf(const GeometryChunk& chunk) {
  const uint32_t n = chunk.GetNumIndices();
  switch (chunk.GetPrimitiveKind()) {
    case GeometryChunk::kPointList: return {1, 1, n, GeometryChunk::kDrawPoints};
    case GeometryChunk::kLineList: return {2, 2, n / 2, GeometryChunk::kDrawLines};
    case GeometryChunk::kLineStrip: return {2, 1, n >= 1 ? n - 1 : 0, GeometryChunk::kDrawLines};
    case GeometryChunk::kTriangleList: return {3, 3, chunk.GetNumPrimitives(), GeometryChunk::kDrawTriangles};
    case GeometryChunk::kTriangleStrip:
    case GeometryChunk::kTriangleFan: return {3, 1, n >= 2 ? n - 2 : 0, GeometryChunk::kDrawTriangles};
    default: return {0, 0, 0, GeometryChunk::kDrawTriangles};
  }
}

// Vertex k of primitive i, in the order the sorted list writes it. Strip
// triangles alternate their facing, so every odd one swaps its first two
// corners to keep the facing the strip gives it; a fan's triangles all
// share the fan's first vertex.
uint32_t CornerIndex(uint32_t kind, const SortShape& shape, uint32_t i, uint32_t k) {
  if (kind == GeometryChunk::kTriangleFan) return k == 0 ? 0 : i + k;
  // Triangle 1 of a strip comes out as indices 2, 1, 3 instead of 1, 2, 3; the third corner stays
  // in place.
  if (kind == GeometryChunk::kTriangleStrip && (i & 1) && k < 2) return i + (1 - k);
  return i * shape.step + k;
}

}  // namespace

KorvexAlphaBlendCache::KorvexAlphaBlendCache()
    : AlphaBlendCache(0), m_sortLimitDistance(std::bit_cast<float>(uint32_t{0x43AF0001})) {
  m_buckets.resize(kBucketsPerLevel);
  Clear();
}

KorvexAlphaBlendCache::~KorvexAlphaBlendCache() {
  // Walks the buckets of every level, not just the current one as Clear does; the nodes pass
  // through the free list, which the next loop deletes.
  for (Bucket& bucket : m_buckets) ReleaseBucket(bucket);
  for (Node* node : m_freeNodes) delete node;
}

// Multiplies the squared length by an estimate of its inverse square root, which gives the length
// a little low: (3, 4, 0) has the square 25 and yields about 4.992 instead of 5.
float KorvexAlphaBlendCache::FastLength(float x, float y, float z) {
  const float squared = x * x + y * y + z * z;
  if (squared == 0.0f) return 0.0f;
  float y0 = std::bit_cast<float>(0x5F3759DFu - (std::bit_cast<uint32_t>(squared) >> 1));
  y0 = y0 * (1.5f - 0.5f * squared * y0 * y0);
  return squared * y0;
}

int32_t KorvexAlphaBlendCache::BucketOf(float depth) const {
  const float scaled = depth * (static_cast<float>(kBucketsPerLevel) / m_farDistance);
  // Also catches NaN and the infinities a broken matrix may give.
  if (!(scaled >= 0.0f)) return 0;
  // At 200 buckets over 1000 units a bucket is 5 units deep: depth 352 scales to 70.4 and goes to
  // bucket 70, while 995 and beyond share bucket 199. Testing before the cast keeps values too
  // large for an int32_t, infinity included, out of the conversion.
  if (scaled >= static_cast<float>(kBucketsPerLevel - 1)) return kBucketsPerLevel - 1;
  return static_cast<int32_t>(scaled);
}

KorvexAlphaBlendCache::CompareFunction KorvexAlphaBlendCache::GetCompareFunction() { return &ComparePairs; }

void KorvexAlphaBlendCache::SetSortDistance(float distance) {
  m_sortDistance = distance;
  m_sortDistanceBucket = static_cast<int32_t>(distance * m_bucketsPerUnit);
  m_parametersChanged = true;
}

uint32_t KorvexAlphaBlendCache::GetBucketCount(int32_t bucket) const {
  if (bucket < 0 || bucket >= kBucketsPerLevel) return 0;
  return static_cast<uint32_t>(m_buckets[static_cast<size_t>(m_base + bucket)].size());
}

KorvexAlphaBlendCache::Node* KorvexAlphaBlendCache::TakeNode() {
  if (m_freeNodes.empty()) return new Node{};
  // A reused node still carries its former fields, so Add has to write every one of them; its
  // index vector keeps the room it grew to.
  Node* node = m_freeNodes.back();
  m_freeNodes.pop_back();
  return node;
}

void KorvexAlphaBlendCache::ReleaseBucket(Bucket& bucket) {
  for (auto& entry : bucket) {
    entry.second->indices.clear();
    entry.second->ownsIndices = false;
    m_freeNodes.push_back(entry.second);
  }
  bucket.clear();
}

void KorvexAlphaBlendCache::Clear() {
  for (int32_t i = 0; i < kBucketsPerLevel; ++i) ReleaseBucket(m_buckets[static_cast<size_t>(m_base + i)]);
}

bool KorvexAlphaBlendCache::IsEmpty() const {
  for (int32_t i = 0; i < kBucketsPerLevel; ++i)
    if (!m_buckets[static_cast<size_t>(m_base + i)].empty()) return false;
  return true;
}

void KorvexAlphaBlendCache::Enter(Display*, ViewPort*, bool push) {
  if (!push) return;
  m_base += kBucketsPerLevel;
  // m_base moves by one level at a time, so it meets the size exactly when a level is opened for
  // the first time: from 200 buckets the first push grows to 400, and a pop and push after that
  // grow nothing.
  if (static_cast<size_t>(m_base) == m_buckets.size()) m_buckets.resize(m_buckets.size() + kBucketsPerLevel);
  Clear();
}

void KorvexAlphaBlendCache::Leave(Display* display, ViewPort* viewPort, bool pop) {
  if (!pop) return;
  // Has to come before m_base drops, because Render draws the level m_base points at.
  Render(display, viewPort);
  // A pop without a matching push stays on the first level.
  if (m_base >= kBucketsPerLevel) m_base -= kBucketsPerLevel;
}

void KorvexAlphaBlendCache::Add(Display*, ViewPort*, Material* material, GeometryChunk* chunk,
                                const DisplayLightList* lights, const Matrix4* matrix) {
  if (!chunk || !matrix) return;
  const Vector3 t = matrix->Translation();
  const float depth = FastLength(t.x, t.y, t.z);
  const int32_t bucket = BucketOf(depth);
  Node* node = TakeNode();
  node->material = material;
  node->chunk = chunk;
  node->lights = lights;
  node->matrix = matrix;
  node->key = depth;
  node->indices.clear();
  node->ownsIndices = false;
  node->primitiveCount = chunk->GetNumPrimitives();
  node->primitiveType = GeometryChunk::PrimitiveLookup(chunk->GetPrimitiveKind());
  // Runs before the insertion because it may replace node->key, and the multimap places the node
  // by the key it has at that moment. The bucket stays the one chosen from the distance.
  if (bucket < m_sortLimitBucket) SortTriangles(*node, *matrix);
  m_buckets[static_cast<size_t>(m_base + bucket)].emplace(node->key, node);
}

void KorvexAlphaBlendCache::SortTriangles(Node& node, const Matrix4& matrix) {
  GeometryChunk& chunk = *node.chunk;
  const uint32_t kind = chunk.GetPrimitiveKind();
  const SortShape shape = ShapeOf(chunk);
  // Also keeps shape.count - 1 below from wrapping round to 4294967295.
  if (shape.count == 0) return;
  const uint16_t* indices = chunk.GetIndexArray();
  const uint32_t indexCount = chunk.GetNumIndices();
  const uint32_t vertexCount = chunk.GetNumVertices();
  // Every primitive's last index must lie inside the index array.
  const uint64_t needed = kind == GeometryChunk::kTriangleFan
                              ? uint64_t{shape.count} + 2
                              : uint64_t{shape.count - 1} * shape.step + shape.perPrimitive;
  // A strip of 6 indices holds 4 triangles and needs 3 x 1 + 3 = 6. On this and the other early
  // returns the node stays as Add filled it and is drawn whole.
  if (!indices || needed > indexCount) return;

  uint32_t stride = 0;
  uint8_t* positions = nullptr;
  if (!chunk.LockVertexItem(kVertexItemPosition, stride, positions)) return;

  // The view origin in object space: the inverse of the rigid transform.
  const Vector3 t = matrix.Translation();
  // With no rotation and a translation of (0, 0, 10) the eye lies at (0, 0, -10).
  float eye[3];
  for (int r = 0; r < 3; ++r) eye[r] = -(matrix.m[r][0] * t.x + matrix.m[r][1] * t.y + matrix.m[r][2] * t.z);

  m_scratch.resize(shape.count);
  bool valid = true;
  for (uint32_t i = 0; i < shape.count && valid; ++i) {
    float centre[3] = {0, 0, 0};
    for (uint32_t k = 0; k < shape.perPrimitive; ++k) {
      const uint16_t v = indices[CornerIndex(kind, shape, i, k)];
      if (v >= vertexCount) {
        valid = false;
        break;
      }
      float p[3];
      std::memcpy(p, positions + size_t{v} * stride, sizeof p);
      for (int c = 0; c < 3; ++c) centre[c] += p[c];
    }
    float squared = 0;
    for (int c = 0; c < 3; ++c) {
      const float d = centre[c] / static_cast<float>(shape.perPrimitive) - eye[c];
      squared += d * d;
    }
    m_scratch[i] = {static_cast<int32_t>(i), squared};
  }
  // Reached on a bad index too, since the loop ends through valid rather than by returning with
  // the vertices still locked.
  chunk.UnlockVertices();
  // An index past the vertices leaves the chunk to draw unsorted.
  if (!valid) return;

  std::stable_sort(m_scratch.begin(), m_scratch.end(),
                   [](const Pair& a, const Pair& b) { return ComparePairs(&a, &b) < 0; });
  node.key = (m_scratch.front().second + m_scratch.back().second) * 0.5f;
  node.indices.resize(size_t{shape.count} * shape.perPrimitive);
  size_t out = 0;
  for (const Pair& p : m_scratch)
    for (uint32_t k = 0; k < shape.perPrimitive; ++k)
      node.indices[out++] = indices[CornerIndex(kind, shape, static_cast<uint32_t>(p.first), k)];
  node.ownsIndices = true;
  node.primitiveCount = shape.count;
  node.primitiveType = shape.outputType;
}

void KorvexAlphaBlendCache::Render(Display* display, ViewPort* viewPort) {
  BeginBlendState(display);
  for (int32_t b = kBucketsPerLevel - 1; b >= 0; --b) {
    Bucket& bucket = m_buckets[static_cast<size_t>(m_base + b)];
    for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
      Node& node = *it->second;
      // Set again for each node, so factors changed while drawing the one before do not carry
      // over.
      if (display) display->SetBlendFunction(4, 5);
      if (!node.material) continue;
      if (node.ownsIndices)
        node.material->RenderPrimitives(display, viewPort, node.chunk, node.lights, node.matrix,
                                        static_cast<uint32_t>(node.indices.size()), node.indices.data(),
                                        node.primitiveCount, node.primitiveType, -1);
      else
        node.material->RenderChunk(display, viewPort, node.chunk, node.lights, node.matrix, -1);
    }
    ReleaseBucket(bucket);
  }
  EndBlendState(display);
}

}  // namespace Zun

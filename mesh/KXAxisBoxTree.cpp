/*
 * Builds a binary tree of axis-aligned boxes over triangles and finds the nearest one a line
 * segment hits. BeginBuild opens a builder, AddTriangle collects boxes and ids in it, and Build
 * splits them into nodes, packs the boxes into 16-bit numbers and discards the builder. Leaves
 * store only chunk and index numbers, so queries fetch the corners from the owner, which must stay
 * alive and keep returning the same triangles. Both public hit tests go through SegmentQuery,
 * where Visit walks down from the root and lowers the result's fraction as closer hits turn up.
 */
#include "mesh/KXAxisBoxTree.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>

#include "mesh/KXMapKDTree.h"
#include "mesh/KorvexIndexedMeshDefinition.h"

namespace Zun {

namespace {

// Starts inside out, so the first point added sets both ends. An empty box must not be added to
// another: its extreme corners would stretch that one over the whole float range.
struct Box {
  Vector3 minimum{FLT_MAX, FLT_MAX, FLT_MAX};
  Vector3 maximum{-FLT_MAX, -FLT_MAX, -FLT_MAX};
  void Add(const Vector3& p) {
    for (int i = 0; i < 3; ++i) {
      minimum[i] = std::min(minimum[i], p[i]);
      maximum[i] = std::max(maximum[i], p[i]);
    }
  }
  void Add(const Box& b) {
    Add(b.minimum);
    Add(b.maximum);
  }
};

bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// Values worked out once per query. The middle and half vectors serve the box test; direction,
// offset and inverseLength turn a position into a fraction of the segment. For a segment of zero
// length the direction and inverseLength stay 0, so each entry fraction is 0 and no child is
// skipped by distance.
struct QueryState {
  Vector3 start, end, mid, half, absHalf, direction;
  float inverseLength = 0.0f;
  float offset = 0.0f;
};

// Scratch data of one build. Item i has its id in ids[i], its box in boxes[i] and its corner
// indices from triangles[3 * i] on, so the three lists must grow together.
struct KXAxisBoxTree::Builder {
  struct Node {
    int32_t first = 0, second = 0;
    Box box;
  };
  std::vector<Vector3> vertices;
  KXVertexMap weld;
  std::vector<uint32_t> triangles;  // three vertex indices each
  std::vector<LeafRecord> ids;
  std::vector<Box> boxes;
  std::vector<Node> nodes;
  std::vector<uint32_t> leafList;
  bool failed = false;

  Box BoxOf(const uint32_t* items, size_t count) const {
    Box b;
    for (size_t i = 0; i < count; ++i) b.Add(boxes[items[i]]);
    return b;
  }
  float Centre(uint32_t item, int axis) const { return 0.5f * (boxes[item].minimum[axis] + boxes[item].maximum[axis]); }
  // Sorts the items along an axis and splits them; returns the cost.
  float Split(std::vector<uint32_t>& items, int axis, const Box& node, Box& left, Box& right, uint32_t& leftCount) {
    // Equal centres keep their order, so the build is the same on every run.
    std::stable_sort(items.begin(), items.end(),
                     [&](uint32_t a, uint32_t b) { return Centre(a, axis) < Centre(b, axis); });
    uint32_t rightCount = 0;
    SplitSizes(static_cast<uint32_t>(items.size()), leftCount, rightCount);
    left = BoxOf(items.data(), leftCount);
    right = BoxOf(items.data() + leftCount, rightCount);
    const float extent = node.maximum[axis] - node.minimum[axis];
    // The cost is the overlap of the two halves as a share of the node's length. With a node from
    // 0 to 10, a left half ending at 6 and a right half starting at 5, it is 0.1; a gap between
    // the halves makes it negative, which is better still.
    return extent > 0.0f ? (left.maximum[axis] - right.minimum[axis]) / extent : 0.0f;
  }
};

// Defined here because destroying the builder pointer needs the complete Builder type.
KXAxisBoxTree::KXAxisBoxTree() = default;
KXAxisBoxTree::~KXAxisBoxTree() = default;

void KXAxisBoxTree::BeginBuild(const CollisionGeometrySharingInterface* owner) {
  m_owner = owner;
  m_builder = std::make_unique<Builder>();
  m_nodes.clear();
  m_leaves.clear();
  m_refused = m_weldedVertices = m_depth = 0;
}

void KXAxisBoxTree::BeginBuild(std::unique_ptr<CollisionGeometrySharingInterface> owner) {
  // The tree keeps this owner alive for its queries; with the raw pointer overload that is up to
  // the caller.
  m_ownedOwner = std::move(owner);
  BeginBuild(m_ownedOwner.get());
}

bool KXAxisBoxTree::AddTriangle(const Vector3& a, const Vector3& b, const Vector3& c, uint32_t chunk,
                                uint32_t firstIndex) {
  Builder* builder = m_builder.get();
  // False tells the caller that the build can take no more. A refused triangle is only counted and
  // returns true, so the caller carries on with the next.
  if (!builder || builder->failed) return false;
  // Corners that are not finite would poison the scales and the sorting.
  if (chunk >= kChunkLimit || !Finite(a) || !Finite(b) || !Finite(c)) {
    ++m_refused;
    return true;
  }
  if (builder->ids.size() >= kTriangleLimit) {
    builder->failed = true;
    return false;
  }
  Box box;
  for (const Vector3* p : {&a, &b, &c}) {
    // Adding 0.0f turns -0.0 into +0.0, so corners that differ only in the sign of a zero give the
    // same key.
    const float position[3] = {p->x + 0.0f, p->y + 0.0f, p->z + 0.0f};
    const std::vector<int>& found = builder->weld.Find(position);
    uint32_t index = 0;
    if (!found.empty()) {
      index = static_cast<uint32_t>(found.front());
    } else {
      if (builder->vertices.size() >= kVertexLimit) {
        // This can happen after one or two corners of the triangle were pushed; the failed flag
        // keeps Build from using the uneven list.
        builder->failed = true;
        return false;
      }
      index = static_cast<uint32_t>(builder->vertices.size());
      builder->vertices.push_back(*p);
      builder->weld.Insert(position, static_cast<int>(index));
    }
    builder->triangles.push_back(index);
    box.Add(*p);
  }
  builder->ids.push_back({chunk, firstIndex});
  builder->boxes.push_back(box);
  return true;
}

// Orders the axis numbers from longest to shortest: lengths 2, 5 and 3 give 1, 2, 0. Build tries
// them in this order and changes axis only for a strictly lower cost, so equal costs go to the
// longer axis.
void KXAxisBoxTree::RankAxes(float ax, float ay, float az, int order[3]) {
  auto set = [&](int a, int b, int c) { order[0] = a, order[1] = b, order[2] = c; };
  if (ax >= ay) {
    if (az > ax) set(2, 0, 1);
    else if (az >= ay) set(0, 2, 1);
    else set(0, 1, 2);
  } else {
    if (az > ay) set(2, 1, 0);
    else if (ax >= az) set(1, 0, 2);
    else set(1, 2, 0);
  }
}

void KXAxisBoxTree::SplitSizes(uint32_t count, uint32_t& left, uint32_t& right) {
  left = count / 2;
  right = count - left;
  // Two odd halves become two even ones: 10 splits into 4 and 6 instead of 5 and 5, while 7 stays
  // 3 and 4.
  if ((left & 1u) && (right & 1u)) --left, ++right;
}

bool KXAxisBoxTree::Build() {
  // Taken into a local, so the scratch data is freed on each return and another build needs
  // BeginBuild first.
  std::unique_ptr<Builder> builder = std::move(m_builder);
  m_nodes.clear();
  m_leaves.clear();
  // The tree is left without nodes, and SegmentQuery then reports no hit.
  if (!builder || builder->failed || builder->ids.empty()) return false;
  m_weldedVertices = static_cast<uint32_t>(builder->vertices.size());

  std::vector<uint32_t> all(builder->ids.size());
  std::iota(all.begin(), all.end(), 0u);
  builder->nodes.push_back({0, 0, builder->BoxOf(all.data(), all.size())});

  // Depth-first, first child completely before the second, as recursion
  // would, but without the native stack.
  struct Pending {
    uint32_t node;
    std::vector<uint32_t> items;
    uint32_t depth;
  };
  std::vector<Pending> stack;
  stack.push_back({0, std::move(all), 0});
  while (!stack.empty()) {
    Pending work = std::move(stack.back());
    stack.pop_back();
    m_depth = std::max(m_depth, work.depth);
    if (work.items.size() <= kLeafLimit) {
      // A leaf stores its start in the leaf list as -1 - start, so even start 0 is negative and
      // cannot be taken for a child index. Start 5 becomes -6, and Visit gets 5 back from -1 -
      // (-6).
      builder->nodes[work.node].first = -1 - static_cast<int32_t>(builder->leafList.size());
      builder->nodes[work.node].second = static_cast<int32_t>(work.items.size());
      builder->leafList.insert(builder->leafList.end(), work.items.begin(), work.items.end());
      continue;
    }
    // A copy, because the push_back calls below can move the nodes.
    const Box box = builder->nodes[work.node].box;
    int order[3];
    RankAxes(std::fabs(box.maximum.x - box.minimum.x), std::fabs(box.maximum.y - box.minimum.y),
             std::fabs(box.maximum.z - box.minimum.z), order);
    float best = FLT_MAX;
    int axis = order[0];
    for (int a : order) {
      // Each axis is tried on a copy, so all three trials sort from the same starting order.
      std::vector<uint32_t> trial = work.items;
      Box left, right;
      uint32_t leftCount = 0;
      const float cost = builder->Split(trial, a, box, left, right, leftCount);
      if (cost < best) best = cost, axis = a;
    }
    Box left, right;
    uint32_t leftCount = 0;
    // Repeats the winning split on the real list, since the trials only sorted copies.
    builder->Split(work.items, axis, box, left, right, leftCount);
    const uint32_t n = static_cast<uint32_t>(builder->nodes.size());
    builder->nodes[work.node].first = static_cast<int32_t>(n);
    builder->nodes[work.node].second = static_cast<int32_t>(n + 1);
    builder->nodes.push_back({0, 0, left});
    builder->nodes.push_back({0, 0, right});
    std::vector<uint32_t> second(work.items.begin() + leftCount, work.items.end());
    work.items.resize(leftCount);
    // The second child is pushed first so that the first is popped next.
    stack.push_back({n + 1, std::move(second), work.depth + 1});
    stack.push_back({n, std::move(work.items), work.depth + 1});
  }

  // Centres are kept relative to the root's centre: measured from the world
  // origin, a small mesh far away would saturate its 16-bit extents and
  // lose collisions.
  const Box& root = builder->nodes[0].box;
  m_origin = (root.minimum + root.maximum) * 0.5f;
  float largestCentre = 0.0f, largestHalf = 0.0f;
  for (const Builder::Node& node : builder->nodes)
    for (int i = 0; i < 3; ++i) {
      largestCentre = std::max(largestCentre, std::fabs(0.5f * (node.box.minimum[i] + node.box.maximum[i]) - m_origin[i]));
      largestHalf = std::max(largestHalf, 0.5f * (node.box.maximum[i] - node.box.minimum[i]));
    }
  // One scale serves all three axes. If the farthest centre lies 50 units from the origin, the
  // scale is 655.34 and a stored step is about 0.0015 units. When all centres coincide the scale
  // is 0 and each decodes to the origin exactly.
  m_centreScale = largestCentre > 0.0f ? 32767.0f / largestCentre : 0.0f;
  m_extentScale = largestHalf > 0.0f ? 32767.0f / largestHalf : 0.0f;
  m_centreInverse = m_centreScale > 0.0f ? 1.0f / m_centreScale : 0.0f;
  m_extentInverse = m_extentScale > 0.0f ? 1.0f / m_extentScale : 0.0f;

  m_nodes.reserve(builder->nodes.size());
  for (const Builder::Node& node : builder->nodes) {
    PackedNode packed{node.first, node.second, {}, {}};
    for (int i = 0; i < 3; ++i) {
      const float centre = 0.5f * (node.box.minimum[i] + node.box.maximum[i]) - m_origin[i];
      const float q = std::clamp(centre * m_centreScale, -32767.0f, 32767.0f);
      // The cast cuts towards zero, so the decoded centre can be off by up to a step; the half
      // extent below makes up for it.
      packed.centre[i] = static_cast<int16_t>(q);
      const float decodedCentre = m_origin[i] + packed.centre[i] * m_centreInverse;
      // The largest half extent maps to 32767 although the field goes up to 65535, which leaves
      // room to grow.
      uint32_t e = static_cast<uint32_t>(std::clamp(0.5f * (node.box.maximum[i] - node.box.minimum[i]) * m_extentScale,
                                                    0.0f, 65535.0f));
      // Widens the half extent, using the same formula as Decode, until the decoded box covers the
      // real one or the field is full. A box that came out too small would make queries miss
      // triangles at its edge.
      while (e < 65535u && (decodedCentre + static_cast<float>(e) * m_extentInverse < node.box.maximum[i] ||
                            decodedCentre - static_cast<float>(e) * m_extentInverse > node.box.minimum[i]))
        ++e;
      packed.halfExtent[i] = static_cast<uint16_t>(e);
    }
    m_nodes.push_back(packed);
  }
  m_leaves.reserve(builder->leafList.size());
  // Stored in leaf list order, so a leaf's start and count apply directly to m_leaves.
  for (uint32_t item : builder->leafList) m_leaves.push_back(builder->ids[item]);
  return true;
}

void KXAxisBoxTree::Decode(const PackedNode& node, Vector3& centre, Vector3& half) const {
  for (int i = 0; i < 3; ++i) {
    centre[i] = m_origin[i] + node.centre[i] * m_centreInverse;
    half[i] = node.halfExtent[i] * m_extentInverse;
  }
}

namespace {

// Separating axis test: first the three box axes, then the cross products of the segment with
// them. Touching counts as meeting. For a box of half size 1 at the origin and a segment from x =
// 3 to x = 5, the middle distance 4 exceeds 1 + 1, so it is rejected at once.
bool SegmentMeetsBox(const QueryState& q, const Vector3& c, const Vector3& e) {
  const Vector3 m = q.mid - c;
  const Vector3& d = q.half;
  const Vector3& ad = q.absHalf;
  for (int i = 0; i < 3; ++i)
    if (std::fabs(m[i]) > e[i] + ad[i]) return false;
  if (std::fabs(d.y * m.z - d.z * m.y) > e.y * ad.z + e.z * ad.y) return false;
  if (std::fabs(d.z * m.x - d.x * m.z) > e.x * ad.z + e.z * ad.x) return false;
  if (std::fabs(d.x * m.y - d.y * m.x) > e.x * ad.y + e.y * ad.x) return false;
  return true;
}

bool PointInTriangle(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& n) {
  const float nx = std::fabs(n.x), ny = std::fabs(n.y), nz = std::fabs(n.z);
  int u = 1, v = 2, axis = 0;
  // Drops the axis along which the normal is largest and tests in the other two, where the
  // triangle has its largest area. u and v follow the axis in cyclic order, so the edge products
  // have the sign of the normal's component; points on an edge count as inside.
  if (ny >= nx && ny >= nz) u = 2, v = 0, axis = 1;
  else if (nz >= nx && nz >= ny) u = 0, v = 1, axis = 2;
  const float sign = n[axis] < 0.0f ? -1.0f : 1.0f;
  const Vector3* corners[3] = {&a, &b, &c};
  for (int k = 0; k < 3; ++k) {
    const Vector3& from = *corners[k];
    const Vector3& to = *corners[(k + 1) % 3];
    const float cross = (to[u] - from[u]) * (p[v] - from[v]) - (to[v] - from[v]) * (p[u] - from[u]);
    if (cross * sign < 0.0f) return false;
  }
  return true;
}

}  // namespace

bool KXAxisBoxTree::LeafTest(const Vector3& start, const Vector3& end, const Vector3& a, const Vector3& b,
                             const Vector3& c, CollisionResult& result) {
  const Vector3 n = (b - a).Cross(c - a);
  const float d = n.Dot(a);
  const float s0 = n.Dot(start), s1 = n.Dot(end);
  // The ends must lie on opposite sides of the plane or on it, in either direction, so triangles
  // are hit from both sides. Written as a negation so that a NaN counts as a miss.
  if (!((s0 >= d && d >= s1) || (s1 >= d && d >= s0))) return false;
  float f = 0.0f;
  Vector3 point = start;
  // When both values are equal the segment lies in the plane, and only its start point is tested,
  // at fraction 0.
  if (s0 != s1) {
    // With d = 0, s0 = 3 and s1 = -1 this gives 3 / 4 = 0.75. The length of n cancels out, so the
    // normal can stay unscaled until SegmentQuery has its final hit.
    f = (s0 - d) / (s0 - s1);
    point = start + (end - start) * f;
  }
  // Only a farther hit is turned down; at an equal fraction the triangle tested later wins.
  if (f > result.fraction || !PointInTriangle(point, a, b, c, n)) return false;
  result.point = point;
  result.normal = n;
  result.fraction = f;
  return true;
}

void KXAxisBoxTree::Visit(uint32_t index, const QueryState& q, CollisionResult& result) const {
  for (;;) {
    const PackedNode& node = m_nodes[index];
    Vector3 c, r;
    Decode(node, c, r);
    if (!SegmentMeetsBox(q, c, r)) return;
    if (node.first < 0) {
      const uint32_t first = static_cast<uint32_t>(-1 - node.first);
      for (uint32_t k = 0; k < static_cast<uint32_t>(node.second); ++k) {
        const LeafRecord& leaf = m_leaves[first + k];
        Vector3 corners[3];
        if (!m_owner || !m_owner->GetTriangle(leaf.chunk, leaf.firstIndex, corners)) continue;
        if (LeafTest(q.start, q.end, corners[0], corners[1], corners[2], result)) {
          result.chunk = leaf.chunk;
          result.firstIndex = leaf.firstIndex;
          // Chunk 2 with first index 9 gives 0x00020009. Indices above 65535 lose their upper bits
          // here, whereas FindSegmentHit returns both numbers whole.
          result.triangleId = leaf.chunk << 16 | (leaf.firstIndex & 0xFFFFu);
          result.spare = 0xFFFFFFFFu;
        }
      }
      return;
    }
    uint32_t children[2] = {static_cast<uint32_t>(node.first), static_cast<uint32_t>(node.second)};
    float entry[2];
    for (int k = 0; k < 2; ++k) {
      Vector3 cc, rr;
      Decode(m_nodes[children[k]], cc, rr);
      // Distance along the segment from its start to the nearest side of the child's box. A centre
      // 10 ahead with a reach of 2 gives 8, which on a segment of length 16 is fraction 0.5.
      entry[k] = q.direction.Dot(cc) - q.offset -
                 (std::fabs(q.direction.x) * rr.x + std::fabs(q.direction.y) * rr.y + std::fabs(q.direction.z) * rr.z);
    }
    int firstVisit = entry[0] < entry[1] ? 0 : 1;
    const float t0 = entry[firstVisit] * q.inverseLength;
    const float t1 = entry[1 - firstVisit] * q.inverseLength;
    // The nearer child goes first, since a hit there may lower the fraction enough to skip the
    // farther one in the next line.
    if (!(result.fraction < t0)) Visit(children[firstVisit], q, result);
    if (result.fraction < t1) return;
    // The farther child is handled by looping, so the recursion goes no deeper than the tree.
    index = children[1 - firstVisit];
  }
}

bool KXAxisBoxTree::SegmentQuery(const Vector3& start, const Vector3& end, CollisionResult& result) const {
  result = CollisionResult{};
  if (m_nodes.empty()) return false;
  // Stands for no hit yet: the first hit always passes LeafTest's comparison, and the value is
  // still there at the end if nothing was hit.
  result.fraction = FLT_MAX;
  QueryState q;
  q.start = start;
  q.end = end;
  q.mid = (start + end) * 0.5f;
  q.half = (end - start) * 0.5f;
  q.absHalf = {std::fabs(q.half.x), std::fabs(q.half.y), std::fabs(q.half.z)};
  q.direction = end - start;
  const float length = std::sqrt(q.direction.LengthSquared());
  if (length > 0.0f) {
    q.direction *= 1.0f / length;
    q.inverseLength = 1.0f / length;
  }
  q.offset = q.direction.Dot(start);
  Visit(0, q, result);
  if (result.fraction == FLT_MAX) return false;
  result.normal.Normalise();
  return true;
}

bool KXAxisBoxTree::TestSegment(const Vector3& start, const Vector3& end, float& fraction, uint32_t& triangleId) const {
  CollisionResult result;
  // On a miss the caller's outputs stay untouched.
  if (!SegmentQuery(start, end, result)) return false;
  fraction = result.fraction;
  triangleId = result.triangleId;
  return true;
}

bool KXAxisBoxTree::FindSegmentHit(const Vector3& start, const Vector3& end, float& fraction, uint32_t& chunk,
                                   uint32_t& firstIndex) const {
  CollisionResult result;
  if (!SegmentQuery(start, end, result)) return false;
  fraction = result.fraction;
  chunk = result.chunk, firstIndex = result.firstIndex;
  return true;
}

namespace {

// Reads the corners from the definition at query time instead of copying them, so the definition
// has to outlive the tree.
class DefinitionTriangles : public CollisionGeometrySharingInterface {
 public:
  explicit DefinitionTriangles(const KorvexIndexedMeshDefinition& definition) : m_definition(definition) {}
  bool GetTriangle(uint32_t chunk, uint32_t first, Vector3 corners[3]) const override {
    return m_definition.GetTriangle(chunk, first, corners);
  }

 private:
  const KorvexIndexedMeshDefinition& m_definition;
};

}  // namespace

std::unique_ptr<KXAxisBoxTree> BuildCollisionGeometry(const KorvexIndexedMeshDefinition& definition) {
  auto tree = std::make_unique<KXAxisBoxTree>();
  tree->BeginBuild(std::make_unique<DefinitionTriangles>(definition));
  for (uint32_t chunk = 0; chunk < definition.GetChunkCount(); ++chunk) {
    const uint32_t indices = definition.GetChunkIndexCount(chunk);
    // Leftover indices that make no full triangle are ignored: 8 indices give triangles at 0 and
    // 3.
    for (uint32_t first = 0; first + 2 < indices; first += 3) {
      Vector3 corners[3];
      if (!definition.GetTriangle(chunk, first, corners)) continue;
      // Leaves this chunk only; the builder has failed by then, so the first triangle offered from
      // a later chunk is turned away as well.
      if (!tree->AddTriangle(corners[0], corners[1], corners[2], chunk, first)) break;
    }
  }
  // The tree is returned whatever Build says; without nodes it answers each query with no hit.
  tree->Build();
  return tree;
}

}  // namespace Zun

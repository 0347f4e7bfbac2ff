/*
 * Builds a bone tree from influence definitions and uses it to deform an instance's chunks as its
 * skeleton moves. Build copies the bones and Link joins them under one root; BindSkeleton then
 * ties them to particles by name and records the inverse bind matrices, so it has to follow the
 * build and precede the updates. Update walks the tree from the root, either refreshing the
 * matrices that hardware chunks point at or summing weighted positions into the vertices. Those
 * matrix pointers, like the child lists, lead into m_bones, whose elements must therefore stay in
 * place.
 */
#include "mesh/KorvexInfluenceMesh.h"

#include <cstring>
#include <vector>

#include "platform/zun/render3d/Particle.h"
#include "platform/zun/render3d/ParticleTypes.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/VertexItem.h"

namespace Zun {

namespace {

// A bone particle carries a scale the skinning applies itself unless the
// particle's transform already holds it.
const Vector3* PendingScale(const Particle* particle) {
  if (!particle || particle->GetID() != ParticleBone::kID) return nullptr;
  const auto* bone = static_cast<const ParticleBone*>(particle);
  return bone->GetScaleFlag() ? nullptr : &bone->GetScale();
}

// A bound bone's pose is read from its particle at every call, so moving the particles is enough
// to move the mesh at the next update.
Matrix4 LocalMatrix(const InfluenceBone& bone) {
  if (bone.particle) return Matrix4::FromRotation(bone.particle->GetFrameOrientation(), bone.particle->GetFramePosition());
  return Matrix4::FromRotation(bone.rotation, bone.position);
}

Transformation LocalTransform(const InfluenceBone& bone) {
  if (bone.particle)
    return Transformation::FromRotation(bone.particle->GetFrameOrientation(), bone.particle->GetFramePosition());
  return Transformation::FromRotation(bone.rotation, bone.position);
}

}  // namespace

KorvexInfluenceMesh::KorvexInfluenceMesh(const KorvexInfluenceMesh& other) { *this = other; }

KorvexInfluenceMesh& KorvexInfluenceMesh::operator=(const KorvexInfluenceMesh& other) {
  if (this == &other) return *this;
  m_bones = other.m_bones;
  // The copied child pointers still lead into the other mesh's bone array, so they are emptied
  // before Link enters pointers into this one. Chunks are not redirected here; the next hardware
  // Update does that.
  for (InfluenceBone& bone : m_bones) bone.children.clear();
  m_skeleton = other.m_skeleton;
  m_frameStamps.assign(other.m_frameStamps.size(), 0);
  Link();
  return *this;
}

// Shared by both public builds, which differ in the callback that finds the influence lists for a
// bone and a level.
template <typename Lists>
void KorvexInfluenceMesh::Build(const std::vector<InfluenceDefinition>& bones, const std::vector<Level>& levels,
                                Lists lists) {
  // The array gets its full size at once because child lists and hardware chunks keep pointers to
  // its elements; growing it later could move them.
  m_bones.assign(bones.size(), InfluenceBone());
  m_frameStamps.clear();
  m_root = nullptr;
  for (size_t b = 0; b < bones.size(); ++b) {
    const InfluenceDefinition& source = bones[b];
    InfluenceBone& bone = m_bones[b];
    bone.name = PString(source.name.c_str());
    bone.parentName = PString(source.parentName.c_str());
    bone.position = source.position;
    bone.rotation = Quaternion::FromMatrix(source.rotation);
    for (size_t l = 0; l < levels.size(); ++l) {
      InfluenceSet set;
      set.hardware = levels[l].hardware;
      const std::vector<InfluenceList>* from = lists(b, l);
      // A hardware set stays empty, as does a software set whose callback answers null. It is
      // stored all the same, so a set index means the same level for every bone.
      if (!set.hardware && from)
        for (const InfluenceList& list : *from) {
          InfluenceItem item;
          item.chunk = list.chunk;
          item.weights.reserve(list.entries.size());
          for (const InfluenceEntry& e : list.entries)
            item.weights.push_back({e.vertex, e.weight, Vector3::FromArray(e.offset)});
          set.items.push_back(std::move(item));
        }
      bone.sets.push_back(std::move(set));
      m_frameStamps.push_back(0);
    }
  }
  for (const Level& level : levels)
    if (level.hardware) AssignMatrices(level.chunkCount, level.chunks);
  Link();
}

void KorvexInfluenceMesh::BuildSingle(const std::vector<InfluenceDefinition>& bones, bool hardware,
                                      uint32_t chunkCount, GeometryChunk* const* chunks) {
  Build(bones, {Level{hardware, chunkCount, chunks}},
        [&](size_t b, size_t) -> const std::vector<InfluenceList>* { return &bones[b].lists; });
}

void KorvexInfluenceMesh::BuildForLevels(const std::vector<InfluenceDefinition>& bones,
                                         const std::vector<std::vector<std::vector<InfluenceList>>>& levelLists,
                                         const std::vector<Level>& levels) {
  Build(bones, levels, [&](size_t b, size_t l) -> const std::vector<InfluenceList>* {
    return b < levelLists.size() && l < levelLists[b].size() ? &levelLists[b][l] : nullptr;
  });
}

// Needs empty child lists on entry, as Build and the copy provide, or children would be entered
// twice. When names repeat, the first match becomes the parent. A bone whose named parent is not
// found joins no list, so walks from the root do not reach it.
void KorvexInfluenceMesh::Link() {
  m_root = nullptr;
  for (InfluenceBone& bone : m_bones) {
    if (bone.parentName.IsEmpty()) {
      // Every parentless bone after the first hangs below the first, so
      // that a file with several roots still has every bone updated.
      if (m_root)
        m_root->children.push_back(&bone);
      else
        m_root = &bone;
      continue;
    }
    for (InfluenceBone& parent : m_bones)
      if (&parent != &bone && parent.name == bone.parentName) {
        parent.children.push_back(&bone);
        break;
      }
  }
}

void KorvexInfluenceMesh::FindBones(Particle* skeleton) {
  m_skeleton = skeleton;
  for (InfluenceBone& bone : m_bones) {
    bone.particle = nullptr;
    if (!skeleton) continue;
    bone.particle = skeleton->GetName() == bone.name ? skeleton : skeleton->FindByName(bone.name);
  }
}

void KorvexInfluenceMesh::BindSkeleton(Particle* skeleton) {
  FindBones(skeleton);
  // Whatever pose the particles have at this moment becomes the bind pose, so the skeleton must
  // not be animated before this call.
  if (m_root) BindPose(*m_root, Matrix4::Identity());
}

// Bones reached twice (a name cycle closed onto the root) are not possible:
// linking gives each bone one parent, and the root has none.
void KorvexInfluenceMesh::BindPose(InfluenceBone& bone, const Matrix4& parentWorld) {
  const Matrix4 world = LocalMatrix(bone) * parentWorld;
  bone.matrix = world;
  // If the matrix cannot be inverted, or the bone has no particle, the identity stands in, and
  // UpdateHardware then yields the plain world transform for that bone.
  if (bone.particle && !bone.inverseBind.Invert(world)) bone.inverseBind = Matrix4::Identity();
  if (!bone.particle) bone.inverseBind = Matrix4::Identity();
  for (InfluenceBone* child : bone.children) BindPose(*child, world);
}

// Asking the first bone is enough, since Build gives a set the same hardware flag in every bone.
bool KorvexInfluenceMesh::IsHardwareSet(uint32_t set) const {
  return !m_bones.empty() && set < m_bones[0].sets.size() && m_bones[0].sets[set].hardware;
}

void KorvexInfluenceMesh::Update(uint32_t frame, uint32_t chunkCount, GeometryChunk* const* chunks, uint32_t set) {
  // Stamps are stored per bone and level, so their count alone does not bound the set: with 3
  // bones and 2 levels there are 6 stamps, and set 4 is turned away only by the first bone's set
  // count.
  if (set >= m_frameStamps.size() || m_bones.empty() || set >= m_bones[0].sets.size()) return;
  // Frame 0 bypasses the once-per-frame test and always does the work.
  if (frame != 0 && m_frameStamps[set] == frame) return;
  m_frameStamps[set] = frame;
  // Software skinning adds to the positions, so they must start from zero or the last frame's
  // result would be summed in. For a hardware set this call does nothing.
  ClearSoftwareVertices(chunkCount, chunks, set);
  if (!m_root) return;
  if (IsHardwareSet(set)) {
    UpdateHardware(*m_root, Matrix4::Identity());
    // Chunks shared with other instances point at whichever instance
    // assigned last: point them at this instance's bones before drawing.
    AssignMatrices(chunkCount, chunks);
  } else {
    UpdateSoftware(*m_root, Transformation{}, chunkCount, chunks, set);
  }
}

void KorvexInfluenceMesh::UpdateHardware(InfluenceBone& bone, const Matrix4& parentWorld) {
  Matrix4 world = LocalMatrix(bone) * parentWorld;
  // Children receive the world matrix before this bone's scale is applied, so a bone's scale
  // affects its own vertices and is not inherited.
  for (InfluenceBone* child : bone.children) UpdateHardware(*child, world);
  if (const Vector3* scale = PendingScale(bone.particle)) world.ScaleBasis(*scale);
  // Takes a vertex from mesh space into the bone's bind space, then out by the current pose. With
  // a bone bound at x = 5 and now at x = 7, a vertex at 6 becomes 1 and then 8.
  bone.matrix = bone.inverseBind * world;
}

void KorvexInfluenceMesh::UpdateSoftware(InfluenceBone& bone, const Transformation& parent, uint32_t chunkCount,
                                         GeometryChunk* const* chunks, uint32_t set) {
  Transformation transform;
  transform.MultiplyTransform(LocalTransform(bone), parent);
  // As in UpdateHardware, the children are done before the scale goes in, so they do not inherit
  // it.
  for (InfluenceBone* child : bone.children) UpdateSoftware(*child, transform, chunkCount, chunks, set);
  if (const Vector3* scale = PendingScale(bone.particle)) {
    // Offsets are row vectors, so scaling whole rows stretches along the bone's own axes and
    // leaves the translation alone: scale 2 on x with the bone unrotated at x = 5 takes offset 3
    // to 11.
    const float s[3] = {scale->x, scale->y, scale->z};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) transform.rotation.m[r][c] *= s[r];
  }
  if (set >= bone.sets.size()) return;
  for (const InfluenceItem& item : bone.sets[set].items) {
    GeometryChunk* chunk = item.chunk < chunkCount ? chunks[item.chunk] : nullptr;
    uint32_t stride = 0;
    uint8_t* base = nullptr;
    if (!chunk || !chunk->LockVertexItem(kVertexItemPosition, stride, base)) continue;
    const uint32_t count = chunk->GetNumVertices();
    for (const InfluenceWeight& w : item.weights) {
      // Influence lists may name vertices the chunk does not have; writing them would run past the
      // locked buffer.
      if (w.vertex >= count) continue;
      uint8_t* at = base + size_t{w.vertex} * stride;
      float p[3];
      std::memcpy(p, at, sizeof p);
      const Vector3 moved = transform.Transform(w.offset);
      // Each bone adds its share: weights 0.75 and 0.25 with moved x of 4 and 8 give 3 + 2 = 5.
      // Weights are not normalised here, so a sum below 1 pulls the vertex towards the origin.
      p[0] += w.weight * moved.x, p[1] += w.weight * moved.y, p[2] += w.weight * moved.z;
      std::memcpy(at, p, sizeof p);
    }
    chunk->UnlockVertices();
  }
}

void KorvexInfluenceMesh::ClearSoftwareVertices(uint32_t chunkCount, GeometryChunk* const* chunks,
                                                uint32_t set) const {
  if (m_bones.empty() || set >= m_bones[0].sets.size() || IsHardwareSet(set)) return;
  for (uint32_t i = 0; i < chunkCount; ++i) {
    uint32_t stride = 0;
    uint8_t* base = nullptr;
    if (!chunks[i] || !chunks[i]->LockVertexItem(kVertexItemPosition, stride, base)) continue;
    // Twelve bytes are the three position floats; the rest of each vertex keeps its contents.
    for (uint32_t v = 0; v < chunks[i]->GetNumVertices(); ++v) std::memset(base + size_t{v} * stride, 0, 12);
    chunks[i]->UnlockVertices();
  }
}

// The chunks keep pointing into m_bones, so later changes to a bone's matrix reach them without
// another call, but the bones must outlive that use.
void KorvexInfluenceMesh::AssignMatrices(uint32_t chunkCount, GeometryChunk* const* chunks) const {
  for (uint32_t i = 0; i < chunkCount; ++i)
    if (chunks[i])
      for (uint32_t b = 0; b < m_bones.size(); ++b) chunks[i]->AssignInfluenceMatrix(b, m_bones[b].matrix.Data());
}

int32_t KorvexInfluenceMesh::FindBone(const PString& name) const {
  for (size_t b = 0; b < m_bones.size(); ++b)
    if (m_bones[b].name == name) return static_cast<int32_t>(b);
  return -1;
}

// Works in two passes: every bone is matched first and nothing is written until all are found,
// which is what makes a false return harmless to this mesh. The pending entries point into the
// source's lists, so source must be a different mesh from this one.
bool KorvexInfluenceMesh::MergeChunkInfluences(const KorvexInfluenceMesh& source, uint32_t sourceChunk,
                                               uint32_t targetChunk, uint32_t vertexShift, Merge how) {
  struct Pending {
    uint32_t bone;
    const InfluenceItem* item;
  };
  std::vector<Pending> pending;
  for (const InfluenceBone& from : source.m_bones) {
    if (from.sets.empty()) continue;
    for (const InfluenceItem& item : from.sets[0].items) {
      if (item.chunk != sourceChunk) continue;
      const int32_t b = FindBone(from.name);
      if (b < 0 || m_bones[b].sets.empty()) return false;
      pending.push_back({static_cast<uint32_t>(b), &item});
    }
  }
  // Old influences go from every bone, including those the source does not use; otherwise they
  // would still pull on the new vertices.
  if (how == Merge::kReplace)
    for (InfluenceBone& bone : m_bones)
      if (!bone.sets.empty())
        std::erase_if(bone.sets[0].items, [&](const InfluenceItem& item) { return item.chunk == targetChunk; });
  for (const Pending& p : pending) {
    std::vector<InfluenceItem>& items = m_bones[p.bone].sets[0].items;
    InfluenceItem* into = nullptr;
    for (InfluenceItem& existing : items)
      if (existing.chunk == targetChunk) into = &existing;
    // A bone that already influences the target chunk gets the weights added to its existing item,
    // so repeated appends do not pile up items for one chunk.
    if (!into) {
      items.push_back({targetChunk, {}});
      into = &items.back();
    }
    for (InfluenceWeight w : p.item->weights) {
      // The weight is a copy, so the source keeps its numbering. If the target had 100 vertices
      // before the append, source vertex 7 becomes 107.
      if (how == Merge::kAppend) w.vertex += vertexShift;
      into->weights.push_back(w);
    }
  }
  return true;
}

void RemapBoneBytes(uint8_t* base, uint32_t stride, uint32_t vertexCount, const std::vector<uint32_t>& map) {
  if (!base) return;
  for (uint32_t v = 0; v < vertexCount; ++v) {
    uint8_t* bytes = base + size_t{v} * stride;
    for (int k = 0; k < 4; ++k) {
      // With map {4, 7}, byte 3 is slot 1 and becomes 7 x 3 = 21, while byte 6 is slot 2, past the
      // map, and stops the vertex with that byte and the later ones unchanged. Mapped slots must
      // not exceed 85, as 85 x 3 = 255 is the largest product a byte holds.
      const uint32_t slot = bytes[k] / 3u;
      if (slot >= map.size()) break;
      bytes[k] = static_cast<uint8_t>(map[slot] * 3u);
    }
  }
}

}  // namespace Zun

/*
 * Binds mesh instances to a skeleton and lets skinned chunks of another mesh be added or swapped
 * in. Setting up or copying an instance copies the bone tree where there is one to copy, and
 * otherwise uses the instance itself as the skeleton. Chunks with influence matrices are skinned
 * through a bone palette, the others in software by Update. PrepareSkinnedCopy fits a copied chunk
 * to this mesh's bones; the add and replace methods then install it and refresh its matrices or
 * vertices.
 */
#include "mesh/KorvexDynamicMeshInstance.h"

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/VertexItem.h"

namespace Zun {

namespace {

bool IsSkinned(const GeometryChunk& chunk) { return chunk.GetNumInfluenceMatrices() > 0; }

// Bit 6 (software skinned) set exactly when there are no influence matrices.
bool IsConsistentlySkinned(const GeometryChunk& chunk) {
  return ((chunk.GetFlags() & GeometryChunk::kFlagSoftwareSkinned) != 0) == !IsSkinned(chunk);
}

}  // namespace

// ---- the skinning part ----

std::vector<GeometryChunk*> SkinnedInstancePart::ChunkList(const KorvexIndexedMeshInstance& instance) {
  // A snapshot in index order: take it again after a chunk is replaced, or it still points at the
  // old one.
  std::vector<GeometryChunk*> chunks(instance.GetChunkCount());
  for (uint32_t i = 0; i < chunks.size(); ++i) chunks[i] = instance.GetChunk(i);
  return chunks;
}

void SkinnedInstancePart::SetUpSkinning(KorvexIndexedMeshInstance& instance,
                                        const KorvexIndexedMeshDefinition& definition) {
  const std::vector<GeometryChunk*> chunks = ChunkList(instance);
  BuildSingle(definition.GetInfluenceBones(), definition.IsHardwareSkinning(), static_cast<uint32_t>(chunks.size()),
              chunks.data());
  const Particle* root = definition.GetRootBone();
  Particle* skeleton = root ? KorvexIndexedMeshInstance::CopyBoneTree(*root) : nullptr;
  if (skeleton) instance.AddChild(skeleton);
  // With no root bone, or no copy of it, the instance itself stands in as the skeleton.
  BindSkeleton(skeleton ? skeleton : &instance);
}

void SkinnedInstancePart::CopySkinning(KorvexIndexedMeshInstance& instance,
                                       const KorvexIndexedMeshInstance& sourceInstance,
                                       const SkinnedInstancePart& source) {
  KorvexInfluenceMesh::operator=(source);
  Particle* skeleton = &instance;
  const Particle* from = source.GetSkeleton();
  // Only a skeleton that is a direct child of the source instance is copied. In the other cases
  // the bones are looked up from this instance.
  if (from && from != &sourceInstance && from->GetParent() == &sourceInstance)
    if (Particle* copy = KorvexIndexedMeshInstance::CopyBoneTree(*from)) instance.AddChild(copy), skeleton = copy;
  // Bones are looked up under the new skeleton before matrices are assigned to the chunks.
  FindBones(skeleton);
  const std::vector<GeometryChunk*> chunks = ChunkList(instance);
  if (IsHardwareSet(0)) AssignMatrices(static_cast<uint32_t>(chunks.size()), chunks.data());
}

void SkinnedInstancePart::UpdateInfluences(const KorvexIndexedMeshInstance& instance, const Display* display) {
  const std::vector<GeometryChunk*> chunks = ChunkList(instance);
  Update(display ? display->GetCurrentFrame() : 0, static_cast<uint32_t>(chunks.size()), chunks.data(), 0);
}

// ---- indexed ----

KorvexIndexedMeshInstance* KorvexDynamicIndexedMeshInstance::CreateInstance() const {
  auto* copy = new KorvexDynamicIndexedMeshInstance(m_context);
  // The base copy comes first because CopySkinning lists the copy's own chunks.
  copy->CopyFrom(*this);
  copy->CopySkinning(*copy, *this, *this);
  return copy;
}

void KorvexDynamicIndexedMeshInstance::CloneChunk(uint32_t i) {
  GeometryChunk* old = GetChunk(i);
  if (!old) return;
  // This reference keeps the old chunk alive while the base class replaces it, since its bones and
  // matrices are read afterwards, slot by slot.
  old->AddReference();
  KorvexIndexedMeshInstance::CloneChunk(i);
  if (GeometryChunk* clone = GetChunk(i))
    for (uint32_t s = 0; s < old->GetNumInfluenceMatrices(); ++s)
      clone->AssignInfluenceMatrix(old->GetInfluenceBone(s), old->GetInfluenceMatrix(s));
  old->ReleaseReference();
}

GeometryChunk* KorvexDynamicIndexedMeshInstance::PrepareSkinnedCopy(const GeometryChunk& chunk,
                                                                    const KorvexInfluenceMesh& influences,
                                                                    uint32_t target, bool asNew) {
  // Chunk 0 decides which kind of skinning the instance takes: a palette chunk is refused if chunk
  // 0 is software skinned, and the reverse. An instance without chunk 0 refuses everything. On
  // success the caller owns one reference to the result; each failure after the clone releases it.
  const GeometryChunk* first = GetChunk(0);
  if (!first || !IsConsistentlySkinned(chunk) ||
      IsSkinned(chunk) != !(first->GetFlags() & GeometryChunk::kFlagSoftwareSkinned))
    return nullptr;
  GeometryChunk* copy = chunk.Clone();
  if (!copy) return nullptr;
  copy->DuplicateUnsharedArrays(GetDisplay());
  if (!IsSkinned(chunk)) {
    const auto how = asNew ? KorvexInfluenceMesh::Merge::kNewChunk : KorvexInfluenceMesh::Merge::kReplace;
    // Success has already changed this instance's influences for index target, so the caller must
    // go on to install the copy there.
    if (MergeChunkInfluences(influences, 0, target, 0, how)) return copy;
    copy->ReleaseReference();
    return nullptr;
  }
  // The chunk's palette names the other mesh's bones: find each here.
  std::vector<uint32_t> bones(copy->GetNumInfluenceMatrices());
  for (uint32_t s = 0; s < bones.size(); ++s) {
    const uint32_t id = copy->GetInfluenceBone(s);
    // Bones are matched by name, as the two meshes may number them differently. An id out of range
    // counts as missing, and one missing bone refuses the whole chunk before its palette is
    // touched.
    const int32_t here = id < influences.GetBoneCount() ? FindBone(influences.GetBone(id).name) : -1;
    if (here < 0) {
      copy->ReleaseReference();
      return nullptr;
    }
    bones[s] = static_cast<uint32_t>(here);
  }
  uint32_t stride = 0;
  uint8_t* base = nullptr;
  if (!copy->LockVertexItem(kVertexItemBlendIndices, stride, base)) {
    copy->ReleaseReference();
    return nullptr;
  }
  copy->ResetMatrixArray();
  std::vector<uint32_t> map(bones.size());
  // Maps old palette slots to new ones. If slots 0 and 1 held bones 4 and 9, found here as 7 and
  // 2, map[0] is the slot given to bone 7 and map[1] the slot given to bone 2.
  for (uint32_t s = 0; s < bones.size(); ++s) map[s] = copy->AddInfluenceMatrix(bones[s]);
  RemapBoneBytes(base, stride, copy->GetNumVertices(), map);
  copy->UnlockVertices();
  copy->SetVertexDataDirty(true);
  return copy;
}

bool KorvexDynamicIndexedMeshInstance::AddSkinnedChunk(GeometryChunk* chunk, Material* material,
                                                       const KorvexInfluenceMesh& influences) {
  if (!chunk || m_chunks.IsNull()) return false;
  // The current count is the index the appended chunk will get.
  GeometryChunk* copy = PrepareSkinnedCopy(*chunk, influences, m_chunkCount, true);
  if (!copy) return false;
  AppendChunk(copy, material);
  copy->ReleaseReference();  // the array holds the copy's one reference now
  if (IsSkinned(*copy)) AssignMatrices(1, &copy);
  return true;
}

bool KorvexDynamicIndexedMeshInstance::ReplaceSkinnedChunkGeometry(GeometryChunk& source, uint32_t i,
                                                                   const KorvexInfluenceMesh& influences,
                                                                   uint32_t frame) {
  if (!CanTakeGeometry(source, i)) return false;
  GeometryChunk* copy = PrepareSkinnedCopy(source, influences, i, false);
  if (!copy) return false;
  // Has to precede Replace, so that the swap is not made in an array shared with another instance.
  UnshareChunkArray();
  m_chunks.Replace(i, copy);
  if (IsSkinned(*copy)) {
    AssignMatrices(1, &copy);
  } else {
    // The new vertices hold bone-space offsets until skinned: skin them now.
    ResetFrameStamp(0);
    // Listed after Replace, so Update works on the new chunk and not the one it displaced.
    const std::vector<GeometryChunk*> chunks = ChunkList(*this);
    Update(frame, m_chunkCount, chunks.data(), 0);
  }
  return true;
}

// ---- progressive ----

KorvexIndexedMeshInstance* KorvexDynamicProgressiveMeshInstance::CreateInstance() const {
  auto* copy = new KorvexDynamicProgressiveMeshInstance(m_context);
  // Same order as the indexed version: chunks first, then the skinning that refers to them.
  copy->CopyProgressive(*this);
  copy->CopySkinning(*copy, *this, *this);
  return copy;
}

}  // namespace Zun

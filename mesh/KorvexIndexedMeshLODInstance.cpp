/*
 * Copies the levels of detail of a mesh definition into an instance, picks one while culling and
 * draws it. Set-up gives each level its own chunks, materials and bones, and Cull then chooses the
 * record that Render lights and draws. Two indexes must not be mixed up: m_currentRecord is the
 * level drawn, while m_currentLevel is the one the inherited arrays show, changed through
 * SelectLevel. The dynamic variant adds a skinning set per level and brings the drawn one up to
 * date before each draw.
 */
#include "mesh/KorvexIndexedMeshLODInstance.h"

#include <algorithm>
#include <cstring>

#include "platform/zun/render3d/Camera.h"
#include "platform/zun/render3d/ParticleTypes.h"
#include "platform/zun/render3d/ViewPoint.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/Material.h"

namespace Zun {

namespace {

// Culling looks this much beyond the instance's bounding sphere.
constexpr float kCullRadiusMargin = 5.0f;

// The lighting and skinning calls take a plain pointer array, so one is built here. The pointers
// hold no references, so the level must outlive their use, and level.chunks must have at least
// chunkCount entries.
std::vector<GeometryChunk*> LevelChunks(const LODLevel& level) {
  std::vector<GeometryChunk*> chunks(level.chunkCount);
  for (uint32_t i = 0; i < level.chunkCount; ++i) chunks[i] = level.chunks[i];
  return chunks;
}

// Sets the flag on the particle itself and on everything under it. The walk goes on below a
// particle whose flag already matches, because its children may differ.
void SetHiddenBelow(Particle& particle, bool hidden) {
  if (particle.HasFlag(Element::kFlagHidden) != hidden) particle.SetFlag(Element::kFlagHidden, hidden);
  for (uint32_t c = 0; c < particle.GetNumChildren(); ++c) SetHiddenBelow(*particle.GetChild(c), hidden);
}

}  // namespace

KorvexIndexedMeshLODInstance::KorvexIndexedMeshLODInstance(MeshContext* context)
    : KorvexIndexedMeshInstance(context) {}

KorvexIndexedMeshLODInstance::~KorvexIndexedMeshLODInstance() = default;

void KorvexIndexedMeshLODInstance::SetUpFromResource(Resource* resource,
                                                     const KorvexIndexedMeshDefinition& definition) {
  // Attachment points are collected last because CollectAttachments lists whatever points the
  // instance has at that moment, and they exist only once CreateAttachmentPoints has run.
  SetResource(resource);
  if (const auto* lod = dynamic_cast<const KorvexIndexedMeshLODDefinition*>(&definition)) {
    InitFromLODDefinition(*lod);
    SetUpLevelBones(*lod);
  } else {
    InitFromDefinition(definition);
    SetUpBones(definition);
  }
  definition.CreateAttachmentPoints(*this);
  CollectAttachments();
}

// Every level's chunks ride the bones their names give, in one skeleton
// the levels share (see KorvexIndexedMeshInstance::SetUpBones).
void KorvexIndexedMeshLODInstance::SetUpLevelBones(const KorvexIndexedMeshLODDefinition& definition) {
  // Without a skeleton the chunkParticles of the levels stay as they are and no names are looked
  // up.
  if (!HangSkeleton(definition.GetRootBone())) return;
  for (uint32_t l = 0; l < m_levels.size(); ++l) {
    const KorvexIndexedMeshLODDefinition::Level* from = definition.GetLevel(l);
    if (from) m_levels[l].chunkParticles = FindChunkBones(from->materialNames, m_levels[l].chunkCount);
  }
  // The inherited m_chunkParticles was copied from the level before its bones were found.
  // Selecting the same level again brings the new ones in.
  SelectLevel(m_currentLevel);
}

void KorvexIndexedMeshLODInstance::CollectAttachments() {
  m_attachments.clear();
  for (uint32_t i = 0; i < GetNumAttachmentPoints(); ++i) m_attachments.push_back(GetAttachmentPoint(i));
}

void KorvexIndexedMeshLODInstance::InitFromLODDefinition(const KorvexIndexedMeshLODDefinition& definition) {
  // The shared set-up first: bounds, box, name, reference points. The
  // levels then replace its chunks and materials.
  InitFromDefinition(definition);
  const std::vector<float>& distances = definition.GetSwitchDistances();
  // A distance table longer than kMaxLevels is cut to its first kMaxLevels entries. The level
  // records below are not cut, so there can be more levels than distances.
  Init(distances.data(), static_cast<uint32_t>(std::min<size_t>(distances.size(), kMaxLevels)),
       definition.GetCalcPoint());
  SetOffset(definition.GetOffset());
  SetMultiplier(definition.GetMultiplier());
  m_renderCutOff = definition.GetRenderCutOff();
  m_attachmentCutOff = definition.GetAttachmentCutOff();
  m_size = definition.GetTexelRatio();
  m_levelNames = definition.GetLevelNames();
  m_levels.clear();
  m_levels.reserve(definition.GetLevelCount());
  m_lightingDirty.clear();
  for (uint32_t l = 0; l < definition.GetLevelCount(); ++l) {
    const KorvexIndexedMeshLODDefinition::Level& from = *definition.GetLevel(l);
    LODLevel level;
    level.chunkCount = from.chunkCount;
    level.totalVertices = from.totalVertices;
    level.totalFaces = from.totalFaces;
    level.hardwareSkinning = from.hardwareSkinning;
    level.chunks = from.chunks;
    level.materials = from.materials;
    // The record has to be in m_levels before SelectLevel, which ignores an index that has no
    // level. The clone call takes no level, so the right one must be current when it runs.
    m_levels.push_back(std::move(level));
    m_lightingDirty.push_back(1);
    SelectLevel(l);
    ClonePerInstanceChunks();
  }
  m_dirtyCount = static_cast<uint32_t>(m_levels.size());
  // The loop leaves the last level selected. The level named "collision" takes its place if there
  // is one, and drawing starts from the same level until Cull picks another.
  if (!m_levels.empty()) SelectLevel(CollisionOrLastLevel());
  m_currentRecord = m_currentLevel;
}

// Both names are lowered, so "Collision" finds "collision". The first match wins, and a name
// pointing past the levels held is passed over as if it were not listed.
int32_t KorvexIndexedMeshLODInstance::FindNamedLevel(const char* name) const {
  const PString wanted = PString(name).ToLower();
  for (const auto& n : m_levelNames)
    if (n.name.ToLower() == wanted && n.level < m_levels.size()) return static_cast<int32_t>(n.level);
  return -1;
}

// With four levels and no name "collision" this gives 3. With no levels it gives 0, which
// SelectLevel then ignores.
uint32_t KorvexIndexedMeshLODInstance::CollisionOrLastLevel() const {
  const int32_t collision = FindNamedLevel("collision");
  if (collision >= 0) return static_cast<uint32_t>(collision);
  return m_levels.empty() ? 0 : GetLevelCount() - 1;
}

// Copies a record into the inherited arrays so that base class code works on that level. It leaves
// m_currentRecord alone, so the level drawn does not change. An index out of range keeps the
// previous selection.
void KorvexIndexedMeshLODInstance::SelectLevel(uint32_t n) {
  if (n >= m_levels.size()) return;
  const LODLevel& level = m_levels[n];
  m_chunkCount = level.chunkCount;
  m_chunks = level.chunks;
  m_materials = level.materials;
  m_chunkParticles = level.chunkParticles;
  m_currentLevel = n;
}

void KorvexIndexedMeshLODInstance::UnshareChunkArray() {
  KorvexIndexedMeshInstance::UnshareChunkArray();
  // Render draws from the level records, not from the inherited arrays. If the base class puts
  // another array in m_chunks, the record must get it too, or the level would go on drawing the
  // old chunks.
  if (m_currentLevel < m_levels.size()) m_levels[m_currentLevel].chunks = m_chunks;
}

void KorvexIndexedMeshLODInstance::UnshareMaterialArray() {
  KorvexIndexedMeshInstance::UnshareMaterialArray();
  if (m_currentLevel < m_levels.size()) m_levels[m_currentLevel].materials = m_materials;
}

KorvexIndexedMeshInstance* KorvexIndexedMeshLODInstance::CreateInstance() const {
  auto* copy = new KorvexIndexedMeshLODInstance(m_context);
  // CopyFrom must come first: CopyLODFrom looks up the copy's own bones and attachment points,
  // which have to be there by then.
  copy->CopyFrom(*this);
  copy->CopyLODFrom(*this);
  return copy;
}

void KorvexIndexedMeshLODInstance::CopyLODFrom(const KorvexIndexedMeshLODInstance& source) {
  // Assigns just the ObjectLOD part of the source. The mesh and particle parts are left to
  // CopyFrom.
  static_cast<ObjectLOD&>(*this) = source;
  m_levelNames = source.m_levelNames;
  m_levels = source.m_levels;
  m_lightingDirty = source.m_lightingDirty;
  m_dirtyCount = source.m_dirtyCount;
  m_renderCutOff = source.m_renderCutOff;
  m_attachmentCutOff = source.m_attachmentCutOff;
  m_size = source.m_size;
  m_levelFixed = source.m_levelFixed;
  m_currentRecord = source.m_currentRecord;
  // The source's attachment particles are its own; the copy follows its own.
  CollectAttachments();
  // Per-instance chunks of every level are the copy's own, not the source's
  // clones; its chunks ride its own bones (CopyFrom hung their copies).
  for (uint32_t l = 0; l < m_levels.size(); ++l) {
    m_levels[l].chunkParticles = RefindChunkBones(m_levels[l].chunkParticles);
    SelectLevel(l);
    ClonePerInstanceChunks();
  }
  // The loop above ends with the last level selected: with four levels and a source showing level
  // 1, the copy stands at 3 here. The index is set directly as well because SelectLevel does
  // nothing when there are no levels.
  m_currentLevel = source.m_currentLevel;
  SelectLevel(m_currentLevel);
}

bool KorvexIndexedMeshLODInstance::Cull(ViewPoint& viewPoint, const Matrix4& matrix, uint32_t frame) {
  Vector3 centre;
  float radius = 0.0f;
  GetGlobalBoundingSphere(centre, radius);
  const Camera* camera = viewPoint.GetCamera();
  // Without a camera there is nothing to measure from, so the value already held is used with the
  // offset: value 40 and offset 5 give 45. Attachments with a cut-off of 44 are then hidden, while
  // a cut-off of exactly 45 keeps them shown.
  const float d = camera ? FindLOD(centre, radius + kCullRadiusMargin, *camera) : GetValue() + GetOffset();
  for (Particle* attachment : m_attachments) attachment->SetFlag(Element::kFlagHidden, m_attachmentCutOff < d);

  const bool visited = ParticleStructure::Cull(frame);
  // Written as "not above zero" so that a NaN opacity counts as invisible too. The test below then
  // returns before a level is picked or a material activated.
  if (!(GetOpacity() > 0.0f)) SetLastCulledFrame(0);
  if (!visited || !(GetOpacity() > 0.0f) || GetLastCulledFrame() != frame) return false;
  if (!m_levelFixed) {
    // The index is held to the levels that exist: with three levels an index of 3 becomes 2. With
    // no levels it is 0, and both the activation below and Render check for that.
    m_currentRecord = std::min<uint32_t>(FindLODIndex(d), m_levels.empty() ? 0 : GetLevelCount() - 1);
  } else if (RefreshesFixedLevel()) {
    FindLODIndex(d);
  }
  if (!(m_renderCutOff <= GetValue())) return false;
  // Only the materials of the level about to be drawn are activated, so the textures of the other
  // levels are not asked for here. A chunk may have no material.
  if (m_currentRecord < m_levels.size()) {
    const LODLevel& level = m_levels[m_currentRecord];
    for (uint32_t i = 0; i < level.chunkCount; ++i)
      if (Material* material = level.materials[i]) material->Activate(-1);
  }
  viewPoint.Add(this, matrix);
  StoreMatrix(viewPoint.GetViewPort(), matrix);
  return true;
}

void KorvexIndexedMeshLODInstance::Render(Display* display, ViewPort* viewPort, const Matrix4& matrix) {
  // The scale goes into a copy of the matrix, and lighting and drawing both use that copy, so the
  // lights are worked out for the mesh at the size it is drawn.
  Matrix4 drawn = matrix;
  if (m_scaled) drawn.ScaleBasis(m_scale);
  // The lights of the level drawn.
  UpdateLevelLighting(display, viewPort, drawn, m_currentRecord, false);
  if (m_currentRecord >= m_levels.size()) return;
  const LODLevel& level = m_levels[m_currentRecord];
  DrawChunks(display, viewPort, drawn, level.chunkCount, level.chunks, level.materials, level.chunkParticles);
}

void KorvexIndexedMeshLODInstance::SetUpdateLighting(bool update) {
  // The per-level flags and m_dirtyCount must agree, since the count tells when the last level has
  // been lit. Anything that changes one has to change the other.
  std::fill(m_lightingDirty.begin(), m_lightingDirty.end(), update ? 1 : 0);
  m_dirtyCount = update ? GetLevelCount() : 0;
  KorvexIndexedMeshInstance::SetUpdateLighting(update);
}

// Force lights a clean level again without touching the count. A dirty level is marked clean and
// counted off: with three dirty levels the count goes 2, 1, 0, and only at 0 is the inherited flag
// cleared. That call names the base class, because this class's own override would rewrite the
// flags of every level.
void KorvexIndexedMeshLODInstance::UpdateLevelLighting(Display* display, ViewPort* viewPort, const Matrix4& matrix,
                                                       uint32_t level, bool force) {
  if (level >= m_levels.size()) return;
  const bool dirty = m_lightingDirty[level] != 0;
  if (!dirty && !force) return;
  const std::vector<GeometryChunk*> chunks = LevelChunks(m_levels[level]);
  CalculateLighting(display, viewPort, matrix, m_levels[level].chunkCount, chunks.data());
  if (!dirty) return;
  m_lightingDirty[level] = 0;
  if (m_dirtyCount && --m_dirtyCount == 0) KorvexIndexedMeshInstance::SetUpdateLighting(false);
}

void KorvexIndexedMeshLODInstance::UpdateAllLevelsLighting(Display* display, ViewPort* viewPort,
                                                           const Matrix4& matrix, bool all, bool force) {
  // Whichever count is used, an index with no level behind it is skipped by UpdateLevelLighting.
  const uint32_t count = all ? GetNumLevels() : GetLevelCount();
  for (uint32_t l = 0; l < count; ++l) UpdateLevelLighting(display, viewPort, matrix, l, force);
}

void KorvexIndexedMeshLODInstance::SetOpacity(float opacity) {
  // Every level, named ones included: a level shown later must not come
  // back at another opacity.
  for (const LODLevel& level : m_levels)
    for (uint32_t i = 0; i < level.chunkCount; ++i)
      if (GeometryChunk* chunk = level.chunks[i]) chunk->SetOpacity(GetDisplay(), opacity);
  ParticleStructure::SetOpacity(opacity);
}

const MeshCollisionTree* KorvexIndexedMeshLODInstance::GetCollisionTree() const {
  // The definition's tree covers the level that was current when it was
  // built, not necessarily the one collision answers for here.
  return nullptr;
}

void KorvexIndexedMeshLODInstance::SetScale(const Vector3& scale) {
  m_scale = scale;
  // A scale of 1, 1, 1 lets Render leave the matrix as it is; one differing axis, such as 1, 1, 2,
  // is enough to turn scaling on.
  m_scaled = !(scale.x == 1.0f && scale.y == 1.0f && scale.z == 1.0f);
}

// ---- dynamic ----

void KorvexDynamicIndexedMeshLODInstance::SetUpFromResource(Resource* resource,
                                                            const KorvexIndexedMeshDefinition& definition) {
  const auto* lod = dynamic_cast<const KorvexIndexedMeshLODDefinition*>(&definition);
  // A definition without levels takes the whole set-up of the plain LOD instance, and no skinning
  // sets are built from it.
  if (!lod) {
    KorvexIndexedMeshLODInstance::SetUpFromResource(resource, definition);
    return;
  }
  SetResource(resource);
  InitFromLODDefinition(*lod);
  m_animationCutOff = lod->GetAnimationCutOff();
  SelectLevel(CollisionOrLastLevel());
  m_currentRecord = m_currentLevel;

  std::vector<InfluenceDefinition> bones;
  // Indexed by bone, then by level, in step with bones: lists[b][l] holds the vertices that bone b
  // moves in level l.
  std::vector<std::vector<std::vector<InfluenceList>>> lists;
  for (const KorvexIndexedMeshLODDefinition::Bone& bone : lod->GetBoneTable()) {
    bones.push_back(bone.bone);
    lists.push_back(bone.levels);
  }
  // Each entry of levels points into the matching vector of chunks, so chunks is sized once up
  // front and must stay unchanged until BuildForLevels returns.
  std::vector<std::vector<GeometryChunk*>> chunks(m_levels.size());
  std::vector<KorvexInfluenceMesh::Level> levels(m_levels.size());
  for (size_t l = 0; l < m_levels.size(); ++l) {
    chunks[l] = LevelChunks(m_levels[l]);
    levels[l] = {m_levels[l].hardwareSkinning, m_levels[l].chunkCount, chunks[l].data()};
  }
  BuildForLevels(bones, lists, levels);
  m_animatedLevels.clear();
  // A level with two animated names is listed once, so UpdateAnimation does not go over it twice.
  for (const auto& name : m_levelNames)
    if (name.animated && name.level < m_levels.size() &&
        std::find(m_animatedLevels.begin(), m_animatedLevels.end(), name.level) == m_animatedLevels.end())
      m_animatedLevels.push_back(name.level);
  // The bones are copied because each instance poses its own. Without a root bone the instance
  // itself stands in as the skeleton, and it must not be added as its own child.
  Particle* skeleton = lod->GetRootBone() ? CopyBoneTree(*lod->GetRootBone()) : nullptr;
  BindSkeleton(skeleton ? skeleton : this);
  if (skeleton) AddChild(skeleton);
  definition.CreateAttachmentPoints(*this);
  CollectAttachments();
}

KorvexIndexedMeshInstance* KorvexDynamicIndexedMeshLODInstance::CreateInstance() const {
  auto* copy = new KorvexDynamicIndexedMeshLODInstance(m_context);
  copy->CopyFrom(*this);
  copy->CopyLODFrom(*this);
  copy->CopySkinning(*copy, *this, *this);
  // Hardware sets need their matrices tied to the copy's chunks, not the source's. This has to
  // follow CopyLODFrom, which gives the copy its levels and clones.
  for (uint32_t l = 0; l < copy->m_levels.size(); ++l)
    if (copy->IsHardwareSet(l)) {
      const std::vector<GeometryChunk*> chunks = LevelChunks(copy->m_levels[l]);
      copy->AssignMatrices(copy->m_levels[l].chunkCount, chunks.data());
    }
  copy->m_animationCutOff = m_animationCutOff;
  // Only the update bit is taken from the source; all other flag bits stay as the copy has them.
  copy->m_flags = static_cast<uint8_t>((copy->m_flags & ~kFlagUpdate) | (m_flags & kFlagUpdate));
  copy->m_animatedLevels = m_animatedLevels;
  return copy;
}

// Only direct children are tested by name, then everything below a match follows it. The name
// needs a character after the prefix: "b.arm" matches, "b." alone and "B.arm" do not.
void KorvexDynamicIndexedMeshLODInstance::SwitchBones(bool off) {
  for (uint32_t c = 0; c < GetNumChildren(); ++c) {
    Particle* child = GetChild(c);
    const char* name = child->GetName().c_str();
    if (child->GetName().Length() >= 3 && name[0] == 'b' && name[1] == '.') SetHiddenBelow(*child, off);
  }
}

void KorvexDynamicIndexedMeshLODInstance::UpdateAnimation(const Display* display) {
  const float v = GetValue();
  const float offset = GetOffset();
  // The offset makes a band in which nothing changes, so a mesh near the cut-off does not flicker
  // between states. With a cut-off of 100 and an offset of 10, bones go off above 110 and on below
  // 90; at 105 they stay as they were.
  if (v - offset > m_animationCutOff) {
    m_flags |= kFlagAnimationOff;
    SwitchBones(true);
  } else if (v + offset < m_animationCutOff) {
    m_flags &= static_cast<uint8_t>(~kFlagAnimationOff);
    SwitchBones(false);
  }
  // The skinning is brought up to date (once a frame a set) whether the
  // bones are switched on or off: skipping it while they are on would leave
  // a near mesh standing in its first pose however its bones move.
  m_flags &= static_cast<uint8_t>(~kFlagUpdate);
  const uint32_t frame = display ? display->GetCurrentFrame() : 0;
  // The drawn record's own set: the engine's level index may stand elsewhere
  // (a fixed level, or no cull yet), and another level's set names other chunks.
  const uint32_t current = m_currentRecord;
  if (m_currentRecord < m_levels.size()) {
    const std::vector<GeometryChunk*> chunks = LevelChunks(m_levels[m_currentRecord]);
    Update(frame, m_levels[m_currentRecord].chunkCount, chunks.data(), current);
  }
  // Levels with an animated name are kept in pose even when not drawn. The drawn one was handled
  // just above and is skipped.
  for (uint32_t level : m_animatedLevels) {
    if (level == current || level >= m_levels.size()) continue;
    const std::vector<GeometryChunk*> chunks = LevelChunks(m_levels[level]);
    Update(frame, m_levels[level].chunkCount, chunks.data(), level);
  }
}

void KorvexDynamicIndexedMeshLODInstance::Render(Display* display, ViewPort* viewPort, const Matrix4& matrix) {
  // Skinning comes before the base Render because that call both lights and draws the chunks the
  // bones move.
  UpdateAnimation(display);
  KorvexIndexedMeshLODInstance::Render(display, viewPort, matrix);
}

void KorvexDynamicIndexedMeshLODInstance::RenderGeometry(Display* display, Camera* camera, ViewPort* viewPort,
                                                         bool lit) {
  // This pass can run without Render before it, so it brings the skinning up to date itself.
  UpdateAnimation(display);
  KorvexIndexedMeshLODInstance::RenderGeometry(display, camera, viewPort, lit);
}

}  // namespace Zun

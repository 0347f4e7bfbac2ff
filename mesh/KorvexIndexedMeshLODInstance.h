#pragma once
// The scene objects that show a level-of-detail mesh definition:
// KorvexIndexedMeshLODInstance (static) and
// KorvexDynamicIndexedMeshLODInstance (skinned, one influence set a level).
//
// Each level is a record of shared chunk and material arrays; culling picks
// the record that is drawn through the engine's ObjectLOD, while the
// inherited chunks and materials (what triangle queries and collision
// answer for) stay on the level SelectLevel chose — at set-up the level
// named "collision", else the last one. Drawing and collision may thus
// show different levels; that is how the levels are meant to be used.
//
// Beyond attachmentCutOff the attachments are hidden; below renderCutOff
// the instance is not drawn. A dynamic instance switches its bones off when
// the LOD value passes animationCutOff by more than the offset and on when
// it falls below by more than the offset; in between nothing changes. Its
// skinning follows the bones once a frame either way.

#include <cstdint>
#include <vector>

#include "mesh/KorvexDynamicMeshInstance.h"
#include "mesh/KorvexIndexedMeshInstance.h"
#include "mesh/KorvexIndexedMeshLODDefinition.h"
#include "platform/zun/render3d/ObjectLOD.h"

namespace Zun {

struct LODLevel {
  uint32_t chunkCount = 0;
  uint32_t totalVertices = 0;
  uint32_t totalFaces = 0;
  bool hardwareSkinning = false;
  SharedReferenceArray<GeometryChunk> chunks;
  SharedReferenceArray<Material> materials;
  std::vector<Particle*> chunkParticles;  // below the instance's skeleton; empty without one
};

class KorvexIndexedMeshLODInstance : public KorvexIndexedMeshInstance, public ObjectLOD {
 public:
  static constexpr uint32_t kID = 21;

  explicit KorvexIndexedMeshLODInstance(MeshContext* context);
  ~KorvexIndexedMeshLODInstance() override;

  uint32_t GetID() const override { return kID; }
  // A LOD definition goes through InitFromLODDefinition, any other through
  // the indexed set-up; then the attachment points.
  void SetUpFromResource(Resource* resource, const KorvexIndexedMeshDefinition& definition) override;
  KorvexIndexedMeshInstance* CreateInstance() const override;
  virtual void InitFromLODDefinition(const KorvexIndexedMeshLODDefinition& definition);

  // Level n's chunks and materials become the instance's; nothing changes
  // when there is no level n.
  void SelectLevel(uint32_t n);
  uint32_t GetLevelCount() const { return static_cast<uint32_t>(m_levels.size()); }
  uint32_t GetCurrentLevel() const { return m_currentLevel; }
  // The record culling chose to draw.
  uint32_t GetCurrentRecord() const { return m_currentRecord; }
  const LODLevel* GetLevel(uint32_t i) const { return i < m_levels.size() ? &m_levels[i] : nullptr; }
  void SetLevelFixed(bool fixed) { m_levelFixed = fixed; }
  bool IsLevelFixed() const { return m_levelFixed; }
  float GetRenderCutOff() const { return m_renderCutOff; }
  float GetAttachmentCutOff() const { return m_attachmentCutOff; }
  const std::vector<KorvexIndexedMeshLODDefinition::LevelName>& GetLevelNames() const { return m_levelNames; }

  bool Cull(ViewPoint& viewPoint, const Matrix4& matrix, uint32_t frame) override;
  void Render(Display* display, ViewPort* viewPort, const Matrix4& matrix) override;
  void SetOpacity(float opacity) override;
  void SetScale(const Vector3& scale) override;
  bool AddChunk(GeometryChunk*, Material*) override { return false; }
  bool ReplaceChunkGeometry(GeometryChunk&, uint32_t) override { return false; }
  void UnshareChunkArray() override;
  void UnshareMaterialArray() override;
  // Collision tests every triangle of the selected level.
  const MeshCollisionTree* GetCollisionTree() const override;

  // Lighting, a flag a level: SetUpdateLighting marks every level.
  void SetUpdateLighting(bool update) override;
  void UpdateLevelLighting(Display* display, ViewPort* viewPort, const Matrix4& matrix, uint32_t level, bool force);
  void UpdateAllLevelsLighting(Display* display, ViewPort* viewPort, const Matrix4& matrix, bool all, bool force);
  bool IsLevelLightingDirty(uint32_t level) const { return level < m_lightingDirty.size() && m_lightingDirty[level]; }
  uint32_t GetDirtyCount() const { return m_dirtyCount; }

 protected:
  // The LOD part of a copy (after CopyFrom).
  void CopyLODFrom(const KorvexIndexedMeshLODInstance& source);
  // The skeleton hung below the instance and every level's chunk bones.
  void SetUpLevelBones(const KorvexIndexedMeshLODDefinition& definition);
  // The level of that name, else the last level.
  uint32_t CollisionOrLastLevel() const;
  int32_t FindNamedLevel(const char* name) const;
  // A dynamic instance refreshes the engine's level also while fixed.
  virtual bool RefreshesFixedLevel() const { return false; }
  void CollectAttachments();

  uint32_t m_currentLevel = 0;
  std::vector<KorvexIndexedMeshLODDefinition::LevelName> m_levelNames;
  std::vector<LODLevel> m_levels;
  uint32_t m_currentRecord = 0;
  bool m_levelFixed = false;
  std::vector<uint8_t> m_lightingDirty;
  uint32_t m_dirtyCount = 0;
  float m_renderCutOff = 0.0f;
  float m_attachmentCutOff = 0.0f;
  std::vector<Particle*> m_attachments;  // below this particle, not owned
  float m_size = 0.0f;
};

class KorvexDynamicIndexedMeshLODInstance : public KorvexIndexedMeshLODInstance, public SkinnedInstancePart {
 public:
  static constexpr uint32_t kID = 22;
  enum : uint8_t { kFlagUpdate = 1, kFlagAnimationOff = 2 };

  using KorvexIndexedMeshLODInstance::KorvexIndexedMeshLODInstance;

  uint32_t GetID() const override { return kID; }
  void SetUpFromResource(Resource* resource, const KorvexIndexedMeshDefinition& definition) override;
  KorvexIndexedMeshInstance* CreateInstance() const override;
  void Render(Display* display, ViewPort* viewPort, const Matrix4& matrix) override;
  void RenderGeometry(Display* display, Camera* camera, ViewPort* viewPort, bool lit) override;

  // Switches the bones by the LOD value and brings the skinning of the
  // drawn level and of every animated level up to date.
  void UpdateAnimation(const Display* display);
  uint8_t GetFlags() const { return m_flags; }
  float GetAnimationCutOff() const { return m_animationCutOff; }

  // A level's chunks and influence sets are the definition's: no chunk
  // from another mesh joins them. Refused, nothing changed.
  bool AddSkinnedChunk(GeometryChunk*, Material*, const KorvexInfluenceMesh&) { return false; }
  bool ReplaceSkinnedChunkGeometry(GeometryChunk&, uint32_t, const KorvexInfluenceMesh&, uint32_t) { return false; }
  const std::vector<uint32_t>& GetAnimatedLevels() const { return m_animatedLevels; }

 protected:
  bool RefreshesFixedLevel() const override { return true; }

 private:
  // Element flag bit 1 on every child named "b.*" and below it.
  void SwitchBones(bool off);

  std::vector<uint32_t> m_animatedLevels;
  float m_animationCutOff = 0.0f;
  uint8_t m_flags = kFlagUpdate | kFlagAnimationOff;
};

}  // namespace Zun

#pragma once
// Several indexed meshes of one object as levels of detail, nearest first
// (KorvexIndexedMeshLODDefinition), with one material table, one bone table
// and one set of attachment points. Built from a text description (.lm.txt,
// platform/zun/doc/config-text.md) that names each level's mesh file, or
// from a LOD mesh file (.lm), which this class also writes.
//
// LOD mesh file (little-endian, sizes count the bytes after the size field):
//   "ZURF" u32 size "LODM"
//   INFO  "INFO" u32 size, u32 version 100, origin 3f, orientation 4f,
//         u32 levelCount, u32 calcPoint, f offset, f multiplier,
//         f animationCutOff, f renderCutOff, f attachmentCutOff,
//         u32 nameCount, nameCount x (u32 level, padded name, u8 animated)
//   MATT  "MATT" u32 size, u32 version 100, u32 count, count x MATL (103)
//   [BONT "BONT" u32 size, u32 version 100, u32 count, count x (padded
//         name, padded parent, 3f position, 3x3 rotation)]
//   [RBOT "RBOT" u32 size, u32 version 100, u32 count, count x (padded
//         name, padded parent ("" for the root), 3f position, 3x3
//         rotation), depth first]
//   [ATCH as in an indexed mesh file; culling points carry ":Cull"]
//   levelCount x MESH  "MESH" u32 size, u32 version 100, u32 chunkCount,
//         u32 maxInfluencesPerVertex, u32 maxBonesPerChunk,
//         f switchDistance (-1 for a named level),
//         [LODB "LODB" u32 size, u32 version 100, per bone: u32 listCount,
//          listCount x (u32 chunk, u32 n, n x (u32 vertex, f weight, 3f offset))]
//         chunkCount x LCHK  "LCHK" u32 size, i32 version 100, u32 chunk,
//         u32 material (into MATT), GEOM, [NINF]
//
// The inherited chunks, materials, totals and skinning flag always show the
// current level, which after loading is the last one. Every count read is
// held against the bytes left before anything is made for it; a failed
// load leaves no level behind.

#include <cstdint>
#include <memory>
#include <vector>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "platform/zun/render3d/InfluenceDefinition.h"
#include "platform/zun/standard/FilePath.h"

namespace Zun {

class File;

class KorvexIndexedMeshLODDefinition : public KorvexIndexedMeshDefinition {
 public:
  // Levels switched by distance that the engine's level choice can hold.
  static constexpr uint32_t kMaxDistanceLevels = 128;
  static constexpr float kNoSwitchDistance = -1.0f;

  struct Level {
    uint32_t chunkCount = 0;
    uint32_t totalVertices = 0;
    uint32_t totalFaces = 0;
    uint32_t maxInfluencesPerVertex = 0;
    uint32_t maxBonesPerChunk = 0;
    bool hardwareSkinning = false;
    float switchDistance = kNoSwitchDistance;
    SharedReferenceArray<GeometryChunk> chunks;
    SharedReferenceArray<Material> materials;
    std::vector<PString> materialNames;
  };
  struct LevelName {
    uint32_t level = 0;
    PString name;
    bool animated = false;
  };
  // A bone of every level: its rest pose, and per level the vertices it moves.
  struct Bone {
    InfluenceDefinition bone;                       // lists unused
    std::vector<std::vector<InfluenceList>> levels;  // by level
  };

  explicit KorvexIndexedMeshLODDefinition(const MeshConfig& config = MeshConfig());
  ~KorvexIndexedMeshLODDefinition() override;

  // Reads the LOD mesh file image (see above), then the finishing steps:
  // the skeleton from the bone table, the influences of every level, bounds,
  // texel ratio and box over every level, the collision build, the cull
  // marks; the last level becomes current and the name loses its folders.
  void Load(int& result, Display* display, MaterialManager* manager, MeshMaterialOwner* owner,
            uint32_t defaultColour) override;
  // Reads the description text held in the image; each level's mesh file
  // is looked for beside the description (the folder of GetName()).
  void LoadDescription(int& result, Display* display, MaterialManager* manager, MeshMaterialOwner* owner,
                       uint32_t defaultColour);
  // Writes the definition as a LOD mesh file: NothingToWrite without levels.
  void Save(int& result, File& file) const;
  // Save into a temporary beside path, renamed to path once complete.
  void SaveToPath(int& result, const FilePath& path) const;

  // Equal materials of later levels replaced by the earlier level's (same
  // type and Equals), then every material activated: Ok or MaterialsNotReady.
  int CompleteLoad(Display* display);

  void ApplyInfluences() override;

  uint32_t GetLevelCount() const { return static_cast<uint32_t>(m_levels.size()); }
  const Level* GetLevel(uint32_t i) const { return i < m_levels.size() ? &m_levels[i] : nullptr; }
  // Makes level i current (the inherited arrays show it); false when there is none.
  bool SelectLevel(uint32_t i);
  const std::vector<float>& GetSwitchDistances() const { return m_switchDistances; }
  uint32_t GetCalcPoint() const { return m_calcPoint; }
  float GetOffset() const { return m_offset; }
  float GetMultiplier() const { return m_multiplier; }
  float GetAnimationCutOff() const { return m_animationCutOff; }
  float GetRenderCutOff() const { return m_renderCutOff; }
  float GetAttachmentCutOff() const { return m_attachmentCutOff; }
  const std::vector<PString>& GetCullPoints() const { return m_cullPoints; }
  const std::vector<LevelName>& GetLevelNames() const { return m_levelNames; }
  // The index of the level of that name (any case), or -1.
  int32_t FindNamedLevel(const char* name) const;
  const std::vector<Bone>& GetBoneTable() const { return m_boneTable; }
  // Skinned instances are made for a definition with bones.
  bool IsAnimated() const { return !m_boneTable.empty(); }
  uint64_t EstimateLODSize() const;

 protected:
  void ReadInfo(int& result) override;
  void ReadMaterialTable(int& result);
  void ReadBoneTable(int& result);
  void ReadBoneTree(int& result);
  // The bone records of BONT or RBOT (tag, for messages name).
  void ReadBoneRecords(int& result, uint32_t tag, const char* name, std::vector<InfluenceDefinition>& bones);
  void ReadLevel(int& result, uint32_t level, uint32_t defaultColour);
  void ReadLevelBones(int& result, uint32_t level);
  void ReadLevelChunk(int& result, uint32_t chunk, uint32_t defaultColour, bool hardwareSkinning);

  // Distance items of a description have values of digits and dots only.
  static bool IsDistanceValue(const String& value);
  // The levels of a description: distance items in order, then named ones.
  void LoadDescriptionLevels(int& result, const ConfigData& root, uint32_t defaultColour);
  // One level mesh of a description, loaded and appended as a new level.
  void LoadLevelMesh(int& result, const PString& listedName, float switchDistance, uint32_t defaultColour);
  // Adds a level mesh's influence bones to the bone table under level.
  void MergeLevelBones(const KorvexIndexedMeshDefinition& mesh, uint32_t level);
  // The inherited chunk, material and name arrays moved into a new level.
  void MoveCurrentIntoLevel(float switchDistance, uint32_t maxInfluences, uint32_t maxBones, bool hardware);
  void ClearCurrent();
  // What every load starts with: nothing kept, the loading context taken.
  void StartLoad(Display* display, MaterialManager* manager, MeshMaterialOwner* owner);
  void ClearAll();
  void ExtractCullMarks();
  // The bounds, texel ratio and oriented box over the chunks of every level.
  void ComputeOverAllLevels();

 private:
  bool WriteInfo(File& file) const;
  bool WriteMaterialTable(File& file, std::vector<const Material*>& table) const;
  bool WriteBoneTable(File& file) const;
  bool WriteBoneTree(File& file) const;
  bool WriteLevel(File& file, uint32_t level, const std::vector<const Material*>& table) const;
  bool WriteLevelBones(File& file, uint32_t level) const;
  bool WriteAttachmentsWithCullMarks(File& file) const;

  std::vector<Level> m_levels;
  std::vector<float> m_switchDistances;
  uint32_t m_infoLevelCount = 0;
  uint32_t m_calcPoint = 0;
  float m_offset = 0.0f;
  float m_multiplier = 1.0f;
  float m_animationCutOff = 0.0f;
  float m_renderCutOff = 0.0f;
  float m_attachmentCutOff = 0.0f;
  std::vector<PString> m_cullPoints;
  std::vector<LevelName> m_levelNames;
  std::vector<Bone> m_boneTable;
  std::vector<Material*> m_table;  // MATT while reading, one reference each
};

}  // namespace Zun

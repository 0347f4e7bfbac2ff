#pragma once
// The skinning part of a dynamic mesh instance (KorvexInfluenceMesh): a bone
// hierarchy built from a definition's influence bones, each bone bound by
// name to a particle of the instance's skeleton. Once per display frame it
// either points the chunks' influence matrices at the bone matrices
// (hardware sets) or rewrites the vertex positions itself (software sets).
//
// Transforms are for row vectors: a bone's world transform is its local
// rotation, then its local translation, then its parent's world transform.
// A bone without a particle keeps its rest pose from the definition.
//
// A bone's id is its index: the bone numbers chunks and influence lists use.

#include <cstdint>
#include <vector>

#include "platform/zun/render3d/InfluenceDefinition.h"
#include "platform/zun/render3d/Matrix.h"
#include "platform/zun/render3d/Quaternion.h"
#include "platform/zun/render3d/Transformation.h"
#include "platform/zun/render3d/Vector3.h"
#include "platform/zun/standard/PString.h"

namespace Zun {

class GeometryChunk;
class Particle;

struct InfluenceWeight {
  uint32_t vertex = 0;
  float weight = 0.0f;
  Vector3 offset;  // the vertex in the bone's space
};

struct InfluenceItem {
  uint32_t chunk = 0;
  std::vector<InfluenceWeight> weights;
};

struct InfluenceSet {
  bool hardware = false;
  std::vector<InfluenceItem> items;  // software sets only
};

struct InfluenceBone {
  PString name;
  PString parentName;  // empty for a root
  Matrix4 matrix;      // current skinning matrix; hardware chunks point at it
  Matrix4 inverseBind;
  Particle* particle = nullptr;  // not owned
  std::vector<InfluenceSet> sets;
  Quaternion rotation;  // rest pose
  Vector3 position;
  std::vector<InfluenceBone*> children;
};

class KorvexInfluenceMesh {
 public:
  KorvexInfluenceMesh() = default;
  // A deep copy, relinked, with fresh (zero) frame stamps; the bones keep
  // the source's particles until BindSkeleton rebinds them.
  KorvexInfluenceMesh(const KorvexInfluenceMesh& other);
  KorvexInfluenceMesh& operator=(const KorvexInfluenceMesh& other);
  virtual ~KorvexInfluenceMesh() = default;

  // The bones of an indexed or progressive definition, one set each with
  // the given hardware flag. A hardware set points every chunk's influence
  // matrices at the bones; a software set copies the influence lists
  // (lists naming a chunk at or past chunkCount are kept, and skipped when
  // updating).
  void BuildSingle(const std::vector<InfluenceDefinition>& bones, bool hardware, uint32_t chunkCount,
                   GeometryChunk* const* chunks);
  // The chunks of one level of a LOD mesh and its skinning choice.
  struct Level {
    bool hardware = false;
    uint32_t chunkCount = 0;
    GeometryChunk* const* chunks = nullptr;
  };
  // The bones of a LOD definition's bone table (their own lists unused),
  // with one set per level: levelLists[b][l] are bone b's lists of level l
  // (a bone may have none for the later levels).
  void BuildForLevels(const std::vector<InfluenceDefinition>& bones,
                      const std::vector<std::vector<std::vector<InfluenceList>>>& levelLists,
                      const std::vector<Level>& levels);
  // Binds every bone to the skeleton (when its name matches) or to the
  // particle of its name below it, and records the bind pose.
  void BindSkeleton(Particle* skeleton);
  // Binds every bone as BindSkeleton does but keeps the bind pose (for a
  // copy bound to its own copy of the skeleton).
  void FindBones(Particle* skeleton);
  Particle* GetSkeleton() const { return m_skeleton; }
  // Brings the chunks of one set up to date for a display frame; a non-zero
  // frame is done once per set. A set that does not exist does nothing.
  void Update(uint32_t frame, uint32_t chunkCount, GeometryChunk* const* chunks, uint32_t set);
  // Software sets: every vertex position of the chunks to (0, 0, 0).
  void ClearSoftwareVertices(uint32_t chunkCount, GeometryChunk* const* chunks, uint32_t set) const;
  // Points influence matrix i of every chunk at bone i's matrix.
  void AssignMatrices(uint32_t chunkCount, GeometryChunk* const* chunks) const;

  // The next Update of the set does its work whatever the frame.
  void ResetFrameStamp(uint32_t set) {
    if (set < m_frameStamps.size()) m_frameStamps[set] = 0;
  }

  enum class Merge {
    kNewChunk,  // targetChunk is a chunk just appended
    kAppend,    // source's vertices were appended to targetChunk's, after vertexShift of them
    kReplace,   // source's vertices replace targetChunk's
  };
  // Takes the influences source gives for its chunk sourceChunk into set 0
  // for targetChunk. Bones are matched by name; false, nothing changed,
  // when source names a bone this mesh lacks.
  bool MergeChunkInfluences(const KorvexInfluenceMesh& source, uint32_t sourceChunk, uint32_t targetChunk,
                            uint32_t vertexShift, Merge how);

  uint32_t GetBoneCount() const { return static_cast<uint32_t>(m_bones.size()); }
  const InfluenceBone& GetBone(uint32_t i) const { return m_bones[i]; }
  // The index of the bone of that name, or -1.
  int32_t FindBone(const PString& name) const;
  const InfluenceBone* GetRoot() const { return m_root; }
  bool IsHardwareSet(uint32_t set) const;
  uint32_t GetFrameStampCount() const { return static_cast<uint32_t>(m_frameStamps.size()); }

 private:
  // Bones with one set per level; lists(b, l) gives bone b's lists of level l or null.
  template <typename Lists>
  void Build(const std::vector<InfluenceDefinition>& bones, const std::vector<Level>& levels, Lists lists);
  void Link();
  void BindPose(InfluenceBone& bone, const Matrix4& parentWorld);
  void UpdateHardware(InfluenceBone& bone, const Matrix4& parentWorld);
  void UpdateSoftware(InfluenceBone& bone, const Transformation& parent, uint32_t chunkCount,
                      GeometryChunk* const* chunks, uint32_t set);

  std::vector<InfluenceBone> m_bones;
  InfluenceBone* m_root = nullptr;
  Particle* m_skeleton = nullptr;  // not owned
  std::vector<uint32_t> m_frameStamps;
};

// The four blend-index bytes of every vertex hold matrix slot x 3; slot s
// becomes map[s]. A vertex's first byte naming a slot past the map ends
// that vertex.
void RemapBoneBytes(uint8_t* base, uint32_t stride, uint32_t vertexCount, const std::vector<uint32_t>& map);

}  // namespace Zun

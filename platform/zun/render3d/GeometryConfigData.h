#pragma once
// A mesh described in configuration text (Zun::GeometryConfigData), read
// from a parsed tree (ConfigParser). platform/zun/doc/config-text.md gives
// the items; in short:
//
//   origin x y z               orientation x y z w
//   chunk {                    one per geometry chunk
//     material <name> { flag opacity diffuse ambient specular emissive power
//                       property <key> <value>   texture <stage> <file> <amount> }
//     position x y z           one per vertex
//     normal x y z             none, or one per vertex
//     uv u0 v0 [u1 v1 ...]     none, or one per vertex, the same count of sets in each
//     colour c                 diffuse vertex colour 0xAARRGGBB: none or one per vertex
//     specularcolour c         the same for the specular colour
//     index i j k ...          16-bit indices, any number per item
//     facenormal x y z         any number
//   }
//   bone <name> { parent <name> position x y z rotation x y z w
//                 influence <chunk> { vertex <index> <weight> <ox> <oy> <oz> } }
//   attachment <name> { position x y z rotation x y z w }
//
// LoadConfigData checks every count and index against what the text holds;
// the accessors then answer for chunk, bone, list and attachment numbers in
// range and give 0, empty or false beyond.

#include <cstdint>
#include <vector>

#include "platform/zun/render3d/InfluenceDefinition.h"
#include "platform/zun/render3d/Quaternion.h"
#include "platform/zun/render3d/Vector3.h"
#include "platform/zun/rendersystem/DisplayMaterial.h"
#include "platform/zun/standard/String.h"

namespace Zun {

class ConfigData;

class GeometryConfigData {
 public:
  static constexpr uint32_t kMaxTextureSets = 8;
  static constexpr uint32_t kMaxChunkVertices = 65536;

  struct Texture {
    uint32_t stage = 0;
    String file;
    float amount = 1.0f;
  };

  // False, with ErrorText, when the tree is not a valid description; the
  // data is empty then.
  bool LoadConfigData(const ConfigData& root);
  const char* ErrorText() const { return m_error.c_str(); }

  const Vector3& GetOrigin() const { return m_origin; }
  const Quaternion& GetOrientation() const { return m_orientation; }
  uint32_t GetNumChunks() const { return static_cast<uint32_t>(m_chunks.size()); }
  uint32_t GetMaxVertices() const;
  // The most bones naming one vertex, and the most bones naming one chunk.
  uint32_t GetMaxInfluencesPerVertex() const;
  uint32_t GetMaxBonesPerChunk() const;

  uint32_t GetChunkVertexCount(uint32_t chunk) const;
  uint32_t GetChunkIndexCount(uint32_t chunk) const;
  uint32_t GetChunkFaceNormalCount(uint32_t chunk) const;
  uint32_t GetChunkTextureSetCount(uint32_t chunk) const;
  uint32_t GetChunkMaxVertexInfluences(uint32_t chunk) const;
  bool ChunkHasNormals(uint32_t chunk) const;
  bool ChunkHasColours(uint32_t chunk, bool diffuse) const;
  // Per-vertex copies into a destination stride bytes apart.
  bool CopyChunkPositions(uint32_t chunk, void* dest, uint32_t stride) const;
  bool CopyChunkTexCoords(uint32_t chunk, uint32_t set, void* dest, uint32_t stride) const;
  bool CopyChunkNormals(uint32_t chunk, void* dest, uint32_t stride) const;
  // Diffuse (true) or specular colours; the default for a chunk without them.
  bool CopyChunkColours(uint32_t chunk, void* dest, uint32_t stride, uint32_t defaultColour, bool diffuse) const;
  bool CopyChunkIndices(uint32_t chunk, uint16_t* dest) const;
  bool CopyChunkFaceNormals(uint32_t chunk, float* dest) const;

  const String& GetChunkMaterialName(uint32_t chunk) const;
  uint32_t GetChunkTextureCount(uint32_t chunk) const;
  const Texture* GetChunkTexture(uint32_t chunk, uint32_t i) const;
  uint32_t GetChunkPropertyCount(uint32_t chunk) const;
  bool GetChunkProperty(uint32_t chunk, uint32_t i, String& key, String& value) const;
  bool GetChunkMaterialFlag(uint32_t chunk) const;
  float GetChunkOpacity(uint32_t chunk) const;
  DisplayMaterial GetChunkDisplayMaterial(uint32_t chunk) const;

  uint32_t GetNumBones() const { return static_cast<uint32_t>(m_bones.size()); }
  const String& GetBoneName(uint32_t bone) const;
  const String& GetBoneParentName(uint32_t bone) const;
  Vector3 GetBonePosition(uint32_t bone) const;
  Quaternion GetBoneRotation(uint32_t bone) const;
  uint32_t GetBoneListCount(uint32_t bone) const;
  uint32_t GetBoneListChunk(uint32_t bone, uint32_t list) const;
  uint32_t GetBoneListInfluenceCount(uint32_t bone, uint32_t list) const;
  bool CopyBoneListInfluences(uint32_t bone, uint32_t list, InfluenceEntry* dest) const;

  uint32_t GetNumAttachments() const { return static_cast<uint32_t>(m_attachments.size()); }
  const String& GetAttachmentName(uint32_t i) const;
  Vector3 GetAttachmentPosition(uint32_t i) const;
  Quaternion GetAttachmentRotation(uint32_t i) const;

 private:
  struct Chunk {
    uint32_t vertexCount = 0;
    uint32_t textureSets = 0;
    std::vector<float> positions, normals, texCoords, faceNormals;
    std::vector<uint32_t> colours, speculars;
    std::vector<uint16_t> indices;
    String materialName;
    std::vector<Texture> textures;
    std::vector<std::pair<String, String>> properties;
    bool flag = false;
    float opacity = 1.0f;
    DisplayMaterial display;
    uint32_t maxVertexInfluences = 0;
    uint32_t bones = 0;
  };
  struct Bone {
    String name, parent;
    Vector3 position;
    Quaternion rotation;
    std::vector<InfluenceList> lists;
  };
  struct Attachment {
    String name;
    Vector3 position;
    Quaternion rotation;
  };

  bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool ReadChunk(const ConfigData& item, Chunk& chunk);
  bool ReadMaterial(const ConfigData& item, Chunk& chunk);
  bool ReadBone(const ConfigData& item, Bone& bone);
  bool CountInfluences();
  const Chunk* At(uint32_t chunk) const { return chunk < m_chunks.size() ? &m_chunks[chunk] : nullptr; }

  Vector3 m_origin;
  Quaternion m_orientation;
  std::vector<Chunk> m_chunks;
  std::vector<Bone> m_bones;
  std::vector<Attachment> m_attachments;
  String m_error;
};

}  // namespace Zun

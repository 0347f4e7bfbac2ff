#pragma once
// The loaded form of one indexed mesh (KorvexIndexedMeshDefinition): its
// geometry chunks with their materials, influence bones or skeleton,
// attachment points, and the readers of the mesh file chunks that fill them.
//
// Mesh file (little-endian, sizes count the bytes after the size field):
//   "ZURF" u32 size "IDXM"
//   INFO  "INFO" u32 size, u32 version 100-104, origin 3f, orientation 4f,
//         u32 chunkCount, [102+: u32 maxInfluencesPerVertex, u32 maxBonesPerChunk],
//         [104: 6 floats, unused]
//   chunkCount x CHNK  "CHNK" i32 size, i32 version 100, u32 reserved, MATL, GEOM, [NINF]
//   while before the end: INFL or SKEL, then ATCH
//   (a progressive mesh file then has PMIN: "PMIN" u32 size, u32 version 101,
//   u32 listCount, quadCount, pairCount, singleCount, then that many u32
//   list entries, four-u32, two-u32 and one-u32 records)
// The chunk layouts are given with their readers in the .cpp and with the
// writers in MeshFileChunkWriter.h. A text description (.imtxt, see
// platform/zun/doc/config-text.md) gives the same mesh through LoadText
// (KorvexIndexedMeshDefinitionText.cpp). Every load ends with the same
// finishing steps: the bone tree, the blend data of the influences, the
// bounds, the texel ratio and the oriented box.
//
// Every count read from a file is checked against the bytes that are really
// left in its chunk before anything is allocated for it, so a damaged or
// hostile file ends in BadFormat with a message (GetErrorText, and the
// "Mesh" log client) and never in a large allocation or a read outside the
// image.

#include <cstdint>
#include <vector>

#include <memory>

#include "mesh/MeshCollisionTree.h"
#include "mesh/MeshConfig.h"
#include "mesh/MeshFileResult.h"
#include "mesh/SharedReferenceArray.h"
#include "platform/zun/render3d/InfluenceDefinition.h"
#include "platform/zun/render3d/Matrix.h"
#include "platform/zun/render3d/MeshFileSupport.h"
#include "platform/zun/render3d/OrientedBox.h"
#include "platform/zun/rendersystem/DisplayMaterial.h"
#include "platform/zun/rendersystem/StandardChunkHint.h"
#include "platform/zun/standard/MemoryFile.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"

namespace Zun {

class CollisionBuildJob;

class ConfigData;
class Display;
class GeometryChunk;
class GeometryConfigData;
class Material;
class MaterialManager;
class ParticleBone;
class ParticleStructure;
class Rand;
class Resource;

// What making a mesh's materials needs of the resource that owns the mesh.
class MeshMaterialOwner {
 public:
  virtual ~MeshMaterialOwner() = default;
  // Remembers a material name the mesh asked for.
  virtual void AddRequestedMaterialName(const PString& name) = 0;
  // True when a material the manager cannot supply may be replaced by one of
  // the plain type of the same base name.
  virtual bool AllowsSubstituteMaterials() const = 0;
  // The resource's float parameter, handed to every material it gets.
  virtual float GetMaterialParameter() const = 0;
};

// One texture a material asks for: stage, file name, amount.
struct MeshTextureRequest {
  uint32_t stage = 0;
  String file;
  float amount = 1.0f;
};

// A material as a mesh file or a geometry description gives it.
struct MeshMaterialRecord {
  bool flag = false;
  float opacity = 1.0f;
  DisplayMaterial display;
  PString name;
  std::vector<std::pair<PString, PString>> properties;
  std::vector<MeshTextureRequest> textures;
};

class KorvexIndexedMeshDefinition : public MeshFileSupport {
 public:
  struct Attachment {
    Matrix3 rotation;
    Vector3 position;
    PString name;
  };

  // Four-character tags as little-endian u32 (bytes reversed in the value).
  static constexpr uint32_t Tag(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
  }

  static constexpr uint32_t kInfluenceLimit = 4;
  static constexpr uint32_t kPaletteLimit = 25;
  // The display capability that says it can skin in hardware.
  static constexpr uint32_t kSkinningCapability = 29;
  // Bone counts from 1024 on are taken as no bones.
  static constexpr uint32_t kMaxInfluenceBones = 1024;
  // Texture-coordinate sets a vertex can carry (items 15 to 22).
  static constexpr uint32_t kMaxTextureSets = 8;
  // Skeletons nest at most this deep.
  static constexpr uint32_t kMaxBoneDepth = 256;
  static constexpr uint8_t kFreeSlotMarker = 254;

  explicit KorvexIndexedMeshDefinition(const MeshConfig& config = MeshConfig());
  virtual ~KorvexIndexedMeshDefinition();
  KorvexIndexedMeshDefinition(const KorvexIndexedMeshDefinition&) = delete;
  KorvexIndexedMeshDefinition& operator=(const KorvexIndexedMeshDefinition&) = delete;

  // The file image the readers work on, and the mesh file's path (texture
  // names are resolved against its folder).
  MemoryFile& GetFile() { return m_file; }
  void SetName(const PString& name) { m_name = name; }
  const PString& GetName() const { return m_name; }

  // Reads the whole indexed mesh file image: header, INFO, every CHNK (a
  // chunk without vertices, faces or indices is dropped), INFL or SKEL and
  // ATCH while bytes are left; the image must end exactly there. Then the
  // finishing steps (FinishLoad) and the image is closed. No owner gives
  // NoContext; an empty image NoData.
  virtual void Load(int& result, Display* display, MaterialManager* manager, MeshMaterialOwner* owner,
                    uint32_t defaultColour);

  // Reads the file of a resource into the image: the resource's name is
  // resolved below its resource system's root folder and becomes this
  // definition's name. NoData when the file cannot be opened or read.
  void OpenMeshFile(int& result, const Resource& resource);

  // The definition from a text description (.imtxt) held in the image:
  // parser results 2, 3 and 4 become NoData, BadFormat and BadVersion, any
  // other failure 1; then LoadFromGeometryConfig on the parsed root.
  virtual void LoadText(int& result, Display* display, MaterialManager* manager, MeshMaterialOwner* owner,
                        uint32_t defaultColour);
  // The definition from a parsed description: per chunk its material and
  // geometry, then the influence bones, the attachment points and the
  // finishing steps of Load. No owner gives NoContext, an invalid
  // description BadFormat. The palette stays at its full size here.
  virtual void LoadFromGeometryConfig(int& result, Display* display, MaterialManager* manager,
                                      MeshMaterialOwner* owner, const ConfigData& root, uint32_t defaultColour);
  // One chunk of a description as a triangle list of indexCount / 3 faces,
  // built by the chunk's material (made first by CreateMaterial).
  virtual void BuildChunkFromConfig(int& result, const GeometryConfigData& description, uint32_t chunk,
                                    uint32_t defaultColour);
  // The description's bones (lists without entries dropped); a description
  // of kMaxInfluenceBones bones or more gives none, with BadFormat.
  virtual void LoadInfluencesFromConfig(int& result, const GeometryConfigData& description);
  virtual void LoadAttachmentsFromConfig(int& result, const GeometryConfigData& description);

  // Chunk readers, each at the current position of the image.
  virtual void ReadInfo(int& result);
  virtual void ReadChunk(int& result, uint32_t chunk, uint32_t defaultColour);
  virtual void ReadGeometry(int& result, uint32_t chunk, uint32_t defaultColour);
  // GEOM as a LOD file's level holds it: no texture-set count (one set),
  // the material name from version 103 on, no colours, the level's
  // skinning choice, and the chunk must end exactly where its size says.
  void ReadLevelGeometry(int& result, uint32_t chunk, uint32_t defaultColour, bool hardwareSkinning);
  // withinTable: a MATL of a LOD file's material table (version 103 only,
  // power as stored).
  virtual void ReadMaterial(int& result, MeshMaterialRecord& record, bool withinTable = false);
  virtual void ReadFaceNeighbours(int& result, uint32_t chunk);
  virtual void ReadAttachments(int& result);
  virtual void ReadInfluences(int& result);
  virtual void ReadBone(int& result, ParticleBone* parent, uint32_t depth = 0);
  // PMIN, the trailing chunk of a progressive mesh file: read and checked,
  // nothing kept.
  void ReadProgressiveInfo(int& result);

  // Turns the influence lists into per-vertex blend data of the chunks
  // built for hardware skinning. A vertex's blend slots fill in the order
  // its influences come; index byte k of slot k is 3 x the bone's palette
  // slot, and the byte after the last filled slot is the free-slot marker
  // 254. Packed weights hold slot k's weight in byte 3 - k (the top byte is
  // slot 0). Influences beyond a vertex's slots, entries naming a vertex
  // the chunk lacks and bones beyond the palette are left out.
  virtual void ApplyInfluences();

  // Turns a material record into the chunk's material (stored in its slot)
  // and records its texture requests. 0, or MaterialTypeUnknown /
  // MaterialNotMade when the manager cannot supply it.
  virtual void MakeMaterial(int& result, MaterialManager* manager, MeshMaterialOwner* owner, uint32_t chunk,
                            const MeshMaterialRecord& record);
  // The material of a geometry description's chunk, made by MakeMaterial;
  // an undecorated name gets a generated unique one.
  virtual void CreateMaterial(int& result, MaterialManager* manager, MeshMaterialOwner* owner,
                              const GeometryConfigData& description, uint32_t chunk);
  // Hands every recorded texture request to its material, the file looked
  // up in the mesh file's folder; materials that could not take one are
  // listed in GetPendingTextureMaterials. The requests are dropped after.
  void ApplyTextureRequests();

  // The file name of path (folders dropped) in the mesh file's folder.
  String ResolveTexturePath(const char* path) const;
  // The generator of unique material names (a seeded one for tests).
  void SetRandom(Rand* random) { m_random = random; }

  // --- chunks, materials, bones and attachment points, by number ---
  // Out-of-range numbers give 0, empty or false; copies go to destinations
  // stride bytes apart, one record a vertex.
  virtual uint32_t GetChunkVertexCount(uint32_t chunk) const;
  virtual uint32_t GetChunkIndexCount(uint32_t chunk) const;
  virtual uint32_t GetChunkFaceNormalCount(uint32_t chunk) const;
  // How many of the texture-coordinate items 15 to 22 the chunk has.
  virtual uint32_t GetChunkTextureSetCount(uint32_t chunk) const;
  // The most influence entries naming one vertex of the chunk.
  virtual uint32_t GetChunkMaxVertexInfluences(uint32_t chunk) const;
  virtual bool CopyChunkPositions(uint32_t chunk, void* dest, uint32_t stride) const;
  // The chunk's set-th present texture-coordinate set (2 floats a vertex).
  virtual bool CopyChunkTexCoords(uint32_t chunk, uint32_t set, void* dest, uint32_t stride) const;
  virtual bool CopyChunkIndices(uint32_t chunk, uint16_t* dest) const;
  virtual bool CopyChunkNormals(uint32_t chunk, void* dest, uint32_t stride) const;
  // Diffuse (item 2) or specular (item 3) colours; defaultColour for every
  // vertex of a chunk without that item.
  virtual bool CopyChunkColours(uint32_t chunk, void* dest, uint32_t stride, uint32_t defaultColour,
                                bool diffuse) const;
  // GetChunkFaceNormalCount normals of 3 floats.
  virtual bool CopyChunkFaceNormals(uint32_t chunk, float* dest) const;

  virtual PString GetMaterialName(uint32_t chunk) const;
  // The file of the material's first texture.
  virtual PString GetMaterialTextureName(uint32_t chunk) const;
  // The flag a mesh file keeps with the material.
  virtual bool GetMaterialFlag(uint32_t chunk) const;
  virtual float GetMaterialOpacity(uint32_t chunk) const;
  virtual const DisplayMaterial* GetDisplayMaterial(uint32_t chunk) const;
  virtual uint32_t GetMaterialPropertyCount(uint32_t chunk) const;
  // A copy of property i's key (or its value); false when that is empty.
  virtual bool GetMaterialProperty(uint32_t chunk, uint32_t i, bool value, String& out) const;

  virtual PString GetBoneName(uint32_t bone) const;
  virtual PString GetBoneParentName(uint32_t bone) const;
  virtual Vector3 GetBonePosition(uint32_t bone) const;
  virtual Quaternion GetBoneRotation(uint32_t bone) const;
  virtual uint32_t GetBoneListCount(uint32_t bone) const;
  virtual uint32_t GetBoneListChunk(uint32_t bone, uint32_t list) const;
  virtual uint32_t GetBoneListInfluenceCount(uint32_t bone, uint32_t list) const;
  virtual bool CopyBoneListInfluences(uint32_t bone, uint32_t list, InfluenceEntry* dest) const;

  virtual PString GetAttachmentName(uint32_t i) const;
  virtual Quaternion GetAttachmentRotation(uint32_t i) const;
  virtual Vector3 GetAttachmentPosition(uint32_t i) const;

  // Gives an instance an attachment point for every point whose name
  // begins with "a" or "A".
  void CreateAttachmentPoints(ParticleStructure& instance) const;
  // The three positions of the triangle whose indices start at index
  // position first of the chunk; false when they are not all there.
  bool GetTriangle(uint32_t chunk, uint32_t first, Vector3 corners[3]) const;
  // Activates every chunk's material for the display: Ok, or
  // MaterialsNotReady while one cannot draw yet.
  int ActivateMaterials(Display* display);
  // Bytes the definition holds, for the resources' size report.
  uint64_t EstimateSize() const;

  // The chunks and materials as shared arrays for instances to take over:
  // the definition keeps one handle of each, made again whenever its own
  // chunks or materials changed since.
  const SharedReferenceArray<GeometryChunk>& GetChunkArray() const;
  const SharedReferenceArray<Material>& GetMaterialArray() const;
  // The collision tree once one was handed over, else null.
  const MeshCollisionTree* GetCollisionTree() const { return m_collisionTree.get(); }
  void SetCollisionTree(std::unique_ptr<MeshCollisionTree> tree) { m_collisionTree = std::move(tree); }
  // What every collision test asks: the tree once built, else null, and the
  // caller tests the triangles itself. The first ask queues the build on the
  // process's overlapped-resource system; without one there is no tree.
  const MeshCollisionTree* GetCollisionGeometry() const;
  // The background build still held (null once it was settled and released).
  const CollisionBuildJob* GetCollisionBuildJob() const { return m_collisionJob.get(); }

  // --- what the readers filled ---
  const MeshConfig& GetMeshConfig() const { return m_meshConfig; }
  uint32_t GetChunkCount() const { return static_cast<uint32_t>(m_chunks.size()); }
  GeometryChunk* GetChunk(uint32_t i) const { return i < m_chunks.size() ? m_chunks[i] : nullptr; }
  Material* GetMaterial(uint32_t i) const { return i < m_materials.size() ? m_materials[i] : nullptr; }
  const PString& GetChunkMaterialName(uint32_t i) const;
  uint32_t GetTotalVertices() const { return m_totalVertices; }
  uint32_t GetTotalFaces() const { return m_totalFaces; }
  uint32_t GetMaxInfluencesPerVertex() const { return m_maxInfluencesPerVertex; }
  uint32_t GetMaxBonesPerChunk() const { return m_maxBonesPerChunk; }
  // Whether the two maxima above came from the file's INFO (version 102 and
  // later) rather than from nothing, so that they can be held to the data.
  bool InfoStoresInfluenceMaxima() const { return m_infoStoresMaxima; }
  // What the influence lists hold, over the chunks: the most influences
  // naming one vertex, and the most bones with a list for one chunk.
  uint32_t CountMaxInfluencesPerVertex() const;
  uint32_t CountMaxBonesPerChunk() const;
  // A vertex position of a chunk is NaN or infinite (left out of the bounds).
  bool HasNonFinitePositions() const { return m_nonFinitePositions; }
  uint32_t GetPaletteLimit() const { return m_paletteLimit; }
  bool IsHardwareSkinning() const { return m_hardwareSkinning; }
  const std::vector<InfluenceDefinition>& GetInfluenceBones() const { return m_influenceBones; }
  const std::vector<Attachment>& GetAttachments() const { return m_attachments; }
  ParticleBone* GetRootBone() const { return m_rootBone; }
  const std::vector<Material*>& GetPendingTextureMaterials() const { return m_pendingTextureMaterials; }
  uint32_t GetTextureRequestCount() const;
  // The bounds and the texture-density measure the finishing steps compute.
  const Vector3& GetBoxMin() const { return m_boxMin; }
  const Vector3& GetBoxMax() const { return m_boxMax; }
  float GetTexelRatio() const { return m_texelRatio; }
  const OrientedBox& GetOrientedBox() const { return m_orientedBox; }
  // What made the last read fail, "" after a success.
  const char* GetErrorText() const { return m_error.c_str(); }

 protected:
  // Ends a read with code and a message naming the position.
  void Fail(int& result, int code, const char* format, ...) __attribute__((format(printf, 4, 5)));
  // The four bytes at the position, read; false (result BadFormat) when they
  // are not tag.
  bool ExpectTag(int& result, uint32_t tag, const char* name);
  // The next four bytes compared with tag, the position unchanged.
  bool PeekTag(uint32_t tag);
  // The end of a chunk whose size field was just read, as an offset in the
  // image; a negative size ends the chunk at the position (never before).
  uint64_t ChunkEnd(int64_t size) const;
  // Bytes from the position to end that lie inside the image.
  uint64_t BytesBefore(uint64_t end) const;
  // Chooses hardware skinning (never undone) when the mesh, the display and
  // the settings allow it.
  void DecideHardwareSkinning();
  // Makes the hint of a chunk with weightsPerVertex weights (0: none).
  // With hardware skinning the hint asks for blendWeights weights a vertex
  // and a palette of paletteSize matrices.
  void SetUpHint(StandardChunkHint& hint, uint32_t weightsPerVertex, bool hardware, uint32_t blendWeights,
                 uint32_t paletteSize);
  // levelSkinning: null for the indexed form, else the level's choice.
  void ReadGeometryForm(int& result, uint32_t chunk, uint32_t defaultColour, const bool* levelSkinning);
  // Sets every vertex's weights to "all on the first bone".
  bool InitialiseWeights(GeometryChunk& chunk);
  void SetMaterial(uint32_t chunk, Material* material);
  // Puts a new chunk (its one reference) into its slot and its material
  // name beside it.
  void StoreChunk(uint32_t index, GeometryChunk* chunk, const PString& materialName);
  void DropLastChunk();

  // The reader's first part: header, INFO and every CHNK; fileEnd is where
  // the file size says the data ends.
  void ReadHeadAndChunks(int& result, Display* display, MaterialManager* manager, MeshMaterialOwner* owner,
                         uint32_t defaultColour, uint64_t& fileEnd);
  // The reader's last part: the totals, the end check, FinishLoad, the image closed.
  void FinishRead(int& result, uint64_t fileEnd);

  // The finishing steps of every load, in order: the bone tree from the
  // influence bones, ApplyInfluences, the bounds, texelRatio and the
  // oriented box.
  void FinishLoad();
  // One skeleton bone from the influence bones: the first without a parent
  // is the root; later parentless bones, bones whose parent is not found
  // and bones whose parent would close a cycle go under the root, their
  // parent name then the root's. Without a root no tree is made.
  void BuildBoneTree();
  void ComputeBounds();
  void ComputeTexelRatio();
  void ComputeOrientedBox();

  // Set by a progressive mesh definition: Load then reads PMIN after ATCH.
  bool m_progressive = false;
  // The last PMIN read claimed more than the file holds (its counts or its
  // records cut short), so nothing was read past what is there.
  bool m_trailerOverrun = false;
  MeshConfig m_meshConfig;
  PString m_name;
  MemoryFile m_file;
  Display* m_display = nullptr;
  MaterialManager* m_manager = nullptr;
  MeshMaterialOwner* m_owner = nullptr;
  uint32_t m_infoChunkCount = 0;
  uint32_t m_totalVertices = 0;
  uint32_t m_totalFaces = 0;
  uint32_t m_maxInfluencesPerVertex = 0;
  uint32_t m_maxBonesPerChunk = 0;
  bool m_infoStoresMaxima = false;
  bool m_nonFinitePositions = false;
  uint32_t m_influenceLimit = kInfluenceLimit;
  uint32_t m_paletteLimit = kPaletteLimit;
  bool m_hardwareSkinning = false;
  Vector3 m_boxMax, m_boxMin;
  float m_texelRatio = 0.0f;
  OrientedBox m_orientedBox;
  bool m_displaySkinningCapable = false;
  std::vector<GeometryChunk*> m_chunks;     // one reference each
  std::vector<Material*> m_materials;       // one reference each, by chunk
  std::vector<PString> m_materialNames;     // by chunk
  std::vector<Attachment> m_attachments;
  std::vector<InfluenceDefinition> m_influenceBones;
  ParticleBone* m_rootBone = nullptr;       // owned
  struct TextureRequests {
    Material* material;                     // one reference
    std::vector<MeshTextureRequest> requests;
  };
  std::vector<TextureRequests> m_textureRequests;
  std::vector<Material*> m_pendingTextureMaterials;  // one reference each
  std::vector<PString> m_generatedNames;   // unique material names drawn so far
  Rand* m_random = nullptr;
  String m_error;
  mutable SharedReferenceArray<GeometryChunk> m_sharedChunks;
  mutable SharedReferenceArray<Material> m_sharedMaterials;
  std::unique_ptr<MeshCollisionTree> m_collisionTree;
  friend class CollisionBuildJob;
  friend class KorvexIndexedMeshLODDefinition;
  mutable std::unique_ptr<CollisionBuildJob> m_collisionJob;
};

}  // namespace Zun

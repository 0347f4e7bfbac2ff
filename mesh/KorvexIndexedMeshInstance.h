#pragma once
// The scene object that shows one loaded indexed mesh definition
// (KorvexIndexedMeshInstance): a particle in the scene tree that culls and
// draws the definition's chunks with their materials, with its own opacity
// and scale, answers the engine's triangle queries and ray collision tests.
//
// Chunks and materials are shared arrays: instances of one definition share
// the definition's arrays until one of them changes a chunk, which then
// takes a private copy of the array first. Chunks flagged per-instance are
// never shared: every instance clones them when it takes them over.
//
// A mesh with a skeleton but no influences is animated chunk by chunk: the
// instance hangs its own copy of the skeleton below itself and draws each
// chunk with the matrix of the bone the chunk is named after.
//
// A triangle id names the geometry, the triangle within its chunk and the
// chunk; face-neighbour words hold the chunk in the high and the triangle
// in the low 16 bits, all ones for none. Every operation given a chunk or
// triangle that is not there does nothing (or answers false / null).

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/SharedReferenceArray.h"
#include "platform/zun/render3d/Matrix.h"
#include "platform/zun/render3d/OrientedBox.h"
#include "platform/zun/render3d/ParticleTypes.h"
#include "platform/zun/render3d/Ray.h"
#include "platform/zun/render3d/TriangleGeometry.h"

namespace Zun {

class Bitmap;
class Display;
class FilePath;
class GeometryChunk;
class KorvexIndexedMeshDefinition;
class MeshCollisionTree;
class Material;
class MaterialManager;
class Resource;

// The engine object a mesh resource works for: the display every chunk and
// material operation is made with, and the manager that makes materials.
struct MeshContext {
  Display* display = nullptr;
  MaterialManager* manager = nullptr;
  // The colour every vertex starts with before a file's colours.
  uint32_t defaultColour = 0xFFFFFFFFu;
};

class KorvexIndexedMeshInstance : public ParticleStructure, public TriangleGeometry, public LightTarget {
 public:
  static constexpr uint32_t kID = 17;
  // Distance a collision tree is asked along the ray.
  static constexpr float kTreeSegmentLength = 5000.0f;

  explicit KorvexIndexedMeshInstance(MeshContext* context);
  ~KorvexIndexedMeshInstance() override;

  uint32_t GetID() const override { return kID; }
  MeshContext* GetContext() const { return m_context; }

  // Holds and locks resource, takes the definition over (InitFromDefinition),
  // hangs the skeleton below the instance with each chunk's bone particle
  // (SetUpBones), and adds the definition's attachment points.
  virtual void SetUpFromResource(Resource* resource, const KorvexIndexedMeshDefinition& definition);
  // A new instance of the same class and context, a copy of this one.
  virtual KorvexIndexedMeshInstance* CreateInstance() const;
  // Shares the definition's chunks and materials and copies its size,
  // bounds, box and name; adds a reference point for every attachment point
  // whose name begins with "p" or "P"; clones per-instance chunks.
  virtual void InitFromDefinition(const KorvexIndexedMeshDefinition& definition);

  // Queues the instance on the view point unless it is hidden or fully
  // transparent; every material is told the wanted mip level.
  virtual bool Cull(ViewPoint& viewPoint, const Matrix4& matrix, uint32_t frame);
  using ParticleStructure::Cull;
  // Every chunk with triangles drawn by its material, with the matrix
  // scaled by the instance's scale, or with its bone particle's matrix
  // (a chunk whose bone was not updated in the display's frame is skipped).
  virtual void Render(Display* display, ViewPort* viewPort, const Matrix4& matrix);
  void RenderGeometry(Display* display, Camera* camera, ViewPort* viewPort, bool lit) override;
  bool IsMatrixStale(const Display* display) const override;
  void GetBoundingSphere(Vector3& centre, float& radius) const override { GetGlobalBoundingSphere(centre, radius); }

  void SetOpacity(float opacity) override;
  virtual void SetScale(const Vector3& scale);
  const Vector3& GetScale() const { return m_scale; }
  bool IsScaled() const { return m_scaled; }
  // The particle's bounding volume: the definition's box, its extents
  // scaled when the instance is.
  void UpdateBoundingVolume();

  // The nearest triangle the ray meets, in the instance's unscaled space:
  // true and distance and id replaced when it is strictly nearer than
  // inOutDistance. The definition's collision tree answers when it has one
  // (the resource held is an indexed mesh resource), else every triangle is
  // tested, back faces culled for materials with flag bit 0.
  virtual bool TestCollisionGeometry(const Ray& ray, float& inOutDistance, TriangleId& outTriangle);
  // The tree collision asks: the definition's when the resource held is a
  // mesh resource, else null.
  virtual const MeshCollisionTree* GetCollisionTree() const;

  // --- triangle queries ---
  bool GetFaceNeighbour(TriangleId& out, const TriangleId& triangle, uint32_t edge) const override;
  void GetTriangleCentre(Vector3& out, const TriangleId& triangle) const override;
  void GetTriangleNormal(Vector3& out, const TriangleId& triangle) const override;
  // The corner's position, addressed by the chunk's primitive: a list
  // 3t + corner; a strip t + corner for even t and t, t + 2, t + 1 for odd
  // t; a fan 0 for corner 0, else t + corner. Out is left alone for any
  // other primitive or an index that is not there.
  void GetTriangleVertex(Vector3& out, const TriangleId& triangle, uint32_t corner) const override;
  Material* GetTriangleMaterial(const TriangleId& triangle) const override;
  // The triangles of every chunk shown (a LOD instance: of its current level).
  virtual uint32_t GetTriangleCount() const;

  // --- chunks and materials ---
  void SetResource(Resource* resource);
  Resource* GetResource() const { return m_resource; }
  // A private array of the same elements in place of the shared one.
  virtual void UnshareChunkArray();
  virtual void UnshareMaterialArray();
  // Chunk i replaced by its copy (callers unshare the array first).
  virtual void CloneChunk(uint32_t i);
  // Material i replaced by a new instance of it.
  void CloneMaterial(uint32_t i);
  // Appends a chunk that is not skinned and its material; false, nothing
  // changed, for a skinned chunk or an instance without chunks.
  virtual bool AddChunk(GeometryChunk* chunk, Material* material);
  // Chunk i (made this instance's own) takes over the geometry of source:
  // both unskinned triangle lists in one stream, chunk i's vertex type
  // accepting the source's. False, nothing changed, otherwise.
  virtual bool ReplaceChunkGeometry(GeometryChunk& source, uint32_t i);
  // The texture of index `texture` of chunk i's material takes the pixels
  // of bitmap for the level and face given; bitmap formats 1 to 4 go to
  // the display formats 5, 1, 3 and 8. The texture object is the one every
  // holder shares. False for a chunk that is not there, a material without
  // that texture, any other bitmap format, or the texture's refusal.
  bool ReplaceTexture(uint32_t level, uint32_t face, uint32_t i, uint32_t texture, const Bitmap& bitmap) const;
  // The same with the bitmap read from an image file; false when it cannot
  // be read.
  bool ReplaceTextureFromFile(uint32_t level, uint32_t face, uint32_t i, uint32_t texture,
                              const FilePath& path) const;
  // Display format of a bitmap format (1 to 4), 0 for any other.
  static uint32_t DisplayFormatOfBitmap(uint32_t bitmapFormat);
  // Every vertex position of every chunk rotated by rotation (as a row
  // vector) and moved by offset, x and y appended to out.
  void CollectChunkPoints(std::vector<std::array<float, 2>>& out, const Matrix3& rotation,
                          const Vector3& offset) const;

  uint32_t GetChunkCount() const { return m_chunkCount; }
  GeometryChunk* GetChunk(uint32_t i) const { return i < m_chunkCount ? m_chunks[i] : nullptr; }
  Material* GetMaterial(uint32_t i) const { return i < m_chunkCount ? m_materials[i] : nullptr; }
  const SharedReferenceArray<GeometryChunk>& GetChunkArray() const { return m_chunks; }
  const SharedReferenceArray<Material>& GetMaterialArray() const { return m_materials; }
  // Per chunk the particle whose transform draws it; empty without bones.
  const std::vector<Particle*>& GetChunkParticles() const { return m_chunkParticles; }
  // The instance's own copy of its definition's skeleton, hung below it
  // (a static instance of a mesh with a skeleton), else null.
  Particle* GetSkeletonParticle() const { return m_skeletonParticle; }

  // A copy of the bone particles of a skeleton, for one instance to move
  // (null when from is no bone). The rest of a skeleton (the boxes bones
  // carry) is the definition's and never moves.
  static Particle* CopyBoneTree(const Particle& from);
  // The particle a chunk of that name is drawn by: the skeleton itself
  // when the name is its own, else the particle of that name below it;
  // null for an empty name, a name the skeleton lacks, or no skeleton.
  static Particle* FindChunkBone(Particle* skeleton, const PString& name);
  float GetRadius() const { return m_radius; }
  const Vector3& GetBoundsMin() const { return m_boundsMin; }
  const Vector3& GetBoundsMax() const { return m_boundsMax; }

 protected:
  // The copy's part of CreateInstance: the shared arrays and every setting
  // of this instance, then its own clones of per-instance chunks and its
  // own copy of the source's skeleton with the chunks' bones found in it.
  void CopyFrom(const KorvexIndexedMeshInstance& source);
  // The set-up's bone step: a mesh with a skeleton gets its own copy of it
  // hung below the instance, and every chunk the bone its definition names
  // for it. Skinned instances replace this with their influences.
  virtual void SetUpBones(const KorvexIndexedMeshDefinition& definition);
  // A copy of root hung below this instance as its skeleton; null, and no
  // skeleton, without root.
  Particle* HangSkeleton(const Particle* root);
  // The chunk bones of names below this instance's skeleton, one a name.
  std::vector<Particle*> FindChunkBones(const std::vector<PString>& names, uint32_t count) const;
  // The particles of the same names as from's below this instance's own
  // skeleton (a copy's bones for the source's; null stays null).
  std::vector<Particle*> RefindChunkBones(const std::vector<Particle*>& from) const;
  // Both triangle lists in one stream, chunk i's vertex type accepting
  // the source's: chunk i can take the source's geometry.
  bool CanTakeGeometry(GeometryChunk& source, uint32_t i) const;
  // Chunk and material (each taking one more reference) after the others,
  // in new arrays of this instance's own.
  void AppendChunk(GeometryChunk* chunk, Material* material);
  // Clones every chunk flagged per-instance, unsharing the array first.
  void ClonePerInstanceChunks();
  Display* GetDisplay() const;
  // Every chunk with triangles drawn by its material with drawn, or with
  // its bone particle's matrix when particles are given (a chunk whose bone
  // was not updated in the display's frame is skipped).
  static void DrawChunks(Display* display, ViewPort* viewPort, const Matrix4& drawn, uint32_t count,
                         const SharedReferenceArray<GeometryChunk>& chunks,
                         const SharedReferenceArray<Material>& materials, const std::vector<Particle*>& particles);
  // The corners of a triangle; false when the triangle or an index is not there.
  bool GetCorners(const TriangleId& triangle, Vector3 corners[3]) const;

  MeshContext* m_context;
  Resource* m_resource = nullptr;  // one reference, locked
  uint32_t m_chunkCount = 0;
  SharedReferenceArray<GeometryChunk> m_chunks;
  SharedReferenceArray<Material> m_materials;
  std::vector<Particle*> m_chunkParticles;  // below this particle, not owned
  Particle* m_skeletonParticle = nullptr;   // a child of this particle
  Vector3 m_scale{1.0f, 1.0f, 1.0f};
  Vector3 m_boundsMin, m_boundsMax;
  OrientedBox m_box;
  float m_radius = 0.0f;
  bool m_scaled = false;
};

}  // namespace Zun

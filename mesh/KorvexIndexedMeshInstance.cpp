/*
 * Shows one loaded mesh in the scene tree and answers triangle and ray queries about it. Setting
 * up takes over the definition's chunk and material arrays, which run in parallel under one count,
 * then hangs a private bone tree whose particles steer the chunks. Each frame Cull queues the
 * instance and Render draws it, by the instance's matrix or by bone matrices stamped in the
 * current frame. The arrays are shared between instances, so code that swaps an element makes the
 * array private first. Queries go from a triangle id to index positions and from there to vertex
 * positions.
 */
#include "mesh/KorvexIndexedMeshInstance.h"

#include <cstring>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "mesh/KorvexMeshResource.h"
#include "mesh/RayTriangleTest.h"
#include "platform/zun/render3d/Camera.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/VertexItem.h"
#include "platform/zun/rendersystem/Texture.h"
#include "platform/zun/rendersystem/VertexType.h"
#include "platform/zun/resource/Resource.h"
#include "platform/zun/standard/Bitmap.h"
#include "platform/zun/standard/BitmapFile.h"
#include "platform/zun/standard/String.h"

namespace Zun {

namespace {

// Values of the primitive bits in a chunk's flags, as CornerPosition compares them after masking.
// CanTakeGeometry tests the list value as a single bit.
constexpr uint32_t kCodeList = 4, kCodeStrip = 8, kCodeFan = 16;

// Goes from an index position through the 16-bit index to the vertex. Both the index position and
// the index read from it are range-checked, and out is written only on success, so callers may
// keep an earlier value in it.
bool ReadPosition(const GeometryChunk& chunk, uint32_t indexPosition, Vector3& out) {
  const uint16_t* indices = chunk.GetIndexArray();
  if (!indices || indexPosition >= chunk.GetNumIndices()) return false;
  const uint16_t index = indices[indexPosition];
  const GeometryChunk::ItemStream positions = chunk.GetItemStream(kVertexItemPosition);
  if (!positions.pointer || index >= chunk.GetNumVertices()) return false;
  float p[3];
  // The stream is addressed in bytes with its own stride, so the three floats are copied out
  // instead of being read through a cast pointer, which would rely on alignment.
  std::memcpy(p, positions.pointer + size_t{index} * positions.stride, sizeof p);
  out = Vector3::FromArray(p);
  return true;
}

// The index position of a triangle's corner for the chunk's primitive;
// false for a primitive without triangles.
bool CornerPosition(const GeometryChunk& chunk, uint32_t triangle, uint32_t corner, uint32_t& position) {
  // Worked out in 64 bits so that a huge triangle number cannot wrap: 3 * 1431655766 is
  // 4294967298, which would become 2 in 32 bits and name a wrong but valid position. The check
  // against UINT32_MAX below rejects it instead.
  const uint64_t t = triangle;
  uint64_t p = 0;
  switch (chunk.GetFlags() & GeometryChunk::kPrimitiveMask) {
    // Triangle 2 of a list uses positions 6, 7 and 8.
    case kCodeList: p = 3 * t + corner; break;
    case kCodeStrip:
      // Odd strip triangles swap their last two corners so that all triangles keep the same
      // winding: triangle 2 reads 2, 3, 4, while triangle 3 reads 3, 5, 4.
      if (t % 2 == 0 || corner == 0)
        p = t + corner;
      else
        p = corner == 1 ? t + 2 : t + 1;
      break;
    // All triangles of a fan share position 0; triangle 2 reads 0, 3, 4.
    case kCodeFan: p = corner == 0 ? 0 : t + corner; break;
    default: return false;
  }
  if (p > UINT32_MAX) return false;
  position = static_cast<uint32_t>(p);
  return true;
}

}  // namespace

KorvexIndexedMeshInstance::KorvexIndexedMeshInstance(MeshContext* context) : m_context(context) {}

// Passing null unlocks the resource and gives back the reference held on it.
KorvexIndexedMeshInstance::~KorvexIndexedMeshInstance() { SetResource(nullptr); }

Display* KorvexIndexedMeshInstance::GetDisplay() const { return m_context ? m_context->display : nullptr; }

// The new resource is referenced and locked before the old one is let go, so setting the resource
// already held never drops its last reference in between. The old one is unlocked while the
// reference still keeps it alive.
void KorvexIndexedMeshInstance::SetResource(Resource* resource) {
  if (resource) resource->AddReference(), resource->Lock();
  if (m_resource) m_resource->Unlock(), m_resource->ReleaseReference();
  m_resource = resource;
}

// The order matters: SetUpBones sizes its lists by the chunk count that InitFromDefinition sets.
void KorvexIndexedMeshInstance::SetUpFromResource(Resource* resource, const KorvexIndexedMeshDefinition& definition) {
  SetResource(resource);
  InitFromDefinition(definition);
  SetUpBones(definition);
  definition.CreateAttachmentPoints(*this);
}

// A mesh with a skeleton but no influences moves chunk by chunk: each chunk
// rides the bone that bears the chunk's name (the name its mesh file stores
// with the chunk's geometry, or the description's chunk name). A chunk that
// names no bone, or one the skeleton lacks, has no particle and is not
// drawn, as a chunk whose bone was not updated is not.
void KorvexIndexedMeshInstance::SetUpBones(const KorvexIndexedMeshDefinition& definition) {
  // Without a skeleton the particle list stays empty, which DrawChunks reads as "draw everything
  // with the instance's matrix". A list that is filled but holds null means the opposite for that
  // chunk: it is not drawn.
  if (!HangSkeleton(definition.GetRootBone())) return;
  std::vector<PString> names(m_chunkCount);
  for (uint32_t i = 0; i < m_chunkCount; ++i) names[i] = definition.GetChunkMaterialName(i);
  m_chunkParticles = FindChunkBones(names, m_chunkCount);
}

// Every instance moves its own bones: the definition's skeleton is shared
// by all of them and can hang below none.
Particle* KorvexIndexedMeshInstance::HangSkeleton(const Particle* root) {
  // A root that is no bone yields no copy, and the instance then counts as having no skeleton.
  Particle* skeleton = root ? CopyBoneTree(*root) : nullptr;
  if (skeleton) AddChild(skeleton);
  m_skeletonParticle = skeleton;
  return skeleton;
}

// Copies depth first. A particle that is no bone ends its branch, so bones hanging below such a
// particle are left out as well. The ID check is what makes the static_cast valid.
Particle* KorvexIndexedMeshInstance::CopyBoneTree(const Particle& from) {
  if (from.GetID() != ParticleBone::kID) return nullptr;
  const auto& source = static_cast<const ParticleBone&>(from);
  auto* bone = new ParticleBone(source.GetName());
  // Name, frame position, orientation, scale and scale flag are carried over, so the copy starts
  // in the source's pose; the name is what chunks are matched by later.
  bone->SetFramePosition(source.GetFramePosition());
  bone->SetFrameOrientation(source.GetFrameOrientation());
  bone->SetScale(source.GetScale());
  bone->SetScaleFlag(source.GetScaleFlag());
  for (uint32_t c = 0; c < source.GetNumChildren(); ++c)
    if (Particle* child = CopyBoneTree(*source.GetChild(c))) bone->AddChild(child);
  return bone;
}

Particle* KorvexIndexedMeshInstance::FindChunkBone(Particle* skeleton, const PString& name) {
  if (!skeleton || name.IsEmpty()) return nullptr;
  // The skeleton's own name is compared first, so a chunk named after the root bone rides the
  // root.
  return skeleton->GetName() == name ? skeleton : skeleton->FindByName(name);
}

std::vector<Particle*> KorvexIndexedMeshInstance::FindChunkBones(const std::vector<PString>& names,
                                                                 uint32_t count) const {
  std::vector<Particle*> bones(count, nullptr);
  // The result has count entries whatever the number of names: with 5 chunks and 3 names the last
  // two entries stay null.
  for (uint32_t i = 0; i < count && i < names.size(); ++i) bones[i] = FindChunkBone(m_skeletonParticle, names[i]);
  return bones;
}

// The given pointers lead into another instance's skeleton and must not be kept, so each is
// translated by name into this one's. An empty list gives an empty list, which keeps a mesh
// without chunk bones drawing by the instance's matrix.
std::vector<Particle*> KorvexIndexedMeshInstance::RefindChunkBones(const std::vector<Particle*>& from) const {
  std::vector<Particle*> bones(from.size(), nullptr);
  for (size_t i = 0; i < from.size(); ++i)
    if (from[i]) bones[i] = FindChunkBone(m_skeletonParticle, from[i]->GetName());
  return bones;
}

// Assigning the arrays shares them; elements are copied only in the last step, for chunks flagged
// per-instance. That step and the bounding volume read the fields set above them, so they must
// stay at the end.
void KorvexIndexedMeshInstance::InitFromDefinition(const KorvexIndexedMeshDefinition& definition) {
  m_chunks = definition.GetChunkArray();
  m_materials = definition.GetMaterialArray();
  m_chunkCount = static_cast<uint32_t>(m_chunks.Count());
  m_radius = definition.GetTexelRatio();
  m_boundsMin = definition.GetBoxMin();
  m_boundsMax = definition.GetBoxMax();
  m_box = definition.GetOrientedBox();
  for (const KorvexIndexedMeshDefinition::Attachment& a : definition.GetAttachments()) {
    // An empty name has the terminating zero as its first character and is skipped like any other
    // name without the prefix.
    const char first = a.name.c_str()[0];
    if (first != 'p' && first != 'P') continue;
    PString name, rest;
    ReferencePoint::GetSubNames(a.name, name, rest);
    AddReferencePoint(new ReferencePoint(name, a.position, Quaternion::FromMatrix(a.rotation)));
  }
  SetName(definition.GetName());
  UpdateBoundingVolume();
  ClonePerInstanceChunks();
}

// The array is made private at the first flagged chunk and only once. If no chunk is flagged, the
// instance goes on sharing the definition's array.
void KorvexIndexedMeshInstance::ClonePerInstanceChunks() {
  bool unshared = false;
  for (uint32_t i = 0; i < m_chunkCount; ++i) {
    GeometryChunk* chunk = m_chunks[i];
    if (!chunk || !(chunk->GetFlags() & GeometryChunk::kFlagPerInstance)) continue;
    if (!unshared) UnshareChunkArray(), unshared = true;
    CloneChunk(i);
    // Read again from the array, because chunk still points at the element that was replaced.
    if (GeometryChunk* clone = m_chunks[i]) clone->DuplicateUnsharedArrays(GetDisplay());
  }
}

// Constructs exactly this class, so a derived class needs its own override to be copied as itself.
KorvexIndexedMeshInstance* KorvexIndexedMeshInstance::CreateInstance() const {
  auto* copy = new KorvexIndexedMeshInstance(m_context);
  copy->CopyFrom(*this);
  return copy;
}

void KorvexIndexedMeshInstance::CopyFrom(const KorvexIndexedMeshInstance& source) {
  SetName(source.GetName());
  m_chunks = source.m_chunks;
  m_materials = source.m_materials;
  m_chunkCount = source.m_chunkCount;
  m_radius = source.m_radius;
  m_boundsMin = source.m_boundsMin;
  m_boundsMax = source.m_boundsMax;
  m_box = source.m_box;
  SetResource(source.m_resource);
  // The base call stores the opacity without walking the chunks, which at this point are the very
  // objects the source holds.
  ParticleStructure::SetOpacity(source.GetOpacity());
  m_context = source.m_context;
  m_scale = source.m_scale;
  m_scaled = source.m_scaled;
  // Needs the box, scale and scaled flag copied above.
  UpdateBoundingVolume();
  ClonePerInstanceChunks();
  // The copy's chunks ride its own bones, which start where the source's stand.
  if (source.m_skeletonParticle && HangSkeleton(source.m_skeletonParticle))
    m_chunkParticles = RefindChunkBones(source.m_chunkParticles);
}

bool KorvexIndexedMeshInstance::Cull(ViewPoint& viewPoint, const Matrix4& matrix, uint32_t frame) {
  if (!ParticleStructure::Cull(frame)) return false;
  // Written as a negated comparison so that a NaN opacity is rejected along with zero and negative
  // values.
  if (!(GetOpacity() > 0.0f)) return false;
  // The mip level is chosen once for the whole instance from its texel ratio, and the materials
  // are activated with it before the instance is queued.
  const int mip = viewPoint.CalcWantedMipLevelsForCull(this, m_radius);
  for (uint32_t i = 0; i < m_chunkCount; ++i)
    if (Material* material = m_materials[i]) material->Activate(mip);
  viewPoint.Add(this, matrix);
  StoreMatrix(viewPoint.GetViewPort(), matrix);
  return true;
}

void KorvexIndexedMeshInstance::Render(Display* display, ViewPort* viewPort, const Matrix4& matrix) {
  Matrix4 drawn = matrix;
  if (m_scaled) drawn.ScaleBasis(m_scale);
  // Lighting is worked out only when flagged as out of date, with the scaled matrix, and the flag
  // is then cleared so later frames reuse the result.
  if (GetUpdateLighting()) {
    std::vector<GeometryChunk*> chunks(m_chunkCount);
    for (uint32_t i = 0; i < m_chunkCount; ++i) chunks[i] = m_chunks[i];
    CalculateLighting(display, viewPort, drawn, m_chunkCount, chunks.data());
    SetUpdateLighting(false);
  }
  DrawChunks(display, viewPort, drawn, m_chunkCount, m_chunks, m_materials, m_chunkParticles);
}

void KorvexIndexedMeshInstance::DrawChunks(Display* display, ViewPort* viewPort, const Matrix4& drawn, uint32_t count,
                                           const SharedReferenceArray<GeometryChunk>& chunks,
                                           const SharedReferenceArray<Material>& materials,
                                           const std::vector<Particle*>& particles) {
  const uint32_t frame = display ? display->GetCurrentFrame() : 0;
  for (uint32_t i = 0; i < count; ++i) {
    GeometryChunk* chunk = chunks[i];
    Material* material = materials[i];
    if (!chunk || !material || !chunk->GetNumTriangles()) continue;
    Matrix4 chunkMatrix = drawn;
    if (!particles.empty()) {
      // A chunk beyond the end of the particle list is treated like one with a null bone.
      const Particle* bone = i < particles.size() ? particles[i] : nullptr;
      // A bone with an older stamp still holds a matrix from an earlier frame; drawing with it
      // would show the chunk in a stale place.
      if (!bone || bone->GetFrameStamp() != frame) continue;
      chunkMatrix = bone->GetGlobalMatrix();
    }
    material->RenderChunk(display, viewPort, chunk, chunkMatrix.Data());
  }
}

void KorvexIndexedMeshInstance::RenderGeometry(Display* display, Camera* camera, ViewPort* viewPort, bool lit) {
  for (uint32_t i = 0; i < m_chunkCount; ++i) {
    GeometryChunk* chunk = m_chunks[i];
    if (!chunk || !chunk->GetNumTriangles()) continue;
    if (display) display->PrepareViewPort(viewPort);
    if (lit && camera)
      if (Material* material = m_materials[i])
        material->SetLightingState(display, camera->GetViewTransform().Data(), chunk, chunk->GetVertexProgram(0),
                                   viewPort, GetOpacity());
  }
}

bool KorvexIndexedMeshInstance::IsMatrixStale(const Display* display) const {
  // Without a display there is no current frame to compare with, so the matrix counts as stale.
  return !display || GetFrameStamp() != display->GetCurrentFrame();
}

void KorvexIndexedMeshInstance::SetOpacity(float opacity) {
  for (uint32_t i = 0; i < m_chunkCount; ++i)
    if (GeometryChunk* chunk = m_chunks[i]) chunk->SetOpacity(GetDisplay(), opacity);
  ParticleStructure::SetOpacity(opacity);
}

void KorvexIndexedMeshInstance::SetScale(const Vector3& scale) {
  m_scale = scale;
  // Exact comparison is intended: only a scale of precisely one in all three axes lets Render and
  // the ray test skip the scaling work.
  m_scaled = !(scale.x == 1.0f && scale.y == 1.0f && scale.z == 1.0f);
  UpdateBoundingVolume();
}

void KorvexIndexedMeshInstance::UpdateBoundingVolume() {
  // Scales from the stored unscaled box each time, so changes do not pile up: a scale of 2
  // followed by 3 gives 3, not 6.
  SetBoundingVolume(m_scaled ? m_box.Scaled(m_scale) : m_box);
}

// Brings the ray into the unscaled mesh space instead of scaling the mesh, rejects it cheaply by
// the box, then asks the collision tree or, without one, tests each triangle. The outputs are
// written only for an accepted hit.
bool KorvexIndexedMeshInstance::TestCollisionGeometry(const Ray& ray, float& inOutDistance, TriangleId& outTriangle) {
  Ray local = ray;
  if (m_scaled) {
    // A zero scale flattens the mesh and would make the divisions below divide by zero, so it
    // counts as no hit.
    if (m_scale.x == 0.0f || m_scale.y == 0.0f || m_scale.z == 0.0f) return false;
    local.point = {ray.point.x / m_scale.x, ray.point.y / m_scale.y, ray.point.z / m_scale.z};
    local.direction = {ray.direction.x / m_scale.x, ray.direction.y / m_scale.y, ray.direction.z / m_scale.z};
    // Dividing by the scale changes the direction's length. It must be a unit vector again so that
    // distances along it, and the tree's segment length, are in mesh units.
    local.direction.Normalise();
  }
  if (!m_box.TestCollision(local.point, local.direction)) return false;

  if (const MeshCollisionTree* tree = GetCollisionTree()) {
    float fraction = 0.0f;
    uint32_t chunk = 0, first = 0;
    if (!tree->FindSegmentHit(local.point, local.point + local.direction * kTreeSegmentLength, fraction, chunk, first))
      return false;
    // The tree reports a fraction of the segment: 0.01 of 5000 is a distance of 50. It also gives
    // the first index of the triangle, so index 12 becomes triangle 4 below.
    const float distance = fraction * kTreeSegmentLength;
    if (!(distance < inOutDistance)) return false;
    inOutDistance = distance;
    outTriangle = {this, first / 3, chunk};
    return true;
  }

  // Carried across all chunks, so each hit sets the limit that later triangles must beat. The
  // strict comparison keeps the first of two equally near triangles.
  float best = inOutDistance;
  bool found = false;
  TriangleId hit{this, 0, 0};
  for (uint32_t i = 0; i < m_chunkCount; ++i) {
    const GeometryChunk* chunk = m_chunks[i];
    if (!chunk) continue;
    const Material* material = m_materials[i];
    const bool cull = material && (material->GetFlags() & 1u);
    const uint32_t triangles = chunk->GetNumTriangles();
    for (uint32_t t = 0; t < triangles; ++t) {
      Vector3 c[3];
      if (!GetCorners({this, t, i}, c)) continue;
      const float before = best;
      if (TestRayTriangle(local.point, local.direction, c[0], c[1], c[2], cull, best) && best < before) {
        found = true;
        hit = {this, t, i};
      }
    }
  }
  if (!found || !(best < inOutDistance)) return false;
  inOutDistance = best;
  outTriangle = hit;
  return true;
}

const MeshCollisionTree* KorvexIndexedMeshInstance::GetCollisionTree() const {
  // dynamic_cast gives null for a null pointer as well as for another resource type, so an
  // instance without a resource falls back to testing triangles.
  const auto* resource = dynamic_cast<const KorvexIndexedMeshResource*>(m_resource);
  const KorvexIndexedMeshDefinition* definition = resource ? resource->GetDefinition() : nullptr;
  return definition ? definition->GetCollisionGeometry() : nullptr;
}

// Stops at the first corner that cannot be read, so after a false result the array may be partly
// filled and must not be used.
bool KorvexIndexedMeshInstance::GetCorners(const TriangleId& triangle, Vector3 corners[3]) const {
  const GeometryChunk* chunk = GetChunk(triangle.chunk);
  if (!chunk || triangle.triangle >= chunk->GetNumTriangles()) return false;
  for (uint32_t k = 0; k < 3; ++k) {
    uint32_t position = 0;
    if (!CornerPosition(*chunk, triangle.triangle, k, position) || !ReadPosition(*chunk, position, corners[k]))
      return false;
  }
  return true;
}

void KorvexIndexedMeshInstance::GetTriangleVertex(Vector3& out, const TriangleId& triangle, uint32_t corner) const {
  const GeometryChunk* chunk = GetChunk(triangle.chunk);
  uint32_t position = 0;
  if (!chunk || corner > 2 || triangle.triangle >= chunk->GetNumTriangles() ||
      !CornerPosition(*chunk, triangle.triangle, corner, position))
    return;
  ReadPosition(*chunk, position, out);
}

void KorvexIndexedMeshInstance::GetTriangleCentre(Vector3& out, const TriangleId& triangle) const {
  Vector3 c[3];
  for (uint32_t k = 0; k < 3; ++k) GetTriangleVertex(c[k], triangle, k);
  out = (c[0] + c[1] + c[2]) * 0.3333333f;
}

void KorvexIndexedMeshInstance::GetTriangleNormal(Vector3& out, const TriangleId& triangle) const {
  const GeometryChunk* chunk = GetChunk(triangle.chunk);
  if (!chunk) return;
  const float* normals = chunk->GetFaceNormalArray();
  if (normals) {
    // Stored normals take precedence, three floats to a triangle. A triangle beyond them leaves
    // out unchanged; nothing is computed from the corners in that case.
    if (triangle.triangle < chunk->GetNumFaceNormals()) out = Vector3::FromArray(normals + 3 * size_t{triangle.triangle});
    return;
  }
  Vector3 p[3];
  for (uint32_t k = 0; k < 3; ++k) GetTriangleVertex(p[k], triangle, k);
  // For corners (0,0,0), (1,0,0), (0,1,0) the edges are (-1,0,0) and (1,-1,0) and their cross
  // product is (0,0,1), so the corner order decides which side the normal faces.
  Vector3 n = (p[0] - p[1]).Cross(p[1] - p[2]);
  // A triangle with almost no area has no usable direction, and normalising it would divide by
  // nearly zero; the x axis stands in so that the result still has unit length.
  if (n.LengthSquared() > 1e-9f)
    out = n.Normalise();
  else
    out = {1.0f, 0.0f, 0.0f};
}

bool KorvexIndexedMeshInstance::GetFaceNeighbour(TriangleId& out, const TriangleId& triangle, uint32_t edge) const {
  const GeometryChunk* chunk = GetChunk(triangle.chunk);
  if (!chunk || edge > 2) return false;
  const GeometryChunk::FaceNeighbors* neighbours = chunk->GetFaceNeighborArray();
  if (!neighbours || triangle.triangle >= chunk->GetNumFaceNeighbors()) return false;
  const uint32_t word = neighbours[triangle.triangle].neighbour[edge];
  // Must be tested before the word is split, since all ones would otherwise decode as a chunk and
  // triangle number. A word of 0x00020005 means triangle 5 of chunk 2.
  if (word == GeometryChunk::kNoNeighbour) return false;
  // The id holds a non-const geometry pointer, hence the cast in this const query.
  out = {const_cast<KorvexIndexedMeshInstance*>(this), GeometryChunk::NeighbourTriangle(word),
         GeometryChunk::NeighbourChunk(word)};
  return true;
}

Material* KorvexIndexedMeshInstance::GetTriangleMaterial(const TriangleId& triangle) const {
  return GetMaterial(triangle.chunk);
}

uint32_t KorvexIndexedMeshInstance::GetTriangleCount() const {
  uint32_t count = 0;
  for (uint32_t i = 0; i < m_chunkCount; ++i)
    if (const GeometryChunk* chunk = m_chunks[i]) count += chunk->GetNumTriangles();
  return count;
}

void KorvexIndexedMeshInstance::UnshareChunkArray() { m_chunks.Unshare(); }
void KorvexIndexedMeshInstance::UnshareMaterialArray() { m_materials.Unshare(); }

void KorvexIndexedMeshInstance::CloneChunk(uint32_t i) {
  GeometryChunk* chunk = GetChunk(i);
  if (!chunk) return;
  // Replacing an element in an array that others still use would change their chunk too, so a
  // private array is taken first.
  if (m_chunks.UseCount() > 1) UnshareChunkArray();
  m_chunks.Replace(i, chunk->Clone());
}

void KorvexIndexedMeshInstance::CloneMaterial(uint32_t i) {
  Material* material = GetMaterial(i);
  if (!material) return;
  if (m_materials.UseCount() > 1) UnshareMaterialArray();
  m_materials.Replace(i, material->CreateInstance());
}

// A per-instance chunk is cloned and the caller's object stays out of the array; any other chunk
// is itself appended and shared with the caller.
bool KorvexIndexedMeshInstance::AddChunk(GeometryChunk* chunk, Material* material) {
  if (!chunk || (chunk->GetFlags() & GeometryChunk::kFlagSoftwareSkinned) || chunk->GetNumInfluenceMatrices() > 0 ||
      m_chunks.IsNull())
    return false;
  GeometryChunk* added = chunk;
  const bool copied = chunk->GetFlags() & GeometryChunk::kFlagPerInstance;
  if (copied) {
    added = chunk->Clone();
    if (!added) return false;
    added->DuplicateUnsharedArrays(GetDisplay());
  }
  AppendChunk(added, material);
  if (copied) added->ReleaseReference();  // the array holds the clone's one reference now
  return true;
}

void KorvexIndexedMeshInstance::AppendChunk(GeometryChunk* chunk, Material* material) {
  // Builds new arrays instead of growing the old ones, so other instances holding those keep their
  // contents and count. Both grow together, a null material included, because chunk i and material
  // i belong together.
  SharedReferenceArray<GeometryChunk> chunks(m_chunkCount + 1);
  SharedReferenceArray<Material> materials(m_chunkCount + 1);
  for (uint32_t i = 0; i < m_chunkCount; ++i) chunks.Append(m_chunks[i]), materials.Append(m_materials[i]);
  chunks.Append(chunk);
  materials.Append(material);
  m_chunks = std::move(chunks);
  m_materials = std::move(materials);
  ++m_chunkCount;
}

bool KorvexIndexedMeshInstance::CanTakeGeometry(GeometryChunk& source, uint32_t i) const {
  GeometryChunk* target = GetChunk(i);
  constexpr uint32_t kListBit = kCodeList;
  if (!target || !(source.GetFlags() & kListBit) || !(target->GetFlags() & kListBit) || source.GetKind() != 1 ||
      target->GetKind() != 1)
    return false;
  const VertexType* targetType = target->InitVertexType();
  const VertexType* sourceType = source.InitVertexType();
  // The direction matters: the target's type has to accept the source's, not the other way round.
  return targetType && sourceType && targetType->Accepts(*sourceType);
}

uint32_t KorvexIndexedMeshInstance::DisplayFormatOfBitmap(uint32_t bitmapFormat) {
  static constexpr uint32_t kDisplayFormats[] = {5, 1, 3, 8};
  // The range is checked before subtracting, so format 0 gives 0 instead of wrapping to a huge
  // index. Format 4 reads entry 3 and gives 8.
  return bitmapFormat >= 1 && bitmapFormat <= 4 ? kDisplayFormats[bitmapFormat - 1] : 0;
}

bool KorvexIndexedMeshInstance::ReplaceTexture(uint32_t level, uint32_t face, uint32_t i, uint32_t texture,
                                               const Bitmap& bitmap) const {
  const Material* material = GetMaterial(i);
  Texture* target = material ? material->GetTextureObject(texture) : nullptr;
  if (!target) return false;
  // The format is settled before the texture is touched, so an unsupported bitmap leaves its
  // pixels as they were.
  const uint32_t format = DisplayFormatOfBitmap(bitmap.GetFormat());
  if (format == 0) return false;
  DisplayFormat displayFormat;
  displayFormat.Set(format);
  return target->TakeBitmap(level, face, bitmap, displayFormat);
}

bool KorvexIndexedMeshInstance::ReplaceTextureFromFile(uint32_t level, uint32_t face, uint32_t i, uint32_t texture,
                                                       const FilePath& path) const {
  Bitmap bitmap;
  String error;
  // The error text is dropped; callers learn only that the load failed, and the texture is not
  // touched then.
  if (!BitmapFile::Load(path, bitmap, error)) return false;
  return ReplaceTexture(level, face, i, texture, bitmap);
}

bool KorvexIndexedMeshInstance::ReplaceChunkGeometry(GeometryChunk& source, uint32_t i) {
  if ((source.GetFlags() & GeometryChunk::kFlagSoftwareSkinned) || source.GetNumInfluenceMatrices() > 0 ||
      !CanTakeGeometry(source, i))
    return false;
  // Reached only after all checks have passed. The chunk is cloned before the copy, so other
  // holders of the old chunk keep their geometry.
  UnshareChunkArray();
  CloneChunk(i);
  return m_chunks[i]->CopyData(GetDisplay(), source);
}

// Appends without clearing out, so several meshes can be gathered into one list. Vertices are
// taken straight from the stream, so those no triangle uses are included and shared ones appear
// once.
void KorvexIndexedMeshInstance::CollectChunkPoints(std::vector<std::array<float, 2>>& out, const Matrix3& m,
                                                   const Vector3& offset) const {
  for (uint32_t i = 0; i < m_chunkCount; ++i) {
    const GeometryChunk* chunk = m_chunks[i];
    if (!chunk) continue;
    const GeometryChunk::ItemStream positions = chunk->GetItemStream(kVertexItemPosition);
    if (!positions.pointer) continue;
    for (uint32_t v = 0; v < chunk->GetNumVertices(); ++v) {
      float p[3];
      std::memcpy(p, positions.pointer + size_t{v} * positions.stride, sizeof p);
      // Row vector times matrix, with z dropped. With rows (0,1,0) and (-1,0,0), the point (1,0,0)
      // turns into (0,1), and an offset of (5,5) moves it to (5,6).
      const float x = m.m[0][0] * p[0] + m.m[1][0] * p[1] + m.m[2][0] * p[2];
      const float y = m.m[0][1] * p[0] + m.m[1][1] * p[1] + m.m[2][1] * p[2];
      out.push_back({x + offset.x, y + offset.y});
    }
  }
}

}  // namespace Zun

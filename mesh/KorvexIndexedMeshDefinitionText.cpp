// The indexed mesh definition from a text description (.imtxt) and from an
// already parsed geometry description: what the readers of
// KorvexIndexedMeshDefinition.cpp do for a mesh file, done from the items
// of Zun::GeometryConfigData (platform/zun/doc/config-text.md).

#include <algorithm>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "platform/zun/render3d/GeometryConfigData.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/VertexItem.h"
#include "platform/zun/standard/ConfigParser.h"
#include "platform/zun/standard/Log.h"

namespace Zun {

using namespace MeshFileResult;

// Builds the mesh from a description rather than from a mesh file. LoadText parses the text in the
// image and passes the parsed root to LoadFromGeometryConfig, which checks it and then, chunk by
// chunk, makes the material and has it build and fill the geometry. Bones and attachment points
// follow, and FinishLoad comes last because it works on what the earlier steps stored in the
// members. A chunk that fails ends the load, while a refused bone list does not.
void KorvexIndexedMeshDefinition::LoadText(int& result, Display* display, MaterialManager* manager,
                                           MeshMaterialOwner* owner, uint32_t defaultColour) {
  m_error.Clear();
  ConfigParser parser;
  // An empty image never reaches the parser but takes its no-data code, so both cases go through
  // the same mapping below.
  const int parsed =
      m_file.IsEmpty() ? int{ConfigParser::kNoData}
                       : parser.Parse(reinterpret_cast<const char*>(m_file.Data()), m_file.Size());
  // The tree holds everything from here on.
  m_file.Close();
  if (parsed != ConfigParser::kOk) {
    const int code = parsed == ConfigParser::kNoData      ? NoData
                     : parsed == ConfigParser::kBadFormat  ? BadFormat
                     : parsed == ConfigParser::kBadVersion ? BadVersion
                                                           : 1;
    // A zero error line means there is no line to name, so the message then leaves it out.
    if (parser.ErrorLine())
      return Fail(result, code, "line %u: %s", parser.ErrorLine(), parser.ErrorText());
    return Fail(result, code, "the mesh description cannot be read (%s)",
                parser.ErrorText()[0] ? parser.ErrorText() : "no items");
  }
  // The next call takes the root by reference, so a null root has to end here even after a
  // successful parse.
  if (!parser.GetRoot()) return Fail(result, BadFormat, "the mesh description has no items");
  LoadFromGeometryConfig(result, display, manager, owner, *parser.GetRoot(), defaultColour);
}

void KorvexIndexedMeshDefinition::LoadFromGeometryConfig(int& result, Display* display, MaterialManager* manager,
                                                         MeshMaterialOwner* owner, const ConfigData& root,
                                                         uint32_t defaultColour) {
  m_error.Clear();
  // BuildChunkFromConfig has no display parameter and builds its chunks with this member, so it is
  // set before the loop.
  m_display = display;
  m_manager = manager;
  m_owner = owner;
  if (!owner) return Fail(result, NoContext, "no resource to load the mesh for");
  GeometryConfigData description;
  if (!description.LoadConfigData(root))
    return Fail(result, BadFormat, "the mesh description is not valid: %s", description.ErrorText());
  // The display is asked as for a mesh file, but the palette keeps its
  // full size: a description's chunks ask for the palette they use.
  m_displaySkinningCapable = display && display->GetCapability(kSkinningCapability);
  m_origin = description.GetOrigin();
  m_orientation = description.GetOrientation();
  const uint32_t chunks = description.GetNumChunks();
  // Read before any chunk is built, because BuildChunkFromConfig passes m_maxBonesPerChunk to
  // SetUpHint as the palette size.
  m_maxInfluencesPerVertex = description.GetMaxInfluencesPerVertex();
  m_maxBonesPerChunk = description.GetMaxBonesPerChunk();
  // Taken from the description, which counts them from its own data.
  m_infoStoresMaxima = false;
  m_chunks.reserve(chunks);
  m_materials.reserve(chunks);
  for (uint32_t i = 0; i < chunks; ++i) {
    // The material has to be in slot i first, since BuildChunkFromConfig fetches it from there to
    // build the chunk.
    CreateMaterial(result, manager, owner, description, i);
    if (result != Ok) return;
    BuildChunkFromConfig(result, description, i, defaultColour);
    if (result != Ok) return;
  }
  // A separate result keeps these two steps from failing the load: a description with 1024 bones
  // still loads with Ok, only without bones.
  int optional = Ok;
  LoadInfluencesFromConfig(optional, description);
  LoadAttachmentsFromConfig(optional, description);

  // Summed from the chunks as built, so this has to follow the loop.
  m_totalVertices = m_totalFaces = 0;
  for (const GeometryChunk* chunk : m_chunks) {
    m_totalVertices += chunk->GetNumVertices();
    m_totalFaces += chunk->GetNumFaces();
  }
  // Needs the influence bones in place, as the bone tree and the blend data are made from them.
  FinishLoad();
  // A refused bone list may have left its message here, and a successful load has to end with an
  // empty error text.
  m_error.Clear();
  result = Ok;
}

// Has the material build a chunk of the description's size, then copies each vertex item into the
// stream the chunk offers for it. Positions and indices are required once there are vertices;
// texture coordinates, normals and colours are skipped when the chunk has no stream for them.
void KorvexIndexedMeshDefinition::BuildChunkFromConfig(int& result, const GeometryConfigData& description,
                                                       uint32_t i, uint32_t defaultColour) {
  result = Ok;
  const uint32_t vertices = description.GetChunkVertexCount(i);
  const uint32_t indices = description.GetChunkIndexCount(i);
  const uint32_t faceNormals = description.GetChunkFaceNormalCount(i);
  const uint32_t sets = description.GetChunkTextureSetCount(i);
  // The highest influence count of a single vertex sets the weights for the whole chunk: if one
  // vertex has 3 and the rest 1, the hint is made for 3. Zero means the chunk is not skinned.
  const uint32_t weights = description.GetChunkMaxVertexInfluences(i);

  // Has to come before the hint, which depends on the choice. Once hardware skinning is chosen it
  // stays on for the chunks that follow.
  DecideHardwareSkinning();
  StandardChunkHint hint;
  SetUpHint(hint, weights, m_hardwareSkinning, weights, m_maxBonesPerChunk);
  Material* material = GetMaterial(i);
  if (!material) return Fail(result, BadFormat, "chunk %u has no material", i);
  // Three indices make one triangle, so 36 indices ask for 12 faces.
  GeometryChunk* chunk = material->CreateGeometryChunk(m_display, vertices, indices / 3, indices, faceNormals,
                                                       GeometryChunk::kTriangleList, hint);
  if (!chunk) return Fail(result, BadFormat, "the material could not build chunk %u of %u vertices", i, vertices);
  // Stored before the checks below, so that the chunk's one reference is held by its slot even
  // when one of them returns early.
  StoreChunk(i, chunk, PString(description.GetChunkMaterialName(i).c_str()));
  // A material of another kind may build what it likes; nothing is copied
  // into a chunk smaller than the description.
  if (chunk->GetNumVertices() != vertices || chunk->GetNumIndices() != indices ||
      chunk->GetNumFaceNormals() < faceNormals)
    return Fail(result, BadFormat, "the material built chunk %u with other counts than the description", i);

  if (vertices) {
    const GeometryChunk::MutableItemStream positions = chunk->GetItemStream(kVertexItemPosition);
    if (!positions.pointer) return Fail(result, MissingVertexItem, "chunk %u was built without positions", i);
    // Gives each vertex a defined blend to start from; the real influences are applied only later,
    // in FinishLoad.
    if (weights && m_hardwareSkinning && !InitialiseWeights(*chunk))
      return Fail(result, MissingVertexItem, "chunk %u was built for skinning without weight or blend-index items", i);
    description.CopyChunkPositions(i, positions.pointer, positions.stride);
    // Set k goes to the k-th texture-coordinate item, so two sets fill the first two items.
    for (uint32_t k = 0; k < sets && k < kMaxTextureSets; ++k) {
      const GeometryChunk::MutableItemStream uv = chunk->GetItemStream(kVertexItemTexCoord0 + k);
      if (uv.pointer) description.CopyChunkTexCoords(i, k, uv.pointer, uv.stride);
    }
    uint16_t* indexArray = chunk->GetIndexArray();
    if (!indexArray) return Fail(result, MissingVertexItem, "chunk %u has vertices but no indices", i);
    description.CopyChunkIndices(i, indexArray);
    const GeometryChunk::MutableItemStream normals = chunk->GetItemStream(kVertexItemNormal);
    if (normals.pointer) description.CopyChunkNormals(i, normals.pointer, normals.stride);
    const GeometryChunk::MutableItemStream diffuse = chunk->GetItemStream(kVertexItemDiffuse);
    if (diffuse.pointer) description.CopyChunkColours(i, diffuse.pointer, diffuse.stride, defaultColour, true);
    const GeometryChunk::MutableItemStream specular = chunk->GetItemStream(kVertexItemSpecular);
    if (specular.pointer) description.CopyChunkColours(i, specular.pointer, specular.stride, defaultColour, false);
  }
  // The count check above lets a chunk have more face normals than the description but not fewer,
  // so the array has room for them.
  if (faceNormals) {
    float* array = chunk->GetFaceNormalArray();
    if (!array) return Fail(result, MissingVertexItem, "chunk %u was built without face normals", i);
    description.CopyChunkFaceNormals(i, array);
  }
}

void KorvexIndexedMeshDefinition::LoadInfluencesFromConfig(int& result, const GeometryConfigData& description) {
  result = Ok;
  m_influenceBones.clear();
  const uint32_t count = description.GetNumBones();
  // The same limit as a mesh file's: more bones than a skeleton can carry
  // are taken as none.
  if (count >= kMaxInfluenceBones) {
    m_error.Format("the description has %u bones; at most %u are taken, so it has none", count,
                   kMaxInfluenceBones - 1);
    // Logged as well, because LoadFromGeometryConfig clears m_error when the load succeeds.
    Log::GetClient("Mesh")->OutputString("%s: %s", m_name.c_str(), m_error.c_str());
    result = BadFormat;
    return;
  }
  m_influenceBones.resize(count);
  for (uint32_t b = 0; b < count; ++b) {
    InfluenceDefinition& bone = m_influenceBones[b];
    bone.name = description.GetBoneName(b);
    bone.parentName = description.GetBoneParentName(b);
    bone.position = description.GetBonePosition(b);
    bone.rotation = description.GetBoneRotation(b).ToMatrix();
    for (uint32_t l = 0; l < description.GetBoneListCount(b); ++l) {
      const uint32_t n = description.GetBoneListInfluenceCount(b, l);
      // A bone with lists of 4, 0 and 2 entries therefore ends up with two lists.
      if (!n) continue;
      InfluenceList list;
      list.chunk = description.GetBoneListChunk(b, l);
      // Sized first, because the copy writes through a plain pointer and cannot grow the vector.
      list.entries.resize(n);
      description.CopyBoneListInfluences(b, l, list.entries.data());
      bone.lists.push_back(std::move(list));
    }
  }
}

// Appends to the attachment points already held, unlike the bones, which are cleared first. The
// result is Ok in every case.
void KorvexIndexedMeshDefinition::LoadAttachmentsFromConfig(int& result, const GeometryConfigData& description) {
  result = Ok;
  const uint32_t count = description.GetNumAttachments();
  // Counts the points already there: 2 held and 3 new reserve room for 5.
  m_attachments.reserve(m_attachments.size() + count);
  for (uint32_t i = 0; i < count; ++i) {
    Attachment point;
    point.name = PString(description.GetAttachmentName(i).c_str());
    point.rotation = description.GetAttachmentRotation(i).ToMatrix();
    point.position = description.GetAttachmentPosition(i);
    m_attachments.push_back(std::move(point));
  }
}

}  // namespace Zun

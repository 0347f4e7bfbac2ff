/*
 * Writes materials, geometry, face neighbours and attachment points as tagged, sized chunks. Each
 * writer puts out its tag, marks the place of the size, writes version and data, and patches the
 * size last. The result of every step is carried in ok: after a failure the remaining data is
 * skipped, the size is not patched and the caller gets false, with the bytes already written left
 * in the file.
 */
#include "mesh/MeshFileChunkWriter.h"
#include "mesh/MeshChunkVersions.h"

#include <cstring>

#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/VertexItem.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/String.h"

namespace Zun {
namespace {

using Def = KorvexIndexedMeshDefinition;

bool WriteTag(File& file, uint32_t tag) { return file.Write(tag); }

// The floats of one vertex item (zeros when the chunk lacks it).
bool WriteItem(File& file, const GeometryChunk& chunk, uint32_t item, uint32_t vertex, uint32_t floats) {
  // Room for three floats, so floats must not exceed 3; the callers pass 3, or 2 for texture
  // coordinates.
  float values[3] = {0.0f, 0.0f, 0.0f};
  const GeometryChunk::ItemStream stream = chunk.GetItemStream(item);
  if (stream.pointer) std::memcpy(values, stream.pointer + size_t{vertex} * stream.stride, 4 * floats);
  return MeshFileSupport::WriteFloats(file, values, floats);
}

bool WriteVector(File& file, const Vector3& v) {
  const float f[3] = {v.x, v.y, v.z};
  return MeshFileSupport::WriteFloats(file, f, 3);
}

}  // namespace

// The requested name wins. Without one, a material with a creation type gets its own name, the
// decoration token and the type joined; without a type, the plain name is enough.
PString MeshFileChunkWriter::WrittenMaterialName(const Material& material) {
  if (!material.GetRequestName().IsEmpty()) return material.GetRequestName();
  if (material.GetCreationType().IsEmpty()) return material.GetName();
  String name(material.GetName().c_str());
  name.Append(Material::DecoratedTypeToken);
  name.Append(material.GetCreationType().c_str());
  return PString(name.c_str());
}

bool MeshFileChunkWriter::WriteMaterial(File& file, const Material& material) {
  bool ok = WriteTag(file, Def::Tag("MATL"));
  // A negative mark means there is no place to patch later, so nothing more is written.
  const int64_t mark = MeshFileSupport::MarkSizePos(file);
  ok = ok && mark >= 0 && file.Write(MeshChunkVersions::kMaterialCurrent) &&
       MeshFileSupport::WritePaddedString(file, WrittenMaterialName(material).c_str()) &&
       file.Write(material.GetNumProperties());
  for (uint32_t i = 0; ok && i < material.GetNumProperties(); ++i)
    ok = MeshFileSupport::WritePaddedString(file, material.GetPropertyKey(i).c_str()) &&
         MeshFileSupport::WritePaddedString(file, material.GetPropertyValue(i).c_str());
  const DisplayMaterial& display = material.GetDisplayMaterial();
  // Emissive is stored doubled: 0.25 in the display material is written as 0.5.
  const float emissive[3] = {display.emissive[0] * 2.0f, display.emissive[1] * 2.0f, display.emissive[2] * 2.0f};
  // Only the low eight flag bits are kept, though they fill a whole 32-bit field: 0x1FF is written
  // as 0xFF.
  ok = ok && file.Write(material.GetFlags() & 0xFFu) && file.Write(material.GetOpacity()) &&
       MeshFileSupport::WriteFloats(file, display.diffuse, 3) && MeshFileSupport::WriteFloats(file, display.ambient, 3) &&
       MeshFileSupport::WriteFloats(file, display.specular, 3) && MeshFileSupport::WriteFloats(file, emissive, 3) &&
       file.Write(display.power) && file.Write(material.GetNumTextures());
  for (uint32_t i = 0; ok && i < material.GetNumTextures(); ++i) {
    const Material::TextureRequest* texture = material.GetTexture(i);
    const char* path = texture->path.c_str();
    const char* name = path;
    // Leaves name just after the last separator of either kind: "a/b\c.dds" gives "c.dds". A path
    // without separators is written whole.
    for (const char* p = path; *p; ++p)
      if (*p == '/' || *p == '\\') name = p + 1;
    ok = file.Write(texture->stage) && MeshFileSupport::WritePaddedString(file, name) && file.Write(texture->amount);
  }
  return ok && MeshFileSupport::WriteSizeAtMark(file, mark);
}

bool MeshFileChunkWriter::WriteGeometry(File& file, const GeometryChunk* chunk, const PString& materialName,
                                        uint32_t weightsPerVertex) {
  bool ok = WriteTag(file, Def::Tag("GEOM"));
  const int64_t mark = MeshFileSupport::MarkSizePos(file);
  ok = ok && mark >= 0 && file.Write(static_cast<uint32_t>(MeshChunkVersions::kGeomExtraFlags));
  // The fields match the full form below in order and number. With all counts and extraFlags at
  // zero no arrays follow; materialName and weightsPerVertex are not used here.
  if (!chunk) {
    // flags, extraFlags, hint, vertices, faces, indices, face normals,
    // weights, material name
    ok = ok && file.Write(uint32_t{0}) && file.Write(uint32_t{0}) && file.Write(0.0f) && file.Write(uint32_t{0}) &&
         file.Write(uint32_t{0}) && file.Write(uint32_t{0}) && file.Write(uint32_t{0}) && file.Write(uint32_t{0}) &&
         MeshFileSupport::WritePaddedString(file, "");
    return ok && MeshFileSupport::WriteSizeAtMark(file, mark);
  }
  const uint32_t flags = chunk->GetFlags();
  const uint32_t vertices = chunk->GetNumVertices();
  const uint32_t faces = chunk->GetNumFaces();
  const uint32_t indices = chunk->GetNumIndices();
  // Either of the two low flag bits marks a line chunk, which gets no face normals.
  const bool lines = (flags & 3) != 0;
  // The count written is the face count, not the number of normals the chunk has: with 12 faces
  // and 10 normals, 12 records are written and the last two are zeros.
  const uint32_t faceNormals = !lines && chunk->GetNumFaceNormals() ? faces : 0;
  // Decides both the extraFlags bit and the block at the end, so the two must keep using this one
  // value.
  const bool tangents = chunk->GetItemStream(kVertexItemTangent).pointer != nullptr;
  ok = ok && file.Write(flags) && file.Write(uint32_t{tangents ? 1u : 0u}) && file.Write(chunk->GetHint().value) &&
       file.Write(vertices) && file.Write(faces) && file.Write(indices) && file.Write(faceNormals) &&
       file.Write(weightsPerVertex) && MeshFileSupport::WritePaddedString(file, materialName.c_str());
  // Position and texture coordinates are interleaved, five floats a vertex; normals and tangents
  // follow later in blocks of their own.
  for (uint32_t v = 0; ok && v < vertices; ++v)
    ok = WriteItem(file, *chunk, kVertexItemPosition, v, 3) && WriteItem(file, *chunk, kVertexItemTexCoord0, v, 2);
  const uint16_t* indexArray = chunk->GetIndexArray();
  for (uint32_t i = 0; ok && i < indices; ++i) {
    // Without an index array zeros are written, so the data still fills the index count given
    // above.
    const uint16_t index = indexArray ? indexArray[i] : 0;
    // The low byte goes first whatever the machine's byte order: 0x1234 becomes 0x34, 0x12.
    const uint8_t bytes[2] = {uint8_t(index), uint8_t(index >> 8)};
    ok = file.Write(bytes, 2) == 2;
  }
  for (uint32_t v = 0; ok && v < vertices; ++v) ok = WriteItem(file, *chunk, kVertexItemNormal, v, 3);
  const float* normals = chunk->GetFaceNormalArray();
  const uint32_t stored = chunk->GetNumFaceNormals();
  for (uint32_t f = 0; ok && f < faceNormals; ++f) {
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    // Faces past the stored normals get zeros instead of a read beyond the array.
    ok = MeshFileSupport::WriteFloats(file, f < stored ? normals + 3 * size_t{f} : zero, 3);
  }
  for (uint32_t v = 0; ok && tangents && v < vertices; ++v) ok = WriteItem(file, *chunk, kVertexItemTangent, v, 3);
  return ok && MeshFileSupport::WriteSizeAtMark(file, mark);
}

bool MeshFileChunkWriter::WriteFaceNeighbours(File& file, const GeometryChunk& chunk) {
  const uint32_t count = chunk.GetNumFaceNeighbors();
  if (!count) return true;
  bool ok = WriteTag(file, Def::Tag("NINF"));
  const int64_t mark = MeshFileSupport::MarkSizePos(file);
  ok = ok && mark >= 0 && file.Write(uint32_t{100}) &&
       MeshFileSupport::WriteFaceNeighbors(file, chunk.GetFaceNeighborArray(), count);
  return ok && MeshFileSupport::WriteSizeAtMark(file, mark);
}

bool MeshFileChunkWriter::WriteAttachments(File& file,
                                           const std::vector<KorvexIndexedMeshDefinition::Attachment>& points) {
  // Unlike the face neighbours, an empty list still produces a chunk, with a count of 0.
  bool ok = WriteTag(file, Def::Tag("ATCH"));
  const int64_t mark = MeshFileSupport::MarkSizePos(file);
  ok = ok && mark >= 0 && file.Write(uint32_t{100}) && file.Write(static_cast<uint32_t>(points.size()));
  // The rotation goes out as nine floats in one run from its first element, so the matrix must
  // stay contiguous.
  for (const auto& point : points)
    ok = ok && MeshFileSupport::WritePaddedString(file, point.name.c_str()) &&
         MeshFileSupport::WriteFloats(file, &point.rotation.m[0][0], 9) && WriteVector(file, point.position);
  return ok && MeshFileSupport::WriteSizeAtMark(file, mark);
}

}  // namespace Zun

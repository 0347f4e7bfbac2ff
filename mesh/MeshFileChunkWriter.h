#pragma once
// Writers of the mesh file chunks that every mesh file kind shares (MATL,
// GEOM, NINF, ATCH), in the newest form the readers take. Each chunk's size
// is reserved after its tag and patched when the chunk is complete.
//
//   MATL  version 103: padded name (the name the material was asked for),
//         properties, u32 flag byte, opacity, diffuse, ambient, specular,
//         emissive x 2, power, textures (stage, file name without folders,
//         amount)
//   GEOM  version 201: flags, extraFlags (bit 0: tangents follow), hint
//         value, counts, weightsPerVertex, padded material name, vertices
//         with one texture set (zeros without one), indices, normals (zeros
//         without them), face normals (faceCount of them, none for lines),
//         tangents
//   NINF  version 100: one 12-byte record a face; not written without them
//   ATCH  version 100: count, then name, 3x3 rotation, position each
// A missing chunk is written as an empty GEOM that reads back as a chunk
// without vertices.

#include <cstdint>
#include <vector>

#include "mesh/KorvexIndexedMeshDefinition.h"

namespace Zun {

class File;
class GeometryChunk;
class Material;

class MeshFileChunkWriter {
 public:
  static bool WriteMaterial(File& file, const Material& material);
  // chunk may be null (an empty GEOM).
  static bool WriteGeometry(File& file, const GeometryChunk* chunk, const PString& materialName,
                            uint32_t weightsPerVertex);
  // Writes nothing (true) for a chunk without face neighbours.
  static bool WriteFaceNeighbours(File& file, const GeometryChunk& chunk);
  static bool WriteAttachments(File& file, const std::vector<KorvexIndexedMeshDefinition::Attachment>& points);
  // The name a material is written under: the name it was asked for, else
  // its own with its type as decoration.
  static PString WrittenMaterialName(const Material& material);
};

}  // namespace Zun

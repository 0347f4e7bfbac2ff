#pragma once
// The versions of the mesh file chunks whose layout changes with the version,
// named for the field or block each one brought, so that a reader's test says
// which field it is about and the writer says what it writes.

#include <cstdint>

namespace MeshChunkVersions {

// INFO: the definition's header.
inline constexpr uint32_t kInfoFirst = 100;
inline constexpr uint32_t kInfoInfluenceCounts = 102;  // maxInfluencesPerVertex, maxBonesPerChunk
inline constexpr uint32_t kInfoExtraFloats = 104;      // six floats, read and dropped; also the last

// MATL: a material. A LOD file's material table holds only the current one.
inline constexpr uint32_t kMaterialNoSpecular = 102;  // specular dropped, power fixed at 10
inline constexpr uint32_t kMaterialCurrent = 103;

// GEOM: the geometry of one chunk. The 1xx versions grew fields one at a time;
// 200 started again from 103 without the texture sets and colours.
inline constexpr int32_t kGeomFirst = 101;
inline constexpr int32_t kGeomWeights = 102;       // weightsPerVertex
inline constexpr int32_t kGeomTextureSets = 103;   // textureSetCount (indexed files, up to kGeomLastOld);
                                                   // a material name in LOD files
inline constexpr int32_t kGeomColours = 104;       // a colour block (indexed files, up to kGeomLastOld)
inline constexpr int32_t kGeomLastOld = 199;
inline constexpr int32_t kGeomMaterialName = 200;  // a material name in indexed files
inline constexpr int32_t kGeomExtraFlags = 201;    // extraFlags and item 27; also the last

}  // namespace MeshChunkVersions

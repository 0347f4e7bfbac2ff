#pragma once
// What a geometry chunk is to be built for (Zun::StandardChunkHint): handed
// to the material that creates the chunk, which picks the vertex layout and
// the chunk flags from it.

#include <cstdint>

namespace Zun {

struct StandardChunkHint {
  enum BufferMode : uint32_t { kStatic = 0, kDynamic = 1, kDefault = 2 };

  float value = 0.0f;           // carried unchanged from file to chunk and back
  bool weighted = false;        // the vertices carry bone weights
  bool softwareSkinning = false;
  bool softwareLighting = false;
  bool floatWeights = false;    // float blend weights instead of the packed bytes
  uint32_t blendWeights = 0;    // weights per vertex for hardware skinning (0 to 4)
  uint32_t paletteSize = 0;     // matrices in the hardware-skinning palette
  uint32_t vertexBufferMode = kDefault;
  uint32_t indexBufferMode = kDefault;
};

}  // namespace Zun

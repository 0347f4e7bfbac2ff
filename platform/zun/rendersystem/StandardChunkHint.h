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
  // Materials read the vertex buffer mode as the hint's kind (1: the
  // chunk's vertices change every frame) and the index buffer mode as its
  // usage (1: the chunk is finished for the display as soon as it is made).
  uint32_t vertexBufferMode = kDefault;
  uint32_t indexBufferMode = kDefault;

  // Stream options: streamFlags counts only with kFlagStreamOptions set.
  enum Flag : uint32_t { kFlagStreamOptions = 1u << 0 };
  enum StreamFlag : uint32_t {
    kStreamDynamic = 1u << 0,        // vertices in a stream of their own, rewritten often
    kStreamSecond = 1u << 1,         // a second vertex stream
    kStreamSecondBuffered = 1u << 2  // the second stream gets a static buffer of the display's
  };
  uint32_t flags = 0;
  uint32_t streamFlags = 0;
};

}  // namespace Zun

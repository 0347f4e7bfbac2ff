#pragma once
// A geometry chunk whose vertices lie in one interleaved stream
// (Zun::GeometryChunkSingleStream); the base of the vertex-layout classes.

#include "platform/zun/rendersystem/GeometryChunk.h"

namespace Zun {

class GeometryChunkSingleStream : public GeometryChunk {
 public:
  uint32_t GetKind() const override { return 1; }

 protected:
  GeometryChunkSingleStream(Display* display, const Setup& setup) : GeometryChunk(display, setup) {}
};

}  // namespace Zun

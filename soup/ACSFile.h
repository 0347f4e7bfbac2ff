#pragma once
// A soup file object: reads a whole soup from a stream and hands out its root.
// Nodes of the tree it gives keep it alive through their counts.

#include "soup/ReferenceCountMP.h"

class TStream;
class TDBTagHandle;

class ACSFile : public ReferenceCountMP {
 public:
  ACSFile() = default;

  // Replaces whatever was read before; false when the stream holds no soup
  // of this form at all.
  virtual bool Read(TStream& stream) = 0;
  virtual void Reserved() {}
  // The root of what Read loaded, or the null chunk.
  virtual void GetRoot(TDBTagHandle& out) = 0;
};

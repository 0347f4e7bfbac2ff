#pragma once
// A TStream over an engine growable buffer (Zun::DynamicBuffer): the body of
// every daemon request and reply.

#include <cstdint>

#include "foundation/files/TStream.h"

namespace Zun {
class DynamicBuffer;
}

class TBuffer : public TStream {
 public:
  // A new, owned, empty buffer.
  TBuffer();
  // Wraps buffer; owns: the stream deletes it. A null buffer gets an owned one.
  TBuffer(Zun::DynamicBuffer* buffer, bool owns);
  ~TBuffer() override;

  Zun::DynamicBuffer* GetBuffer() const { return m_buffer; }

  // Empties the buffer.
  void Reset() override;
  uint32_t Tell() override;
  bool IsOpen() override { return true; }
  uint32_t RawWrite(const void* data, uint32_t n) override;
  uint32_t RawRead(void* dest, uint32_t n) override;
  // kFromEnd counts back from the end of the data: (3, kFromEnd) stands 3
  // bytes before it. A target past the buffer's room stops at the room's end.
  void RawSeek(int64_t offset, int whence) override;
  bool AtEnd() override;

 private:
  Zun::DynamicBuffer* m_buffer;
  bool m_owns;
};

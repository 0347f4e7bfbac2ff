#pragma once
// A TStream over the window [start, end] of a parent stream, for reading a
// sized block in place. The parent is never owned and must outlive the
// window; while the window is in use nothing else should move the parent.

#include <cstdint>

#include "foundation/files/TStream.h"

class TSubFile : public TStream {
 public:
  // start and end are positions in the parent's own terms (its Tell); the
  // window begins where the parent stands now.
  TSubFile(TStream* parent, uint32_t end, uint32_t start);

  uint32_t WindowStart() const { return m_start; }
  uint32_t WindowEnd() const { return m_end; }

  void Reset() override {}
  // Relative to the window's start.
  uint32_t Tell() override;
  bool IsOpen() override { return m_parent->IsOpen(); }
  uint32_t RawWrite(const void* data, uint32_t n) override;
  // Never passes the window's end. A parent that delivers fewer bytes than
  // asked gives a short read (kErrorIO) and the window keeps step with it.
  uint32_t RawRead(void* dest, uint32_t n) override;
  // Targets are clamped to the window.
  void RawSeek(int64_t offset, int whence) override;
  bool AtEnd() override;

 private:
  TStream* m_parent;
  uint32_t m_start;
  uint32_t m_end;
  uint32_t m_position;  // absolute, in the parent
};

// Reads a sized block's size word from parent and gives the block's window.
// False, with an empty window at the parent's position, when the size marks
// the end of the readable data (a block never closed, or 0xFFFFFFFF), when
// the word is missing, or when the block would pass limit or wrap around.
// Positions are the parent's own (its Tell), ready for TSubFile.
bool ReadSizedBlockWindow(TStream& parent, uint32_t limit, uint32_t& start, uint32_t& end);

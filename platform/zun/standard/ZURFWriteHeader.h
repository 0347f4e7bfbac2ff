#pragma once
// The outer form of the engine's resource files: "ZURF", a u32 size that
// counts every byte after it, then the four-character form code and the
// form's chunks. The header writes the first twelve bytes where it is made
// and patches the size when it is finished (at the latest when destroyed).

#include <cstdint>

namespace Zun {

class File;

class ZURFWriteHeader {
 public:
  static constexpr uint32_t kTag = 0x4652555A;  // "ZURF"

  ZURFWriteHeader(File& file, uint32_t formCode);
  ~ZURFWriteHeader();
  ZURFWriteHeader(const ZURFWriteHeader&) = delete;
  ZURFWriteHeader& operator=(const ZURFWriteHeader&) = delete;

  // Patches the size; false when a write failed or the form outgrew 32 bits.
  // The file position ends at the end of the form.
  bool Finish();

 private:
  File& m_file;
  int64_t m_sizePos = -1;
  bool m_ok = false;
  bool m_finished = false;
};

}  // namespace Zun

#pragma once
// A TStream over an engine file (Zun::File), owned or borrowed.

#include <cstdint>

#include "foundation/files/TStream.h"

namespace Zun {
class File;
class FilePath;
class PString;
}  // namespace Zun

class TFile : public TStream {
 public:
  // Wraps file (may be null); owns: the stream deletes it.
  explicit TFile(Zun::File* file = nullptr, bool owns = false);
  ~TFile() override;

  // Closes, then opens path in a new owned file with the engine's open flags.
  bool Open(const Zun::FilePath& path, uint32_t flags);
  // The same for a path relative to a location word ("cache", "local", ...),
  // resolved as every location-word file operation is (LocationResolver.h).
  bool OpenInFolder(const Zun::PString& folder, const Zun::FilePath& name, uint32_t flags);
  // The engine file, first made (owned, unopened) when there is none.
  Zun::File* GetOrCreateFile();
  Zun::File* GetFile() const { return m_file; }
  // Takes another file without closing the current one.
  void Attach(Zun::File* file, bool owns);
  // An owned file is closed and deleted; a borrowed one is moved back to the
  // logical position. Clears the error word.
  void Close();

  // Empties the file: reopens the same path for writing.
  void Reset() override;
  uint32_t Tell() override;
  bool IsOpen() override;
  uint32_t Length() override;
  uint32_t RawWrite(const void* data, uint32_t n) override;
  uint32_t RawRead(void* dest, uint32_t n) override;
  void RawSeek(int64_t offset, int whence) override;
  bool AtEnd() override;

 private:
  Zun::File* m_file = nullptr;
  bool m_owns = false;
};

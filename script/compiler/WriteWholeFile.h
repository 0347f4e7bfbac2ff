#pragma once
// Writes a whole file so that a reader never finds it half-written: the bytes
// go to a temporary file beside the target, which then takes the target's
// place in one step. On any failure the temporary file is removed and the
// target is left as it was.

#include <cstdint>

#include "foundation/files/TStream.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

enum class WholeFileResult {
  kWritten,
  kOpenFailed,   // the file could not be created (unknown location, missing folder, refused)
  kWriteFailed,  // the bytes did not all go down, or the file could not take the target's place
};

// The file's contents, written into the stream it is given. A stream left
// with an error word fails the whole write.
class WholeFileWriter {
 public:
  virtual void Write(TStream& out) = 0;

 protected:
  ~WholeFileWriter() = default;
};

// A file of bytes held in memory.
class WholeFileBytes final : public WholeFileWriter {
 public:
  WholeFileBytes(const void* bytes, uint32_t length) : m_bytes(bytes), m_length(length) {}
  void Write(TStream& out) override { out.WriteBytes(m_bytes, m_length); }

 private:
  const void* m_bytes;
  uint32_t m_length;
};

// location is a location word (LocationResolver.h); null or empty: path is
// used as it is.
WholeFileResult WriteWholeFile(const Zun::PString& location, const Zun::FilePath& path, WholeFileWriter& writer);

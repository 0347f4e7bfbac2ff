/*
 * Backs the byte store with a C stream, while the object keeps its own position and size. Read()
 * and Write() first go through PrepareAccess(), which puts the stream at m_position, and then
 * advance m_position by the bytes really moved. After a failed open m_file stays null, and the
 * calls that return a code answer kNoFile.
 */
#include "foundation/files/QarnDataBuffer.h"

#include <cstdio>
#include <unistd.h>

#include "foundation/files/WidePaths.h"
#include "platform/os/DurableFiles.h"

namespace {

FILE* Stream(void* p) { return static_cast<FILE*>(p); }

}  // namespace

QarnDataBufferFile::QarnDataBufferFile(const std::u16string& path, uint32_t mode) : m_mode(mode), m_path(path) {
  // m_path keeps the turned separators, because PrepareAccess() may open it again.
  for (char16_t& c : m_path)
    if (c == u'\\') c = u'/';
  const std::string narrow = WideToNarrowPath(m_path);
  FILE* f = nullptr;
  switch (mode) {
    case kReadOnly: f = std::fopen(narrow.c_str(), "rb"); break;
    case kCreate: f = std::fopen(narrow.c_str(), "wb"); break;
    case kUpdateOrCreate:
      // "r+b" keeps the content but needs an existing file; "w+b" would empty one, so it is only
      // the second try.
      f = std::fopen(narrow.c_str(), "r+b");
      if (!f) f = std::fopen(narrow.c_str(), "w+b");
      break;
    case kUpdate: f = std::fopen(narrow.c_str(), "r+b"); break;
    default:
      std::printf("QarnDataBufferFile> unknown access mode %u\n", mode);
      std::fflush(stdout);
      return;
  }
  m_file = f;
  if (!f || mode == kCreate) return;
  if (fseeko(f, 0, SEEK_END) == 0) {
    const off_t end = ftello(f);
    m_size = end > 0 ? static_cast<uint64_t>(end) : 0;
  }
  fseeko(f, 0, SEEK_SET);
  m_reopen = true;
}

QarnDataBufferFile::~QarnDataBufferFile() {
  if (m_file) std::fclose(Stream(m_file));
}

bool QarnDataBufferFile::PrepareAccess() {
  if (m_mode == kUpdate && m_reopen) {
    // The old stream is gone before the reopen, so when that fails m_file is null and the object
    // stays without a file.
    std::fclose(Stream(m_file));
    m_file = std::fopen(WideToNarrowPath(m_path).c_str(), "r+b");
    if (!m_file) return false;
  }
  m_reopen = false;
  // Also the positioning C streams need between reads and writes.
  return fseeko(Stream(m_file), static_cast<off_t>(m_position), SEEK_SET) == 0;
}

int QarnDataBufferFile::SetLength(uint64_t length) {
  if (!m_file) return kNoFile;
  if (m_mode == kReadOnly) return kWrongMode;
  // Buffered bytes go out before the cut, or a later flush could write them beyond the new end.
  std::fflush(Stream(m_file));
  if (ftruncate(fileno(Stream(m_file)), static_cast<off_t>(length)) != 0) return kShort;
  m_size = length;
  return kOk;
}

int QarnDataBufferFile::Seek(uint64_t position) {
  if (!m_file) return kNoFile;
  if (fseeko(Stream(m_file), static_cast<off_t>(position), SEEK_SET) != 0) return kShort;
  m_position = position;
  return kOk;
}

int QarnDataBufferFile::Write(const void* bytes, uint64_t count) {
  if (!m_file) return kNoFile;
  if (m_mode == kReadOnly) return kWrongMode;
  if (count == 0) return kOk;
  // A null m_file here means the reopen failed; otherwise it was the seek.
  if (!PrepareAccess()) return m_file ? kShort : kNoFile;
  const size_t written = std::fwrite(bytes, 1, static_cast<size_t>(count), Stream(m_file));
  m_position += written;
  // Only a write past the end grows the size: in a 100-byte file, 10 bytes written at 5 leave 100,
  // at 95 they make 105.
  if (m_position > m_size) m_size = m_position;
  return written < count ? kShort : kOk;
}

int QarnDataBufferFile::Read(void* bytes, uint64_t count) {
  if (!m_file) return kNoFile;
  if (m_mode == kCreate) return kWrongMode;
  if (count == 0) return kOk;
  if (!PrepareAccess()) return m_file ? kShort : kNoFile;
  const size_t got = std::fread(bytes, 1, static_cast<size_t>(count), Stream(m_file));
  m_position += got;
  return got < count ? kShort : kOk;
}

int QarnDataBufferFile::Flush() {
  if (!m_file) return kNoFile;
  if (std::fflush(Stream(m_file)) != 0) return kShort;
  // fflush() only hands the bytes to the OS, so the descriptor is committed after it.
  return OSSupport::MakeFileDurable(fileno(Stream(m_file))) ? kOk : kShort;
}

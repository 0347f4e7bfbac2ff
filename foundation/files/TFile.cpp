/*
 * Serves a TStream from an engine file whose position runs ahead of the logical one by the
 * Buffered() bytes already read ahead. Tell(), relative seeks and the release of a borrowed file
 * make up for that difference. Open(), OpenInFolder() and GetOrCreateFile() make owned files,
 * while the constructor and Attach() take the caller's word on ownership, which Close() then acts
 * on.
 */
#include "foundation/files/TFile.h"

#include "foundation/files/LocationResolver.h"
#include "platform/zun/standard/File.h"

TFile::TFile(Zun::File* file, bool owns) : m_file(file), m_owns(owns) {}

TFile::~TFile() { Close(); }

bool TFile::Open(const Zun::FilePath& path, uint32_t flags) {
  Close();
  m_file = new Zun::File;
  m_owns = true;
  ClearBuffer();
  return m_file->Open(path, flags, 0);
}

bool TFile::OpenInFolder(const Zun::PString& folder, const Zun::FilePath& name, uint32_t flags) {
  Close();
  m_file = new Zun::File;
  m_owns = true;
  ClearBuffer();
  Zun::FilePath path;
  // m_file is already set here, so after a failure GetFile() is not null and IsOpen() is what
  // tells.
  if (!ResolveLocationPath(folder, name, path)) return false;
  return m_file->Open(path, flags, 0);
}

Zun::File* TFile::GetOrCreateFile() {
  if (!m_file) {
    m_file = new Zun::File;
    m_owns = true;
    ClearBuffer();
  }
  return m_file;
}

void TFile::Attach(Zun::File* file, bool owns) {
  m_file = file;
  m_owns = owns;
  ClearBuffer();
}

void TFile::Close() {
  if (m_file) {
    // The owner of a borrowed file gets it back where reading stopped: at 100 with 30 bytes
    // unread, it moves to 70.
    if (m_owns) delete m_file;
    else if (Buffered() > 0 && m_file->IsOpen()) m_file->Seek(-static_cast<int64_t>(Buffered()), 1);
  }
  m_file = nullptr;
  m_owns = false;
  ClearBuffer();
  ClearError();
}

void TFile::Reset() {
  if (!m_file || !m_file->IsOpen()) return;
  // Path and flags are taken before Close(), so the reopen does not rely on what a closed file
  // still reports.
  const Zun::FilePath path = m_file->GetPath();
  const uint32_t flags = m_file->Flags();
  m_file->Close();
  ClearBuffer();
  ClearError();
  m_file->Open(path, Zun::File::kCreate | Zun::File::kWrite | flags, 0);
}

uint32_t TFile::Tell() {
  if (!m_file || !m_file->IsOpen()) return 0;
  const int64_t position = m_file->Tell() - static_cast<int64_t>(Buffered());
  return position > 0 ? static_cast<uint32_t>(position) : 0;
}

bool TFile::IsOpen() { return m_file && m_file->IsOpen(); }

// The size the OS keeps for the file, with no seek to its end and back. An
// empty size may be a pipe's, which only the seek tells.
uint32_t TFile::Length() {
  const int64_t size = m_file && m_file->IsOpen() ? m_file->Length() : 0;
  return size > 0 ? static_cast<uint32_t>(size) : TStream::Length();
}

uint32_t TFile::RawWrite(const void* data, uint32_t n) {
  if (!m_file) {
    SetError(kErrorIO);
    return 0;
  }
  const size_t written = m_file->Write(data, n);
  if (written < n) SetError(kErrorIO);
  return static_cast<uint32_t>(written);
}

uint32_t TFile::RawRead(void* dest, uint32_t n) {
  if (!m_file) {
    SetError(kErrorIO);
    return 0;
  }
  const size_t got = m_file->Read(dest, n);
  if (got < n) SetError(kErrorIO);
  return static_cast<uint32_t>(got);
}

void TFile::RawSeek(int64_t offset, int whence) {
  if (!m_file) {
    SetError(kErrorIO);
    return;
  }
  // With 30 bytes read ahead, a step of 5 forward moves the engine file by -25.
  if (whence == kFromCurrent) offset -= Buffered();
  m_file->Seek(offset, whence);
}

bool TFile::AtEnd() {
  if (!m_file) return true;
  // Bytes read ahead are still to be handed out, even when the engine file itself is at its end.
  if (Buffered() > 0) return false;
  return m_file->Eof();
}

/*
 * Holds one script source in a single buffer that is either plain text or a packed payload, with
 * m_scrambled telling which. Loading picks the form from the extension: plain text is ready at
 * once, while a packed payload stays as read until a call needs its text. Pack and Unscramble
 * convert between the two forms, and saving converts first if the target needs the other one. A
 * prefix shared by all holders is put before the next text loaded plain or unpacked, then dropped.
 */
#include "script/compiler/GSScriptFile.h"

#include <cstring>
#include <new>

#include "foundation/compression/LZSSCompress.h"
#include "foundation/files/TFile.h"
#include "platform/zun/standard/File.h"
#include "script/compiler/WriteWholeFile.h"

// Chosen once for this program; changing a byte makes every ".gse" file
// written before unreadable.
const uint8_t GSScriptFile::kScrambleKey[32] = {
    0x5A, 0x17, 0xC3, 0x8E, 0x21, 0xF4, 0x6B, 0x92, 0x3D, 0xA8, 0x07, 0xE5, 0x74, 0x1C, 0xB9, 0x46,
    0xD2, 0x69, 0x0F, 0x8B, 0xE7, 0x35, 0x58, 0xAC, 0x13, 0xCE, 0x9A, 0x61, 0xF0, 0x2B, 0x84, 0x7D,
};

namespace {

Zun::PString& PendingPrefix() {
  static auto* prefix = new Zun::PString;  // never destroyed: outlives static users
  return *prefix;
}

// Lowest byte first whatever the host's byte order: 2C 01 00 00 reads as 300.
uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutU32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

using Zun::ScopedLZSS;

bool ReadExactly(TStream& file, uint8_t* dest, uint32_t bytes) { return file.ReadBytes(dest, bytes) == bytes; }

// Writes a 16-byte header (format, zero, payload length, zero) and then the payload, the layout
// LoadScrambled reads back. The payload is only borrowed, so it must stay alive until the write is
// done.
class ScrambledFileWriter final : public WholeFileWriter {
 public:
  ScrambledFileWriter(uint32_t format, const uint8_t* payload, uint32_t length)
      : m_format(format), m_payload(payload), m_length(length) {}
  void Write(TStream& out) override {
    out.WriteU32(m_format);
    out.WriteU32(0);
    out.WriteU32(m_length);
    out.WriteU32(0);
    out.WriteBytes(m_payload, m_length);
  }

 private:
  uint32_t m_format;
  const uint8_t* m_payload;
  uint32_t m_length;
};

}  // namespace

GSScriptFile::GSScriptFile() { Reset(); }

GSScriptFile::~GSScriptFile() { Clear(); }

void GSScriptFile::Clear() {
  delete[] m_buffer;
  m_buffer = nullptr;
  m_scrambled = false;
  m_length = 0;
  m_unpackedLength = 0;
  m_format = 0;
  m_sourcePath.Clear();
  m_targetPath.Clear();
}

// Clear sets the format to 0, so the default of 1 has to be assigned after it.
void GSScriptFile::Reset() {
  Clear();
  m_prefixLength = 0;
  m_format = 1;
}

void GSScriptFile::SetPendingPrefix(const Zun::PString& text) { PendingPrefix() = text; }

Zun::PString GSScriptFile::GetPendingPrefix() { return PendingPrefix(); }

// Takes ownership of a buffer made with new[] and frees the old one, so a caller must have
// finished reading the old bytes. m_scrambled is left for the caller to set.
void GSScriptFile::SetBuffer(uint8_t* buffer, uint32_t length) {
  delete[] m_buffer;
  m_buffer = buffer;
  m_length = length;
}

// The caller owns the result and must fill the textLength bytes after the prefix. The sum is
// checked because the total length is later kept in 32 bits.
uint8_t* GSScriptFile::AllocateWithPrefix(uint32_t textLength) {
  const Zun::PString& prefix = PendingPrefix();
  const uint32_t p = prefix.Length();
  if (textLength > UINT32_MAX - p) return nullptr;
  auto* buffer = new (std::nothrow) uint8_t[size_t{p} + textLength];
  if (buffer && p) std::memcpy(buffer, prefix.c_str(), p);
  return buffer;
}

bool GSScriptFile::Load(const Zun::FilePath& path, const char* location) {
  Reset();
  m_refusal = "";
  m_sourcePath = path;
  m_location.Assign(location);
  bool ok = false;
  if (path.IsExt("gs")) ok = LoadPlain();
  else if (path.IsExt("gse")) ok = LoadScrambled();
  // Clear leaves m_refusal alone, so the reason for a refusal outlives the failed load.
  if (!ok) Clear();
  return ok;
}

bool GSScriptFile::LoadPlain() {
  TFile file;
  if (!file.OpenInFolder(m_location, m_sourcePath, Zun::File::kRead)) return false;
  const int64_t size = file.GetFile()->Length();
  if (size > kMaxTextLength) m_refusal = "it is larger than the 64 MiB a script source may be";
  if (size < 0 || size > kMaxTextLength) return false;
  const auto n = static_cast<uint32_t>(size);
  uint8_t* buffer = AllocateWithPrefix(n);
  if (!buffer) return false;
  const uint32_t p = PendingPrefix().Length();
  if (!ReadExactly(file, buffer + p, n)) {
    delete[] buffer;
    return false;
  }
  SetBuffer(buffer, p + n);
  m_unpackedLength = m_length;
  m_prefixLength = p;
  // Dropped only on success; after a failed load the prefix still waits for the next text.
  PendingPrefix().Reset();
  return true;
}

// Checks only the header and the payload's size. Damaged contents show up later, when Unscramble
// runs.
bool GSScriptFile::LoadScrambled() {
  TFile file;
  if (!file.OpenInFolder(m_location, m_sourcePath, Zun::File::kRead)) return false;
  uint32_t format = 0, ignored = 0, n = 0;
  if (!file.ReadU32(format) || !file.ReadU32(ignored) || !file.ReadU32(n) || !file.ReadU32(ignored)) return false;
  if (n > kMaxPayloadLength) m_refusal = "it is larger than the 32 MiB a packed script source may be";
  if (n == 0 || n > kMaxPayloadLength) return false;
  auto* buffer = new (std::nothrow) uint8_t[n];
  if (!buffer) return false;
  if (!ReadExactly(file, buffer, n)) {
    delete[] buffer;
    return false;
  }
  SetBuffer(buffer, n);
  m_format = format;
  m_scrambled = true;
  return true;
}

// XOR undoes itself, so the same pass scrambles and restores. The key repeats every 32 bytes: byte
// 33 uses key byte 1.
void GSScriptFile::Scramble() {
  for (uint32_t i = 0; i < m_length; ++i) m_buffer[i] ^= kScrambleKey[i % 32];
}

bool GSScriptFile::Pack() {
  if (m_scrambled) return true;
  // An empty or over-long text would give a file that no load accepts.
  if (!m_buffer || m_length == 0 || m_length > kMaxTextLength) return false;
  if (m_unpackedLength == 0) m_unpackedLength = m_length;
  ScopedLZSS codec;
  if (!codec) return false;
  // The allocation is this room plus 4 bytes for the length: a 100-byte text gets 105 bytes, 101
  // of them for compressed data.
  const uint32_t room = m_length + 1;
  auto* packed = new (std::nothrow) uint8_t[size_t{m_length} + 5];
  if (!packed) return false;
  // CompressBlock gives 0 rather than run past the room it is given.
  const size_t size = codec->CompressBlock(packed + 4, room, m_buffer, m_length, kPackLevel);
  if (size == 0 || size > room) {
    delete[] packed;
    return false;
  }
  PutU32(packed, m_length);
  SetBuffer(packed, static_cast<uint32_t>(size) + 4);
  // Runs after the length is stored, so those 4 bytes are scrambled too; Unscramble must undo this
  // before reading them.
  Scramble();
  m_scrambled = true;
  return true;
}

bool GSScriptFile::Unscramble() {
  if (!m_scrambled) return true;
  Scramble();
  // A payload under 4 bytes counts as length 0 and fails below, which also keeps m_length - 4 from
  // wrapping.
  const uint32_t n = m_length >= 4 ? GetU32(m_buffer) : 0;
  // Every failure empties the holder: a payload left half-decoded would be
  // scrambled again by the next access.
  if (n == 0 || n > kMaxTextLength) {
    Clear();
    return false;
  }
  ScopedLZSS codec;
  uint8_t* text = codec ? AllocateWithPrefix(n) : nullptr;
  if (!text) {
    Clear();
    return false;
  }
  const uint32_t p = PendingPrefix().Length();
  const size_t produced = codec->DecompressBlock(text + p, n, m_buffer + 4, m_length - 4);
  if (produced != n) {
    delete[] text;
    Clear();
    return false;
  }
  SetBuffer(text, p + n);
  if (m_unpackedLength == 0) m_unpackedLength = m_length;
  m_prefixLength = p;
  PendingPrefix().Reset();
  m_scrambled = false;
  return true;
}

const uint8_t* GSScriptFile::GetText() {
  if (m_scrambled && !Unscramble()) return nullptr;
  return m_buffer;
}

// Unpacks first, as m_length would otherwise be the payload's size and not match what GetText
// returns.
uint32_t GSScriptFile::GetLength() {
  if (m_scrambled && !Unscramble()) return 0;
  return m_length;
}

bool GSScriptFile::SaveAs(const Zun::FilePath& path, const char* location) {
  m_location.Assign(location);
  m_targetPath = path;
  if (path.IsExt("gse")) return SaveScrambled();
  if (path.IsExt("gs")) return SavePlain();
  return false;
}

// The holder stays packed afterwards, so the next GetText or GetLength unpacks it again. The
// payload limit is checked after packing because a text may be up to kMaxTextLength.
bool GSScriptFile::SaveScrambled() {
  if (!Pack() || m_length > kMaxPayloadLength) return false;
  ScrambledFileWriter writer(m_format, m_buffer, m_length);
  return WriteWholeFile(m_location, m_targetPath, writer) == WholeFileResult::kWritten;
}

bool GSScriptFile::SavePlain() {
  // Unscramble also succeeds on a holder with nothing in it, hence the separate buffer test.
  if (!Unscramble() || !m_buffer) return false;
  WholeFileBytes writer(m_buffer, m_length);
  return WriteWholeFile(m_location, m_targetPath, writer) == WholeFileResult::kWritten;
}

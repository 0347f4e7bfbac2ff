/*
 * Turns typed values into little-endian bytes and back over the RawRead(), RawWrite() and
 * RawSeek() of a derived class. Reading keeps a read-ahead buffer in which m_offset marks the next
 * byte and m_buffered counts those still unread, so the raw position is ahead of the logical one
 * by m_buffered. Writing is not buffered: WriteBytes() first gives up the read-ahead, so that both
 * positions agree. A value that cannot be read in full sets the error word and comes out as the
 * caller's default.
 */
#include "foundation/files/TStream.h"

#include <bit>
#include <cstring>
#include <memory>

#include "foundation/containers/KUIDPacking.h"
#include "foundation/files/LogMessage.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"

namespace {

// Built byte by byte, so neither the host's byte order nor alignment matters: bytes 1, 2, 0, 0
// give 1 + 2 * 256 = 513.
uint32_t LoadU32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

void StoreU32(uint8_t* b, uint32_t v) {
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}

// The text of a stored string, read after its count. Small texts stay on the
// stack; the heap block is only made for long ones.
class StoredText {
 public:
  // count is the stored byte count (at most the string limit).
  void Read(TStream& stream, uint32_t count) {
    char* room = m_stack;
    // The terminator needs a place too: 511 bytes still fit the 512-byte array, 512 go to the
    // heap.
    if (count >= sizeof m_stack) {
      m_heap = std::make_unique<char[]>(static_cast<size_t>(count) + 1);
      room = m_heap.get();
    }
    const uint32_t got = stream.ReadBytes(room, count);
    // What did not come is not text: the string ends where the bytes ran out.
    if (got < count) stream.SetError(TStream::kErrorShortRead);
    room[got] = '\0';
    // The text ends at its first NUL, which also takes off the one WriteTerminatedString() stores:
    // "abc" has a count of 4 and a length of 3.
    const void* nul = std::memchr(room, '\0', got);
    m_length = nul ? static_cast<uint32_t>(static_cast<const char*>(nul) - room) : got;
    m_text = room;
  }

  const char* Text() const { return m_text; }
  uint32_t Length() const { return m_length; }

 private:
  char m_stack[512];
  std::unique_ptr<char[]> m_heap;
  // Points into m_stack or m_heap, so it is good only while this object lives and is not moved.
  const char* m_text = "";
  uint32_t m_length = 0;
};

// Reads a string's count and text; false when the result is empty for want
// of text (short count, zero, or oversize and skipped).
bool ReadStoredString(TStream& stream, StoredText& text) {
  uint32_t count = 0;
  if (!stream.ReadU32(count, 0) || count == 0) return false;
  if (count > TStream::kMaxStringBytes) {
    // The text is passed over unread, so that the next read starts at the field after it.
    stream.Skip(count);
    stream.SetError(TStream::kErrorString);
    return false;
  }
  text.Read(stream, count);
  return true;
}

void ReportOversizeString(TStream& stream, const char* what, uint32_t bytes) {
  stream.SetError(TStream::kErrorString);
  LogMessage("TStream::%s> text of %u bytes is over the %u-byte limit and was stored as an empty string", what,
             bytes, TStream::kMaxStringBytes);
}

}  // namespace

TStream::~TStream() = default;

uint32_t TStream::Length() {
  const uint32_t position = Tell();
  RawSeek(0, kFromEnd);
  // Tell() takes off the bytes read ahead, so they must be forgotten before it can give the true
  // end.
  ClearBuffer();
  const uint32_t length = Tell();
  MoveTo(position);
  return length;
}

void TStream::TakeFromBuffer(void* dest, uint32_t n) {
  if (n == 0) return;
  std::memcpy(dest, m_buffer + m_offset, n);
  m_offset += n;
  m_buffered -= n;
}

// Hands out what is buffered first. A large rest is then read straight into dest, a small one
// through a new fill whose surplus stays for later calls.
uint32_t TStream::ReadBuffered(void* dest, uint32_t n) {
  auto* out = static_cast<uint8_t*>(dest);
  uint32_t got = 0;
  if (m_buffered > 0) {
    got = m_buffered < n ? m_buffered : n;
    TakeFromBuffer(out, got);
    if (m_buffered > 0) return got;  // only when asked for no more than was buffered
    // m_offset now stands at the end of the last fill. Only a fill that
    // reached the end of the buffer keeps history below, so a short fill is
    // never mistaken for one and stale bytes never stand in for real ones.
  }
  const uint32_t rest = n - got;
  if (rest == 0) return got;
  if (rest >= kDirectRead) {
    const uint32_t direct = RawRead(out + got, rest);
    // The direct read went past m_buffer, whose bytes no longer lie next to the position and must
    // not serve a step back.
    ClearBuffer();
    return got + (direct < rest ? direct : rest);
  }
  uint32_t base = 0;
  uint32_t room = kBufferSize;
  // After a buffer used to its end, the last kHistory bytes stay in front of the new fill, so
  // MoveTo() can step back a little without a seek. kHistory + kDirectRead must not exceed
  // kBufferSize, or the fill would overrun.
  if (m_offset == kBufferSize) {
    std::memmove(m_buffer, m_buffer + kBufferSize - kHistory, kHistory);
    base = kHistory;
    room = kDirectRead;
  }
  uint32_t came = RawRead(m_buffer + base, room);
  if (came > room) came = room;
  const uint32_t handed = rest < came ? rest : came;
  std::memcpy(out + got, m_buffer + base, handed);
  // If 10 bytes are wanted and 100 came at base 0, m_offset becomes 10 and m_buffered 90.
  m_offset = base + handed;
  m_buffered = came - handed;
  return got + handed;
}

uint32_t TStream::WriteBytes(const void* src, uint32_t n) {
  DropReadAhead();
  return n ? RawWrite(src, n) : 0;
}

void TStream::DropReadAhead() {
  // The seek by 0 brings the raw position back to the logical one. It needs the m_buffered count,
  // so it must come before ClearBuffer().
  if (m_buffered > 0) RawSeek(0, kFromCurrent);
  ClearBuffer();
}

void TStream::MoveTo(uint32_t target) {
  const int64_t delta = static_cast<int64_t>(target) - static_cast<int64_t>(Tell());
  // A target inside the buffer, already read bytes included, only shifts the counters. With
  // logical position 1040, m_offset 40 and m_buffered 60, target 1010 gives a delta of -30, so 10
  // and 90.
  if (static_cast<int64_t>(m_offset) + delta >= 0 && delta <= static_cast<int64_t>(m_buffered)) {
    m_offset = static_cast<uint32_t>(static_cast<int64_t>(m_offset) + delta);
    m_buffered = static_cast<uint32_t>(static_cast<int64_t>(m_buffered) - delta);
    return;
  }
  RawSeek(target, kFromStart);
  ClearBuffer();
}

void TStream::Skip(uint32_t n) {
  if (n <= m_buffered) {
    m_offset += n;
    m_buffered -= n;
    return;
  }
  // RawSeek() counts from the logical position by taking off the read-ahead, which may therefore
  // be cleared only afterwards.
  RawSeek(n, kFromCurrent);
  ClearBuffer();
}

bool TStream::ReadExact(void* dest, uint32_t n) {
  // Bytes that did come are used up even on failure; the position is not put back.
  if (ReadBytes(dest, n) == n) return true;
  SetError(kErrorShortRead);
  return false;
}

bool TStream::ReadU8(uint8_t& out, uint8_t def) {
  uint8_t b = 0;
  const bool ok = ReadExact(&b, 1);
  out = ok ? b : def;
  return ok;
}

bool TStream::ReadU32(uint32_t& out, uint32_t def) {
  uint8_t b[4];
  const bool ok = ReadExact(b, 4);
  out = ok ? LoadU32(b) : def;
  return ok;
}

bool TStream::ReadI32(int32_t& out, int32_t def) {
  uint32_t v = 0;
  // The default travels as its bit pattern, so a negative one comes back unchanged.
  const bool ok = ReadU32(v, static_cast<uint32_t>(def));
  out = static_cast<int32_t>(v);
  return ok;
}

bool TStream::ReadF32(float& out, float def) {
  uint32_t v = 0;
  const bool ok = ReadU32(v, std::bit_cast<uint32_t>(def));
  out = std::bit_cast<float>(v);
  return ok;
}

bool TStream::ReadBool(bool& out, bool def) {
  uint8_t b = 0;
  const bool ok = ReadExact(&b, 1);
  out = ok ? b != 0 : def;
  return ok;
}

bool TStream::ReadInt64(uint64_t& out, uint64_t def) {
  uint8_t b[8];
  const bool ok = ReadExact(b, 8);
  out = ok ? static_cast<uint64_t>(LoadU32(b)) | static_cast<uint64_t>(LoadU32(b + 4)) << 32 : def;
  return ok;
}

void TStream::ReadU32Array(uint32_t* values, int32_t n) {
  // A failed element becomes 0 and the loop goes on, so the whole array is filled even when the
  // data ends early.
  for (int32_t i = 0; i < n; ++i) ReadU32(values[i], 0);
}

void TStream::WriteU8(uint8_t value) { WriteBytes(&value, 1); }

void TStream::WriteU32(uint32_t value) {
  uint8_t b[4];
  StoreU32(b, value);
  WriteBytes(b, 4);
}

void TStream::WriteF32(float value) { WriteU32(std::bit_cast<uint32_t>(value)); }

void TStream::WriteBool(bool value) { WriteU8(value ? 1 : 0); }

void TStream::WriteInt64(uint64_t value) {
  uint8_t b[8];
  StoreU32(b, static_cast<uint32_t>(value));
  StoreU32(b + 4, static_cast<uint32_t>(value >> 32));
  WriteBytes(b, 8);
}

void TStream::WriteU32Array(const uint32_t* values, int32_t n) {
  for (int32_t i = 0; i < n; ++i) WriteU32(values[i]);
}

void TStream::WriteString(const Zun::String& text) {
  const size_t n = text.Length();
  if (n > kMaxStringBytes) {
    // The zero count stands in for the text, so a reader gets an empty string and stays in step
    // with the fields that follow.
    WriteU32(0);
    ReportOversizeString(*this, "WriteString", static_cast<uint32_t>(n > UINT32_MAX ? UINT32_MAX : n));
    return;
  }
  WriteU32(static_cast<uint32_t>(n));
  // No NUL is stored, yet ReadString() stops at one, so a text with a NUL inside comes back cut
  // there.
  if (n) WriteBytes(text.c_str(), static_cast<uint32_t>(n));
}

void TStream::WritePString(const Zun::PString& text) {
  // Null is a bare count of 0, while an empty text is a count of 1 and its NUL, which lets
  // ReadPString() treat the two differently.
  if (text.IsNull()) {
    WriteU32(0);
    return;
  }
  WriteTerminatedString(text.c_str(), text.Length());
}

void TStream::WriteTerminatedString(const char* text, size_t length) {
  // The NUL counts towards the limit, so the longest text is kMaxStringBytes - 1 bytes.
  if (length >= kMaxStringBytes) {
    WriteU32(0);
    ReportOversizeString(*this, "WritePString", static_cast<uint32_t>(length > UINT32_MAX ? UINT32_MAX : length));
    return;
  }
  const uint32_t n = static_cast<uint32_t>(length) + 1;
  WriteU32(n);
  WriteBytes(text, static_cast<uint32_t>(length));
  WriteU8(0);
}

void TStream::ReadString(Zun::String& out) {
  StoredText text;
  if (!ReadStoredString(*this, text)) {
    out.Clear();
    return;
  }
  out.Assign(text.Text(), text.Length());
}

void TStream::ReadPString(Zun::PString& out) {
  StoredText text;
  if (!ReadStoredString(*this, text)) {
    out.Reset();
    return;
  }
  out = Zun::PString(text.Text(), text.Length());
}

void TStream::WriteKUID(const KUID& kuid) {
  // ReadKUID() relies on this order, content first and the packed word second.
  WriteU32(static_cast<uint32_t>(kuid.content));
  WriteU32(PackKUIDWord(kuid));
}

void TStream::ReadKUID(KUID& out) {
  uint32_t content = 0, packed = 0;
  ReadU32(content, static_cast<uint32_t>(kNullKUID.content));
  ReadU32(packed, PackKUIDWord(kNullKUID));
  out = UnpackKUIDWord(packed, static_cast<int32_t>(content));
}

uint32_t TStream::BeginSizedBlock() {
  const uint32_t position = Tell();
  // Holds the place of the size until EndSizedBlock() gets the returned position. Blocks can nest,
  // as each caller keeps its own position.
  WriteU32(kOpenBlockMarker);
  return position;
}

void TStream::EndSizedBlock(uint32_t position) {
  const uint32_t end = Tell();
  // The size leaves out its own 4 bytes: a block begun at 100 and ended at 120 stores 16.
  WriteU32At(position, end - position - 4);
}

void TStream::WriteU32At(uint32_t position, uint32_t value) {
  // The position is kept and restored, so that writing goes on after the block and not behind the
  // patched word.
  const uint32_t back = Tell();
  MoveTo(position);
  WriteU32(value);
  MoveTo(back);
}

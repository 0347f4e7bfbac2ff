#pragma once
// The buffered byte stream every file and wire record goes through.
//
// Only reading is buffered: a 4,096-byte read-ahead sits between the caller
// and the concrete stream's raw I/O, and the raw position runs ahead of the
// logical one by `buffered` bytes. Writes go straight to the raw write after
// the read-ahead is dropped. Streams never throw: the first failure is kept
// in a sticky error word (see Error) and later ones leave it alone.
//
// All multi-byte values are little-endian on the stream.

#include <cstddef>
#include <cstdint>

#include "foundation/containers/KUID.h"

namespace Zun {
class PString;
class String;
}  // namespace Zun

class TSubFile;

class TStream {
 public:
  static constexpr uint32_t kBufferSize = 4096;
  // Bytes of the previous fill kept in front of a refill, so a caller may
  // step back that far without I/O.
  static constexpr uint32_t kHistory = 16;
  // Reads of this size or more bypass the buffer.
  static constexpr uint32_t kDirectRead = kBufferSize - kHistory;
  // Longest text either string form carries; longer ones are written as an
  // empty string and skipped on reading.
  static constexpr uint32_t kMaxStringBytes = 65535;
  // Placeholder of a sized block that was never closed.
  static constexpr uint32_t kOpenBlockMarker = 0xFEEDCEEBu;

  // Error word values.
  enum : uint32_t {
    kErrorNone = 0,
    kErrorIO = 1,          // no file, or a raw read/write moved fewer bytes than asked
    kErrorString = 3,      // an oversize string, or a failed memory-buffer write
    kErrorShortRead = 4,   // a typed read came up short
  };

  // whence values of RawSeek.
  enum : int { kFromStart = 0, kFromCurrent = 1, kFromEnd = 2 };

  TStream() = default;
  virtual ~TStream();
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // ---- the concrete stream's part ----------------------------------------
  virtual void Reset() = 0;
  // The logical position.
  virtual uint32_t Tell() = 0;
  virtual bool IsOpen() = 0;
  virtual uint32_t Length();
  virtual uint32_t RawWrite(const void* data, uint32_t n) = 0;
  virtual uint32_t RawRead(void* dest, uint32_t n) = 0;
  // kFromCurrent counts from the logical position (the raw position less the
  // read-ahead); the caller empties the buffer afterwards.
  virtual void RawSeek(int64_t offset, int whence) = 0;
  virtual bool AtEnd() = 0;

  // ---- error word ----------------------------------------------------------
  uint32_t Error() const { return m_error; }
  // Stores code only while no error is recorded.
  void SetError(uint32_t code) {
    if (m_error == kErrorNone) m_error = code;
  }
  void ClearError() { m_error = kErrorNone; }

  // ---- raw bytes -----------------------------------------------------------
  // Returns the bytes delivered.
  uint32_t ReadBytes(void* dest, uint32_t n) {
    if (m_buffered >= n) {
      TakeFromBuffer(dest, n);
      return n;
    }
    return ReadBuffered(dest, n);
  }
  // Returns the bytes written.
  uint32_t WriteBytes(const void* src, uint32_t n);

  // ---- typed values: a short read stores def and sets kErrorShortRead ------
  bool ReadU8(uint8_t& out, uint8_t def = 0);
  bool ReadU32(uint32_t& out, uint32_t def = 0);
  bool ReadI32(int32_t& out, int32_t def = 0);
  bool ReadF32(float& out, float def = 0.0f);
  bool ReadBool(bool& out, bool def = false);
  bool ReadInt64(uint64_t& out, uint64_t def = 0);
  void ReadU32Array(uint32_t* values, int32_t n);

  void WriteU8(uint8_t value);
  void WriteU32(uint32_t value);
  void WriteI32(int32_t value) { WriteU32(static_cast<uint32_t>(value)); }
  void WriteF32(float value);
  void WriteBool(bool value);
  void WriteInt64(uint64_t value);
  void WriteU32Array(const uint32_t* values, int32_t n);

  // ---- strings -------------------------------------------------------------
  // u32 byte count, then the bytes. Over kMaxStringBytes: u32 0 alone, and the
  // loss is reported (kErrorString and a log line).
  void WriteString(const Zun::String& text);
  // u32 length + 1, the text and its zero byte; the null handle is u32 0.
  // A text of kMaxStringBytes or more characters is written as u32 0 and
  // reported as WriteString reports it.
  void WritePString(const Zun::PString& text);
  // The pooled form of any text: u32 length + 1, the text and a zero byte,
  // with the same limit and report as WritePString. The online protocol also
  // writes owned texts this way.
  void WriteTerminatedString(const char* text, size_t length);
  // Both readers read either form: the text runs to the first zero byte. A
  // stored count over kMaxStringBytes gives an empty text, skips the bytes
  // and sets kErrorString; a short read keeps what came and sets
  // kErrorShortRead.
  void ReadString(Zun::String& out);
  void ReadPString(Zun::PString& out);

  // ---- KUID: u32 content, then u32 (version << 25 | user & 0x1FFFFFF) ------
  void WriteKUID(const KUID& kuid);
  // A short read gives the null KUID's parts.
  void ReadKUID(KUID& out);

  // ---- positions -----------------------------------------------------------
  void Rewind() { MoveTo(0); }
  // Moves to an absolute logical position, inside the buffer when it can.
  void MoveTo(uint32_t target);
  // Moves forward n bytes, inside the buffer when it can.
  void Skip(uint32_t n);
  // Empties the read-ahead, moving the raw position back to the logical one.
  void DropReadAhead();

  // ---- sized blocks: u32 size, then the block ------------------------------
  // Writes the placeholder size and returns where it stands.
  uint32_t BeginSizedBlock();
  // Patches the size written at position (what BeginSizedBlock returned).
  void EndSizedBlock(uint32_t position);
  void WriteU32At(uint32_t position, uint32_t value);

 protected:
  // Called only when fewer than n bytes are buffered; returns the bytes delivered.
  uint32_t ReadBuffered(void* dest, uint32_t n);
  void ClearBuffer() { m_buffered = m_offset = 0; }
  uint32_t Buffered() const { return m_buffered; }

 private:
  friend class TSubFile;

  void TakeFromBuffer(void* dest, uint32_t n);
  // Reads exactly n bytes for a typed value; false (kErrorShortRead) when fewer came.
  bool ReadExact(void* dest, uint32_t n);

  uint32_t m_buffered = 0;  // read-ahead still unread
  uint32_t m_offset = 0;    // index of the next unread byte
  uint32_t m_error = kErrorNone;
  uint8_t m_buffer[kBufferSize];
};

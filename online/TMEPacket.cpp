/*
 * Reads and writes packet bodies through the stream's own position and error word. The two text
 * readers share one flow: a length check looks ahead from the current position, and the stream
 * reader runs only if the text passes. ReplaceBody ends with a rewind, so the next read starts at
 * the first byte.
 */
#include "online/TMEPacket.h"

#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"

TMEPacket::TMEPacket() : TBuffer(new Zun::DynamicBuffer(0, 512), true) {}

TMEPacket::~TMEPacket() = default;

uint32_t TMEPacket::BodyLength() const { return static_cast<uint32_t>(GetBuffer()->DataLength()); }

uint8_t* TMEPacket::BodyData() { return GetBuffer()->Data(); }

const uint8_t* TMEPacket::BodyData() const { return GetBuffer()->Data(); }

uint32_t TMEPacket::CopyBody(void* dest, uint32_t n) {
  Rewind();
  return ReadBytes(dest, n);
}

void TMEPacket::ReplaceBody(const void* bytes, uint32_t n) {
  Reset();
  // With n of 0 the body stays empty and bytes is not touched, so it may be null.
  if (n != 0) WriteBytes(bytes, n);
  Rewind();
}

uint8_t TMEPacket::ReadByte() {
  uint8_t value = 0;
  ReadU8(value, 255);
  return value;
}

bool TMEPacket::TextIsWhole() {
  const uint32_t start = Tell();
  uint32_t count = 0;
  if (!ReadU32(count, 0) || count == 0 || count > kMaxStringBytes) {
    // The stream reader gives these their empty result and error itself.
    MoveTo(start);
    return true;
  }
  const uint32_t at = Tell();
  if (count <= (at < BodyLength() ? BodyLength() - at : 0)) {
    MoveTo(start);
    return true;
  }
  // Skipping to the end makes the fields after a cut text run out too, instead of reading its
  // leftover bytes as numbers.
  MoveTo(BodyLength());
  SetError(kErrorShortRead);
  return false;
}

void TMEPacket::ReadPacketString(Zun::String& out) {
  if (TextIsWhole())
    ReadString(out);
  else
    out.Clear();
}

void TMEPacket::ReadPacketPString(Zun::PString& out) {
  if (TextIsWhole())
    ReadPString(out);
  else
    out.Reset();
}

uint32_t CountFragments(uint32_t length) {
  // Rounds up: 1469 bytes give 2937 / 1469 = 1, 1470 give 2938 / 1469 = 2. An empty body gives 0
  // here and still takes one fragment.
  const uint32_t count = (length + TMEPacket::kMaxFragmentPayload - 1) / TMEPacket::kMaxFragmentPayload;
  return count == 0 ? 1 : count;
}

void WritePacketString(TStream& stream, const Zun::String& text) {
  if (text.IsEmpty()) {
    stream.WriteU32(0);
    return;
  }
  stream.WriteTerminatedString(text.c_str(), text.Length());
}

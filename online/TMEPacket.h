#pragma once
// One packet of the online-access protocol: a typed body held as a byte
// stream, plus the header values the reliable-datagram endpoint puts in front
// of it on the wire.
//
// Body fields go through the ordinary stream writers and readers (u8, u32,
// f32 bit patterns, KUIDs, binary soups); texts use the terminated form of
// WritePacketString below and read through ReadPacketString. Readers never stop on a short body: missing
// numbers read as the caller's default, a missing type byte as 255, missing
// texts as empty, and the stream's error word says what went wrong.

#include <cstdint>

#include "foundation/files/TBuffer.h"

namespace Zun {
class PString;
class String;
}  // namespace Zun

class TMEPacket : public TBuffer {
 public:
  // Longest body a received packet may have; longer ones are dropped unread.
  static constexpr uint32_t kMaxBodyLength = 65536;
  // Datagram layouts: whole = [sequence][ack][body]; fragment =
  // [sequence][ack][fragment byte][payload].
  static constexpr uint32_t kWholeHeaderLength = 2;
  static constexpr uint32_t kFragmentHeaderLength = 3;
  static constexpr uint32_t kMaxFragmentPayload = 1469;
  static constexpr uint32_t kMaxFragments = 127;
  static constexpr uint8_t kLastFragmentBit = 0x80;
  static constexpr uint8_t kFragmentIndexMask = 0x7F;

  TMEPacket();
  ~TMEPacket() override;

  uint8_t Sequence() const { return m_sequence; }
  void SetSequence(uint8_t sequence) { m_sequence = sequence; }
  uint8_t Acknowledgement() const { return m_acknowledgement; }
  void SetAcknowledgement(uint8_t ack) { m_acknowledgement = ack; }
  uint8_t SendCount() const { return m_sendCount; }
  void SetSendCount(uint8_t count) { m_sendCount = count; }
  double SendTime() const { return m_sendTime; }
  void SetSendTime(double seconds) { m_sendTime = seconds; }
  uint32_t DeliveryToken() const { return m_deliveryToken; }
  void SetDeliveryToken(uint32_t token) { m_deliveryToken = token; }

  uint32_t BodyLength() const;
  // The body bytes in place (valid until the next write).
  uint8_t* BodyData();
  const uint8_t* BodyData() const;

  // Moves the read position to the start of the body and reads n bytes into
  // dest; returns the bytes read.
  uint32_t CopyBody(void* dest, uint32_t n);
  // Empties the body, writes the n bytes and rewinds; the header stays.
  void ReplaceBody(const void* bytes, uint32_t n);
  // The one-byte read of packet types and flags: 255 and error 4 when the
  // body has run out.
  uint8_t ReadByte();
  // Text fields as the protocol reads them: like ReadString/ReadPString,
  // except that a text cut short by the end of the body reads as empty
  // (error 4) rather than as the part that came.
  void ReadPacketString(Zun::String& out);
  void ReadPacketPString(Zun::PString& out);

 private:
  // True when the text at the read position is all in the body (or is a
  // form the stream readers handle alike); the position is unchanged.
  bool TextIsWhole();

  uint8_t m_sequence = 0;
  uint8_t m_acknowledgement = 0;
  uint8_t m_sendCount = 0;
  double m_sendTime = 0.0;
  uint32_t m_deliveryToken = 0;
};

// Fragments a body of length bytes needs: max(1, ceil(length / 1469)). More
// than kMaxFragments means it cannot go in fragments at all.
uint32_t CountFragments(uint32_t length);
// The protocol's text field: u32 n = length + 1, the text and its zero byte;
// an empty text is u32 0 alone, and so is one whose n would pass 65,535 (the
// stream's error word and the log then say that the text was lost).
void WritePacketString(TStream& stream, const Zun::String& text);

// Body field encodings of online packets, and readers over cut bodies.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "online/TMEPacket.h"
#include "soup/BinarySoup.h"
#include "soup/TDBTagHandle.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the body by pointer and length, without reading through the packet.
// ReplaceBodyKeepsHeaderAndRewinds depends on that: it calls this and then expects ReadByte to
// give the first byte.
Bytes BodyOf(TMEPacket& packet) { return Bytes(packet.BodyData(), packet.BodyData() + packet.BodyLength()); }

TEST(TMEPacketTest, FreshPacketIsEmptyWithClearedHeader) {
  TMEPacket packet;
  EXPECT_EQ(packet.BodyLength(), 0u);
  EXPECT_EQ(packet.Sequence(), 0);
  EXPECT_EQ(packet.Acknowledgement(), 0);
  EXPECT_EQ(packet.SendCount(), 0);
  EXPECT_EQ(packet.DeliveryToken(), 0u);
  EXPECT_EQ(packet.Error(), 0u);
  // The buffer reports 512 bytes while the body length is 0, so the buffer's size must not be
  // taken for the length of the body.
  EXPECT_EQ(packet.GetBuffer()->Size(), 512u);
}

// Numbers go out low byte first. A text field is a 32-bit count and then the characters with their
// closing zero, which the count includes: "abc" counts 4. Empty or null text is a bare count of 0
// with no closing zero.
TEST(TMEPacketTest, FieldEncodingsMatchTheWireLayouts) {
  struct Case {
    const char* name;
    void (*write)(TMEPacket&);
    Bytes bytes;
  };
  // The writers are plain function pointers, so a row's lambda cannot capture and must build its
  // values itself. Worked for the last row: -3 keeps 0x1FFFFFD in 25 bits, and version 1 adds
  // 0x2000000, giving 0x3FFFFFD, sent as FD FF FF 03.
  const Case cases[] = {
      {"byte", [](TMEPacket& p) { p.WriteU8(31); }, {0x1F}},
      {"bool", [](TMEPacket& p) { p.WriteBool(true); p.WriteBool(false); }, {0x01, 0x00}},
      {"u32", [](TMEPacket& p) { p.WriteU32(0x12345678u); }, {0x78, 0x56, 0x34, 0x12}},
      {"f32 1.0", [](TMEPacket& p) { p.WriteF32(1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
      {"owned abc", [](TMEPacket& p) { WritePacketString(p, Zun::String("abc")); },
       {0x04, 0x00, 0x00, 0x00, 'a', 'b', 'c', 0x00}},
      {"owned empty", [](TMEPacket& p) { WritePacketString(p, Zun::String()); }, {0x00, 0x00, 0x00, 0x00}},
      {"pooled abc", [](TMEPacket& p) { p.WritePString(Zun::PString("abc")); },
       {0x04, 0x00, 0x00, 0x00, 'a', 'b', 'c', 0x00}},
      {"pooled null", [](TMEPacket& p) { p.WritePString(Zun::PString()); }, {0x00, 0x00, 0x00, 0x00}},
      // The login packet's session id: 8 bytes 1..255 as a 9-byte field.
      {"session id", [](TMEPacket& p) { WritePacketString(p, Zun::String("\x01\x02\x03\x04\x05\x06\x07\xFF")); },
       {0x09, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xFF, 0x00}},
      // KUID {user 100, content 200, version 3}: content, then 3 << 25 | 100.
      {"kuid", [](TMEPacket& p) { p.WriteKUID(KUID{100, 200, 3}); },
       {0xC8, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x06}},
      // A negative user keeps its low 25 bits.
      {"kuid negative user", [](TMEPacket& p) { p.WriteKUID(KUID{-3, 7, 1}); },
       {0x07, 0x00, 0x00, 0x00, 0xFD, 0xFF, 0xFF, 0x03}},
  };
  for (const Case& c : cases) {
    TMEPacket packet;
    c.write(packet);
    EXPECT_EQ(BodyOf(packet), c.bytes) << c.name;
    EXPECT_EQ(packet.Error(), 0u) << c.name;
  }
}

TEST(TMEPacketTest, OversizeTextIsSentEmptyAndReportedLost) {
  // 65,534 characters still fit (n = 65,535); one more does not.
  TMEPacket fits;
  // With the closing zero the count is 65,535, or 0xFFFF, which is why the first two body bytes
  // are both FF.
  WritePacketString(fits, Zun::String(std::string(65534, 'x').c_str()));
  EXPECT_EQ(fits.BodyLength(), 4u + 65535u);
  EXPECT_EQ(fits.BodyData()[0], 0xFF);
  EXPECT_EQ(fits.BodyData()[1], 0xFF);
  EXPECT_EQ(fits.Error(), 0u);

  // One more character makes the count 65,536. The field shrinks to a zero count, which still
  // reads as a valid empty text, so the error code is the only sign that anything was lost.
  TMEPacket lost;
  WritePacketString(lost, Zun::String(std::string(65535, 'x').c_str()));
  EXPECT_EQ(BodyOf(lost), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(lost.Error(), TStream::kErrorString);
}

TEST(TMEPacketTest, FieldsReadBackInOrder) {
  TMEPacket packet;
  packet.WriteU8(11);
  packet.WriteU32(77);
  packet.WriteF32(-2.5f);
  packet.WriteBool(true);
  WritePacketString(packet, Zun::String("hello"));
  packet.WriteKUID(KUID{-5, 9, 2});
  // Writing leaves the position at the end of the body, so reading needs the rewind first. Fields
  // carry no type marks: the reads below must follow the order of the writes exactly.
  packet.Rewind();

  EXPECT_EQ(packet.ReadByte(), 11);
  uint32_t u = 0;
  packet.ReadU32(u);
  EXPECT_EQ(u, 77u);
  float f = 0;
  packet.ReadF32(f);
  EXPECT_EQ(f, -2.5f);
  bool b = false;
  packet.ReadBool(b);
  EXPECT_TRUE(b);
  Zun::String s;
  packet.ReadPacketString(s);
  EXPECT_STREQ(s.c_str(), "hello");
  KUID k{};
  packet.ReadKUID(k);
  // The user comes back negative only if the reader extends the sign from bit 24 of the packed
  // word, since the bits above it hold the version.
  EXPECT_EQ(k.user, -5);
  EXPECT_EQ(k.content, 9);
  EXPECT_EQ(k.version, 2);
  EXPECT_EQ(packet.Error(), 0u);
}

TEST(TMEPacketTest, TextStopsAtFirstZeroAndOversizeCountIsSkipped) {
  TMEPacket packet;
  const uint8_t body[] = {6, 0, 0, 0, 'a', 'b', 0, 'z', 'z', 0,   // "ab", the rest of the field ignored
                          0x00, 0x00, 0x01, 0x00,                // n = 65,536: skipped
                          0x2A};
  // The first count of 6 covers both zeros and "zz". The reader must consume all six bytes, though
  // it keeps two, or the next count would be read from the wrong place.
  packet.ReplaceBody(body, sizeof body);
  Zun::String s;
  packet.ReadPacketString(s);
  EXPECT_STREQ(s.c_str(), "ab");
  EXPECT_EQ(packet.Error(), 0u);
  Zun::PString p("stale");
  // The text starts as "stale" to show that a refused field clears its target. Only the byte 0x2A
  // follows the count, and the skip swallows it, so it must not turn up in the next read.
  packet.ReadPacketPString(p);
  EXPECT_TRUE(p.IsEmpty());
  EXPECT_EQ(packet.Error(), TStream::kErrorString);
  // The skip ran past the end; what follows reads as missing.
  EXPECT_EQ(packet.ReadByte(), 255);
}

// Every field read from a body cut at every offset gives its default (0,
// 255 for the byte read, empty text) and error 4, without reading past the
// body (the ASan run watches).
TEST(TMEPacketTest, TruncatedBodiesReadAsDefaults) {
  // Most readers start their variable at something other than the default, so a read that leaves
  // it untouched fails. The kuid row only asks that the full value did not appear, because a cut
  // at 4 or later leaves the content word whole.
  struct Field {
    const char* name;
    Bytes whole;
    bool (*readIsDefault)(TMEPacket&);
  };
  const Field fields[] = {
      {"byte", {0x07}, [](TMEPacket& p) { return p.ReadByte() == 255; }},
      {"bool", {0x01}, [](TMEPacket& p) { bool b = true; p.ReadBool(b); return !b; }},
      {"u32", {1, 2, 3, 4}, [](TMEPacket& p) { uint32_t v = 9; p.ReadU32(v); return v == 0; }},
      {"f32", {0, 0, 0x80, 0x3F}, [](TMEPacket& p) { float v = 9; p.ReadF32(v); return v == 0.0f; }},
      {"string", {4, 0, 0, 0, 'a', 'b', 'c', 0},
       [](TMEPacket& p) { Zun::String s("x"); p.ReadPacketString(s); return s.IsEmpty(); }},
      {"pooled string", {4, 0, 0, 0, 'a', 'b', 'c', 0},
       [](TMEPacket& p) { Zun::PString s("x"); p.ReadPacketPString(s); return s.IsEmpty(); }},
      {"kuid", {0xC8, 0, 0, 0, 0x64, 0, 0, 6},
       [](TMEPacket& p) { KUID k{}; p.ReadKUID(k); return !(k.user == 100 && k.content == 200 && k.version == 3); }},
  };
  for (const Field& field : fields) {
    // For the string rows, cuts 0 to 3 fall inside the count and cuts 4 to 7 inside the text. Even
    // at 7, where only the closing zero is missing, the result must be empty and not "abc".
    for (size_t cut = 0; cut < field.whole.size(); ++cut) {
      TMEPacket packet;
      // Each cut body sits on the heap at exactly its own size.
      auto bytes = std::make_unique<uint8_t[]>(cut + 1);
      std::copy_n(field.whole.begin(), cut, bytes.get());
      packet.ReplaceBody(bytes.get(), static_cast<uint32_t>(cut));
      EXPECT_TRUE(field.readIsDefault(packet)) << field.name << " cut at " << cut;
      EXPECT_EQ(packet.Error(), TStream::kErrorShortRead) << field.name << " cut at " << cut;
    }
    // The uncut body is the control: it must not look like a default, so a new row needs sample
    // bytes whose value differs from the default its reader tests for.
    TMEPacket whole;
    whole.ReplaceBody(field.whole.data(), static_cast<uint32_t>(field.whole.size()));
    EXPECT_FALSE(field.readIsDefault(whole)) << field.name;
    EXPECT_EQ(whole.Error(), 0u) << field.name;
  }
}

TEST(TMEPacketTest, ReplaceBodyKeepsHeaderAndRewinds) {
  TMEPacket packet;
  packet.SetSequence(9);
  packet.SetAcknowledgement(8);
  packet.SetDeliveryToken(5);
  packet.WriteU32(0xDEADBEEF);
  const uint8_t fresh[] = {1, 2, 3};
  // The write before this left the position at 4, past the end of the new three-byte body. Reading
  // 1 below shows that it went back to the start.
  packet.ReplaceBody(fresh, 3);
  EXPECT_EQ(BodyOf(packet), (Bytes{1, 2, 3}));
  EXPECT_EQ(packet.Sequence(), 9);
  EXPECT_EQ(packet.Acknowledgement(), 8);
  EXPECT_EQ(packet.DeliveryToken(), 5u);
  EXPECT_EQ(packet.ReadByte(), 1);

  // A null pointer is accepted with length 0 and empties the body.
  packet.ReplaceBody(nullptr, 0);
  EXPECT_EQ(packet.BodyLength(), 0u);
  EXPECT_EQ(packet.ReadByte(), 255);
}

TEST(TMEPacketTest, CopyBodyReadsFromTheStartWhereverTheReaderStood) {
  TMEPacket packet;
  const uint8_t body[] = {10, 20, 30, 40};
  packet.ReplaceBody(body, 4);
  packet.ReadByte();
  packet.ReadByte();
  uint8_t out[4] = {};
  // The reader stands at offset 2 here; a copy from there would give only 30 and 40.
  EXPECT_EQ(packet.CopyBody(out, 4), 4u);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{10, 20, 30, 40}));
  // Asking for more than the body gives what there is.
  uint8_t more[8] = {};
  EXPECT_EQ(packet.CopyBody(more, 8), 4u);
}

// Reads and writes share one position. After one byte is read it is 1, so the 9 replaces the 2 and
// the body stays two bytes long instead of growing to three.
TEST(TMEPacketTest, ReadingAndWritingMayAlternate) {
  TMEPacket packet;
  packet.WriteU8(1);
  packet.WriteU8(2);
  packet.Rewind();
  EXPECT_EQ(packet.ReadByte(), 1);
  packet.WriteU8(9);  // overwrites at the reader's position
  packet.Rewind();
  EXPECT_EQ(BodyOf(packet), (Bytes{1, 9}));
}

// A soup travels as a complete binary soup file in the middle of a body, and
// the fields after it still read.
TEST(TMEPacketTest, SoupGoesInlineAsABinarySoupFile) {
  TDBTagHandle soup;
  soup.EnsureContainer();
  soup.SetInt(Zun::PString("a"), 5);
  TMEPacket packet;
  packet.WriteU8(24);
  WriteBinarySoup(packet, soup);
  packet.WriteU32(7);
  const Bytes expected = {24,
                          'A', 'C', 'S', '$', 1, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0,  // header, body of 12
                          8, 0, 0, 0, 2, 'a', 0, 1, 5, 0, 0, 0,                    // int "a" = 5
                          7, 0, 0, 0};
  EXPECT_EQ(BodyOf(packet), expected);

  packet.Rewind();
  EXPECT_EQ(packet.ReadByte(), 24);
  TDBTagHandle back;
  // The soup reader must stop right after the 16-byte header and 12-byte body, at offset 29. One
  // byte more or less and the 7 behind it would not read back.
  ASSERT_TRUE(ReadBinarySoupFromStream(back, packet));
  EXPECT_EQ(back.GetInt(Zun::PString("a"), 0), 5);
  uint32_t after = 0;
  packet.ReadU32(after);
  EXPECT_EQ(after, 7u);
  EXPECT_EQ(packet.Error(), 0u);
}

// The count is the length divided by 1469, rounded up, and at least 1, so an empty body still
// makes a fragment. 127 times 1469 is 186,563. One byte more counts as 128 and is not refused
// here, so a sender has to check the limit itself.
TEST(TMEPacketTest, FragmentCountsFollowTheEvenCut) {
  const struct {
    uint32_t length, count;
  } cases[] = {{0, 1}, {1, 1}, {1469, 1}, {1470, 2}, {1471, 2}, {2938, 2}, {2939, 3}, {186563, 127}, {186564, 128}};
  for (const auto& c : cases) EXPECT_EQ(CountFragments(c.length), c.count) << c.length;
}

}  // namespace

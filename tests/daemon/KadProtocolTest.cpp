/*
 * Pins the daemon's wire format byte by byte, so a change to field order, width or length counting
 * fails here. Builders are compared with literal byte vectors, while the parsers get hand-made
 * input and have their results checked field by field. Integers are four bytes, low byte first.
 * The cases share no state.
 */
#include "daemon/KadProtocol.h"

#include <gtest/gtest.h>

#include "tests/daemon/KadTestClient.h"

namespace {

using KadTest::Bytes;

TEST(KadProtocolTest, KUIDsGoOutInTheirStreamForm) {
  // The second constructor argument goes out first. The next word holds the first argument in its
  // low three bytes, and its top byte is twice the third argument plus a sign bit: 3 gives 0x06,
  // while 127 with -5 gives 0xFF.
  struct Case {
    KUID kuid;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {KUID(1, 2, 3), Bytes({0x02, 0, 0, 0, 0x01, 0, 0, 0x06})},
      {KUID(-5, 9, 127), Bytes({0x09, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF})},
      {kNullKUID, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    Kad::PutKUID(out, c.kuid);
    EXPECT_EQ(out, c.bytes);
  }
}

TEST(KadProtocolTest, HandshakeAnswerAndReplyFrame) {
  EXPECT_EQ(Kad::BuildHandshakeAnswer(), Bytes({0x44, 0x44, 0x41, 0x4B, 0x54, 0x01, 0, 0, 0x27, 0xB2, 0, 0}));
  std::vector<uint8_t> kuid;
  Kad::PutKUID(kuid, KUID(1, 2, 3));
  EXPECT_EQ(Kad::BuildFrame(Kad::kReplyTag, 5, kuid),
            Bytes({0x6C, 0x70, 0x65, 0x72, 0x05, 0, 0, 0, 0x08, 0, 0, 0, 0x02, 0, 0, 0, 0x01, 0, 0, 0x06}));
  // After the 12 bytes that differ from the answer just in their first byte come the option and
  // the path length; 0x10, 0x10, 0, 0 reads as 4112, which must be over the limit.
  const uint8_t header[20] = {0x43, 0x44, 0x41, 0x4B, 0x54, 0x01, 0, 0, 0x27, 0xB2, 0, 0, 1, 0, 0, 0, 0x10, 0x10, 0, 0};
  const Kad::HandshakeHeader h = Kad::ParseHandshakeHeader(header);
  EXPECT_TRUE(h.MagicOk());
  EXPECT_EQ(h.option, 1u);
  EXPECT_EQ(h.pathLength, 4112u);
  EXPECT_FALSE(h.PathLengthOk());
}

TEST(KadProtocolTest, MessageNoteCarriesTheAssetProperty) {
  Kad::Message m;
  m.type = Kad::kMessageError;
  m.text = "Unknown AssetID.";
  m.hasAsset = true;
  m.asset = KUID(1, 2, 0);
  // The 65 counts the payload alone: 12 + 8 + 16 for the text, then 8 + 7 + 4 + 10 for the
  // property.
  const std::vector<uint8_t> frame = Kad::BuildFrame(Kad::kNoteTag, Kad::kNoteMessages, Kad::BuildMessagesNotePayload(7, {m}));
  std::vector<uint8_t> want = Bytes({0x65, 0x74, 0x6F, 0x6E, 0x03, 0, 0, 0, 0x41, 0, 0, 0,   // note, kind 3, 65 bytes
                                     0x07, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0,             // txid, status, count
                                     0x03, 0, 0, 0, 0x10, 0, 0, 0});                       // error, text length
  for (const char ch : std::string("Unknown AssetID.")) want.push_back(static_cast<uint8_t>(ch));
  for (const int b : {0x08, 0, 0, 0, 0x07, 0, 0, 0}) want.push_back(static_cast<uint8_t>(b));
  for (const char ch : std::string("AssetID")) want.push_back(static_cast<uint8_t>(ch));
  // Ten is the length of the KUID text, which leaves out the zero third part.
  for (const int b : {0x0A, 0, 0, 0}) want.push_back(static_cast<uint8_t>(b));
  for (const char ch : std::string("<kuid:1:2>")) want.push_back(static_cast<uint8_t>(ch));
  EXPECT_EQ(frame, want);
}

TEST(KadProtocolTest, FramesAreTakenOnlyWhenWholeAndHostileLengthsEndTheConnection) {
  const std::vector<uint8_t> frame = KadTest::RequestBytes(21, 7, {1, 2, 3});
  std::vector<uint8_t> two = frame;
  // A goodbye follows the request, so a take must stop at the first frame's end and leave the rest
  // for the next call.
  two.insert(two.end(), {1, 0, 0, 0});
  struct Case {
    std::vector<uint8_t> bytes;
    Kad::FrameTake result;
    // An oversized length is refused from the 12 header bytes, without waiting for the payload. A
    // goodbye is complete after four bytes, so the 9 stays unread.
    size_t used;
  } cases[] = {
      {{}, Kad::FrameTake::kNeedMore, 0},
      {{21, 0, 0}, Kad::FrameTake::kNeedMore, 0},
      {{1, 0, 0, 0, 9}, Kad::FrameTake::kGoodbye, 4},
      {std::vector<uint8_t>(frame.begin(), frame.end() - 1), Kad::FrameTake::kNeedMore, 0},
      {frame, Kad::FrameTake::kRequest, frame.size()},
      {two, Kad::FrameTake::kRequest, frame.size()},
      {{21, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, Kad::FrameTake::kTooLarge, 0},
  };
  for (const Case& c : cases) {
    Kad::RequestFrame out;
    // Starting at 99 proves that the call sets the count to 0 itself when it consumes nothing.
    size_t used = 99;
    EXPECT_EQ(Kad::TakeRequestFrame(c.bytes.data(), c.bytes.size(), out, used), c.result) << c.bytes.size();
    EXPECT_EQ(used, c.used) << c.bytes.size();
    if (c.result == Kad::FrameTake::kRequest) {
      EXPECT_EQ(out.op, 21u);
      EXPECT_EQ(out.txid, 7u);
      EXPECT_EQ(out.payload, (std::vector<uint8_t>{1, 2, 3}));
    }
  }
}

TEST(KadProtocolTest, StringForms) {
  std::vector<uint8_t> out;
  Kad::PutString(out, "ab");
  Kad::PutPString(out, "ab");
  Kad::PutString(out, std::string(65536, 'x'));  // too long for the stream form: written empty
  // The second form counts its closing zero, hence 3 for "ab"; the last four zeros are the empty
  // string's length.
  EXPECT_EQ(out, Bytes({2, 0, 0, 0, 'a', 'b', 3, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 0}));
}

}  // namespace

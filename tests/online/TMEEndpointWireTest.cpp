// What the endpoint puts on the wire and how it takes what comes back:
// golden datagrams, the scrambler, acknowledgements across the wrap, held
// packets, fragments and the received-input limits.
#include <gtest/gtest.h>

#include <numeric>

#include "TestEndpoint.h"
#include "platform/zun/standard/Time.h"
#include "platform/zun/testkit/FakeClock.h"

namespace {

using Bytes = std::vector<uint8_t>;

double FakeNow() { return Zun::Time::GetSeconds(); }

Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// An endpoint on side 0 of a pipe nobody listens to: what it sends is
// captured, what it receives is handed in directly.
class WireTest : public ::testing::Test {
 protected:
  ZunTest::ScopedFakeClock clock{5000};
  LossyPipe pipe;
  PipeSide side{pipe, 0, FakeNow};
  RecordingEndpoint& ep = side.endpoint;

  void Receive(const Bytes& datagram) { ep.ReceiveDatagram(datagram.data(), static_cast<uint32_t>(datagram.size())); }
  const std::vector<Bytes>& Sent() { return pipe.Sent(0); }
  // Delivers packets 1..n in mode 0 so the endpoint has received through n.
  void ReceiveInOrder(uint8_t n) {
    for (uint8_t s = 1; s <= n; ++s) Receive({s, 0, 0x40});
  }
};

TEST_F(WireTest, ControlPacketsAreTwoAndThreeBytes) {
  ReceiveInOrder(2);
  EXPECT_TRUE(ep.SendAck());
  EXPECT_TRUE(ep.SendClose());
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[0], (Bytes{0x00, 0x02}));
  EXPECT_EQ(Sent()[1], (Bytes{0x00, 0x02, 0x00}));
}

TEST_F(WireTest, WholeFormCarriesSequenceAckAndBody) {
  ReceiveInOrder(0xAA);
  ASSERT_TRUE(ep.Queue({31, 'x', 0}));
  ep.Update();
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0], (Bytes{0x01, 0xAA, 31, 'x', 0}));
  // An empty body is still a packet: two bytes.
  ASSERT_TRUE(ep.Queue({}));
  ep.Update();
  EXPECT_EQ(Sent().back(), (Bytes{0x02, 0xAA}));
}

TEST_F(WireTest, FragmentFormCutsBodiesEvenly) {
  ep.SetTransmitMode(TMEEndpoint::kModeFragments);
  struct Case {
    size_t length;
    std::vector<size_t> payloads;
  };
  const Case cases[] = {
      {0, {0}}, {1, {1}}, {1469, {1469}}, {1470, {735, 735}}, {1471, {735, 736}}, {4000, {1333, 1333, 1334}}};
  uint8_t sequence = 1;
  for (const Case& c : cases) {
    pipe.ClearSent();
    const Bytes body = Counting(c.length);
    ASSERT_TRUE(ep.Queue(body));
    ep.Update();
    ASSERT_EQ(Sent().size(), c.payloads.size()) << c.length;
    Bytes joined;
    for (size_t i = 0; i < c.payloads.size(); ++i) {
      const Bytes& d = Sent()[i];
      ASSERT_EQ(d.size(), 3 + c.payloads[i]) << c.length << " fragment " << i;
      EXPECT_EQ(d[0], sequence);
      EXPECT_EQ(d[1], 0);
      const uint8_t fragmentByte = static_cast<uint8_t>(i | (i + 1 == c.payloads.size() ? 0x80 : 0));
      EXPECT_EQ(d[2], fragmentByte) << c.length << " fragment " << i;
      joined.insert(joined.end(), d.begin() + 3, d.end());
    }
    EXPECT_EQ(joined, body) << c.length;
    ++sequence;
  }
}

TEST_F(WireTest, LargestFragmentableBodyGoesAndOneByteMoreStaysPending) {
  ep.SetTransmitMode(TMEEndpoint::kModeFragments);
  ASSERT_TRUE(ep.Queue(Counting(186563)));
  ep.Update();
  ASSERT_EQ(Sent().size(), 127u);
  EXPECT_EQ(Sent().front()[2], 0x00);
  EXPECT_EQ(Sent().back()[2], 0xFE);  // index 126, last
  for (const Bytes& d : Sent()) EXPECT_LE(d.size(), 1472u);

  pipe.ClearSent();
  ASSERT_TRUE(ep.Queue(Counting(186564)));
  ASSERT_TRUE(ep.Queue({1}));
  ep.Update();
  EXPECT_TRUE(Sent().empty());
  // The failed first send holds up the queue behind it.
  EXPECT_EQ(ep.PendingSequences(), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(ep.QueuedCount(), 1u);
}

TEST_F(WireTest, UnknownTransmitModeSendsAndTakesNothing) {
  ep.SetTransmitMode(2);
  ASSERT_TRUE(ep.Queue({1, 2}));
  ep.Update();
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(ep.PendingCount(), 1u);
  Receive({1, 0, 5});
  EXPECT_TRUE(ep.delivered.empty());
}

// Hand-worked from the formula for session id 01..08 and challenge
// "ABCDEFGH" over body bytes 00..13: p = 0 gives k = 01, m = 01, out 01;
// p = 1 gives m = 02, out 03; p = 4 gives m = 05, out 07; p = 11 rotates
// k = 01 right by 1 to 80, m = 8B, out 88; ...
TEST(TMEScramblerTest, GoldenVectorAndInverse) {
  const std::string key = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8) + "ABCDEFGH";
  Bytes body(20);
  std::iota(body.begin(), body.end(), 0);
  Bytes scrambled = body;
  const uint32_t end = TMEEndpoint::ScrambleBytes(scrambled.data(), scrambled.size(), key, 0);
  const Bytes golden = {0x01, 0x03, 0x07, 0x88, 0xB1, 0x4C, 0x35, 0xCF, 0xA8, 0x54,
                        0x5B, 0x7C, 0xE6, 0xE0, 0x40, 0x5A, 0xC3, 0x3B, 0xFB, 0x16};
  EXPECT_EQ(scrambled, golden);
  EXPECT_EQ(end, 2262u);  // the sum of the scrambled bytes

  Bytes back = scrambled;
  EXPECT_EQ(TMEEndpoint::UnscrambleBytes(back.data(), back.size(), key, 0), end);
  EXPECT_EQ(back, body);

  // Split anywhere, the positions carry the stream on.
  Bytes halves = body;
  const uint32_t mid = TMEEndpoint::ScrambleBytes(halves.data(), 7, key, 0);
  TMEEndpoint::ScrambleBytes(halves.data() + 7, 13, key, mid);
  EXPECT_EQ(halves, golden);
}

TEST_F(WireTest, ScramblingTouchesSequencedBodiesOnlyAndOnce) {
  ep.SetSessionId(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  ep.SetChallengeText("ABCDEFGH");
  Bytes body(20);
  std::iota(body.begin(), body.end(), 0);
  ASSERT_TRUE(ep.Queue(body));
  ep.Update();
  ASSERT_EQ(Sent().size(), 1u);
  const Bytes expected = {0x01, 0x00, 0x01, 0x03, 0x07, 0x88, 0xB1, 0x4C, 0x35, 0xCF, 0xA8, 0x54,
                          0x5B, 0x7C, 0xE6, 0xE0, 0x40, 0x5A, 0xC3, 0x3B, 0xFB, 0x16};
  EXPECT_EQ(Sent()[0], expected);
  EXPECT_EQ(ep.SendPosition(), 2262u);
  // A resend carries the same bytes; control packets are never scrambled.
  clock.Advance(2100);
  ep.Update();
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[1], expected);
  EXPECT_TRUE(ep.SendClose());
  EXPECT_EQ(Sent().back(), (Bytes{0x00, 0x00, 0x00}));
  // A new challenge restarts both positions.
  ep.SetChallengeText("HGFEDCBA");
  EXPECT_EQ(ep.SendPosition(), 0u);
  EXPECT_EQ(ep.ReceivePosition(), 0u);
}

TEST_F(WireTest, ReceivedBodiesAreUnscrambledInSequenceOrder) {
  const std::string id("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  ep.SetSessionId(id);
  ep.SetChallengeText("ABCDEFGH");
  // The peer scrambles 1 then 2; they arrive 2 then 1.
  Bytes first = {11, 1, 2, 3}, second = {12, 4, 5, 6};
  Bytes s1 = first, s2 = second;
  const uint32_t p = TMEEndpoint::ScrambleBytes(s1.data(), s1.size(), id + "ABCDEFGH", 0);
  TMEEndpoint::ScrambleBytes(s2.data(), s2.size(), id + "ABCDEFGH", p);
  Bytes d2 = {2, 0};
  d2.insert(d2.end(), s2.begin(), s2.end());
  Bytes d1 = {1, 0};
  d1.insert(d1.end(), s1.begin(), s1.end());
  Receive(d2);
  EXPECT_TRUE(ep.delivered.empty());
  Receive(d1);
  ASSERT_EQ(ep.delivered.size(), 2u);
  EXPECT_EQ(ep.delivered[0], first);
  EXPECT_EQ(ep.delivered[1], second);
}

TEST_F(WireTest, AckReleasesPendingAcrossTheWrap) {
  // Number 249 packets away so the next ones are 250..255, 1..6.
  for (int i = 0; i < 249; ++i) {
    ASSERT_TRUE(ep.Queue({1}));
    ep.Update();
    ep.ProcessAck(static_cast<uint8_t>(i + 1));
  }
  ASSERT_EQ(ep.PendingCount(), 0u);
  ASSERT_EQ(ep.NextSendSequence(), 250);
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(ep.Queue({2}, static_cast<uint32_t>(100 + i)));
  ep.Update();
  EXPECT_EQ(ep.PendingSequences(), (std::vector<uint8_t>{250, 251, 252, 253, 254, 255, 1, 2, 3, 4, 5, 6}));
  ep.deliveredTokens.clear();
  Receive({0x00, 0x05});  // a bare acknowledgement of 5
  EXPECT_EQ(ep.PendingSequences(), (std::vector<uint8_t>{6}));
  EXPECT_EQ(ep.deliveredTokens.size(), 11u);
  // Acknowledgement 0 means none.
  Receive({0x00, 0x00});
  EXPECT_EQ(ep.PendingCount(), 1u);
}

TEST_F(WireTest, SequenceNumbersSkipZeroOnBothSides) {
  // Received: 255 is followed by 1.
  for (int s = 1; s <= 255; ++s) Receive({static_cast<uint8_t>(s), 0, static_cast<uint8_t>(s)});
  EXPECT_EQ(ep.ExpectedSequence(), 1);
  Receive({1, 0, 0xEE});
  ASSERT_EQ(ep.delivered.size(), 256u);
  EXPECT_EQ(ep.delivered.back(), (Bytes{0xEE}));
  EXPECT_EQ(ep.LastReceived(), 1);
}

TEST_F(WireTest, EarlyPacketsWaitThenGoInOrderInOneCall) {
  Receive({3, 0, 'c'});
  Receive({4, 0, 'd'});
  Receive({3, 0, 'X'});  // a second copy of a held packet is dropped
  Receive({2, 0, 'b'});
  EXPECT_TRUE(ep.delivered.empty());
  EXPECT_EQ(ep.HeldCount(), 3u);
  Receive({1, 0, 'a'});
  ASSERT_EQ(ep.delivered.size(), 4u);
  EXPECT_EQ(ep.delivered[0], Bytes{'a'});
  EXPECT_EQ(ep.delivered[2], Bytes{'c'});
  EXPECT_EQ(ep.delivered[3], Bytes{'d'});
  EXPECT_EQ(ep.HeldCount(), 0u);
  EXPECT_EQ(ep.ExpectedSequence(), 5);
}

TEST_F(WireTest, PacketsTooFarAheadCountAsOldAndHeldListIsCapped) {
  // 128 ahead of expected 1 is 129: negative on the 8-bit circle.
  Receive({129, 0, 1});
  EXPECT_EQ(ep.HeldCount(), 0u);
  for (int s = 2; s <= 128; ++s) Receive({static_cast<uint8_t>(s), 0, 1});
  EXPECT_EQ(ep.HeldCount(), 127u);
  Receive({1, 0, 1});
  EXPECT_EQ(ep.delivered.size(), 128u);
}

TEST_F(WireTest, DuplicateOfLastDeliveredOwesAnAckWithinASecond) {
  ReceiveInOrder(3);
  clock.Advance(1100);
  ep.Update();  // the owed acknowledgement goes
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0], (Bytes{0x00, 0x03}));
  EXPECT_EQ(ep.LastAckSent(), 3);

  Receive({3, 0, 0x40});  // the peer did not hear it
  EXPECT_EQ(ep.delivered.size(), 3u);
  EXPECT_EQ(ep.LastAckSent(), 0);
  clock.Advance(500);
  ep.Update();
  EXPECT_EQ(Sent().size(), 1u);
  clock.Advance(600);
  ep.Update();
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[1], (Bytes{0x00, 0x03}));
}

TEST_F(WireTest, UnsequencedDatagramsBySize) {
  ASSERT_TRUE(ep.Queue({9}));
  ep.Update();
  const double before = ep.LastReceiveTime();
  clock.Advance(4000);
  ep.ReceiveDatagram(nullptr, 0);
  Receive({0x00});  // too short: nothing
  EXPECT_EQ(ep.LastReceiveTime(), before);
  Receive({0x00, 0x00, 0x07, 0x07});  // 4 bytes: only its ack counts (none here)
  EXPECT_EQ(ep.LastReceiveTime(), before);
  EXPECT_EQ(ep.PendingCount(), 1u);
  Receive({0x00, 0x01, 0x07, 0x07});
  EXPECT_EQ(ep.PendingCount(), 0u);
  EXPECT_NE(ep.Peer(), nullptr);
  Receive({0x00, 0x00});  // keep-alive: refreshes the receive time
  EXPECT_GT(ep.LastReceiveTime(), before);
  Receive({0x00, 0x00, 0x00});  // close notice
  EXPECT_EQ(ep.Peer(), nullptr);
  EXPECT_EQ(ep.linksClosed, 1);
  // The close answered with our own notice.
  EXPECT_EQ(Sent().back(), (Bytes{0x00, 0x00, 0x00}));
}

TEST_F(WireTest, OversizeWholeBodyIsDroppedUnread) {
  Bytes big(2 + 65537, 0x55);
  big[0] = 1;
  big[1] = 0;
  Receive(big);
  EXPECT_TRUE(ep.delivered.empty());
  Bytes limit(2 + 65536, 0x55);
  limit[0] = 1;
  limit[1] = 0;
  Receive(limit);
  ASSERT_EQ(ep.delivered.size(), 1u);
  EXPECT_EQ(ep.delivered[0].size(), 65536u);
}

TEST_F(WireTest, QueueRefusesWithoutLinkAndWhenFull) {
  for (size_t i = 0; i <= TMEEndpoint::kMaxQueued; ++i) ASSERT_TRUE(ep.Queue({1})) << i;
  auto refused = std::make_unique<TMEPacket>();
  EXPECT_FALSE(ep.QueuePacket(refused));
  EXPECT_NE(refused, nullptr);  // still the caller's
  // Only 60 go out at once.
  ep.Update();
  EXPECT_EQ(ep.PendingCount(), TMEEndpoint::kMaxPending);
  EXPECT_EQ(Sent().size(), TMEEndpoint::kMaxPending);

  ep.CloseLink();
  EXPECT_EQ(ep.QueuedCount(), 0u);
  EXPECT_EQ(ep.PendingCount(), 0u);
  EXPECT_FALSE(ep.QueuePacket(refused));
  EXPECT_FALSE(ep.SendAck());
}

TEST_F(WireTest, CloseLinkSendsWhatIsQueuedThenTheNotice) {
  ASSERT_TRUE(ep.Queue({1}));
  ASSERT_TRUE(ep.Queue({2}));
  ep.CloseLink();
  ASSERT_EQ(Sent().size(), 3u);
  EXPECT_EQ(Sent()[0], (Bytes{1, 0, 1}));
  EXPECT_EQ(Sent()[1], (Bytes{2, 0, 2}));
  EXPECT_EQ(Sent()[2], (Bytes{0, 0, 0}));
  EXPECT_EQ(side.peer.receiver, nullptr);
  // A second close only drops (nothing left) and reports.
  ep.CloseLink();
  EXPECT_EQ(Sent().size(), 3u);
  EXPECT_EQ(ep.linksClosed, 2);
}

TEST_F(WireTest, FailedSendStopsTheDrainAndIsRetriedByTheTimetable) {
  pipe.FailSends(0, 1);
  ASSERT_TRUE(ep.Queue({1}));
  ASSERT_TRUE(ep.Queue({2}));
  ep.Update();
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(ep.PendingCount(), 1u);
  EXPECT_EQ(ep.QueuedCount(), 1u);
  ep.Update();  // the next frame drains on
  EXPECT_EQ(Sent().size(), 1u);
  clock.Advance(2100);
  ep.Update();
  EXPECT_EQ(Sent().back(), (Bytes{1, 0, 1}));
}

// ---- fragments received --------------------------------------------------------

class FragmentTest : public WireTest {
 protected:
  void SetUp() override { ep.SetTransmitMode(TMEEndpoint::kModeFragments); }
  void Fragment(uint8_t sequence, uint8_t fragmentByte, const Bytes& payload, uint8_t ack = 0) {
    Bytes d = {sequence, ack, fragmentByte};
    d.insert(d.end(), payload.begin(), payload.end());
    Receive(d);
  }
};

TEST_F(FragmentTest, FragmentsAssembleInIndexOrderWhateverTheArrival) {
  Fragment(1, 0x82, {'e', 'f'});
  Fragment(1, 0x00, {'a', 'b'});
  EXPECT_TRUE(ep.delivered.empty());
  Fragment(1, 0x00, {'a', 'b'});  // a copy replaces, never doubles
  Fragment(1, 0x01, {'c', 'd'});
  ASSERT_EQ(ep.delivered.size(), 1u);
  EXPECT_EQ(ep.delivered[0], (Bytes{'a', 'b', 'c', 'd', 'e', 'f'}));
  EXPECT_EQ(ep.AssemblyCount(), 0u);
  EXPECT_EQ(ep.PendingFragmentBytes(), 0u);
  // A late copy of a delivered packet's fragment is old and owes an ack.
  Fragment(1, 0x00, {'a', 'b'});
  EXPECT_EQ(ep.delivered.size(), 1u);
  EXPECT_EQ(ep.AssemblyCount(), 0u);
}

TEST_F(FragmentTest, FragmentAcknowledgementCountsAtOnce) {
  ASSERT_TRUE(ep.Queue({7}));
  ep.Update();
  ASSERT_EQ(ep.PendingCount(), 1u);
  Fragment(1, 0x00, {1}, /*ack=*/1);  // incomplete packet, but its ack counts
  EXPECT_EQ(ep.PendingCount(), 0u);
}

TEST_F(FragmentTest, ZeroLengthFragmentCompletesItsPacket) {
  Fragment(1, 0x80, {});
  ASSERT_EQ(ep.delivered.size(), 1u);
  EXPECT_TRUE(ep.delivered[0].empty());
  // The stream goes on behind it.
  Fragment(2, 0x80, {'z'});
  ASSERT_EQ(ep.delivered.size(), 2u);
  // An empty middle fragment counts as received too.
  Fragment(3, 0x00, {'a'});
  Fragment(3, 0x82, {'c'});
  Fragment(3, 0x01, {});
  ASSERT_EQ(ep.delivered.size(), 3u);
  EXPECT_EQ(ep.delivered[2], (Bytes{'a', 'c'}));
}

TEST_F(FragmentTest, OversizeFragmentsAndAssembliesAreNotKept) {
  Fragment(1, 0x00, Bytes(1470, 1));  // larger than any sender makes
  EXPECT_EQ(ep.AssemblyCount(), 0u);
  EXPECT_EQ(ep.PendingFragmentBytes(), 0u);
  // 45 full fragments pass the body limit: the assembly is given up.
  for (uint8_t i = 0; i < 45; ++i) Fragment(1, i, Bytes(1469, 2));
  EXPECT_LT(ep.PendingFragmentBytes(), 65537u);
  Fragment(1, 0x80 | 45, Bytes(1469, 2));
  EXPECT_TRUE(ep.delivered.empty());
}

TEST_F(FragmentTest, PendingFragmentBytesPerPeerAreCapped) {
  // A bogus peer opens assemblies for every sequence ahead, never finishing one.
  for (int s = 2; s <= 128; ++s)
    for (uint8_t i = 0; i < 44; ++i) Fragment(static_cast<uint8_t>(s), i, Bytes(1469, 3));
  EXPECT_LE(ep.PendingFragmentBytes(), TMEEndpoint::kMaxPendingFragmentBytes);
  const size_t flooded = ep.AssemblyCount();
  // The next packet in order still gets room, taken from the farthest ahead.
  Fragment(1, 0x00, Bytes(1469, 'o'));
  Fragment(1, 0x81, Bytes(1469, 'k'));
  ASSERT_EQ(ep.delivered.size(), 1u);
  EXPECT_EQ(ep.delivered[0].size(), 2938u);
  EXPECT_LT(ep.AssemblyCount(), flooded);
  EXPECT_LE(ep.PendingFragmentBytes(), TMEEndpoint::kMaxPendingFragmentBytes);
  ep.CloseLink();
  EXPECT_EQ(ep.PendingFragmentBytes(), 0u);
  EXPECT_EQ(ep.AssemblyCount(), 0u);
}

TEST_F(FragmentTest, HeldCompletePacketDropsFurtherFragments) {
  Fragment(2, 0x80, {'b'});
  EXPECT_EQ(ep.HeldCount(), 1u);
  Fragment(2, 0x80, {'X'});
  EXPECT_EQ(ep.AssemblyCount(), 0u);
  Fragment(1, 0x80, {'a'});
  ASSERT_EQ(ep.delivered.size(), 2u);
  EXPECT_EQ(ep.delivered[1], Bytes{'b'});
}

// The handler may close the link while held packets wait behind the one it
// handles; the delivery loop must stop rather than walk freed packets.
TEST_F(WireTest, HandlerThatClosesTheLinkStopsTheDeliveryLoop) {
  ep.onPacket = [this](TMEPacket&) { ep.CloseLink(); };
  Receive({2, 0, 'b'});
  Receive({3, 0, 'c'});
  Receive({1, 0, 'a'});
  EXPECT_EQ(ep.delivered.size(), 1u);
  EXPECT_EQ(ep.HeldCount(), 0u);
  EXPECT_EQ(ep.Peer(), nullptr);
}

TEST_F(WireTest, HandlerMayReattachAndQueueDuringDelivery) {
  ep.onPacket = [this](TMEPacket& packet) {
    if (packet.ReadByte() == 'a') {
      ep.AttachSocket(&side.peer);
      ep.Queue({'r'});
    }
  };
  Receive({2, 0, 'b'});
  Receive({1, 0, 'a'});
  EXPECT_EQ(ep.delivered.size(), 1u);
  EXPECT_EQ(ep.ExpectedSequence(), 1);
  EXPECT_EQ(ep.QueuedCount(), 1u);
  Receive({1, 0, 'c'});
  EXPECT_EQ(ep.delivered.size(), 2u);
}

}  // namespace

// The endpoint's clock-driven behaviour under a fake clock: the resend
// timetable, the resend limit, keep-alives and the silence limit.
#include <gtest/gtest.h>

#include "TestEndpoint.h"
#include "platform/zun/standard/Time.h"
#include "platform/zun/testkit/FakeClock.h"

namespace {

using Bytes = std::vector<uint8_t>;

class TimingTest : public ::testing::Test {
 protected:
  ZunTest::ScopedFakeClock clock{0};
  LossyPipe pipe;
  PipeSide side{pipe, 0, [] { return Zun::Time::GetSeconds(); }};
  RecordingEndpoint& ep = side.endpoint;

  // Runs frames every stepMs until the link closes or limitMs passes;
  // returns the close time in seconds (or -1).
  double RunUntilClosed(uint64_t limitMs, uint64_t stepMs = 100) {
    for (uint64_t t = 0; t <= limitMs; t += stepMs) {
      ep.Update();
      if (!ep.Peer()) return Zun::Time::GetSeconds();
      clock.Advance(stepMs);
    }
    return -1;
  }
};

TEST_F(TimingTest, UnacknowledgedPacketFollowsTheTimetableThenClosesTheLink) {
  ASSERT_TRUE(ep.Queue({42}));
  std::vector<double> sends;
  size_t seen = 0;
  double closedAt = -1;
  // Frames every 0.3 s, so no frame falls exactly on a delay's end.
  for (uint64_t t = 0; t <= 200000; t += 300) {
    ep.Update();
    for (; seen < pipe.Sent(0).size(); ++seen)
      if (pipe.Sent(0)[seen] == Bytes({1, 0, 42})) sends.push_back(Zun::Time::GetSeconds());
    if (!ep.Peer()) {
      closedAt = Zun::Time::GetSeconds();
      break;
    }
    clock.Advance(300);
  }
  // Delays 2, 4, 16 and 32 s after sends 1 to 4: each resend comes at the
  // first frame past its delay.
  const std::vector<double> expected = {0.0, 2.1, 6.3, 22.5, 54.6};
  ASSERT_EQ(sends.size(), expected.size());
  for (size_t i = 0; i < sends.size(); ++i) EXPECT_NEAR(sends[i], expected[i], 1e-6) << i;
  EXPECT_NEAR(closedAt, 118.8, 1e-6);  // 64 s after the fifth send
  EXPECT_EQ(ep.linksClosed, 1);
  EXPECT_EQ(pipe.Sent(0).back(), (Bytes{0, 0, 0}));  // the close notice went last
}

TEST_F(TimingTest, AcknowledgementStopsTheResends) {
  ASSERT_TRUE(ep.Queue({42}));
  ep.Update();
  clock.Advance(2500);
  ep.Update();
  EXPECT_EQ(pipe.Sent(0).size(), 2u);
  const uint8_t ack[] = {0, 1};
  ep.ReceiveDatagram(ack, 2);
  for (int i = 0; i < 200; ++i) {
    clock.Advance(100);
    ep.Update();
  }
  EXPECT_EQ(pipe.Sent(0).size(), 2u);
  EXPECT_NE(ep.Peer(), nullptr);
}

TEST_F(TimingTest, OneResendPerFrame) {
  ASSERT_TRUE(ep.Queue({1}));
  ASSERT_TRUE(ep.Queue({2}));
  ASSERT_TRUE(ep.Queue({3}));
  ep.Update();
  ASSERT_EQ(pipe.Sent(0).size(), 3u);
  clock.Advance(3000);
  ep.Update();
  EXPECT_EQ(pipe.Sent(0).size(), 4u);
  EXPECT_EQ(pipe.Sent(0).back(), (Bytes{1, 0, 1}));
  ep.Update();
  EXPECT_EQ(pipe.Sent(0).back(), (Bytes{2, 0, 2}));
  ep.Update();
  EXPECT_EQ(pipe.Sent(0).back(), (Bytes{3, 0, 3}));
  ep.Update();
  EXPECT_EQ(pipe.Sent(0).size(), 6u);
}

TEST_F(TimingTest, KeepAliveAfterThirtySecondsOfNotSending) {
  std::vector<double> acks;
  for (uint64_t t = 0; t <= 100000; t += 500) {
    ep.Update();
    if (pipe.Sent(0).size() > acks.size()) {
      EXPECT_EQ(pipe.Sent(0).back(), (Bytes{0, 0}));
      acks.push_back(Zun::Time::GetSeconds());
    }
    clock.Advance(500);
  }
  ASSERT_EQ(acks.size(), 3u);
  EXPECT_NEAR(acks[0], 30.5, 1e-6);
  EXPECT_NEAR(acks[1], 61.0, 1e-6);
  EXPECT_NEAR(acks[2], 91.5, 1e-6);
}

TEST_F(TimingTest, SilenceClosesTheLinkAfterThreeHundredSeconds) {
  EXPECT_NEAR(RunUntilClosed(400000, 1000), 301.0, 1e-6);
  EXPECT_EQ(ep.linksClosed, 1);
}

TEST_F(TimingTest, KeepAlivesFromThePeerHoldTheLinkOpen) {
  const uint8_t keepAlive[] = {0, 0};
  for (uint64_t t = 0; t <= 1000000; t += 1000) {
    if (t % 60000 == 0) ep.ReceiveDatagram(keepAlive, 2);
    ep.Update();
    clock.Advance(1000);
  }
  EXPECT_NE(ep.Peer(), nullptr);
  // Early packets do not count as hearing from the peer.
  const uint8_t early[] = {5, 0, 1};
  ep.ReceiveDatagram(early, 3);
  EXPECT_EQ(ep.HeldCount(), 1u);
  EXPECT_GT(RunUntilClosed(400000, 1000), 0);
}

TEST_F(TimingTest, OwedAcknowledgementWaitsASecondFromDelivery) {
  clock.Advance(10000);
  const uint8_t packet[] = {1, 0, 7};
  ep.ReceiveDatagram(packet, 3);
  ep.Update();
  EXPECT_TRUE(pipe.Sent(0).empty());
  clock.Advance(1000);
  ep.Update();
  EXPECT_TRUE(pipe.Sent(0).empty());  // "more than" a second
  clock.Advance(1);
  ep.Update();
  ASSERT_EQ(pipe.Sent(0).size(), 1u);
  EXPECT_EQ(pipe.Sent(0)[0], (Bytes{0, 1}));
  // A packet of ours carries the acknowledgement, and then none is owed.
  const uint8_t second[] = {2, 0, 8};
  ep.ReceiveDatagram(second, 3);
  ASSERT_TRUE(ep.Queue({9}));
  ep.Update();
  EXPECT_EQ(pipe.Sent(0).back(), (Bytes{1, 2, 9}));
  clock.Advance(1500);
  ep.Update();
  EXPECT_EQ(pipe.Sent(0).size(), 2u);
}

}  // namespace

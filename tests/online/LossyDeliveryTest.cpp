// Two endpoints over a pipe that loses, duplicates and reorders datagrams:
// every packet arrives once and in order, across several sequence wraps,
// whole or in fragments, scrambled or not.
#include <gtest/gtest.h>

#include "TestEndpoint.h"
#include "platform/zun/standard/Time.h"
#include "platform/zun/testkit/FakeClock.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Packet i of a side: its number first, then a body whose size varies from
// empty to 60 KB.
Bytes MakeBody(int side, uint32_t i) {
  // The factors spread the sizes over 0 to 2,999 bytes and make the two sides differ: for packet
  // 23, side 0 gets 3013 % 3000 = 13 bytes and side 1 gets 30.
  size_t size = (i * 131u + static_cast<uint32_t>(side) * 17u) % 3000u;
  if (i % 97 == 5) size = 60000;
  if (i % 113 == 7) size = 0;
  Bytes body(size);
  for (size_t k = 0; k < size; ++k) body[k] = static_cast<uint8_t>(k * 31 + i * 7 + static_cast<size_t>(side));
  // Writes the number in little-endian order over the first four pattern bytes, so packet 300
  // starts 2C 01 00 00 and a swapped packet shows up in the comparison; a body under four bytes
  // has no room for it.
  if (size >= 4)
    for (int b = 0; b < 4; ++b) body[static_cast<size_t>(b)] = static_cast<uint8_t>(i >> (8 * b));
  return body;
}

struct Scenario {
  const char* name;
  int32_t mode;
  bool scrambled;
  uint64_t seed;
};

class LossyDeliveryTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(LossyDeliveryTest, EveryPacketArrivesOnceInOrder) {
  const Scenario& scenario = GetParam();
  constexpr uint32_t kPackets = 800;  // over three wraps of the 255 sequence numbers
  ZunTest::ScopedFakeClock clock(0);
  LossyPipe pipe(scenario.seed);
  pipe.SetFaults({0.10, 0.10, 0.10});
  auto now = [] { return Zun::Time::GetSeconds(); };
  PipeSide sides[2] = {{pipe, 0, now}, {pipe, 1, now}};
  for (PipeSide& s : sides) {
    s.endpoint.SetTransmitMode(scenario.mode);
    if (scenario.scrambled) {
      // Both sides get the same session id and challenge text, since what one side scrambles the
      // other has to undo.
      s.endpoint.SetSessionId(std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8));
      s.endpoint.SetChallengeText("challenge!");
    }
  }
  for (int side = 0; side < 2; ++side)
    for (uint32_t i = 0; i < kPackets; ++i) ASSERT_TRUE(sides[side].endpoint.Queue(MakeBody(side, i)));

  int frames = 0;
  auto done = [&] {
    // Delivery alone is not the end: a sender may still hold packets it has no acknowledgement
    // for, so both queues must be empty too.
    return sides[0].endpoint.delivered.size() >= kPackets && sides[1].endpoint.delivered.size() >= kPackets &&
           sides[0].endpoint.PendingCount() == 0 && sides[1].endpoint.PendingCount() == 0;
  };
  // The frame cap turns a stalled link into a failed assertion with its counts instead of an
  // endless loop.
  while (!done() && frames < 400000) {
    sides[0].Frame();
    sides[1].Frame();
    clock.Advance(10);
    ++frames;
  }
  ASSERT_TRUE(done()) << "after " << frames << " frames: " << sides[0].endpoint.delivered.size() << " and "
                      << sides[1].endpoint.delivered.size() << " delivered";
  for (int side = 0; side < 2; ++side) {
    const RecordingEndpoint& receiver = sides[1 - side].endpoint;
    EXPECT_NE(receiver.Peer(), nullptr) << "link lost on side " << 1 - side;
    ASSERT_EQ(receiver.delivered.size(), kPackets) << "side " << side;
    for (uint32_t i = 0; i < kPackets; ++i) ASSERT_EQ(receiver.delivered[i], MakeBody(side, i)) << "packet " << i;
    EXPECT_EQ(receiver.HeldCount(), 0u);
    EXPECT_EQ(receiver.AssemblyCount(), 0u);
    if (scenario.scrambled) {
      // Scrambling depends on the position in the stream, so after a full delivery the receiver
      // must stand exactly where the sender does.
      EXPECT_EQ(receiver.ReceivePosition(), sides[side].endpoint.SendPosition());
    }
  }
  // Every fault really happened, near its rate.
  const size_t sent = pipe.Sent(0).size() + pipe.Sent(1).size();
  // With rates of 10% the bounds for drops and duplicates sit at 5% of the sends. Reordering gets
  // 2.5%, because it also needs a datagram already waiting in the inbox.
  EXPECT_GT(pipe.Faulted().dropped, sent / 20);
  EXPECT_GT(pipe.Faulted().duplicated, sent / 20);
  EXPECT_GT(pipe.Faulted().reordered, sent / 40);
}

INSTANTIATE_TEST_SUITE_P(Faults, LossyDeliveryTest,
                         ::testing::Values(Scenario{"Whole", 0, false, 7}, Scenario{"WholeScrambled", 0, true, 11},
                                           Scenario{"Fragments", 1, false, 13},
                                           Scenario{"FragmentsScrambled", 1, true, 17}),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace

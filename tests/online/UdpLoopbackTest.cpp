// The real thing: datagram sockets over UDP on the loopback address, and two
// endpoints, each driven by its own thread, exchanging packets through them.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TestEndpoint.h"
#include "foundation/transports/Network.h"
#include "platform/zun/standard/Time.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Collects what one peer receives, in order of arrival. Receive is static so that it fits a peer's
// plain receiver pointer; the Inbox itself comes back through receiverContext, so a peer has to be
// given both. An empty datagram adds an empty entry, so it still counts.
struct Inbox {
  std::vector<Bytes> datagrams;
  static void Receive(void* context, const uint8_t* data, uint32_t length) {
    static_cast<Inbox*>(context)->datagrams.emplace_back(data, data + length);
  }
};

sockaddr_in Loopback(uint16_t port) { return MakeIPv4Address(0x7F000001u, port); }

// The cast is unchecked, so this may be asked only of a socket whose transport is the UDP one, not
// of one built on a pipe's end. A closed socket gives 0.
uint16_t PortOf(DatagramSocket& socket) { return static_cast<UdpDatagramTransport&>(socket.Transport()).LocalPort(); }

// Polls until pred holds or half a minute passes (loopback datagrams come
// at once; the bound is for a machine that is busy elsewhere).
template <typename Pred>
bool WaitFor(Pred pred) {
  // The steady clock keeps a change of the system's time from shortening or stretching the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The predicate runs at least once, and again after each sleep. It may do work of its own: the
  // callers below receive datagrams inside it, so nothing arrives unless it is polled.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(DatagramSocketTest, OpensNonBlockingOnAnEphemeralPortAndCloses) {
  DatagramSocket socket;
  EXPECT_FALSE(socket.ReceiveOne());  // closed
  ASSERT_TRUE(socket.Open());
  EXPECT_NE(PortOf(socket), 0);
  EXPECT_FALSE(socket.ReceiveOne());  // nothing waits: no blocking
  EXPECT_EQ(socket.ReceiveBatch(), 0);
  const uint16_t first = PortOf(socket);
  ASSERT_TRUE(socket.Open());  // reopening closes the old one first
  EXPECT_TRUE(socket.IsOpen());
  (void)first;
  socket.Close();
  EXPECT_FALSE(socket.IsOpen());
  EXPECT_EQ(PortOf(socket), 0);
}

TEST(DatagramSocketTest, DatagramsGoToThePeerOfTheirSender) {
  Inbox fromB;
  DatagramPeer peerB;
  DatagramSocket a, b, stranger;
  // The sockets must be open before any address is built, as their ports are known only from then
  // on.
  ASSERT_TRUE(a.Open() && b.Open() && stranger.Open());
  peerB.address = Loopback(PortOf(b));
  peerB.receiver = &Inbox::Receive;
  peerB.receiverContext = &fromB;
  a.AddPeer(&peerB);
  EXPECT_EQ(peerB.socket, &a);

  // A peer that is only sent to needs just an address: it has no receiver and is added to no
  // socket.
  DatagramPeer toA;
  toA.address = Loopback(PortOf(a));
  const uint8_t hello[] = {1, 2, 3};
  ASSERT_TRUE(b.SendTo(toA, hello, 3));
  ASSERT_TRUE(stranger.SendTo(toA, hello, 2));
  ASSERT_TRUE(b.SendTo(toA, hello, 0));  // an empty datagram is a datagram too
  // The count runs on across polls, because the three datagrams may come in separate batches. It
  // includes the stranger's, which is taken off the socket though no peer gets it: 3 taken, 2
  // delivered.
  int taken = 0;
  ASSERT_TRUE(WaitFor([&] { return (taken += a.ReceiveBatch()) >= 3; }));
  ASSERT_EQ(fromB.datagrams.size(), 2u);  // the stranger's went nowhere
  EXPECT_EQ(fromB.datagrams[0], (Bytes{1, 2, 3}));
  EXPECT_TRUE(fromB.datagrams[1].empty());

  // An unmatched-sender handler may adopt the stranger.
  struct Adopt {
    DatagramPeer peer;
    Inbox inbox;
  } adopt;
  adopt.peer.receiver = &Inbox::Receive;
  adopt.peer.receiverContext = &adopt.inbox;
  // The lambda captures nothing, so it can serve as a plain function pointer and reaches adopt
  // through the context. The peer it returns gets the datagram that had no match.
  a.SetUnmatchedSenderHandler([](void* context, const sockaddr_in&) { return &static_cast<Adopt*>(context)->peer; },
                              &adopt);
  ASSERT_TRUE(stranger.SendTo(toA, hello, 1));
  ASSERT_TRUE(WaitFor([&] { return a.ReceiveOne(); }));
  ASSERT_EQ(adopt.inbox.datagrams.size(), 1u);

  a.RemovePeer(&peerB);
  EXPECT_EQ(peerB.socket, nullptr);
  // Zero also shows that the peer returned by the handler was not added to the socket's list.
  EXPECT_EQ(a.PeerCount(), 0u);
}

TEST(DatagramSocketTest, OneBatchTakesAtMostThirtyTwo) {
  Inbox inbox;
  DatagramPeer peerB;
  DatagramSocket a, b;
  ASSERT_TRUE(a.Open() && b.Open());
  peerB.address = Loopback(PortOf(b));
  peerB.receiver = &Inbox::Receive;
  peerB.receiverContext = &inbox;
  a.AddPeer(&peerB);
  DatagramPeer toA;
  toA.address = Loopback(PortOf(a));
  const uint8_t byte = 7;
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(b.SendTo(toA, &byte, 1));
  // All 40 must be waiting before the first batch, or it could run dry below its limit. With all
  // of them there, the batches take 32 and then the remaining 8.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(a.ReceiveBatch(), 32);
  EXPECT_EQ(a.ReceiveBatch(), 8);
  EXPECT_EQ(inbox.datagrams.size(), 40u);
}

TEST(DatagramSocketTest, ClosingForgetsEveryPeer) {
  DatagramPeer p1, p2;
  DatagramSocket socket;
  ASSERT_TRUE(socket.Open());
  socket.AddPeer(&p1);
  socket.AddPeer(&p2);
  // Added twice on purpose: the count stays at 2.
  socket.AddPeer(&p2);
  EXPECT_EQ(socket.PeerCount(), 2u);
  socket.Close();
  EXPECT_EQ(socket.PeerCount(), 0u);
  EXPECT_EQ(p1.socket, nullptr);
  EXPECT_EQ(p2.socket, nullptr);
  DatagramPeer nowhere;
  const uint8_t byte = 1;
  EXPECT_FALSE(socket.SendTo(nowhere, &byte, 1));
}

// Builds a body from the sender's side and the packet's index alone, so the receiving end can be
// checked without keeping what was sent. Sizes run from 0 to 1199: side 0 gives an empty body for
// packet 0 and 106 bytes for packet 2.
Bytes LoopbackBody(int side, uint32_t i) {
  size_t size = (i * 53u + static_cast<uint32_t>(side) * 29u) % 1200u;
  // Packets 3, 64, 125, 186 and 247 of the 300 carry a body far larger than the rest.
  if (i % 61 == 3) size = 20000;
  Bytes body(size);
  // The bytes count up from i * 3 + side, modulo 256, so bodies of neighbouring packets differ in
  // content as well as in size.
  for (size_t k = 0; k < size; ++k) body[k] = static_cast<uint8_t>(k + i * 3 + static_cast<size_t>(side));
  return body;
}

// One endpoint with its own UDP socket and thread.
struct LoopbackSide {
  DatagramPeer peer;
  DatagramSocket socket;
  RecordingEndpoint endpoint;
  ~LoopbackSide() { endpoint.CloseLink(); }
};

TEST(UdpLoopbackTest, TwoEndpointsExchangePacketsOverRealSockets) {
  constexpr uint32_t kPackets = 300;  // more than one wrap
  LoopbackSide sides[2];
  // Both sockets are opened before either side is linked, since each needs the other's port for
  // its peer address.
  for (LoopbackSide& s : sides) {
    ASSERT_TRUE(s.socket.Open());
    s.endpoint.SetClock([] { return Zun::Time::GetSeconds(); });
    s.endpoint.SetTransmitMode(TMEEndpoint::kModeFragments);
    s.endpoint.SetSessionId("abcdefgh");
    s.endpoint.SetChallengeText("12345678");
  }
  for (int side = 0; side < 2; ++side) {
    // The far end found by host name and port, as the client finds its server.
    ASSERT_TRUE(ResolveHostNow("localhost", PortOf(sides[1 - side].socket), &sides[side].peer.address));
    sides[side].socket.AddPeer(&sides[side].peer);
    sides[side].endpoint.AttachSocket(&sides[side].peer);
    // All packets are queued before the threads start, so from then on each endpoint is used by
    // its own thread only, until the joins.
    for (uint32_t i = 0; i < kPackets; ++i) ASSERT_TRUE(sides[side].endpoint.Queue(LoopbackBody(side, i)));
  }

  // Counts the sides that are done; the threads share only this and timedOut.
  std::atomic<int> finished{0};
  std::atomic<bool> timedOut{false};
  auto drive = [&](LoopbackSide& s) {
    bool mine = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A side that is done goes on receiving and updating until both are, because the other may
    // still need its answers.
    while (finished.load() < 2) {
      s.socket.ReceiveBatch();
      s.endpoint.Update();
      // Done means that everything from the far end has arrived and nothing of its own is pending.
      // Without the flag, one side would count itself again on its next turn and end the loop for
      // both.
      if (!mine && s.endpoint.delivered.size() == kPackets && s.endpoint.PendingCount() == 0) {
        mine = true;
        finished.fetch_add(1);
      }
      if (std::chrono::steady_clock::now() > deadline) {
        timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  };
  // std::thread copies its arguments, so std::ref is needed to hand over the side itself.
  std::thread first(drive, std::ref(sides[0]));
  std::thread second(drive, std::ref(sides[1]));
  first.join();
  second.join();

  ASSERT_FALSE(timedOut.load());
  for (int side = 0; side < 2; ++side) {
    const RecordingEndpoint& receiver = sides[1 - side].endpoint;
    ASSERT_EQ(receiver.delivered.size(), kPackets);
    // Comparing index by index checks the order as well as the content: nothing lost, doubled or
    // swapped.
    for (uint32_t i = 0; i < kPackets; ++i) ASSERT_EQ(receiver.delivered[i], LoopbackBody(side, i)) << i;
    EXPECT_NE(receiver.Peer(), nullptr);
  }
  // Closing one end tells the other.
  sides[0].endpoint.CloseLink();
  // Side 1 only receives here and never updates, so taking in the close notice must by itself
  // clear its peer.
  ASSERT_TRUE(WaitFor([&] {
    sides[1].socket.ReceiveBatch();
    return sides[1].endpoint.Peer() == nullptr;
  }));
}

}  // namespace

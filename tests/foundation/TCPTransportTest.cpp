/*
 * Exercises the plain TCP transport and the daemon send and receive functions over loopback
 * connections. Each test plays the server on a thread, and the client side runs through the
 * transport, either directly or as the one set with SetDaemonTransport. A hook installed by the
 * fixture records the socket calls of the daemon functions, which lets tests check how large the
 * calls were and whether any were made. Hook and daemon transport are global state, so the fixture
 * puts them back after each test.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/transports/DaemonSocket.h"
#include "foundation/transports/Network.h"
#include "foundation/transports/TCPTransport.h"
#include "tests/foundation/LoopbackListener.h"

namespace {

struct SocketCall {
  bool isSend;
  uint32_t asked;
  long result;
};

// Guards g_calls, which is shared by the hook and the tests.
std::mutex g_callsLock;
std::vector<SocketCall> g_calls;

void RecordCall(bool isSend, uint32_t asked, long result) {
  std::lock_guard<std::mutex> hold(g_callsLock);
  g_calls.push_back({isSend, asked, result});
}

// Returns a copy taken under the lock, so the caller can walk it while the hook goes on recording.
std::vector<SocketCall> Calls(bool sends) {
  std::lock_guard<std::mutex> hold(g_callsLock);
  std::vector<SocketCall> out;
  for (const SocketCall& c : g_calls)
    if (c.isSend == sends) out.push_back(c);
  return out;
}

std::vector<char> Pattern(size_t n, unsigned seed) {
  std::vector<char> bytes(n);
  // Because 31 is odd, the values repeat only after 256 bytes. With seed 1 they begin 1, 32, 63
  // and pass 249 to wrap to 24 at index 9. Different seeds keep the two directions apart.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return bytes;
}

class TCPTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddNetworkReference();
    {
      std::lock_guard<std::mutex> hold(g_callsLock);
      g_calls.clear();
    }
    m_previousHook = SetDaemonSocketCallHook(RecordCall);
    ASSERT_TRUE(m_listener.IsOpen());
  }
  void TearDown() override {
    // The transports are locals of the tests and are gone by now, so the global pointer must not
    // keep one of them.
    SetDaemonTransport(nullptr);
    SetDaemonSocketCallHook(m_previousHook);
    ReleaseNetworkReference();
  }

  LoopbackListener m_listener;
  DaemonSocketCallHook m_previousHook = nullptr;
};

TEST_F(TCPTransportTest, SeventyThousandBytesSentAndReceivedArriveWholeInBoundedCalls) {
  const std::vector<char> up = Pattern(70000, 1);
  const std::vector<char> down = Pattern(70000, 2);
  std::vector<char> serverGot(up.size());
  std::thread server([&] {
    int fd = m_listener.Accept();
    // The server answers only after it has the whole upload, which matches the client's order of
    // sending everything first and then receiving.
    if (ReceiveExactly(fd, serverGot.data(), serverGot.size())) SendExactly(fd, down.data(), down.size());
    close(fd);
  });

  TCPTransport transport("127.0.0.1", m_listener.Port());
  ASSERT_EQ(transport.Status(), NetTransport::kStatusOK);
  ASSERT_TRUE(transport.HasSocket());
  SetDaemonTransport(&transport);

  EXPECT_TRUE(DaemonSendAll(up.data(), static_cast<uint32_t>(up.size())));
  std::vector<char> got(down.size());
  EXPECT_TRUE(DaemonReceiveAll(got.data(), static_cast<uint32_t>(got.size())));
  server.join();

  EXPECT_EQ(serverGot, up);
  EXPECT_EQ(got, down);
  std::vector<SocketCall> receives = Calls(false);
  // With at most 32768 bytes asked for per call, 70000 bytes need three at least: 32768, 32768 and
  // 4464. More are fine, since a socket may deliver less than was asked for.
  EXPECT_GE(receives.size(), 3u);
  for (const SocketCall& c : receives) EXPECT_LE(c.asked, 32768u);
  for (const SocketCall& c : Calls(true)) EXPECT_LE(c.asked, 32768u);
  EXPECT_EQ(transport.Status(), NetTransport::kStatusOK);
}

TEST_F(TCPTransportTest, PeerClosingMidMessageFailsReceiveWithIOError) {
  std::thread server([&] {
    int fd = m_listener.Accept();
    std::vector<char> part = Pattern(1000, 3);
    SendExactly(fd, part.data(), part.size());
    close(fd);
  });
  TCPTransport transport("127.0.0.1", m_listener.Port());
  SetDaemonTransport(&transport);

  std::vector<char> got(5000);
  // Only 1000 of the 5000 bytes come before the end of the stream. For a whole-message receive
  // that is an error, while a plain Read reports an orderly close as 0 and keeps the status.
  EXPECT_FALSE(DaemonReceiveAll(got.data(), static_cast<uint32_t>(got.size())));
  server.join();
  EXPECT_EQ(transport.Status(), NetTransport::kStatusIOError);

  // A transport in error is refused without touching the socket.
  size_t callsBefore = Calls(false).size();
  EXPECT_FALSE(DaemonReceiveAll(got.data(), 4));
  EXPECT_FALSE(DaemonSendAll(got.data(), 4));
  EXPECT_EQ(Calls(false).size(), callsBefore);
  EXPECT_TRUE(Calls(true).empty());
}

TEST_F(TCPTransportTest, WritingToAClosedPeerFailsWithoutEndingTheProcess) {
  std::thread server([&] {
    for (int i = 0; i < 2; ++i) close(m_listener.Accept());
  });
  TCPTransport daemonSide("127.0.0.1", m_listener.Port());
  TCPTransport plain("127.0.0.1", m_listener.Port());
  // Joining first makes sure that both connections are closed before the writes begin.
  server.join();
  SetDaemonTransport(&daemonSide);

  // The first writes may still be accepted; later ones meet the peer's reset.
  const std::vector<char> block = Pattern(70000, 4);
  bool sent = true;
  for (int i = 0; i < 100 && sent; ++i) sent = DaemonSendAll(block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_FALSE(sent);
  EXPECT_EQ(daemonSide.Status(), NetTransport::kStatusIOError);

  int written = 0;
  for (int i = 0; i < 100 && written >= 0; ++i) written = plain.Write(block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_LT(written, 0);
}

TEST_F(TCPTransportTest, FailedConnectionsLeaveStatus2AndNoSocket) {
  // Static, so that the lambda below can count without a capture. The next line resets it in case
  // the test is repeated in one process.
  static std::atomic<int> lookups{0};
  lookups = 0;
  // Only numeric names resolve, so the named host fails without the network.
  HostLookup previous = SetHostLookupForTesting([](const char* host, uint32_t* ip) {
    ++lookups;
    return inet_pton(AF_INET, host, ip) == 1;
  });
  LoopbackListener closed;
  uint16_t refusedPort = closed.Port();
  // Opening and closing a listener yields a port number on which nothing listens, so the
  // connection is refused.
  closed.Close();

  struct Case {
    const char* host;
    uint16_t port;
  };
  for (const Case& c : {Case{"127.0.0.1", refusedPort}, Case{"no-such-host.invalid", 80}, Case{nullptr, 80}}) {
    SCOPED_TRACE(c.host ? c.host : "(null)");
    TCPTransport transport(c.host, c.port);
    EXPECT_EQ(transport.Status(), NetTransport::kStatusConnectFailed);
    EXPECT_FALSE(transport.HasSocket());
    SetDaemonTransport(&transport);
    char byte = 0;
    EXPECT_FALSE(DaemonSendAll(&byte, 1));
    // The transport ends with this round of the loop, so the global pointer is cleared before
    // that.
    SetDaemonTransport(nullptr);
  }
  SetHostLookupForTesting(previous);
  // A lower bound only: it shows that the replacement lookup was used, without fixing which of the
  // cases reach it.
  EXPECT_GE(lookups.load(), 1);
  EXPECT_TRUE(Calls(true).empty());
}

TEST_F(TCPTransportTest, ZeroBytesSucceedAtOnceAndNoTransportFails) {
  SetDaemonTransport(nullptr);
  // The zero length is settled before the transport or the buffer matters, so both may be null
  // here.
  EXPECT_TRUE(DaemonSendAll(nullptr, 0));
  EXPECT_TRUE(DaemonReceiveAll(nullptr, 0));
  char byte = 0;
  EXPECT_FALSE(DaemonSendAll(&byte, 1));
  EXPECT_FALSE(DaemonReceiveAll(&byte, 1));
}

TEST_F(TCPTransportTest, PeekReadAvailabilityAndClose) {
  // Keeps the server's end open until the client has closed, so the checks on available data see
  // an idle connection and not a finished one.
  std::atomic<bool> done{false};
  std::thread server([&] {
    int fd = m_listener.Accept();
    SendExactly(fd, "hello", 5);
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    close(fd);
  });
  TCPTransport transport("LocalHost", m_listener.Port());
  ASSERT_EQ(transport.Status(), NetTransport::kStatusOK);
  EXPECT_STREQ(transport.Host(), "LocalHost");
  EXPECT_EQ(transport.Port(), m_listener.Port());

  char buffer[16] = {};
  ASSERT_EQ(transport.Peek(buffer, 5), 5);  // waits for the bytes, leaves them queued
  EXPECT_TRUE(transport.DataAvailable());
  EXPECT_EQ(transport.Read(buffer, sizeof(buffer)), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_FALSE(transport.DataAvailable());

  transport.Close();
  EXPECT_EQ(transport.Status(), NetTransport::kStatusClosed);
  EXPECT_FALSE(transport.HasSocket());
  EXPECT_LT(transport.Read(buffer, 1), 0);
  EXPECT_EQ(transport.Status(), NetTransport::kStatusClosed);  // a later error does not replace it
  done = true;
  server.join();
}

TEST_F(TCPTransportTest, FailedReadRecordsIOErrorOnlyOnAUsableTransport) {
  std::thread server([&] { close(m_listener.Accept()); });
  TCPTransport transport("127.0.0.1", m_listener.Port());
  server.join();
  char byte;
  EXPECT_EQ(transport.Read(&byte, 1), 0);  // orderly close: status kept
  EXPECT_EQ(transport.Status(), NetTransport::kStatusOK);
}

TEST_F(TCPTransportTest, CloseWakesAReaderBlockedInAnotherThread) {
  std::thread server([&] {
    int fd = m_listener.Accept();
    char byte;
    recv(fd, &byte, 1, 0);  // returns when the client side goes
    close(fd);
  });
  TCPTransport transport("127.0.0.1", m_listener.Port());
  // Starts above zero, so the final check passes only if Read has returned and stored its result.
  std::atomic<int> result{1};
  std::thread reader([&] {
    char byte;
    result = transport.Read(&byte, 1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the reader block
  // The server sends nothing, so closing is what must end the read. The pause only makes it likely
  // that the reader is already blocked; the check also holds if Close comes first.
  transport.Close();
  reader.join();
  server.join();
  EXPECT_LE(result.load(), 0);
}

TEST_F(TCPTransportTest, ConnectToPortReachesTheSameHostOnAnotherPort) {
  LoopbackListener second;
  std::thread server([&] { close(second.Accept()); });
  // The test never accepts this connection. It completes in the listener's backlog, which is
  // enough for the transport to be connected.
  TCPTransport first("localhost", m_listener.Port());
  NetTransport* other = first.ConnectToPort(second.Port());
  server.join();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->Status(), NetTransport::kStatusOK);
  EXPECT_STREQ(static_cast<TCPTransport*>(other)->Host(), "localhost");
  EXPECT_EQ(static_cast<TCPTransport*>(other)->Port(), second.Port());
  // ConnectToPort hands the new transport to the caller, who must delete it.
  delete other;
}

}  // namespace

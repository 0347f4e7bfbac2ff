// The real KadDaemon under many clients: a bounded number of threads, a
// connection limit with a prompt refusal, slow clients that stall nobody,
// and descriptors running out without a busy loop.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/DaemonInstall.h"
#include "tests/daemon/KadTestClient.h"

extern char** environ;

namespace {

using KadTest::Client;
using KadTest::DaemonInstall;
using KadTest::Writer;

// A field of /proc/<pid>/status ("Threads", "VmRSS"), as a number.
long StatusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}

// User and system time of the process so far, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

bool Alive(const Client& client, uint32_t txid) {
  auto& c = const_cast<Client&>(client);
  const auto reply = c.Call(0, txid, {}, nullptr, 10000);
  return reply && reply->tag == 0x7265706Cu && reply->word == txid;
}

class KadDaemonLoadTest : public ::testing::Test {
 protected:
  pid_t Start(const std::string& parameters) {
    const pid_t pid = install.Launch(parameters);
    EXPECT_GT(pid, 0);
    port = install.WaitForPort();
    EXPECT_NE(port, 0);
    return pid;
  }
  std::vector<std::unique_ptr<Client>> OpenClients(size_t n) {
    std::vector<std::unique_ptr<Client>> clients;
    for (size_t i = 0; i < n; ++i) {
      clients.push_back(std::make_unique<Client>());
      EXPECT_TRUE(clients.back()->Open(port, install.Database())) << i;
    }
    return clients;
  }

  // Within about 5 s (the daemon may still be letting others go).
  bool ANewClientIsServed() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      Client next;
      if (next.Open(port, install.Database()) && Alive(next, 9)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  DaemonInstall install;
  uint16_t port = 0;
};

TEST_F(KadDaemonLoadTest, ManyIdleClientsHoldFewThreadsAndEachIsServed) {
  const pid_t pid = Start("");
  const long before = StatusField(pid, "Threads");
  auto clients = OpenClients(300);
  for (size_t i = 0; i < clients.size(); i += 37) EXPECT_TRUE(Alive(*clients[i], static_cast<uint32_t>(i + 1))) << i;
  const long threads = StatusField(pid, "Threads");
  EXPECT_LE(threads, before + 8) << "300 idle clients, threads before: " << before;
  // Every one of them is still served, in turn.
  for (size_t i = 0; i < clients.size(); ++i) ASSERT_TRUE(Alive(*clients[i], 7)) << i;
}

TEST_F(KadDaemonLoadTest, BeyondTheConnectionLimitANewClientIsRefusedAtOnce) {
  Start("--max-clients 4");
  auto clients = OpenClients(4);
  Client extra;
  ASSERT_TRUE(extra.Connect(port));
  extra.Send(KadTest::HandshakeBytes(install.Database()));
  // The refusal stands where the handshake answer would, then the
  // connection ends, while all four stay connected: the client is not kept
  // waiting for a slot.
  const auto refusal = extra.Receive(12, 30000);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(*refusal, KadTest::Bytes({0x46, 0x44, 0x41, 0x4B, 0x54, 0x01, 0, 0, 0x27, 0xB2, 0, 0}));
  EXPECT_TRUE(extra.ClosedByPeer(30000));
  for (auto& c : clients) EXPECT_TRUE(Alive(*c, 3));
  // A slot that frees up is taken by the next.
  clients.pop_back();
  EXPECT_TRUE(ANewClientIsServed());
  const std::string log = install.Temp().ReadFile("UserData/KadDaemon.log");
  EXPECT_NE(log.find("connection refused: 4 clients are connected, the most this daemon serves"), std::string::npos)
      << log;
}

TEST_F(KadDaemonLoadTest, ClientsThatSendOrReadSlowlyStallNoOther) {
  Start("--test-ops");
  // One client asks for large notes and never reads them; another sends
  // half a frame and stops.
  Client hog;
  ASSERT_TRUE(hog.Open(port, install.Database()));
  const std::vector<uint8_t> big(8u << 20, 0x5A);
  for (uint32_t i = 1; i <= 8; ++i)
    ASSERT_TRUE(hog.SendRequest(9000, i, Writer().U32(0).U32(static_cast<uint32_t>(big.size())).Raw(big).Bytes()));
  Client half;
  ASSERT_TRUE(half.Open(port, install.Database()));
  ASSERT_TRUE(half.Send(KadTest::Bytes({0x15, 0, 0, 0, 1, 0, 0, 0, 0x40, 0, 0, 0, 1, 2})));
  Client other;
  ASSERT_TRUE(other.Open(port, install.Database()));
  // Each answered within the call's own time-out, while the other two
  // are still stuck.
  for (uint32_t i = 1; i <= 50; ++i) ASSERT_TRUE(Alive(other, i)) << i;
  // The hog gets what it asked for once it reads.
  const auto first = hog.ReadFrame(10000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload.size(), big.size());
}

// With the descriptors gone the listener stays readable: the daemon must
// rest instead of spinning on it, say so once, and accept again once a
// descriptor is free.
TEST_F(KadDaemonLoadTest, RunningOutOfDescriptorsRestsInsteadOfSpinning) {
  // The daemon under a limit of 48 descriptors, the shell's exec keeping
  // the process id.
  std::filesystem::create_directories(install.Root() + "/UserData");
  const std::string program = install.Program();
  std::vector<std::string> args = {"/bin/sh", "-c", "ulimit -n 48 && exec \"$0\" --max-clients 1000", program};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
  const auto end = [pid] {
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
  };
  port = install.WaitForPort();
  if (port == 0) end();
  ASSERT_NE(port, 0);

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 80; ++i) {
    clients.push_back(std::make_unique<Client>());
    if (clients.back()->Connect(port)) clients.back()->Send(KadTest::HandshakeBytes(install.Database()));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long ticks0 = CpuTicks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long used = CpuTicks(pid) - ticks0;
  const long perSecond = sysconf(_SC_CLK_TCK);
  EXPECT_LT(used, perSecond / 5) << "CPU ticks in 2 s while out of descriptors";

  clients.clear();
  EXPECT_TRUE(ANewClientIsServed());
  const std::string log = install.Temp().ReadFile("UserData/KadDaemon.log");
  size_t told = 0;
  for (size_t at = log.find("cannot accept a connection"); at != std::string::npos;
       at = log.find("cannot accept a connection", at + 1))
    ++told;
  EXPECT_EQ(told, 1u) << log;
  end();
}

}  // namespace

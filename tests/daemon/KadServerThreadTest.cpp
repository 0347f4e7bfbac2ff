// The server's threads in one process (the suite ThreadSanitizer runs):
// many clients at once, abrupt ends, and stopping while traffic flows.

#include "daemon/KadServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <signal.h>
#include <sys/stat.h>

#include "assetdb/KADInstallationPaths.h"
#include "daemon/KadDatabase.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/daemon/KadTestClient.h"

namespace {

using KadTest::Client;

void NoFatal(const char*) {}

std::vector<uint8_t> PStrings(std::initializer_list<std::string> texts) {
  std::vector<uint8_t> out;
  for (const std::string& t : texts) {
    const uint32_t n = static_cast<uint32_t>(t.size() + 1);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    for (const char ch : t) out.push_back(static_cast<uint8_t>(ch));
    out.push_back(0);
  }
  return out;
}

std::string AsText(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (const uint8_t b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

class KadServerThreadTest : public ::testing::Test {
 protected:
  KadServerThreadTest() : server(context) {
    previousFatal = SetInstallationFatalHandler(NoFatal);
    EXPECT_TRUE(InitialiseInstallationPaths(Zun::FilePath(temp.Path().c_str())));
    std::string error;
    EXPECT_TRUE(database.Open(DatabasePath(), error)) << error;
    context.database = &database;
    context.databasePath = DatabasePath();
    context.testOps = true;
    EXPECT_TRUE(server.Listen(Kad::ServerOptions(), error)) << error;
    runner = std::thread([this] { server.Run(); });
  }
  ~KadServerThreadTest() override {
    server.RequestStop();
    if (runner.joinable()) runner.join();
    database.Close();
    ResetInstallationPaths();
    SetInstallationFatalHandler(previousFatal);
  }
  std::string DatabasePath() const { return temp.Join("UserData/assets.tdx"); }

  ZunTest::ScopedTempFolder temp;
  InstallationFatalHandler previousFatal;
  Kad::KadDatabase database;
  Kad::DaemonContext context;
  Kad::KadServer server;
  std::thread runner;
};

TEST_F(KadServerThreadTest, ManyClientsAtOnceEachGetTheirOwnAnswers) {
  constexpr int kClients = 8;
  std::mutex lock;
  std::set<std::string> kuids;
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int n = 0; n < kClients; ++n) {
    clients.emplace_back([&, n] {
      Client c;
      if (!c.Open(server.Port(), DatabasePath())) {
        ++failures;
        return;
      }
      const std::string key = "key" + std::to_string(n);
      for (uint32_t tx = 1; tx <= 20; ++tx) {
        const auto kuid = c.Call(58, tx, {});
        if (!kuid || kuid->payload.size() != 8) {
          ++failures;
          return;
        }
        std::lock_guard<std::mutex> guard(lock);
        if (!kuids.insert(AsText(kuid->payload)).second) ++failures;
      }
      // A posted write, then a read on the same connection sees it.
      for (uint32_t round = 0; round < 5; ++round) {
        const std::string value = std::to_string(n * 100 + round);
        c.SendRequest(103, 0, PStrings({"test", key, value}));
        const auto read = c.Call(102, 100 + round, PStrings({"test", key}));
        if (!read || AsText(read->payload) != AsText(PStrings({value}))) ++failures;
      }
      c.Send({1, 0, 0, 0});  // goodbye
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(kuids.size(), static_cast<size_t>(kClients * 20));
}

// Replies a client does not read wait in the daemon's buffer, written by the
// I/O thread as the client takes them, while another client is served.
TEST_F(KadServerThreadTest, RepliesWaitForASlowReaderWhileOthersAreServed) {
  Client slow;
  ASSERT_TRUE(slow.Open(server.Port(), DatabasePath()));
  const std::vector<uint8_t> big(2u << 20, 0x5A);
  std::vector<uint8_t> note;
  for (const uint32_t v : {0u, static_cast<uint32_t>(big.size())})
    for (int b = 0; b < 4; ++b) note.push_back(static_cast<uint8_t>(v >> (8 * b)));
  note.insert(note.end(), big.begin(), big.end());
  for (uint32_t tx = 1; tx <= 6; ++tx) ASSERT_TRUE(slow.SendRequest(9000, tx, note));
  Client quick;
  ASSERT_TRUE(quick.Open(server.Port(), DatabasePath()));
  for (uint32_t tx = 1; tx <= 20; ++tx) ASSERT_TRUE(quick.Call(0, tx, {})) << tx;
  // All of it arrives, in order, once the slow one reads.
  uint32_t notes = 0, replies = 0;
  while (replies < 6) {
    const auto frame = slow.ReadFrame(10000);
    ASSERT_TRUE(frame) << replies;
    if (frame->tag == 0x6E6F7465u) {
      EXPECT_EQ(frame->payload.size(), big.size());
      ++notes;
    } else {
      EXPECT_EQ(frame->word, ++replies);
      EXPECT_EQ(notes, replies) << "each note before its reply";
    }
  }
}

TEST_F(KadServerThreadTest, AbruptClientsDoNotDisturbOthersAndCloseEndsTheServer) {
  std::atomic<bool> stop{false};
  std::thread storm([&] {
    while (!stop.load()) {
      Client c;
      if (!c.Open(server.Port(), DatabasePath())) continue;
      c.Send({21, 0, 0, 0, 7, 0, 0, 0, 12, 0, 0, 0, 1, 2});  // ends inside a frame
    }
  });
  Client steady;
  ASSERT_TRUE(steady.Open(server.Port(), DatabasePath()));
  for (uint32_t tx = 1; tx <= 50; ++tx) {
    const auto reply = steady.Call(0, tx, {});
    ASSERT_TRUE(reply) << tx;
  }
  stop = true;
  storm.join();

  Client closer;
  ASSERT_TRUE(closer.Open(server.Port(), DatabasePath()));
  ASSERT_TRUE(closer.Call(270, 3, {}));
  runner.join();  // Run returns by itself
  EXPECT_TRUE(steady.ClosedByPeer(1000));
  EXPECT_TRUE(server.StopRequested());
}

TEST_F(KadServerThreadTest, StopWhileRequestsFlowFinishesWhatWasRead) {
  std::atomic<int> replies{0};
  std::vector<std::thread> clients;
  for (int n = 0; n < 4; ++n) {
    clients.emplace_back([&] {
      Client c;
      if (!c.Open(server.Port(), DatabasePath())) return;
      for (uint32_t tx = 1; tx < 100000; ++tx) {
        if (!c.Call(58, tx, {}, nullptr, 2000)) return;
        ++replies;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.RequestStop();
  runner.join();
  // The stop did not wait for the clients to run out of requests.
  for (std::thread& t : clients) t.join();
  EXPECT_GT(replies.load(), 0);
  EXPECT_LT(replies.load(), 4 * 99999);
}

// A stand-in for the tool as the daemon's own command host: a script that
// runs until it is stopped (a host that never registers) or one that ends
// at once. Registration is then done by a test client.
std::string HostScript(const ZunTest::ScopedTempFolder& temp, const char* name, const char* body) {
  const std::string path = temp.Join(std::string("bin/") + name);
  EXPECT_TRUE(temp.WriteFile(std::string("bin/") + name, std::string("#!/bin/sh\n") + body + "\n"));
  chmod(path.c_str(), 0755);
  return path;
}

using Clock = std::chrono::steady_clock;

TEST_F(KadServerThreadTest, WithoutItsProgramNoHostIsStarted) {
  server.SetHostProgram(temp.Join("bin/KorvexUtil"));
  // Neither call waits out its time-out.
  const auto t0 = Clock::now();
  EXPECT_FALSE(server.EnsureHost(60000));
  EXPECT_FALSE(server.EnsureHost(60000));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(60));
  EXPECT_EQ(server.StartedHostProcess(), -1);
}

TEST_F(KadServerThreadTest, StartedHostIsWaitedForKeptAndEndedWithTheServer) {
  server.SetHostProgram(HostScript(temp, "silent", "exec sleep 60"));
  // It never registers: the wait is bounded, and the process is kept.
  const auto t0 = Clock::now();
  EXPECT_FALSE(server.EnsureHost(300));
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(300));
  const pid_t pid = server.StartedHostProcess();
  ASSERT_GT(pid, 0);

  // Several need it at once; the one process serves them all once a host
  // registers.
  std::atomic<int> found{0};
  std::vector<std::thread> needers;
  for (int n = 0; n < 3; ++n) needers.emplace_back([&] { found += server.EnsureHost(10000) ? 1 : 0; });
  Client host;
  ASSERT_TRUE(host.Open(server.Port(), DatabasePath()));
  ASSERT_TRUE(host.SendRequest(140, 0, {}));
  for (std::thread& t : needers) t.join();
  EXPECT_EQ(found.load(), 3);
  EXPECT_EQ(server.StartedHostProcess(), pid);

  server.RequestStop();
  runner.join();
  EXPECT_EQ(server.StartedHostProcess(), -1);
  EXPECT_NE(kill(pid, 0), 0);
}

TEST_F(KadServerThreadTest, HostThatEndsAtOnceIsNotWaitedForAndIsStartedAgain) {
  const std::string marker = temp.Join("starts");
  server.SetHostProgram(HostScript(temp, "quitter", ("echo x >> '" + marker + "'; exit 3").c_str()));
  // Neither call waits out its time-out.
  const auto t0 = Clock::now();
  EXPECT_FALSE(server.EnsureHost(60000));
  EXPECT_FALSE(server.EnsureHost(60000));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(60));
  EXPECT_EQ(temp.ReadFile("starts"), "x\nx\n");
}

// A host that keeps its commands unanswered is dropped once the first wait
// ends: every relay waiting on it fails within that bound, its connection
// is closed, the process the daemon started for it is ended (held still as
// it is), and the next need starts another.
TEST_F(KadServerThreadTest, HostThatDoesNotAnswerIsDroppedAndItsProcessEnded) {
  server.SetHostProgram(HostScript(temp, "silent", "exec sleep 60"));
  // The process started; a test client registers in its name.
  EXPECT_FALSE(server.EnsureHost(100));
  Client host;
  ASSERT_TRUE(host.Open(server.Port(), DatabasePath()));
  ASSERT_TRUE(host.SendRequest(140, 0, {}));
  ASSERT_TRUE(server.EnsureHost(10000));
  const pid_t pid = server.StartedHostProcess();
  ASSERT_GT(pid, 0);
  kill(pid, SIGSTOP);

  const auto t0 = Clock::now();
  std::vector<Kad::HostRelay> outcomes(3, Kad::HostRelay::kAnswered);
  std::vector<std::thread> askers;
  for (size_t n = 0; n < outcomes.size(); ++n)
    askers.emplace_back([&, n] {
      std::vector<uint8_t> answer;
      outcomes[n] = server.RelayToHost({0, 0, 0, 0}, answer, 500);
    });
  for (std::thread& t : askers) t.join();
  // Far less than the daemon's own answer time (60 s): the relays kept to
  // the time they were given.
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(30));
  for (const Kad::HostRelay outcome : outcomes) EXPECT_EQ(outcome, Kad::HostRelay::kNoAnswer);
  // The commands it was sent, then the end.
  int commands = 0;
  while (commands < 3 && host.ReadFrame(5000)) ++commands;
  EXPECT_EQ(commands, 3);
  EXPECT_TRUE(host.ClosedByPeer(5000));
  EXPECT_EQ(server.StartedHostProcess(), -1);
  EXPECT_NE(kill(pid, 0), 0);

  // Nothing registered now: the next need starts a fresh process.
  EXPECT_FALSE(server.EnsureHost(200));
  const pid_t fresh = server.StartedHostProcess();
  EXPECT_GT(fresh, 0);
  EXPECT_NE(fresh, pid);
}

// An answer its asker cannot read drops the host as well.
TEST_F(KadServerThreadTest, HostWhoseAnswerCannotBeReadIsDropped) {
  Client host;
  ASSERT_TRUE(host.Open(server.Port(), DatabasePath()));
  ASSERT_TRUE(host.SendRequest(140, 0, {}));
  for (int waited = 0; waited < 5000 && !server.EnsureHost(0); waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(server.EnsureHost(0));
  std::thread answerer([&] {
    if (host.ReadFrame(5000)) host.SendRequest(141, 0, {1, 2, 3});
  });
  std::vector<uint8_t> answer;
  EXPECT_EQ(server.RelayToHost({0, 0, 0, 0}, answer, 5000, [](const std::vector<uint8_t>& bytes) { return bytes.size() > 3; }),
            Kad::HostRelay::kUnreadable);
  answerer.join();
  EXPECT_TRUE(answer.empty());
  EXPECT_TRUE(host.ClosedByPeer(5000));
  EXPECT_EQ(server.RelayToHost({0, 0, 0, 0}, answer, 100), Kad::HostRelay::kNoHost);
}

}  // namespace

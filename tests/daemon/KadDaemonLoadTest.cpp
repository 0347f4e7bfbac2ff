// The real KadDaemon under many clients: a bounded number of threads, a
// connection limit with a prompt refusal (also when the descriptor limit is
// the lower one), slow clients that stall nobody, clients that send without
// reading that cost little memory, and descriptors running out without a
// busy loop.

#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/DaemonInstall.h"
#include "tests/daemon/KadTestClient.h"
#include "tests/support/Noise.h"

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

// Kills and reaps the process when the test leaves, however it leaves.
struct KillAtEnd {
  pid_t pid;
  ~KillAtEnd() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
  }
};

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
  // The daemon under a descriptor limit, the shell's exec keeping the
  // process id; it is the caller's to end.
  pid_t SpawnLimited(int files, const std::string& parameters) {
    std::vector<std::string> args = {"/bin/sh", "-c",
                                     "ulimit -n " + std::to_string(files) + " && exec \"$0\" " + parameters,
                                     install.Program()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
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

  // Opens client and installs the folder incoming/<name> of the daemon's
  // root through it.
  void OpenAndInstall(Client& client, const std::string& name) {
    ASSERT_TRUE(client.Open(port, install.Database()));
    ASSERT_TRUE(client.Call(39, 1, Writer().Str(install.Temp().Join("incoming/" + name)).U32(0).U8(0).Bytes(),
                            nullptr, 60000));
  }

  // An asset of files of text (textBytes each, in folders sub-folders),
  // asked for by clients that never read: the daemon's peak rises by at
  // most boundKB, and a late reader gets the whole entry.
  void LeaveEntriesUnread(int files, size_t textBytes, int folders, size_t clients, long boundKB) {
    const pid_t pid = Start("");
    for (int n = 0; n < files; ++n) {
      std::string text;
      for (int line = 0; text.size() < textBytes; ++line)
        text += "track " + std::to_string(n * 131 + line * 7) + " signal " + std::to_string(line) + "\n";
      ASSERT_TRUE(install.Temp().WriteFile(
          "incoming/many/d" + std::to_string(n % folders) + "/f" + std::to_string(n) + ".txt", text));
    }
    ASSERT_TRUE(install.Temp().WriteFile("incoming/many/config.txt", "kuid <kuid:1000:80>\nusername \"Many\"\n"));
    Client other;
    OpenAndInstall(other, "many");
    const std::vector<uint8_t> request = Writer().Kuid(1000, 80).U32(0).Bytes();
    const auto whole = other.Call(48, 2, request, nullptr, 120000);
    ASSERT_TRUE(whole);
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
    const long before = StatusField(pid, "VmHWM");
    std::vector<std::unique_ptr<Client>> readers;
    for (size_t i = 0; i < clients; ++i) {
      readers.push_back(std::make_unique<Client>());
      ASSERT_TRUE(readers.back()->Open(port, install.Database()));
      ASSERT_TRUE(readers.back()->SendRequest(48, 1, request));
    }
    for (auto& c : readers) ASSERT_TRUE(c->Receive(12, 300000));
    EXPECT_LE(StatusField(pid, "VmHWM") - before, boundKB) << "KiB over the daemon's peak before the requests";
    const auto late = readers.back()->Receive(whole->payload.size(), 120000);
    ASSERT_TRUE(late);
    EXPECT_TRUE(*late == whole->payload);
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
  // The daemon stops reading the hog while its replies wait, so the hog's
  // sends wait too.
  std::thread hogSends([&] {
    for (uint32_t i = 1; i <= 8; ++i)
      if (!hog.SendRequest(9000, i, Writer().U32(0).U32(static_cast<uint32_t>(big.size())).Raw(big).Bytes())) break;
  });
  Client half;
  ASSERT_TRUE(half.Open(port, install.Database()));
  ASSERT_TRUE(half.Send(KadTest::Bytes({0x15, 0, 0, 0, 1, 0, 0, 0, 0x40, 0, 0, 0, 1, 2})));
  Client other;
  ASSERT_TRUE(other.Open(port, install.Database()));
  // Each answered within the call's own time-out, while the other two
  // are still stuck.
  for (uint32_t i = 1; i <= 50; ++i) ASSERT_TRUE(Alive(other, i)) << i;
  // The hog gets what it asked for once it reads.
  for (uint32_t i = 1; i <= 8; ++i) {
    const auto note = hog.ReadFrame(10000);
    const auto reply = hog.ReadFrame(10000);
    EXPECT_TRUE(note && note->payload.size() == big.size()) << i;
    EXPECT_TRUE(reply && reply->word == i) << i;
    if (!note || !reply) hog.Shutdown();
  }
  hogSends.join();
}

// One flood of a client that sends and never reads.
struct Flood {
  const char* name;
  size_t connections;
  // What each of them sends, again and again, up to total bytes.
  std::function<std::vector<uint8_t>()> unit;
  size_t total;
  // Then a posted setting as the mark that the daemon got through it all
  // (a frame cut short has nothing after it).
  bool marked;
};

// The daemon's resident size stays within a generous bound of what it held
// before, and another client is served throughout. A flood ends when the
// daemon has got through all of every sender (its mark is set, or, without
// a mark, all was sent), or has stopped reading every sender it has not got
// through: nothing of theirs moved while the other client was served twenty
// times.
TEST_F(KadDaemonLoadTest, ClientsThatSendWithoutReadingCostLittleMemory) {
  constexpr long kBoundKB = 64 << 10;
  // An asset whose configuration fills a reply of some 4 KiB.
  const std::string padding(4000, 'p');
  const std::vector<Flood> floods = {
      // Posted requests (no reply owed) with bulky payloads, as fast as
      // the client can.
      {"posted requests", 1,
       [] {
         std::vector<uint8_t> batch;
         for (int i = 0; i < 4096; ++i) {
           const std::vector<uint8_t> one = KadTest::RequestBytes(90, 0, Writer().U32(7).Bytes());
           batch.insert(batch.end(), one.begin(), one.end());
         }
         return batch;
       },
       size_t{64} << 20, true},
      // Requests whose replies are never read.
      {"unread replies", 1,
       [] {
         std::vector<uint8_t> batch;
         for (int i = 0; i < 1000; ++i) {
           const std::vector<uint8_t> one = KadTest::RequestBytes(20, 1, Writer().Kuid(500, 1).Bytes());
           batch.insert(batch.end(), one.begin(), one.end());
         }
         return batch;
       },
       size_t{32} << 20, true},
      // The largest frames there may be, each cut short and left waiting.
      {"frames cut short", 16,
       [] {
         std::vector<uint8_t> frame = KadTest::Bytes({0x15, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1});
         frame.resize(frame.size() + (15u << 20), 0x33);
         return frame;
       },
       size_t{15} << 20, false},
  };
  for (const Flood& flood : floods) {
    SCOPED_TRACE(flood.name);
    DaemonInstall daemon;
    const pid_t pid = daemon.Launch("");
    const uint16_t at = daemon.WaitForPort();
    ASSERT_NE(at, 0);
    Client other;
    ASSERT_TRUE(other.Open(at, daemon.Database()));
    ASSERT_TRUE(daemon.Temp().WriteFile("incoming/wagon/config.txt",
                                        "kuid <kuid:500:1>\nusername \"Wagon\"\ndescription \"" + padding + "\"\n"));
    const auto installed = other.Call(39, 1, Writer().Str(daemon.Temp().Join("incoming/wagon")).U32(0).U8(0).Bytes());
    ASSERT_TRUE(installed);
    const auto config = other.Call(20, 2, Writer().Kuid(500, 1).Bytes());
    ASSERT_TRUE(config && config->payload.size() > padding.size());
    const long before = StatusField(pid, "VmHWM");

    std::vector<std::atomic<bool>> done(flood.connections);
    // Their connections end and their threads are joined however the case
    // ends.
    struct Senders {
      std::vector<std::unique_ptr<Client>> clients;
      std::vector<std::thread> threads;
      ~Senders() {
        for (auto& c : clients) c->Shutdown();
        for (auto& t : threads) t.join();
      }
    } flooding;
    std::vector<std::unique_ptr<Client>>& senders = flooding.clients;
    for (size_t i = 0; i < flood.connections; ++i) {
      senders.push_back(std::make_unique<Client>());
      ASSERT_TRUE(senders.back()->Open(at, daemon.Database()));
    }
    for (size_t i = 0; i < flood.connections; ++i)
      flooding.threads.emplace_back([&, i] {
        const std::vector<uint8_t> unit = flood.unit();
        bool sending = true;
        for (size_t sent = 0; sent < flood.total && sending; sent += unit.size()) sending = senders[i]->Send(unit);
        if (sending && flood.marked)
          senders[i]->SendRequest(103, 0, Writer().Str("flood").Str("end" + std::to_string(i)).Str("1").Bytes());
        done[i] = true;
      });
    long peak = before;
    uint32_t txid = 10;
    // A daemon that reads in bursts may pause a moment: it has stopped
    // reading only when nothing moved five looks in a row.
    int still = 0;
    for (;;) {
      ASSERT_TRUE(Alive(other, ++txid)) << "another client is served meanwhile";
      peak = std::max(peak, StatusField(pid, "VmHWM"));
      if (peak - before > kBoundKB) break;
      std::vector<size_t> unsent;
      for (auto& c : senders) unsent.push_back(c->Unsent());
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(Alive(other, ++txid));
      bool settled = true;
      for (size_t i = 0; i < senders.size(); ++i) {
        const auto mark = other.Call(102, ++txid, Writer().Str("flood").Str("end" + std::to_string(i)).Bytes());
        ASSERT_TRUE(mark);
        const bool through = flood.marked ? KadTest::Reader(mark->payload).Str() == "1" : done[i].load();
        settled = settled && (through || (unsent[i] > 0 && senders[i]->Unsent() == unsent[i]));
      }
      still = settled ? still + 1 : 0;
      if (still == 5) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    peak = std::max(peak, StatusField(pid, "VmHWM"));
    EXPECT_LE(peak - before, kBoundKB) << "KiB over the daemon's peak before the flood";
  }
}


// The daemon started under a descriptor limit of 100 serves no more
// clients than that leaves room for: one past it is refused where it waits
// for the handshake answer, rather than left waiting for ever.
TEST_F(KadDaemonLoadTest, UnderALowDescriptorLimitAClientPastItIsRefused) {
  std::filesystem::create_directories(install.Root() + "/UserData");
  const KillAtEnd daemon{SpawnLimited(100, "")};
  port = install.WaitForPort();
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<Client>> clients;
  size_t served = 0, refused = 0;
  for (int i = 0; i < 120; ++i) {
    clients.push_back(std::make_unique<Client>());
    ASSERT_TRUE(clients.back()->Connect(port)) << i;
    ASSERT_TRUE(clients.back()->Send(KadTest::HandshakeBytes(install.Database()))) << i;
    const auto answer = clients.back()->Receive(12, 10000);
    ASSERT_TRUE(answer) << "client " << i << " got no answer";
    if ((*answer)[0] == 0x44) ++served;
    if ((*answer)[0] == 0x46) ++refused;
  }
  EXPECT_GT(served, 10u);
  EXPECT_EQ(served + refused, 120u);
  const std::string log = install.Temp().ReadFile("UserData/KadDaemon.log");
  EXPECT_NE(log.find("serving at most " + std::to_string(served) + " clients: the descriptor limit is 100"),
            std::string::npos)
      << log;
  clients.clear();
  EXPECT_TRUE(ANewClientIsServed());
}

// With the descriptors gone the listener stays readable: the daemon must
// rest instead of spinning on it, say so once, and accept again once a
// descriptor is free. Its descriptor limit is lowered once it runs, below
// what its client limit counted on.
TEST_F(KadDaemonLoadTest, RunningOutOfDescriptorsRestsInsteadOfSpinning) {
  const pid_t pid = Start("--max-clients 1000");
  const rlimit low{48, 48};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);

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
}

}  // namespace

// Installs queued for the one-change-at-a-time asset lock wait as for a
// client's answer, not holding the workers: another client's read-only
// request is answered while they queue, before the pool's worth of them has
// gone through. Every replace sets the old folder aside, so the backups
// count the installs done.
TEST_F(KadDaemonLoadTest, InstallsQueuedForTheAssetLockLeaveWorkersForOthers) {
  const pid_t pid = Start("");
  constexpr size_t kWorkers = 32;
  constexpr size_t kInstalls = 2 * kWorkers;
  const std::string folder = install.Temp().Join("incoming/heavy");
  ASSERT_TRUE(install.Temp().WriteFile("incoming/heavy/config.txt", "kuid <kuid:500:7>\nusername \"Heavy\"\n"));
  ASSERT_TRUE(install.Temp().WriteFile("incoming/heavy/heavy.bin", TestNoise::Bytes(2u << 20)));
  Client other;
  ASSERT_TRUE(other.Open(port, install.Database()));
  const std::vector<uint8_t> request = Writer().Str(folder).U32(0).U8(0).Bytes();
  ASSERT_TRUE(other.Call(39, 1, request, nullptr, 60000));
  const long threadsBefore = StatusField(pid, "Threads");
  auto installers = OpenClients(kInstalls);
  for (auto& c : installers) ASSERT_TRUE(c->SendRequest(39, 1, request));
  // Every worker the pool may count is taken before the request is sent.
  const std::string backups = install.Temp().Join("UserData/backups");
  const auto installsDone = [&] {
    size_t n = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(backups, error), end; !error && it != end; it.increment(error)) ++n;
    return n;
  };
  while (StatusField(pid, "Threads") < threadsBefore + static_cast<long>(kWorkers) - 1 && installsDone() < kInstalls)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto info = other.Call(21, 2, Writer().Kuid(500, 7).U32(0xFFFFFFFFu).Bytes(), nullptr, 300000);
  const size_t done = installsDone();
  ASSERT_TRUE(info);
  EXPECT_LT(done, kWorkers) << "installs done before another client's request was answered";
  // Each queued install still gets its reply.
  for (size_t i = 0; i < installers.size(); ++i) {
    std::optional<KadTest::Frame> frame;
    do frame = installers[i]->ReadFrame(300000);
    while (frame && frame->tag != 0x7265706Cu);
    EXPECT_TRUE(frame) << i;
  }
}

// Clients that ask for an asset's package entry (request 48) and never read
// it cost little memory, however large the entry, whether its files are
// stored as they are (they go out from the asset's files as they are read)
// or packed (the packed bytes wait on disk). Another client is served
// meanwhile, and a reader that comes late gets the whole entry, the same as
// one read at once.
TEST_F(KadDaemonLoadTest, ClientsThatLeaveAnArchiveUnreadCostLittleMemory) {
  constexpr long kBoundKB = 64 << 10;
  constexpr size_t kClients = 40;
  constexpr size_t kFileBytes = size_t{5} << 20;
  const auto noise = [](std::string& bytes, uint64_t seed) { bytes = TestNoise::Bytes(bytes.size(), seed); };
  const auto lines = [](std::string& bytes, uint64_t n) {
    std::string text;
    while (text.size() < bytes.size()) text += "sample " + std::to_string(n++ % 100000) + " of the sound\n";
    bytes = text.substr(0, bytes.size());
  };
  const struct {
    const char* name;
    std::function<void(std::string&, uint64_t)> fill;
    bool stored;
    size_t fileBytes;
  } kinds[] = {{"stored as they are", noise, true, kFileBytes}, {"packed", lines, false, kFileBytes / 2}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    DaemonInstall daemon;
    const pid_t pid = daemon.Launch("");
    const uint16_t at = daemon.WaitForPort();
    ASSERT_NE(at, 0);
    for (int n = 1; n <= 4; ++n) {
      std::string bytes(kind.fileBytes, '\0');
      kind.fill(bytes, 88172645463325252u * n);
      ASSERT_TRUE(daemon.Temp().WriteFile("incoming/sounds/s" + std::to_string(n) + ".wav", bytes));
    }
    ASSERT_TRUE(daemon.Temp().WriteFile("incoming/sounds/config.txt", "kuid <kuid:1000:50>\nusername \"Sounds\"\n"));
    Client other;
    ASSERT_TRUE(other.Open(at, daemon.Database()));
    ASSERT_TRUE(other.Call(39, 1, Writer().Str(daemon.Temp().Join("incoming/sounds")).U32(0).U8(0).Bytes(), nullptr,
                           60000));
    const std::vector<uint8_t> request = Writer().Kuid(1000, 50).U32(0).Bytes();
    const auto whole = other.Call(48, 2, request, nullptr, 60000);
    ASSERT_TRUE(whole);
    const long before = StatusField(pid, "VmHWM");
    std::vector<std::unique_ptr<Client>> readers;
    for (size_t i = 0; i < kClients; ++i) {
      readers.push_back(std::make_unique<Client>());
      ASSERT_TRUE(readers.back()->Open(at, daemon.Database()));
      ASSERT_TRUE(readers.back()->SendRequest(48, 1, request));
    }
    // Each reply has begun: its head is there, the rest waits for its client.
    uint32_t txid = 2;
    for (auto& c : readers) {
      const auto head = c->Receive(12, 120000);
      ASSERT_TRUE(head);
      KadTest::Reader fields(*head);
      EXPECT_EQ(fields.U32(), 0x7265706Cu);
      EXPECT_EQ(fields.U32(), 1u);
      EXPECT_EQ(fields.U32(), whole->payload.size());
      ASSERT_TRUE(Alive(other, ++txid)) << "another client is served meanwhile";
    }
    const long peak = StatusField(pid, "VmHWM");
    EXPECT_LE(peak - before, kBoundKB) << "KiB over the daemon's peak before the requests";
    const auto late = readers.back()->Receive(whole->payload.size(), 120000);
    ASSERT_TRUE(late);
    EXPECT_TRUE(*late == whole->payload);
    // Stored as they are, the files are there whole, behind their size and
    // the plain block's header byte.
    const std::string text(late->begin(), late->end());
    for (int n = 1; n <= 4 && kind.stored; ++n) {
      std::string member("\0\0\x50\0\0", 5);  // 5 MiB, little-endian
      member += daemon.Temp().ReadFile("incoming/sounds/s" + std::to_string(n) + ".wav");
      EXPECT_NE(text.find(member), std::string::npos) << n;
    }
  }
}

// A frame begun and then left unfinished, small (the head of a 12-byte
// request and 3 of its bytes) or large (a head that claims 64 KiB and a
// few of them), ends its connection once no byte of it has come for the
// stall time (1 s here), said once in the log for each; a large frame ends
// its connection as well when its bytes trickle in, one now and then, and
// have not come in whole within that time, as it holds room the others
// wait for. A client idle between frames keeps its connection.
TEST_F(KadDaemonLoadTest, AFrameLeftUnfinishedEndsItsConnection) {
  Start("--test-ops --test-stall-seconds 1");
  Client idle;
  ASSERT_TRUE(idle.Open(port, install.Database()));
  const struct {
    const char* name;
    uint32_t length;
    size_t sent;
    bool trickles;
    const char* said;
  } kinds[] = {{"small", 12, 3, false, "KadDaemon> a request stopped coming in; connection dropped"},
               {"large", 64u << 10, 100, false, "KadDaemon> a large request (65536 bytes, 100 of them come) did not come "
                                                "in whole within 1 s; connection dropped"},
               {"large, trickling", 96u << 10, 100, true, "KadDaemon> a large request (98304 bytes, "}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    Client stalled;
    ASSERT_TRUE(stalled.Open(port, install.Database()));
    std::vector<uint8_t> head = Writer().U32(21).U32(5).U32(kind.length).Bytes();
    head.resize(head.size() + kind.sent, 0);
    ASSERT_TRUE(stalled.Send(head));
    // One byte at a time, each well within the stall time of the last,
    // until the daemon has had enough.
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
      while (kind.trickles && !stop.load() && stalled.Send({0}))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    EXPECT_TRUE(stalled.ClosedByPeer(60000));
    stop = true;
    trickle.join();
    const std::string log = install.Temp().ReadFile("UserData/KadDaemon.log");
    size_t told = 0;
    for (size_t at = log.find(kind.said); at != std::string::npos; at = log.find(kind.said, at + 1)) {
      ++told;
      if (kind.trickles) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(line.find(" of them come) did not come in whole within 1 s; connection dropped"), std::string::npos)
            << line;
      }
    }
    EXPECT_EQ(told, 1u) << log;
  }
  EXPECT_TRUE(Alive(idle, 3));
}

// Descriptors the process holds now.
long OpenDescriptors(pid_t pid) {
  long n = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error))
    ++n;
  return n;
}

// Clients that ask for a package entry and leave at once, many times the
// client limit of them one after the other: each one's slot is free as soon
// as it has gone, so every next one is served; what it asked only to read
// is dropped, or stops where it is, while a write it posted before it left
// is still carried out; and once they have gone the daemon holds the
// descriptors it held before and no more threads than its pool.
TEST_F(KadDaemonLoadTest, ClientsThatLeaveFreeTheirSlotAndTheirWorkAtOnce) {
  constexpr int kClients = 200;
  constexpr long kPool = 32;
  const pid_t pid = Start("--max-clients 16");
  for (int n = 1; n <= 8; ++n) {
    std::string text;
    while (text.size() < (1u << 20)) text += "line " + std::to_string(text.size() * n) + " of the notes\n";
    ASSERT_TRUE(install.Temp().WriteFile("incoming/notes/n" + std::to_string(n) + ".txt", text));
  }
  ASSERT_TRUE(install.Temp().WriteFile("incoming/notes/config.txt", "kuid <kuid:1000:60>\nusername \"Notes\"\n"));
  Client other;
  OpenAndInstall(other, "notes");
  const long descriptors = OpenDescriptors(pid);
  const long threads = StatusField(pid, "Threads");
  const std::vector<uint8_t> request = Writer().Kuid(1000, 60).U32(0).Bytes();
  for (int i = 0; i < kClients; ++i) {
    Client leaving;
    ASSERT_TRUE(leaving.Open(port, install.Database())) << "client " << i << " was not served";
    ASSERT_TRUE(leaving.SendRequest(48, 1, request));
    if (i % 50 == 0) {
      ASSERT_TRUE(leaving.SendRequest(103, 0, Writer().Str("left").Str("k" + std::to_string(i)).Str("1").Bytes()));
    }
  }
  uint32_t txid = 2;
  for (int i = 0; i < kClients; i += 50) {
    bool written = false;
    for (int attempt = 0; attempt < 600 && !written; ++attempt) {
      const auto value = other.Call(102, ++txid, Writer().Str("left").Str("k" + std::to_string(i)).Bytes());
      ASSERT_TRUE(value);
      written = KadTest::Reader(value->payload).Str() == "1";
      if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(written) << "the write posted by client " << i;
  }
  long held = OpenDescriptors(pid);
  for (int attempt = 0; attempt < 600 && held > descriptors; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held = OpenDescriptors(pid);
  }
  EXPECT_LE(held, descriptors) << "descriptors once the clients have gone";
  EXPECT_LE(StatusField(pid, "Threads"), threads + kPool) << "threads once the clients have gone";
  EXPECT_TRUE(Alive(other, ++txid));
}

// Package entries whose clients never read them hold their files open, but
// all of them share one part of the daemon's descriptors: under a
// descriptor limit of 256, clients that each ask for the entry of an asset
// of 64 files that do not shrink and never read it leave room for every
// next client, and the entry a late reader takes is whole.
TEST_F(KadDaemonLoadTest, UnreadEntriesLeaveDescriptorsForNewClients) {
  constexpr size_t kClients = 20;
  std::filesystem::create_directories(install.Root() + "/UserData");
  const KillAtEnd daemon{SpawnLimited(256, "")};
  port = install.WaitForPort();
  ASSERT_NE(port, 0);
  for (int n = 0; n < 64; ++n) {
    ASSERT_TRUE(install.Temp().WriteFile("incoming/waves/f" + std::to_string(n) + ".wav",
                                         TestNoise::Bytes(80u << 10, static_cast<uint64_t>(n))));
  }
  ASSERT_TRUE(install.Temp().WriteFile("incoming/waves/config.txt", "kuid <kuid:1000:70>\nusername \"Waves\"\n"));
  Client other;
  OpenAndInstall(other, "waves");
  const std::vector<uint8_t> request = Writer().Kuid(1000, 70).U32(0).Bytes();
  const auto whole = other.Call(48, 2, request, nullptr, 60000);
  ASSERT_TRUE(whole);
  std::vector<std::unique_ptr<Client>> readers;
  for (size_t i = 0; i < kClients; ++i) {
    readers.push_back(std::make_unique<Client>());
    ASSERT_TRUE(readers.back()->Open(port, install.Database())) << "client " << i << " was not served";
    ASSERT_TRUE(readers.back()->SendRequest(48, 1, request));
    const auto head = readers.back()->Receive(12, 120000);
    ASSERT_TRUE(head) << i;
    EXPECT_EQ(KadTest::Reader(*head).U32(), 0x7265706Cu);
  }
  EXPECT_TRUE(ANewClientIsServed());
  const auto late = readers.back()->Receive(whole->payload.size(), 120000);
  ASSERT_TRUE(late);
  EXPECT_TRUE(*late == whole->payload);
  const std::string log = install.Temp().ReadFile("UserData/KadDaemon.log");
  EXPECT_EQ(log.find("cannot be read"), std::string::npos) << log;
}

// An entry of many small files that shrink keeps its packed bytes in its
// own file past a small bound, and sends them from there: clients that ask
// for it and never read cost the daemon little memory, whatever the size
// of the asset's files, and a late reader gets the whole entry.
TEST_F(KadDaemonLoadTest, EntriesOfManySmallFilesLeftUnreadCostLittleMemory) {
  constexpr size_t kClients = 16;
  constexpr long kFiles = 3000;
  // What each unread entry may keep, in the daemon's own terms: up to 1 MiB
  // of packed bytes in memory, with the file that passes it and the heap's
  // share (1.5 MiB), and a small record for each file (256 bytes), which
  // entries kept until they went to their reply file with their bytes.
  // Measured then, an entry kept about 1.3 MiB and 210 bytes a file, and the peak moves by
  // about 1 MiB from run to run as the heap reuses what the first entry
  // left, or does not. Entries held whole in memory (3.8 MB each) cost the
  // daemon 80 MB here.
  constexpr long kBoundKB = static_cast<long>(kClients) * (1536 + kFiles * 256 / 1024);
  LeaveEntriesUnread(kFiles, 4000, 30, kClients, kBoundKB);
}

// Under a user's process limit the daemon may start few threads: requests
// waiting for their turn to be packed wait as queued work, holding none, a
// thread the system refuses is told once, and every client is answered;
// the daemon lives. The limit binds only another user than the superuser:
// the daemon and its clients run as one in a child of the test.
TEST_F(KadDaemonLoadTest, UnderALowProcessLimitWaitingClientsAreAnsweredAndTheDaemonLives) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can become another user, whose process limit binds";
  constexpr uid_t kUser = 65534;
  constexpr rlim_t kProcesses = 24;
  constexpr size_t kClients = 200;
  for (int n = 0; n < 64; ++n)
    ASSERT_TRUE(install.Temp().WriteFile("incoming/waves/f" + std::to_string(n) + ".wav",
                                         TestNoise::Bytes(4u << 10, static_cast<uint64_t>(n))));
  ASSERT_TRUE(install.Temp().WriteFile("incoming/waves/config.txt", "kuid <kuid:1000:70>\nusername \"Waves\"\n"));
  ASSERT_EQ(chown(install.Root().c_str(), kUser, kUser), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(install.Root()))
    ASSERT_EQ(lchown(entry.path().c_str(), kUser, kUser), 0) << entry.path();
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const auto run = [&]() -> std::string {
      if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) return "not another user";
      const rlimit limit{kProcesses, kProcesses};
      if (setrlimit(RLIMIT_NPROC, &limit) != 0) return "no process limit";
      const pid_t daemon = install.Launch("");
      const KillAtEnd end{daemon};
      const uint16_t at = install.WaitForPort();
      if (daemon <= 0 || at == 0) return "the daemon did not start";
      Client other;
      if (!other.Open(at, install.Database()) ||
          !other.Call(39, 1, Writer().Str(install.Temp().Join("incoming/waves")).U32(0).U8(0).Bytes(), nullptr, 60000))
        return "the asset was not installed";
      const std::vector<uint8_t> request = Writer().Kuid(1000, 70).U32(0).Bytes();
      std::vector<std::unique_ptr<Client>> waiting;
      for (size_t i = 0; i < kClients; ++i) {
        waiting.push_back(std::make_unique<Client>());
        if (!waiting.back()->Open(at, install.Database()) || !waiting.back()->SendRequest(48, 1, request))
          return "client " + std::to_string(i) + " was not served";
      }
      for (size_t i = 0; i < kClients; ++i)
        if (!waiting[i]->Receive(12, 120000)) return "client " + std::to_string(i) + " got no answer";
      if (!Alive(other, 2)) return "the daemon no longer answers";
      if (waitpid(daemon, nullptr, WNOHANG) != 0) return "the daemon ended";
      const long threads = StatusField(daemon, "Threads");
      if (threads > static_cast<long>(kProcesses)) return std::to_string(threads) + " threads";
      return "answered";
    };
    const std::string answer = run();
    (void)!write(channel[1], answer.data(), answer.size());
    _exit(0);
  }
  close(channel[1]);
  std::string answer;
  char buffer[256];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  close(channel[0]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(answer, "answered") << install.Temp().ReadFile("UserData/KadDaemon.log");
}

// An entry of very many small files, whose members mostly sit in the
// entry's code file: clients that ask for it and never read cost the daemon
// a bounded room whatever the number of files, each entry's records of its
// files going to the entry's reply file with its bytes.
TEST_F(KadDaemonLoadTest, EntriesOfTwentyThousandFilesLeftUnreadCostABoundedRoom) {
  constexpr size_t kClients = 32;
  constexpr int kFiles = 20000;
  // The daemon's peak over its peak before: the entries being built (two
  // at once) and little for each entry made (measured, about 29 MB in all).
  // Held a record a file, and each entry's tree kept in the heap of the
  // worker that made it, the 32 entries cost about 84 MB.
  constexpr long kBoundKB = 64 << 10;
  LeaveEntriesUnread(kFiles, 1500, 100, kClients, kBoundKB);
}

// The server's threads in one process (the suite ThreadSanitizer runs):
// many clients at once, abrupt ends, and stopping while traffic flows.

#include "daemon/KadServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

#include "assetdb/KADInstallationPaths.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadOperations.h"
#include "foundation/files/TBuffer.h"
#include "soup/BinarySoup.h"
#include "soup/CDPFile.h"
#include "soup/KUIDForms.h"
#include "soup/TDBContainerTag.h"
#include "soup/TDBTagHandle.h"
#include "platform/zun/testkit/LogCapture.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/daemon/KadTestClient.h"
#include "tests/support/Noise.h"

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
  // The folder of an installed asset the database holds, made empty.
  std::string InstalledFolder(const KUID& kuid, const std::string& name) {
    Kad::AssetRow row;
    row.kuid = kuid;
    row.folder = name;
    row.installed = true;
    EXPECT_TRUE(database.PutAsset(row, {}));
    const std::string folder = Kad::AssetFolderPath(row.location, row.folder);
    std::filesystem::create_directories(folder);
    return folder;
  }
  // Runs body for count clients at once, each on a connection of its own
  // with the handshake made; the number of clients that could not connect
  // or whose body returned false.
  int RunClients(int count, const std::function<bool(Client&, int)>& body) {
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int n = 0; n < count; ++n) {
      clients.emplace_back([&, n] {
        Client c;
        if (!c.Open(server.Port(), DatabasePath()) || !body(c, n)) ++failures;
      });
    }
    for (std::thread& t : clients) t.join();
    return failures.load();
  }
  ZunTest::ScopedTempFolder temp;
  InstallationFatalHandler previousFatal;
  Kad::KadDatabase database;
  Kad::DaemonContext context;
  Kad::KadServer server;
  std::thread runner;
};

// The daemon gives its port up while its listener still holds it: by the
// time another process could bind the port, no client is sent there.
TEST(KadServerStopTest, ThePortIsGivenUpWhileTheListenerStillHoldsIt) {
  Kad::DaemonContext context;
  Kad::KadServer server(context);
  int calls = 0;
  bool heldWhenGivenUp = false;
  Kad::ServerOptions options;
  options.onStopListening = [&] {
    ++calls;
    Client probe;
    heldWhenGivenUp = probe.Connect(server.Port());
  };
  std::string error;
  ASSERT_TRUE(server.Listen(options, error)) << error;
  std::thread runner([&] { server.Run(); });
  server.RequestStop();
  runner.join();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(heldWhenGivenUp);
  Client late;
  EXPECT_FALSE(late.Connect(server.Port()));
}

TEST_F(KadServerThreadTest, ManyClientsAtOnceEachGetTheirOwnAnswers) {
  constexpr int kClients = 8;
  std::mutex lock;
  std::set<std::string> kuids;
  const int failures = RunClients(kClients, [&](Client& c, int n) {
    const std::string key = "key" + std::to_string(n);
    for (uint32_t tx = 1; tx <= 20; ++tx) {
      const auto kuid = c.Call(58, tx, {});
      if (!kuid || kuid->payload.size() != 8) return false;
      std::lock_guard<std::mutex> guard(lock);
      if (!kuids.insert(AsText(kuid->payload)).second) return false;
    }
    // A posted write, then a read on the same connection sees it.
    bool seen = true;
    for (uint32_t round = 0; round < 5; ++round) {
      const std::string value = std::to_string(n * 100 + round);
      c.SendRequest(103, 0, PStrings({"test", key, value}));
      const auto read = c.Call(102, 100 + round, PStrings({"test", key}));
      if (!read || AsText(read->payload) != AsText(PStrings({value}))) seen = false;
    }
    c.Send({1, 0, 0, 0});  // goodbye
    return seen;
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(kuids.size(), static_cast<size_t>(kClients * 20));
}

// Commands of many clients at once each end on their own connection: a
// failed one's edit is taken back as it ends; a successful one's is the
// user's from then on, though its client then goes without a goodbye.
TEST_F(KadServerThreadTest, EachCommandsEndHandsBackOrKeepsOnlyItsOwnEdits) {
  constexpr int kClients = 8;
  std::mutex lock;
  std::vector<std::pair<KUID, bool>> made;  // the asset, and whether its command failed
  const int failures = RunClients(kClients, [&](Client& c, int n) {
    const auto created = c.Call(Kad::kOpCreateAsset, 1,
                                KadTest::Writer().NullKuid().U8(0).Str("Made " + std::to_string(n)).Bytes());
    KadTest::Reader reply(created ? created->payload : std::vector<uint8_t>());
    reply.U64();
    const KadTest::WireKuid kuid = reply.Kuid();
    const bool failed = n % 2 == 1;
    const auto ended = c.Call(Kad::kOpEndCommand, 2, KadTest::Writer().U8(failed ? 0 : 1).Bytes());
    if (!created || !reply.Ok() || !ended) return false;
    {
      std::lock_guard<std::mutex> guard(lock);
      made.emplace_back(KUID(kuid.user, kuid.content, kuid.version), failed);
    }
    if (failed)
      c.Send({1, 0, 0, 0});  // goodbye
    else
      c.Shutdown();
    return true;
  });
  ASSERT_EQ(failures, 0);
  ASSERT_EQ(made.size(), static_cast<size_t>(kClients));
  // A request that looks at assets takes back what abandoned connections
  // left: none of those is a command's that ended.
  Client look;
  ASSERT_TRUE(look.Open(server.Port(), DatabasePath()));
  ASSERT_TRUE(look.Call(Kad::kOpSearchAssets, 1, KadTest::Writer().U32(0).Bytes()));
  for (const auto& [kuid, failed] : made) {
    const std::optional<Kad::AssetRow> row = database.FindAsset(kuid);
    EXPECT_EQ(row.has_value(), !failed) << KUIDToString(kuid).c_str();
    if (row) {
      EXPECT_TRUE(row->openForEdit);
    }
  }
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
  // The server stops reading the slow one while its replies wait, so its
  // later requests wait to be sent.
  std::thread sending([&] {
    for (uint32_t tx = 1; tx <= 6; ++tx)
      if (!slow.SendRequest(9000, tx, note)) break;
  });
  struct Join {
    std::thread& t;
    Client& c;
    ~Join() {
      c.Shutdown();
      t.join();
    }
  } join{sending, slow};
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

// An asset's archive goes out from the files the daemon read, lent to the
// reply: a client that reads it late, while others are served, still gets
// every byte once the daemon has let go of its copy.
TEST_F(KadServerThreadTest, AnArchiveReadLateArrivesWhole) {
  const std::string folder = InstalledFolder(KUID(77, 1, 0), "big");
  const std::string noise = TestNoise::Bytes(size_t{5} << 20, 1);
  std::ofstream(folder + "/config.txt") << "kuid <kuid:77:1>\nkind scenery\n";
  std::ofstream(folder + "/noise.dat", std::ios::binary) << noise;

  Client late;
  ASSERT_TRUE(late.Open(server.Port(), DatabasePath()));
  std::vector<uint8_t> request;
  for (const uint32_t v : {1u, 77u, 0u})
    for (int b = 0; b < 4; ++b) request.push_back(static_cast<uint8_t>(v >> (8 * b)));
  ASSERT_TRUE(late.SendRequest(48, 1, request));
  Client quick;
  ASSERT_TRUE(quick.Open(server.Port(), DatabasePath()));
  for (uint32_t tx = 1; tx <= 5; ++tx) ASSERT_TRUE(quick.Call(0, tx, {})) << tx;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::optional<KadTest::Frame> frame;
  do frame = late.ReadFrame(10000);
  while (frame && frame->tag != 0x7265706Cu);
  ASSERT_TRUE(frame);
  TBuffer reply;
  reply.WriteBytes(frame->payload.data(), static_cast<uint32_t>(frame->payload.size()));
  reply.Rewind();
  TDBTagHandle entry;
  ASSERT_TRUE(ReadBinarySoupFromStream(entry, reply));
  TDBTagHandle member;
  GetCDPFilesTable(entry)->FindChild(member, Zun::PString("noise.dat"));
  ASSERT_FALSE(member.IsNull());
  ASSERT_EQ(member->DataSize(), noise.size() + 5);
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(member->DataPointer()) + 5, noise.size()) == noise);
}

// More clients than there are archives built at once ask for one together:
// each gets the whole entry, its stored file read from the asset's folder
// and its packed one from the reply's own file.
TEST_F(KadServerThreadTest, ArchivesAskedAtOnceEachArriveWhole) {
  const std::string folder = InstalledFolder(KUID(77, 2, 0), "both");
  const std::string noise = TestNoise::Bytes(size_t{3} << 20, 7);
  std::string text;
  while (text.size() < (size_t{2} << 20)) text += "line " + std::to_string(text.size() % 9973) + "\n";
  std::ofstream(folder + "/config.txt") << "kuid <kuid:77:2>\nkind scenery\n";
  std::ofstream(folder + "/noise.wav", std::ios::binary) << noise;
  std::ofstream(folder + "/notes.txt", std::ios::binary) << text;
  const std::vector<uint8_t> request = KadTest::Writer().Kuid(77, 2).U32(0).Bytes();
  constexpr int kClients = 3 * Kad::kArchivesAtOnce;
  std::vector<std::vector<uint8_t>> entries(kClients);
  std::vector<std::thread> clients;
  for (int n = 0; n < kClients; ++n)
    clients.emplace_back([&, n] {
      Client c;
      if (!c.Open(server.Port(), DatabasePath())) return;
      if (const auto reply = c.Call(48, 1, request, nullptr, 60000)) entries[static_cast<size_t>(n)] = reply->payload;
    });
  for (std::thread& t : clients) t.join();
  TBuffer reply;
  reply.WriteBytes(entries[0].data(), static_cast<uint32_t>(entries[0].size()));
  reply.Rewind();
  TDBTagHandle entry;
  ASSERT_TRUE(ReadBinarySoupFromStream(entry, reply));
  TDBTagHandle member;
  GetCDPFilesTable(entry)->FindChild(member, Zun::PString("noise.wav"));
  ASSERT_FALSE(member.IsNull());
  ASSERT_EQ(member->DataSize(), noise.size() + 5);
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(member->DataPointer()) + 5, noise.size()) == noise);
  GetCDPFilesTable(entry)->FindChild(member, Zun::PString("notes.txt"));
  ASSERT_FALSE(member.IsNull());
  EXPECT_LT(member->DataSize(), text.size() / 2) << "packed";
  for (int n = 1; n < kClients; ++n) EXPECT_TRUE(entries[static_cast<size_t>(n)] == entries[0]) << n;
}

// Clients that ask for an entry and leave at once, among others that wait
// for theirs: the ones that left get their entry dropped or stopped, their
// turn passing on to the next, and every one that waits gets it whole; a
// write a leaving client posted is carried out.
TEST_F(KadServerThreadTest, ArchivesOfClientsThatLeaveGiveWayToThoseThatWait) {
  const std::string folder = InstalledFolder(KUID(77, 3, 0), "notes");
  std::ofstream(folder + "/config.txt") << "kuid <kuid:77:3>\nkind scenery\n";
  for (int n = 0; n < 4; ++n) {
    std::string text;
    while (text.size() < (size_t{1} << 20)) text += "line " + std::to_string(text.size() % 9973 + n) + "\n";
    std::ofstream(folder + "/n" + std::to_string(n) + ".txt", std::ios::binary) << text;
  }
  const std::vector<uint8_t> request = KadTest::Writer().Kuid(77, 3).U32(0).Bytes();
  constexpr int kClients = 4 * Kad::kArchivesAtOnce;
  std::vector<std::vector<uint8_t>> entries(kClients);
  EXPECT_EQ(RunClients(kClients,
                       [&](Client& c, int n) {
                         if (n % 2 == 0) {
                           const auto reply = c.Call(48, 1, request, nullptr, 60000);
                           if (reply) entries[static_cast<size_t>(n)] = reply->payload;
                           return reply.has_value();
                         }
                         const std::string key = "k" + std::to_string(n);
                         return c.SendRequest(48, 1, request) &&
                                c.SendRequest(103, 0, KadTest::Writer().Str("left").Str(key).Str("1").Bytes());
                       }),
            0);
  for (int n = 2; n < kClients; n += 2) EXPECT_TRUE(entries[static_cast<size_t>(n)] == entries[0]) << n;
  EXPECT_FALSE(entries[0].empty());
  Client reader;
  ASSERT_TRUE(reader.Open(server.Port(), DatabasePath()));
  uint32_t txid = 1;
  for (int n = 1; n < kClients; n += 2) {
    bool written = false;
    for (int attempt = 0; attempt < 600 && !written; ++attempt) {
      const auto value = reader.Call(102, ++txid, KadTest::Writer().Str("left").Str("k" + std::to_string(n)).Bytes());
      ASSERT_TRUE(value);
      written = KadTest::Reader(value->payload).Str() == "1";
      if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(written) << n;
  }
}

// Large requests share one room: those that find none wait for it, and
// every one is carried out.
TEST_F(KadServerThreadTest, LargeRequestsShareTheirRoomAndEachIsCarriedOut) {
  constexpr int kClients = 4;
  const std::vector<uint8_t> big(12u << 20, 0x77);
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int n = 0; n < kClients; ++n) {
    clients.emplace_back([&] {
      Client c;
      if (!c.Open(server.Port(), DatabasePath())) {
        ++failures;
        return;
      }
      const auto reply = c.Call(9000, 1, KadTest::Writer().U32(0).U32(static_cast<uint32_t>(big.size())).Raw(big).Bytes(),
                                nullptr, 60000);
      if (!reply) ++failures;
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// Installs waiting for their clients' answers to the question before a
// replace hold no worker the others need: with more of them than there
// are workers, another client is served, and each answer still reaches
// its install.
TEST_F(KadServerThreadTest, InstallsWaitingForAnAnswerHoldNoWorker) {
  context.askBeforeReplace = true;
  ASSERT_TRUE(temp.WriteFile("incoming/shed/config.txt", "kuid <kuid:523:600>\nusername \"Shed\"\n"));
  const std::vector<uint8_t> install = KadTest::Writer().Str(temp.Join("incoming/shed")).U32(0).U8(1).Bytes();
  Client first;
  ASSERT_TRUE(first.Open(server.Port(), DatabasePath()));
  ASSERT_TRUE(first.Call(39, 1, KadTest::Writer().Str(temp.Join("incoming/shed")).U32(0).U8(0).Bytes()));
  std::vector<std::unique_ptr<Client>> asked;
  for (int n = 0; n < 40; ++n) {
    asked.push_back(std::make_unique<Client>());
    ASSERT_TRUE(asked.back()->Open(server.Port(), DatabasePath()));
    ASSERT_TRUE(asked.back()->SendRequest(39, 7, install));
  }
  for (auto& c : asked) {
    const auto question = c->ReadFrame(20000);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->word, 2u);
  }
  EXPECT_TRUE(first.Call(0, 2, {}));
  for (auto& c : asked) {
    ASSERT_TRUE(c->SendRequest(150, 0, KadTest::Writer().U32(7).U32(0).Bytes()));
    const auto kept = c->Call(0, 8, {}, nullptr, 20000);
    EXPECT_TRUE(kept);
  }
}

// Installs waiting for their turn to change assets hold no worker either:
// while the asset lock is held, more installs than there are workers queue
// for it, another client is served, and each install goes through once the
// lock is free.
TEST_F(KadServerThreadTest, InstallsWaitingForTheAssetLockHoldNoWorker) {
  ASSERT_TRUE(temp.WriteFile("incoming/shed/config.txt", "kuid <kuid:523:600>\nusername \"Shed\"\n"));
  const std::vector<uint8_t> install = KadTest::Writer().Str(temp.Join("incoming/shed")).U32(0).U8(0).Bytes();
  Client first;
  ASSERT_TRUE(first.Open(server.Port(), DatabasePath()));
  std::vector<std::unique_ptr<Client>> queued;
  {
    const std::lock_guard<std::mutex> held(context.assetMutation);
    for (int n = 0; n < 40; ++n) {
      queued.push_back(std::make_unique<Client>());
      ASSERT_TRUE(queued.back()->Open(server.Port(), DatabasePath()));
      ASSERT_TRUE(queued.back()->SendRequest(39, 7, install));
    }
    EXPECT_TRUE(first.Call(21, 2, KadTest::Writer().Kuid(523, 600).U32(0xFFFFFFFFu).Bytes(), nullptr, 20000));
  }
  for (auto& c : queued) {
    std::optional<KadTest::Frame> frame;
    do frame = c->ReadFrame(60000);
    while (frame && frame->tag != 0x7265706Cu);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->word, 7u);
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

// A host that never registers: each process started writes its id to
// "starts" and then runs until it is ended.
std::string SilentHost(const ZunTest::ScopedTempFolder& temp) {
  return HostScript(temp, "silent", ("echo $$ >> '" + temp.Join("starts") + "'; exec sleep 60").c_str());
}

// The processes the silent host started, in order.
std::vector<pid_t> SilentHostStarts(const ZunTest::ScopedTempFolder& temp) {
  std::vector<pid_t> pids;
  std::istringstream lines(temp.ReadFile("starts"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) pids.push_back(static_cast<pid_t>(std::atoi(line.c_str())));
  return pids;
}

// The processes the server logged starting as its host, in order: known
// however early the process is ended.
std::vector<pid_t> LoggedHostStarts(const ZunTest::ScopedLogCapture& log) {
  std::vector<pid_t> pids;
  const std::string started = "started the command host (process ";
  for (const ZunTest::ScopedLogCapture::Line& line : log.Lines())
    if (const size_t at = line.text.find(started); at != std::string::npos)
      pids.push_back(static_cast<pid_t>(std::atoi(line.text.c_str() + at + started.size())));
  return pids;
}

// needers ask the server for a host at once; once the silent host's process
// has started, a test client registers in its name. The process.
pid_t RegisterAsTheStartedHost(Kad::KadServer& server, const ZunTest::ScopedTempFolder& temp, Client& host,
                               const std::string& database, int needers, std::atomic<int>& found) {
  std::vector<std::thread> threads;
  for (int n = 0; n < needers; ++n) threads.emplace_back([&] { found += server.EnsureHost(20000) ? 1 : 0; });
  pid_t pid = -1;
  for (int waited = 0; waited < 10000 && pid <= 0; waited += 10) {
    const std::vector<pid_t> starts = SilentHostStarts(temp);
    if (!starts.empty()) pid = starts.front();
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(host.Open(server.Port(), database));
  EXPECT_TRUE(host.SendRequest(140, 0, {}));
  for (std::thread& t : threads) t.join();
  return pid;
}

// A started host that does not register within the wait is waited for once:
// it is ended, and the next need starts a fresh one.
TEST_F(KadServerThreadTest, AStartedHostThatNeverRegistersIsEndedAndTheNextNeedStartsAnother) {
  ZunTest::ScopedLogCapture log;
  server.SetHostProgram(SilentHost(temp));
  const auto t0 = Clock::now();
  EXPECT_FALSE(server.EnsureHost(300));
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(300));
  EXPECT_EQ(server.StartedHostProcess(), -1);
  EXPECT_FALSE(server.EnsureHost(300));
  const std::vector<pid_t> starts = LoggedHostStarts(log);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NE(starts[0], starts[1]);
  for (const pid_t pid : starts) EXPECT_NE(kill(pid, 0), 0) << pid;
}

// Several need a host at once: the one process serves them all once a host
// registers; it is kept, and ended with the server.
TEST_F(KadServerThreadTest, StartedHostIsSharedKeptAndEndedWithTheServer) {
  server.SetHostProgram(SilentHost(temp));
  Client host;
  std::atomic<int> found{0};
  const pid_t pid = RegisterAsTheStartedHost(server, temp, host, DatabasePath(), 3, found);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(found.load(), 3);
  EXPECT_EQ(server.StartedHostProcess(), pid);
  EXPECT_EQ(SilentHostStarts(temp).size(), 1u);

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
  ZunTest::ScopedLogCapture log;
  server.SetHostProgram(SilentHost(temp));
  Client host;
  std::atomic<int> found{0};
  const pid_t pid = RegisterAsTheStartedHost(server, temp, host, DatabasePath(), 1, found);
  ASSERT_EQ(found.load(), 1);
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
  const std::vector<pid_t> starts = LoggedHostStarts(log);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0], pid);
  EXPECT_NE(starts[1], pid);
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

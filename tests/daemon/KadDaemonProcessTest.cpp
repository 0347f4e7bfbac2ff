// The real KadDaemon program, started as the tool starts it, found through
// the rendezvous and spoken to with raw frames.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

#include "assetdb/KADRendezvous.h"
#include "platform/os/IpcRendezvous.h"
#include "commandline/ProcessLaunchers.h"
#include "tests/daemon/DaemonInstall.h"
#include "tests/daemon/KadTestClient.h"
#include "tests/support/Bytes.h"
#include "tests/support/ProcessRunner.h"

namespace {

using TestBytes::Cat;

using KadTest::Bytes;
using KadTest::Client;
using KadTest::DaemonInstall;
using KadTest::Frame;

// Checks the daemon from outside its process, by its exit codes, its published port, the bytes on
// its socket and the files it leaves. The usual path is to launch it from the fixture's
// DaemonInstall, wait for its port, connect a Client and complete the handshake before sending
// requests. A request carries an operation, a transaction number and a payload; transaction 0
// marks it as posted, so no reply comes. The port is known only once the daemon has published it,
// so the wait comes before connecting and is repeated after a restart.
constexpr uint32_t kReply = 0x7265706Cu;
// Frames open with a tag, low byte first: kReply arrives as 6C 70 65 72. Notes may come between
// replies, so a reader that counts replies has to tell the two apart.
constexpr uint32_t kNote = 0x6E6F7465u;

// The length prefix is little-endian and counts the terminating zero. "de" becomes 03 00 00 00 64
// 65 00, the last byte left over from the zero fill.
std::vector<uint8_t> PString(const std::string& text) {
  const uint32_t n = static_cast<uint32_t>(text.size() + 1);
  std::vector<uint8_t> out(4 + text.size() + 1, 0);
  for (size_t i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(n >> (8 * i));
  for (size_t i = 0; i < text.size(); ++i) out[4 + i] = static_cast<uint8_t>(text[i]);
  return out;
}

// Reads the eight payload bytes as a little-endian number, starting from the highest. A payload of
// any other size gives 0, so a second such reply fails the uniqueness checks that use this value.
uint64_t KuidBytes(const Frame& reply) {
  uint64_t v = 0;
  for (int i = 7; i >= 0 && reply.payload.size() == 8; --i) v = v << 8 | reply.payload[static_cast<size_t>(i)];
  return v;
}

class KadDaemonProcessTest : public ::testing::Test {
 protected:
  // Uses EXPECT because the ASSERT macros cannot return from a function with a result. After a
  // failed start the test goes on with port 0 and stops at its first asserted connection.
  pid_t StartAndWait() {
    const pid_t pid = install.Launch();
    EXPECT_GT(pid, 0);
    port = install.WaitForPort();
    EXPECT_NE(port, 0) << "the daemon published no port";
    return pid;
  }
  // SIGKILL cannot be caught, so the daemon gets no chance to flush or tidy up. Waiting for its
  // end keeps a following start from meeting a process that is still alive.
  void KillHard(pid_t pid) {
    install.Kill(pid, SIGKILL);
    EXPECT_EQ(install.WaitExit(pid), -1);
  }

  DaemonInstall install;
  uint16_t port = 0;
};

TEST_F(KadDaemonProcessTest, PublishesItsPortAnswersTheHandshakeAndClosesOnRequest) {
  const pid_t pid = StartAndWait();
  Client c;
  ASSERT_TRUE(c.Connect(port));
  ASSERT_TRUE(c.Send(KadTest::HandshakeBytes(install.Database())));
  // The answer's first byte is 0x44 where the client's own handshake starts with 0x43; the next
  // three bytes are the same in both directions.
  EXPECT_EQ(c.Receive(12), Bytes({0x44, 0x44, 0x41, 0x4B, 0x54, 0x01, 0, 0, 0x27, 0xB2, 0, 0}));
  // Generate KUID, transaction 5, as the client writes it.
  ASSERT_TRUE(c.Send(Bytes({0x3A, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0, 0})));
  const auto header = c.Receive(12);
  // Three little-endian words: the reply tag, the request's transaction 5 and a payload length of
  // 8.
  EXPECT_EQ(header, Bytes({0x6C, 0x70, 0x65, 0x72, 0x05, 0, 0, 0, 0x08, 0, 0, 0}));
  // The KUID itself must be read off the socket, or the next call would take its bytes for a frame
  // header.
  ASSERT_TRUE(c.Receive(8));

  // Operation 270 ends the whole daemon, not just this connection. The order checked is an empty
  // reply first, then the closed connection, then exit code 0 with the port withdrawn.
  const auto closing = c.Call(270, 9, {});
  ASSERT_TRUE(closing);
  EXPECT_TRUE(closing->payload.empty());
  EXPECT_TRUE(c.ClosedByPeer());
  EXPECT_EQ(install.WaitExit(pid, 60000), 0);
  EXPECT_EQ(install.PublishedPort(), 0);
  EXPECT_TRUE(std::filesystem::exists(install.Database()));
  EXPECT_TRUE(std::filesystem::exists(install.Root() + "/UserData/KadDaemon.log"));
}

TEST_F(KadDaemonProcessTest, OneDaemonPerDatabase) {
  StartAndWait();
  // The same install means the same database, so this start finds the first daemon in possession
  // and has to give up with code 2.
  const pid_t second = install.Launch();
  ASSERT_GT(second, 0);
  EXPECT_EQ(install.WaitExit(second, 5000), 2) << "\"already running\"";
  // The losing process must leave the rendezvous alone: the port still leads to the first daemon,
  // which the handshake below confirms.
  EXPECT_EQ(install.PublishedPort(), port);
  Client c;
  EXPECT_TRUE(c.Open(port, install.Database()));
}

TEST_F(KadDaemonProcessTest, EndsPromptlyOnSigtermWithClientsConnected) {
  const pid_t pid = StartAndWait();
  Client idle;
  ASSERT_TRUE(idle.Open(port, install.Database()));
  // It ends while the idle client still holds its connection: it does not
  // wait for that client to go.
  install.Kill(pid, SIGTERM);
  EXPECT_EQ(install.WaitExit(pid, 60000), 0);
  EXPECT_TRUE(idle.ClosedByPeer(10000));
  EXPECT_EQ(install.PublishedPort(), 0);
}

TEST_F(KadDaemonProcessTest, NothingAcknowledgedIsLostToAKill) {
  pid_t pid = StartAndWait();
  std::set<uint64_t> issued;
  {
    Client c;
    ASSERT_TRUE(c.Open(port, install.Database()));
    // A write sent with a transaction number is acknowledged by its reply, and from then on it has
    // to survive a kill.
    const auto wrote = c.Call(103, 1, Cat({PString("internet"), PString("language"), PString("de")}));
    ASSERT_TRUE(wrote);
    // A posted write followed by a read on the same connection.
    ASSERT_TRUE(c.SendRequest(103, 0, Cat({PString("Internet"), PString("username"), PString("Ana")})));
    // The posted write has no reply of its own. Requests on one connection are handled in order,
    // so a read that returns "Ana" shows the write was carried out. The changed letter case also
    // checks that names match regardless of case.
    const auto read = c.Call(102, 2, Cat({PString("internet"), PString("USERNAME")}));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->payload, PString("Ana"));
    // Ten KUIDs go into a set that outlives this client and the daemon; insert reports false for a
    // value already there.
    for (uint32_t tx = 10; tx < 20; ++tx) {
      const auto kuid = c.Call(58, tx, {});
      ASSERT_TRUE(kuid);
      EXPECT_TRUE(issued.insert(KuidBytes(*kuid)).second);
    }
  }
  KillHard(pid);
  EXPECT_EQ(install.PublishedPort(), 0) << "a dead daemon's port is not offered";

  pid = StartAndWait();  // takes over the stale rendezvous
  Client c;
  ASSERT_TRUE(c.Open(port, install.Database()));
  const auto language = c.Call(102, 1, Cat({PString("INTERNET"), PString("language")}));
  ASSERT_TRUE(language);
  EXPECT_EQ(language->payload, PString("de"));
  const auto user = c.Call(102, 2, Cat({PString("internet"), PString("username")}));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->payload, PString("Ana"));
  // The new daemon must continue beyond what the killed one issued. The set still holds the first
  // ten, so all twenty have to differ.
  for (uint32_t tx = 10; tx < 20; ++tx) {
    const auto kuid = c.Call(58, tx, {});
    ASSERT_TRUE(kuid);
    EXPECT_TRUE(issued.insert(KuidBytes(*kuid)).second) << "a KUID was issued twice";
  }
}

TEST_F(KadDaemonProcessTest, TakesOverFromALiveProcessThatIsNoDaemon) {
  // A dead daemon's process id now belongs to some other program.
  const pid_t impostor = static_cast<pid_t>(LaunchProcess("/bin/sleep", "30", "", kLaunchHidden));
  ASSERT_GT(impostor, 0);
  std::filesystem::create_directories(install.Root() + "/UserData");
  ASSERT_TRUE(KADAttachDatabase(Zun::FilePath(install.Database().c_str())));
  {
    OSSupport::IpcRendezvous block;
    // Plants a rendezvous block by hand. Owner and port are stored low byte first, so port 1 is
    // written as 01 00 00 00. The inner scope closes the block before anything else uses the file.
    ASSERT_TRUE(block.Open(KADRendezvousFilePath(Zun::FilePath(install.Database().c_str())), KADIPCBlock::kSize));
    for (int i = 0; i < 4; ++i) {
      block.Data()[KADIPCBlock::kOwner + i] = static_cast<uint8_t>(static_cast<uint32_t>(impostor) >> (8 * i));
      block.Data()[KADIPCBlock::kPort + i] = static_cast<uint8_t>(1u >> (8 * i));
    }
  }
  // The owner is a running process, so the planted port is offered. This confirms the setup really
  // looks like a live daemon before the true one starts.
  EXPECT_EQ(KADGetDaemonPort(), 1u);
  KADDetachDatabase();
  ASSERT_GT(install.Launch(), 0);
  // A wait for any non-zero port could stop at the planted 1, so this polls past both 0 and 1, for
  // up to 500 rounds of 20 ms, about ten seconds.
  for (int i = 0; i < 500 && (port == 0 || port == 1); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port = install.PublishedPort();
  }
  EXPECT_NE(port, 1);
  Client c;
  EXPECT_TRUE(c.Open(port, install.Database()));
  kill(impostor, SIGKILL);
  int status;
  waitpid(impostor, &status, 0);
}

TEST_F(KadDaemonProcessTest, HostileClientsLeaveItServing) {
  const pid_t pid = StartAndWait();
  {
    Client badMagic;
    ASSERT_TRUE(badMagic.Connect(port));
    badMagic.Send(KadTest::HandshakeBytes(install.Database(), 0x12345678));
    EXPECT_TRUE(badMagic.ClosedByPeer());
  }
  {
    Client longPath;
    ASSERT_TRUE(longPath.Connect(port));
    // A handshake with the right opening words whose path length claims 0x7FFFFFFF bytes, with
    // none following. The daemon must hang up instead of waiting for them.
    longPath.Send(Bytes({0x43, 0x44, 0x41, 0x4B, 0x54, 1, 0, 0, 0x27, 0xB2, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}));
    EXPECT_TRUE(longPath.ClosedByPeer());
  }
  {
    Client otherDatabase;
    ASSERT_TRUE(otherDatabase.Connect(port));
    otherDatabase.Send(KadTest::HandshakeBytes(install.Root() + "/Other/assets.tdx"));
    EXPECT_TRUE(otherDatabase.ClosedByPeer());
  }
  {
    Client cutShort;
    ASSERT_TRUE(cutShort.Connect(port));
    // Three bytes of the magic, then the destructor closes the connection. Nothing is checked
    // here; the client at the end shows whether the daemon survived.
    cutShort.Send(Bytes({0x43, 0x44, 0x41}));
  }
  {
    Client oversize;
    ASSERT_TRUE(oversize.Open(port, install.Database()));
    // The same excessive length, this time in a request header after a good handshake: operation
    // 21, transaction 1.
    oversize.Send(Bytes({21, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}));
    EXPECT_TRUE(oversize.ClosedByPeer());
  }
  {
    // Every operation the tool sends, and some it never does, with random
    // and cut payloads: one reply per request, in order, and nothing for
    // posted ones.
    static const uint32_t kOps[] = {0,  2,  3,  4,  20, 21, 23,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,
                                    36, 38, 39, 40, 42, 43, 48,  50,  54,  58,  74,  90,  100, 101, 102, 103, 121,
                                    122, 140, 141, 150, 181, 230, 231, 232, 240, 241, 242, 253, 256, 7777};
    // A fixed seed gives the same payloads on each run, so a failure can be repeated.
    std::mt19937 random(20261212);
    Client fuzz;
    ASSERT_TRUE(fuzz.Open(port, install.Database()));
    uint32_t tx = 1;
    std::vector<uint32_t> expected;
    // Six rounds of 48 operations make 288 requests, all sent before a reply is read. Operation
    // 270 is left out of the list because it would end the daemon.
    for (int round = 0; round < 6; ++round) {
      for (const uint32_t op : kOps) {
        // Rounds 0 to 2 use 0 to 11 bytes, which cuts most fields short; rounds 3 to 5 use up to
        // 299.
        std::vector<uint8_t> payload(random() % (round < 3 ? 12 : 300));
        for (uint8_t& b : payload) b = static_cast<uint8_t>(random());
        if (round == 1 && payload.size() >= 4) {  // lengths that claim far more than is there
          payload[0] = payload[1] = payload[2] = 0xFF;
        }
        const bool posted = random() % 5 == 0;
        // Only requests that expect a reply use up a number, so the expected ids run 1, 2, 3
        // without gaps.
        const uint32_t id = posted ? 0 : tx++;
        ASSERT_TRUE(fuzz.SendRequest(op, id, payload));
        if (!posted) expected.push_back(id);
      }
    }
    std::vector<uint32_t> replies;
    while (replies.size() < expected.size()) {
      const auto frame = fuzz.ReadFrame();
      ASSERT_TRUE(frame) << "after " << replies.size() << " replies";
      ASSERT_TRUE(frame->tag == kReply || frame->tag == kNote);
      if (frame->tag == kReply) replies.push_back(frame->word);
    }
    EXPECT_EQ(replies, expected);
    // 99999 lies above every id used in the rounds, so a late or doubled reply cannot be mistaken
    // for this one.
    const auto last = fuzz.Call(0, 99999, {});
    ASSERT_TRUE(last) << "no stray reply may come before this one";
  }
  {
    Client garbage;
    ASSERT_TRUE(garbage.Open(port, install.Database()));
    std::vector<uint8_t> junk(5000);
    std::mt19937 random(7);
    for (uint8_t& b : junk) b = static_cast<uint8_t>(random());
    garbage.Send(junk);
  }
  Client good;
  ASSERT_TRUE(good.Open(port, install.Database()));
  const auto alive = good.Call(0, 1, {});
  ASSERT_TRUE(alive);
  EXPECT_TRUE(alive->payload.empty());
  // A wait of 0 only asks for the state: no exit code yet means the original process is still
  // there and was not restarted.
  EXPECT_EQ(install.WaitExit(pid, 0), -1) << "still running";
}

TEST_F(KadDaemonProcessTest, HelpListsTheOptions) {
  const ProcessResult r = RunProcess(install.Program(), {"--help"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const char* option : {"--db", "--root", "--foreground", "--log", "--listen-port", "--kuid-user", "--service-root",
                             "--ask-before-replace", "--exit-when-idle", "--max-clients", "--test-ops", "--test-kill-at",
                             "--help"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::filesystem::exists(install.Root() + "/UserData")) << "help starts nothing";
  // The option is given without its value, which counts as a bad command line.
  EXPECT_EQ(RunProcess(install.Program(), {"--exit-when-idle"}).exitCode, 1);
  // A value out of range is named with the range the option takes.
  const struct {
    std::vector<std::string> args;
    std::string said;
  } bad[] = {
      {{"--exit-when-idle", "0"}, "KadDaemon: --exit-when-idle takes a whole number from 1 to 31536000, not \"0\"\n"},
      {{"--listen-port", "99999"}, "KadDaemon: --listen-port takes a whole number from 0 to 65535, not \"99999\"\n"},
      {{"--max-clients", "many"}, "KadDaemon: --max-clients takes a whole number from 1 to 1000000, not \"many\"\n"},
  };
  for (const auto& b : bad) {
    const ProcessResult r = RunProcess(install.Program(), b.args);
    EXPECT_EQ(r.exitCode, 1) << b.args[0];
    // rfind with position 0 tests for a prefix, so the program may print more after the message.
    EXPECT_EQ(r.err.rfind(b.said, 0), 0u) << r.err;
  }
}

TEST_F(KadDaemonProcessTest, BadCommandLineAndUnusableDatabaseGiveTheirCodes) {
  const pid_t bad = install.Launch("--no-such-option");
  EXPECT_EQ(install.WaitExit(bad), 1);
  std::filesystem::create_directories(install.Root() + "/UserData");
  // 4096 bytes of 'x' are no database. The daemon must refuse the file with code 3 and leave it
  // byte for byte as it was.
  ASSERT_TRUE(install.Temp().WriteFile("UserData/assets.tdx", std::string(4096, 'x')));
  const pid_t broken = install.Launch();
  EXPECT_EQ(install.WaitExit(broken), 3);
  EXPECT_EQ(install.Temp().ReadFile("UserData/assets.tdx"), std::string(4096, 'x')) << "never overwritten";
}

// A client reconnecting with a wrong magic in a loop adds a count to the
// log, not a line per connection; lines that all differ keep it under its
// size, beside one predecessor.
TEST_F(KadDaemonProcessTest, TheLogStaysBoundedUnderHostileConnections) {
  constexpr uintmax_t kLimit = 64u << 10;
  const pid_t pid = install.Launch("--test-ops --test-log-bytes " + std::to_string(kLimit));
  ASSERT_GT(pid, 0);
  port = install.WaitForPort();
  ASSERT_NE(port, 0);
  // Each knock waits until the daemon hangs up, so the connections arrive one after another. A
  // failed ASSERT leaves only the lambda, not the test.
  const auto knock = [&](uint32_t magic) {
    Client c;
    ASSERT_TRUE(c.Connect(port));
    c.Send(KadTest::HandshakeBytes(install.Database(), magic));
    EXPECT_TRUE(c.ClosedByPeer());
  };
  for (int i = 0; i < 500; ++i) knock(0x12345678);
  // A different magic ends the run of equal lines. Of 500 equal ones the first is written and the
  // other 499 become the count, which must stand before this new line.
  knock(0x0BADF00D);
  const std::string log = install.Temp().ReadFile("UserData/KadDaemon.log");
  size_t told = 0;
  for (size_t at = log.find("magic 0x12345678"); at != std::string::npos; at = log.find("magic 0x12345678", at + 1))
    ++told;
  EXPECT_EQ(told, 1u) << log;
  EXPECT_NE(log.find("KadDaemon> the line above came 499 more times\n"), std::string::npos) << log;
  EXPECT_LT(log.find("the line above came 499"), log.find("magic 0x0BADF00D")) << log;

  // No two magics repeat, so nothing can be folded into a count and the log has to roll over. The
  // last is 0x70000000 + 2999 = 0x70000BB7, looked for below in the current log.
  for (uint32_t i = 0; i < 3000; ++i) knock(0x70000000u + i);
  const std::filesystem::path path = install.Temp().Join("UserData/KadDaemon.log");
  std::filesystem::path before = path;
  before += ".1";
  EXPECT_LE(std::filesystem::file_size(path), kLimit);
  ASSERT_TRUE(std::filesystem::exists(before));
  EXPECT_LE(std::filesystem::file_size(before), kLimit);
  EXPECT_NE(install.Temp().ReadFile("UserData/KadDaemon.log").find("magic 0x70000BB7"), std::string::npos);
  // Counts every name that starts with KadDaemon.log, so a second predecessor left behind would
  // show up as a third file.
  size_t logs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
    if (entry.path().filename().string().rfind("KadDaemon.log", 0) == 0) ++logs;
  EXPECT_EQ(logs, 2u) << "the log and its one predecessor";
  Client good;
  ASSERT_TRUE(good.Open(port, install.Database()));
  EXPECT_TRUE(good.Call(0, 1, {}));
}

// A log that cannot be written (here a pipe nobody reads) costs the daemon
// its lines, never its service.
TEST_F(KadDaemonProcessTest, ALogThatCannotBeWrittenStopsNoService) {
  const std::string pipe = install.Temp().Join("KadDaemon.pipe");
  // Opening a FIFO for writing blocks until somebody reads it, unless the open is non-blocking. A
  // daemon that waited there would never publish its port.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const pid_t pid = install.Launch("--log " + pipe);
  ASSERT_GT(pid, 0);
  port = install.WaitForPort(20000);
  ASSERT_NE(port, 0) << "the daemon never began serving";
  Client good;
  ASSERT_TRUE(good.Open(port, install.Database()));
  EXPECT_TRUE(good.Call(0, 1, {}));
}

}  // namespace

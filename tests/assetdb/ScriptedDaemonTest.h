#pragma once
// A test with the database open against the scripted daemon of
// FakeDaemon.h: the test plays the daemon's side of the socket, reading
// each request frame and writing the replies and notes it chooses. Also the
// wire forms the scripts are written in.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "assetdb/KADConnection.h"
#include "assetdb/KADInstallationPaths.h"
#include "foundation/threads/MainThread.h"
#include "foundation/transports/Network.h"
#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/testkit/TempFolder.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"
#include "tests/assetdb/FakeDaemon.h"
#include "commandline/ResultsLog.h"

namespace KadFake {

using Bytes = std::vector<uint8_t>;

// String: u32 count and bytes; PString: u32 count + 1, bytes, zero byte.
inline Bytes Str(const std::string& s) { return Cat({Word(static_cast<uint32_t>(s.size())), Bytes(s.begin(), s.end())}); }
inline Bytes PStr(const std::string& s) {
  return Cat({Word(static_cast<uint32_t>(s.size() + 1)), Bytes(s.begin(), s.end()), Bytes{0}});
}
inline Bytes U64(uint64_t v) { return Cat({Word(static_cast<uint32_t>(v)), Word(static_cast<uint32_t>(v >> 32))}); }
// A transfer state record: complete, first value 7, result, third value 9,
// path, location (none when empty).
inline Bytes TransferState(bool complete, uint32_t result, const std::string& path, const std::string& location) {
  return Cat({Bytes{static_cast<uint8_t>(complete)}, Word(7), Word(result), Word(9), Str(path),
              location.empty() ? Word(0) : PStr(location)});
}

inline Bytes KuidBytes(const KUID& kuid) {
  TBuffer b;
  b.WriteKUID(kuid);
  const Zun::DynamicBuffer* d = b.GetBuffer();
  return Bytes(d->Data(), d->Data() + d->DataLength());
}

// An asset information record (op 21) named "Blue wagon", cut after its
// status flags: the flags listed are set.
inline Bytes InfoRecord(const KUID& kuid, const std::vector<int>& flags) {
  Bytes bools(18, 0);
  for (const int f : flags) bools[static_cast<size_t>(f)] = 1;
  return Cat({KuidBytes(kuid), Str("Blue wagon"), Str(""), Str(""), bools});
}

// The log's entries as printed, "<prefix><kuid> : <text>" a line.
inline std::string Lines(ResultsLog& log) {
  std::string out;
  for (uint32_t i = 0; i < log.CountEntries(); ++i) {
    const ResultsLogEntry e = log.GetEntry(i);
    const char* prefix = e.type == kResultSuccess ? "+ " : e.type == kResultError ? "- " : "; ";
    out += std::string(prefix) + KUIDToString(ParseKUID(e.property.GetValueText().c_str(), false)).c_str() + " : " +
           e.text.c_str() + "\n";
  }
  return out;
}

// The next request, which must be op; an empty one when none comes.
inline Request Expect(int fd, uint32_t op) {
  const std::optional<Request> request = ReadRequest(fd);
  EXPECT_TRUE(request) << "no request came; op " << op << " was expected";
  if (!request) return Request();
  EXPECT_EQ(request->op, op);
  return *request;
}
inline void Answer(int fd, const Request& request, const Bytes& reply) {
  EXPECT_NE(request.txid, 0u) << "op " << request.op << " was posted";
  EXPECT_TRUE(Write(fd, Reply(request.txid, reply)));
}

class ScriptedDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterMainThread("scripted daemon test");
    AddNetworkReference();
    m_previousFatal = SetInstallationFatalHandler([](const char*) {});
    ASSERT_TRUE(InitialiseInstallationPaths(Zun::FilePath(m_root.Path().c_str())));
  }
  void TearDown() override {
    KADCloseDatabase();
    KADSetDaemonPortFinder(nullptr);
    KADSetDaemonLauncher(nullptr);
    m_fake.reset();
    ResetInstallationPaths();
    SetInstallationFatalHandler(m_previousFatal);
    ReleaseNetworkReference();
  }
  // Opens the database against a scripted daemon; its side of the socket.
  int OpenFake() {
    m_fake = std::make_unique<FakeDaemon>();
    Port() = m_fake->Port();
    KADSetDaemonPortFinder([] { return Port().load(); });
    KADSetDaemonLauncher([] { return 1u; });
    auto opened = std::async(std::launch::async, [] { return KADOpenDatabase(KADOpenDatabaseOptions()); });
    const int fd = m_fake->NextConnection();
    EXPECT_TRUE(opened.get());
    return fd;
  }

  // Every frame the daemon wrote before now has been taken in once a
  // request sent after them is answered.
  void Settle(int fd) {
    auto sent = std::async(std::launch::async, [] {
      TBuffer request;
      TBuffer reply;
      return KADSendRequest(0, request, reply);
    });
    const std::optional<Request> request = ReadRequest(fd);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->op, 0u) << "nothing else was asked meanwhile";
    ASSERT_TRUE(Write(fd, Reply(request->txid, {})));
    EXPECT_TRUE(sent.get());
  }

  ZunTest::ScopedTempFolder m_root;
  std::unique_ptr<FakeDaemon> m_fake;

 private:
  static std::atomic<uint32_t>& Port() {
    static std::atomic<uint32_t> port{0};
    return port;
  }
  InstallationFatalHandler m_previousFatal = nullptr;
};

// A ScriptedDaemonTest whose database is open against the scripted daemon
// from SetUp on; m_fd is the daemon's side of the socket.
class OpenScriptedDaemonTest : public ScriptedDaemonTest {
 protected:
  void SetUp() override {
    ScriptedDaemonTest::SetUp();
    if (HasFatalFailure()) return;
    m_fd = OpenFake();
    ASSERT_FALSE(HasFailure()) << "the database did not open";
    ASSERT_GE(m_fd, 0);
  }

  int m_fd = -1;
};

}  // namespace KadFake

// Loading asset specs against a scripted daemon: the KUID is resolved once
// (operation 26) and the folder asked once (operation 23); a spec found
// again costs no request, and a spec the caller's filter refuses is
// forgotten so the next load asks again.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "assetdb/KADConnection.h"
#include "assetdb/KADInstallationPaths.h"
#include "assetdb/KADSpecCache.h"
#include "foundation/threads/MainThread.h"
#include "foundation/transports/Network.h"
#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/testkit/LogCapture.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/assetdb/FakeDaemon.h"
#include "tests/assetdb/ScriptedDaemonTest.h"
#include "tests/support/BufferBytes.h"

namespace {

using TestBytes::Bytes;

// Answers 26 with a KUID of version 3, 23 with a folder of the test, 21
// with a record naming the asset, anything else with an empty reply; keeps
// the operations it saw.
class ScriptedAssets {
 public:
  // The thread starts in the body, once every member is initialized, because Serve reads m_fd,
  // m_folder and m_stop straight away.
  explicit ScriptedAssets(int fd, std::string folder) : m_fd(fd), m_folder(std::move(folder)) {
    m_thread = std::thread([this] { Serve(); });
  }
  // The flag is set before the join: Serve tests it once per round, and joining first would wait
  // on a loop that nobody ends.
  ~ScriptedAssets() {
    m_stop = true;
    m_thread.join();
  }

  // Swapping empties the list under the lock, so each call returns just the operations seen since
  // the call before.
  std::vector<uint32_t> TakeOps() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<uint32_t> ops;
    ops.swap(m_ops);
    return ops;
  }

 private:
  void Serve() {
    while (!m_stop) {
      const auto request = KadFake::ReadRequest(m_fd, 50);
      // A read that brings nothing goes back to the loop condition, so a quiet connection still
      // notices m_stop.
      if (!request) continue;
      {
        // Recorded before the reply is written, so a load that has its answer finds the operation
        // already in TakeOps.
        std::lock_guard<std::mutex> guard(m_lock);
        m_ops.push_back(request->op);
      }
      TBuffer in;
      if (!request->payload.empty())
        in.WriteBytes(request->payload.data(), static_cast<uint32_t>(request->payload.size()));
      // Writing left the position at the end; the KUID has to be read from the first byte.
      in.Rewind();
      TBuffer out;
      if (request->op == 26) {
        KUID kuid;
        in.ReadKUID(kuid);
        // User and content are echoed and the version replaced: 523:1001:0 comes back as
        // 523:1001:3.
        out.WriteKUID(KUID(kuid.user, kuid.content, 3));
      } else if (request->op == 23) {
        out.WritePString(Zun::PString("Signal box"));
        out.WriteString(Zun::String(m_folder.c_str()));
      }
      KadFake::Write(m_fd, KadFake::Reply(request->txid, Bytes(out)));
    }
  }

  int m_fd;
  std::string m_folder;
  std::atomic<bool> m_stop{false};
  std::mutex m_lock;
  std::vector<uint32_t> m_ops;
  std::thread m_thread;
};

class KADSpecLoadTest : public KadFake::ScriptedDaemonTest {
 protected:
  void SetUp() override {
    ScriptedDaemonTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // The folder is filled before the daemon exists that will name it in its answer to operation
    // 23.
    ASSERT_TRUE(m_root.WriteFile("asset/config.txt", "kuid <kuid2:523:1001:3>\nkind \"scenery\"\n"));
    const int fd = OpenFake();
    ASSERT_FALSE(HasFailure());
    ASSERT_GE(fd, 0);
    m_daemon = std::make_unique<ScriptedAssets>(fd, m_root.Join("asset"));
  }

  void TearDown() override {
    // The serving thread is joined first, since it still reads the connection that the base class
    // takes down.
    m_daemon.reset();
    ScriptedDaemonTest::TearDown();
  }

  std::unique_ptr<ScriptedAssets> m_daemon;
};

bool RefuseAll(PellorquinSpec*) { return false; }

TEST_F(KADSpecLoadTest, TheFirstLoadAsksTheDaemonAndTheSecondAsksNothing) {
  PellorquinSpec* spec = LoadAssetSpec(KUID(523, 1001, 0), nullptr);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(m_daemon->TakeOps(), (std::vector<uint32_t>{26, 23}));
  // The spec carries the resolved version 3, not the version 0 that was asked for.
  EXPECT_TRUE(KUIDEquals(spec->Kuid(), KUID(523, 1001, 3)));
  EXPECT_STREQ(spec->Folder().c_str(), m_root.Join("asset").c_str());
  EXPECT_EQ(spec->ReferenceCount(), 1u);

  PellorquinSpec* again = LoadAssetSpec(KUID(523, 1001, 0), nullptr);
  EXPECT_EQ(again, spec);
  EXPECT_TRUE(m_daemon->TakeOps().empty());
  EXPECT_EQ(spec->ReferenceCount(), 2u);
  EXPECT_EQ(AcquireBaseSpecForKUID(KUID(523, 1001, 0)), spec);
  EXPECT_EQ(spec->ReferenceCount(), 3u);
  // One release for each reference taken above: two loads and one acquire.
  for (int i = 0; i < 3; ++i) ReleaseSpec(spec);

  EXPECT_EQ(LoadAssetSpec(kNullKUID, nullptr), nullptr);
  EXPECT_TRUE(m_daemon->TakeOps().empty());
}

TEST_F(KADSpecLoadTest, ASpecTheFilterRefusesIsForgottenAndResolvedAgainNextTime) {
  PellorquinSpec* spec = LoadAssetSpec(KUID(523, 1001, 0), nullptr);
  ASSERT_NE(spec, nullptr);
  // Drops the 26 and 23 of the first load, so the checks below see later requests only.
  m_daemon->TakeOps();
  EXPECT_EQ(LoadAssetSpec(KUID(523, 1001, 0), RefuseAll), nullptr);
  EXPECT_TRUE(m_daemon->TakeOps().empty());
  EXPECT_EQ(spec->ReferenceCount(), 1u);  // the refused look-up kept nothing
  EXPECT_EQ(LoadAssetSpec(KUID(523, 1001, 0), nullptr), spec);
  // The refusal dropped the resolved KUID, hence 26 again; the spec itself is still alive through
  // the first reference, so its folder is known and 23 is not repeated.
  EXPECT_EQ(m_daemon->TakeOps(), (std::vector<uint32_t>{26}));
  // Two references are left, from the first and the last load; the refused one added none.
  ReleaseSpec(spec);
  ReleaseSpec(spec);
}

TEST_F(KADSpecLoadTest, ASpecStillHeldIsReportedWithItsKUIDAndQuotedName) {
  PellorquinSpec* spec = LoadAssetSpec(KUID(523, 1001, 0), nullptr);
  ASSERT_NE(spec, nullptr);
  ZunTest::ScopedLogCapture log;
  // The scripted daemon names no asset: the label keeps its quotes.
  ReportLeakedSpecs(KADSpecCache::Instance());
  EXPECT_TRUE(log.Contains("Leaked specs:"));
  EXPECT_TRUE(log.Contains("  (   1) - <kuid2:523:1001:3> \"\""));
  // Released only after the report, which needs the load's reference still outstanding to have
  // something to list.
  ReleaseSpec(spec);
}

}  // namespace

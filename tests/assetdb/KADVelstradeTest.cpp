// Installing from the download service: against the real KadDaemon serving
// the fixture service folder (an asset and its missing dependency, an asset
// the service does not have), and against a scripted daemon for the exact
// requests and for daemons that refuse or never finish a transfer.

#include "assetdb/KADVelstrade.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "assetdb/KADAssetInfo.h"
#include "assetdb/KADRequests.h"
#include "assetdb/KADTransfer.h"
#include "assetdb/KADTransferToken.h"
#include "foundation/threads/MainThread.h"
#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/testkit/FakeClock.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"
#include "tests/assetdb/OpenDaemonFixture.h"
#include "tests/assetdb/ScriptedDaemonTest.h"
#include "commandline/ResultsLog.h"

namespace {

namespace fs = std::filesystem;
using KadFake::Answer;
using KadFake::Bytes;
using KadFake::Cat;
using KadFake::Expect;
using KadFake::InfoRecord;
using KadFake::KuidBytes;
using KadFake::Lines;
using KadFake::PStr;
using KadFake::Str;
using KadFake::TransferState;
using KadFake::U64;
using KadFake::Word;

const KUID kWagon(523, 700, 0);
const KUID kBogey(523, 701, 0);
const KUID kLoad(523, 702, 0);
const char* const kSearchWagon =
    "https://velstrade.korvex.invalid/korvex/VRQT_Search_Text.php?Banners=1&SearchCriteria=523:700&textsearchID=1"
    "&DependencyLevel=5";


// ---- against the real daemon and the fixture service folder ---------------------

class KADVelstradeDaemonTest : public KadTest::OpenDaemonTest {
 protected:
  KADVelstradeDaemonTest()
      : OpenDaemonTest("--service-root \"" +
                       (fs::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/velstrade").string() + "\"") {}
  void SetUp() override {
    OpenDaemonTest::SetUp();
    KADCreateTransferToken();
  }
  void TearDown() override {
    KADDeleteTransferToken();
    OpenDaemonTest::TearDown();
  }
};

TEST_F(KADVelstradeDaemonTest, AnAssetWhoseDependencyIsMissingTooIsInstalledWithIt) {
  ResultsLog log;
  EXPECT_TRUE(InstallFromVelstrade(kWagon, &log));
  EXPECT_EQ(Lines(log), "+ <kuid:523:701> : Installed.\n+ <kuid:523:700> : Installed.\n")
      << "the dependency is installed first";
  EXPECT_TRUE(KADIsAssetInstalled(kWagon));
  EXPECT_TRUE(KADIsAssetInstalled(kBogey));
  EXPECT_STREQ(KADGetAssetName(kWagon).c_str(), "Blue wagon");
  EXPECT_FALSE(KADHasMissingDependencies(kWagon, true));
  EXPECT_EQ(KADCountRegisteredTransfers(), 0u) << "every transfer was ended";
  // Both are offered by the download service: the status letter "D".
  for (const KUID& kuid : {kWagon, kBogey}) {
    KADAssetInfo info;
    ASSERT_TRUE(KADGetAssetInfo(kuid, info, kKADAssetInfoAll));
    EXPECT_TRUE(info.GetFlag(6)) << KUIDToString(kuid).c_str();
  }

  // Installed now: nothing is fetched, and nothing said.
  ResultsLog again;
  EXPECT_FALSE(InstallFromVelstrade(kWagon, &again));
  EXPECT_EQ(again.CountEntries(), 0u);
}

TEST_F(KADVelstradeDaemonTest, AnAssetTheServiceDoesNotHaveFails) {
  ResultsLog log;
  EXPECT_FALSE(InstallFromVelstrade(KUID(523, 900, 0), &log));
  EXPECT_EQ(Lines(log), "- <NULL> : Failed to query VRQ for <kuid:523:900>\n");
  // Without a log the failure is only the result.
  EXPECT_FALSE(InstallFromVelstrade(KUID(523, 900, 0), nullptr));
  // A search answered "none" found nothing to say either.
  ResultsLog none;
  EXPECT_FALSE(InstallFromVelstrade(KUID(523, 799, 0), &none));
  EXPECT_EQ(none.CountEntries(), 0u);
  EXPECT_EQ(KADCountRegisteredTransfers(), 0u);
}

// ---- against a scripted daemon ----------------------------------------------------



class KADVelstradeScriptTest : public KadFake::ScriptedDaemonTest {
 protected:
  void SetUp() override {
    ScriptedDaemonTest::SetUp();
    KADCreateTransferToken();
  }
  void TearDown() override {
    KADDeleteTransferToken();
    ScriptedDaemonTest::TearDown();
  }
  // The install of kWagon begun on a worker thread, with m_log.
  void Start() {
    m_done = std::async(std::launch::async, [this] { return InstallFromVelstrade(kWagon, &m_log); });
  }
  // Opened, the install begun, and kWagon found missing; the fake's socket.
  int StartMissing() {
    const int fd = OpenFake();
    if (fd < 0) return fd;
    Start();
    Missing(fd);
    return fd;
  }
  // Resolving (kWagon is its own newest) and the record of an asset the
  // daemon does not hold.
  void Missing(int fd) {
    Answer(fd, Expect(fd, 27), KuidBytes(kWagon));
    const KadFake::Request info = Expect(fd, 21);
    EXPECT_EQ(info.payload, Cat({KuidBytes(kWagon), Word(8)}));
    Answer(fd, info, {});
  }
  // A transfer begun with option, answered with id and the final state
  // naming path (and location).
  void Transfer(int fd, const std::string& url, uint32_t option, uint64_t id, const std::string& path,
                const std::string& location = "") {
    const KadFake::Request begin = Expect(fd, 230);
    const Bytes emptySoup = {0x41, 0x43, 0x53, 0x24, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(begin.payload, Cat({Bytes{0}, PStr(url), Word(option), Word(0xFFFFFFFF), emptySoup}));
    Answer(fd, begin, Cat({U64(id), TransferState(true, path.empty() ? 1 : 0, path, location)}));
  }
  void Ended(int fd, uint64_t id) {
    const KadFake::Request end = Expect(fd, 231);
    EXPECT_EQ(end.txid, 0u);
    EXPECT_EQ(end.payload, U64(id));
  }
  // A search result file of the temporary root.
  std::string Result(const std::string& text) {
    EXPECT_TRUE(m_root.WriteFile("cache/search.txt", text));
    return m_root.Join("cache/search.txt");
  }

  ResultsLog m_log;
  std::future<bool> m_done;
};

std::string Offer(int index, const KUID& requiredBy, const KUID& latest, const std::string& path) {
  return std::to_string(index) + "\n{\n  requires " + KUIDToString(requiredBy).c_str() + "\n  latest-version " +
         KUIDToString(latest).c_str() + "\n  latest-version-size 40\n  latest-version-path \"" + path +
         "\"\n  asset-name \"A\"\n}\n";
}

TEST_F(KADVelstradeScriptTest, ANewestVersionAlreadyInstalledAsksForNoTransfer) {
  const int fd = OpenFake();
  ASSERT_GE(fd, 0);
  Start();
  const KUID newest(523, 700, 1);
  const KadFake::Request resolve = Expect(fd, 27);
  EXPECT_EQ(resolve.payload, KuidBytes(kWagon));
  Answer(fd, resolve, KuidBytes(newest));
  const KadFake::Request info = Expect(fd, 21);
  EXPECT_EQ(info.payload, Cat({KuidBytes(newest), Word(8)})) << "the newest version is the one asked about";
  Answer(fd, info, InfoRecord(newest, {3}));
  EXPECT_FALSE(m_done.get());
  Settle(fd);  // no transfer was begun
  EXPECT_EQ(m_log.CountEntries(), 0u);
}

TEST_F(KADVelstradeScriptTest, ANoneResultEndsTheSearchAndInstallsNothing) {
  const int fd = StartMissing();
  ASSERT_GE(fd, 0);
  Transfer(fd, kSearchWagon, 2, 5, Result("none\n"));
  Ended(fd, 5);  // no plan was asked for
  EXPECT_FALSE(m_done.get());
  Settle(fd);
  EXPECT_EQ(m_log.CountEntries(), 0u);
}

// The plan's request lists every offer in order; the daemon's answer is
// followed, an index it makes up is passed over, and two offers of one
// version give one download.
TEST_F(KADVelstradeScriptTest, TwoOffersOfOneVersionGiveOneDownload) {
  const int fd = StartMissing();
  ASSERT_GE(fd, 0);
  Transfer(fd, kSearchWagon, 2, 5,
           Result(Offer(0, kWagon, kBogey, "http://s.example/a.cdp") + Offer(1, kWagon, kBogey, "http://s.example/b.cdp") +
                  "2\n{\n}\n" + Offer(3, kNullKUID, kWagon, "http://s.example/never.cdp")));
  const KadFake::Request plan = Expect(fd, 74);
  EXPECT_EQ(plan.payload, Cat({Word(2), KuidBytes(kWagon), KuidBytes(kBogey), Word(40), KuidBytes(kWagon),
                               KuidBytes(kBogey), Word(40)}))
      << "the empty container ends the list";
  Answer(fd, plan, Cat({Word(4), Word(1), Word(9), Word(0)}));  // the count says more than came
  Ended(fd, 5);
  const KadFake::Request info = Expect(fd, 21);
  EXPECT_EQ(info.payload, Cat({KuidBytes(kBogey), Word(8)}));
  Answer(fd, info, {});
  const std::string package = m_root.Join("cache/b.cdp");
  Transfer(fd, "http://s.example/b.cdp", 0, 6, package);
  const KadFake::Request install = Expect(fd, 40);
  EXPECT_EQ(install.payload, Cat({Str(package), Word(6), Bytes{0}}));
  Answer(fd, install, Cat({Word(1), Bytes{1}}));
  Ended(fd, 6);
  EXPECT_TRUE(m_done.get());
  Settle(fd);  // the second offer of the version was dropped
}

// A package transfer that gives no file, or names a location instead of a
// file, is reported and passed over; so is an offer made installed by an
// earlier download of the same call.
TEST_F(KADVelstradeScriptTest, PackagesThatCannotBeInstalledAreReportedAndPassedOver) {
  const int fd = StartMissing();
  ASSERT_GE(fd, 0);
  Transfer(fd, kSearchWagon, 2, 5,
           Result(Offer(0, kWagon, kBogey, "http://s.example/bogey.cdp") +
                  Offer(1, kWagon, kLoad, "http://s.example/load.cdp") +
                  Offer(2, kNullKUID, kWagon, "http://s.example/wagon.cdp") +
                  Offer(3, kNullKUID, KUID(523, 703, 0), "no scheme or host")));
  Answer(fd, Expect(fd, 74), Cat({Word(4), Word(3), Word(0), Word(1), Word(2)}));
  Ended(fd, 5);
  Answer(fd, Expect(fd, 21), {});  // the offer without a URL is passed over before asking
  Transfer(fd, "http://s.example/bogey.cdp", 0, 6, "");
  Ended(fd, 6);
  Answer(fd, Expect(fd, 21), {});
  Transfer(fd, "http://s.example/load.cdp", 0, 7, "load.cdp", "cache");
  Ended(fd, 7);
  Answer(fd, Expect(fd, 21), InfoRecord(kWagon, {3}));
  EXPECT_FALSE(m_done.get());
  Settle(fd);
  EXPECT_EQ(Lines(m_log),
            "- <NULL> : Failed to resolve download path for <kuid:523:701>\n"
            "- <NULL> : Internal error: GetFilePath returned archive\n");
}

// A daemon that issues no id for the search: nothing will ever report on
// it, so the install gives up at once.
TEST_F(KADVelstradeScriptTest, ARefusedSearchFailsAtOnce) {
  const int fd = StartMissing();
  ASSERT_GE(fd, 0);
  Answer(fd, Expect(fd, 230), U64(kKADNoTransfer));
  ASSERT_EQ(m_done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(m_done.get());
  Settle(fd);  // nothing to end
  EXPECT_EQ(Lines(m_log), "- <NULL> : Failed to query VRQ for <kuid:523:700>\n");
}

// A transfer whose state stands still is given up after the stall limit,
// as if it had given no file.
TEST_F(KADVelstradeScriptTest, ATransferThatNeverFinishesIsGivenUp) {
  ZunTest::ScopedFakeClock clock;
  const int fd = StartMissing();
  ASSERT_GE(fd, 0);
  const KadFake::Request begin = Expect(fd, 230);
  Answer(fd, begin, Cat({U64(5), TransferState(false, 0, "", "")}));
  uint32_t queries = 0;
  for (;;) {
    const std::optional<KadFake::Request> next = KadFake::ReadRequest(fd);
    ASSERT_TRUE(next);
    if (next->op != 232) {
      EXPECT_EQ(next->op, 231u);
      break;
    }
    ++queries;
    Answer(fd, *next, TransferState(false, 0, "", ""));
  }
  EXPECT_FALSE(m_done.get());
  EXPECT_GE(queries, kVelstradeTransferStallMs / 1000 - 1) << "asked about once a second meanwhile";
  EXPECT_LE(queries, kVelstradeTransferStallMs / 1000 + 1);
  EXPECT_EQ(Lines(m_log), "- <NULL> : Failed to query VRQ for <kuid:523:700>\n");
}

// On the main thread the wait keeps the main thread's jobs running; the
// search's state arrives later, as a note (or, should the note come before
// the transfer is registered, in the answer to the next query).
TEST_F(KADVelstradeScriptTest, TheMainThreadWaitsForALaterState) {
  const int fd = OpenFake();
  ASSERT_GE(fd, 0);
  const std::string result = Result("none\n");
  auto daemon = std::async(std::launch::async, [this, fd, result] {
    Missing(fd);
    const KadFake::Request begin = Expect(fd, 230);
    Answer(fd, begin, Cat({U64(5), TransferState(false, 0, "", "")}));
    const Bytes done = TransferState(true, 0, result, "");
    EXPECT_TRUE(KadFake::Write(fd, KadFake::Note(4, Cat({U64(5), done}))));
    for (;;) {
      const std::optional<KadFake::Request> next = KadFake::ReadRequest(fd);
      if (!next || next->op != 232) return next ? next->op : 0u;
      Answer(fd, *next, done);
    }
  });
  EXPECT_TRUE(IsMainThread());
  EXPECT_FALSE(InstallFromVelstrade(kWagon, &m_log));
  EXPECT_EQ(daemon.get(), 231u) << "the search was ended";
  EXPECT_EQ(m_log.CountEntries(), 0u);
}

TEST(KADVelstradeTest, TheSearchPageURL) {
  const struct {
    KUID kuid;
    const char* query;
  } cases[] = {
      {KUID(523, 700, 0), "?Banners=1&SearchCriteria=523:700&textsearchID=1&DependencyLevel=5"},
      {KUID(523, 700, 4), "?Banners=1&SearchCriteria=523:700:4&textsearchID=1&DependencyLevel=5"},
      {KUID(-3, 12, 127), "?Banners=1&SearchCriteria=-3:12&textsearchID=1&DependencyLevel=5"},
  };
  for (const auto& c : cases) {
    const URLParts url = MakeVelstradeSearchURL(c.kuid);
    EXPECT_STREQ(url.scheme, "https");
    EXPECT_STREQ(url.host, kVelstradeSearchHost);
    EXPECT_STREQ(url.path, "/korvex/VRQT_Search_Text.php");
    EXPECT_STREQ(url.query, c.query);
  }
}

}  // namespace

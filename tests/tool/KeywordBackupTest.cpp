// Keyword files when the daemon cannot be reached, or stops answering part
// of the way: a backup never replaces a good file, and an import still
// reads its file and skips tags that name no asset.

#include "tool/KeywordBackup.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>

#include "commandline/ResultsLog.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/assetdb/ScriptedDaemonTest.h"

namespace {

TEST(KeywordBackupTest, FailedSearchLeavesTheOldBackupAlone) {
  ZunTest::ScopedTempFolder folder;
  const std::string good = "<kuid:1:2> \"steam,red\"\n";
  ASSERT_TRUE(folder.WriteFile("KeywordsBackup.dat", good));
  EXPECT_FALSE(BackupKeywords(Zun::FilePath(folder.Path().c_str()), Zun::FilePath("KeywordsBackup.dat"), "txt"));
  EXPECT_EQ(folder.ReadFile("KeywordsBackup.dat"), good);
  EXPECT_EQ(folder.ReadFile("KeywordsBackup.tmp"), "");
}

TEST(KeywordBackupTest, ImportNeedsItsFileAndSkipsTagsThatAreNoKUID) {
  ZunTest::ScopedTempFolder folder;
  ResultsLog log;
  const Zun::FilePath root(folder.Path().c_str());
  EXPECT_FALSE(ImportKeywords(root, Zun::FilePath("KeywordsDump.dat"), "txt", &log));
  EXPECT_EQ(log.GetWarningCount(), 0u);

  // No daemon here: the tag that is no KUID is warned about, and the first
  // asset's keywords, which no daemon takes, fail the import.
  ASSERT_TRUE(folder.WriteFile("KeywordsDump.dat", "steam \"x\"\n<kuid:1:2> \"steam,red\"\n<KUID2:3:4:5> \"\"\n"));
  EXPECT_FALSE(ImportKeywords(root, Zun::FilePath("KeywordsDump.dat"), "txt", &log));
  ASSERT_EQ(log.GetWarningCount(), 1u);
  EXPECT_STREQ(log.GetEntry(0).text.c_str(), "Skipped keywords of \"steam\", which is not an asset ID.");
}

class KeywordBackupDaemonTest : public KadFake::ScriptedDaemonTest {
 protected:
  std::future<bool> Backup(ZunTest::ScopedTempFolder& folder) {
    return std::async(std::launch::async, [&folder] {
      return BackupKeywords(Zun::FilePath(folder.Path().c_str()), Zun::FilePath("KeywordsBackup.dat"), "txt");
    });
  }
  static KadFake::Bytes TwoAssets() {
    return KadFake::Cat({KadFake::Word(2), KadFake::KuidBytes(KUID(1, 2, 0)), KadFake::KuidBytes(KUID(1, 3, 0))});
  }
};

TEST_F(KeywordBackupDaemonTest, EveryAssetAnsweredIsWritten) {
  const int fd = OpenFake();
  ASSERT_GE(fd, 0);
  ZunTest::ScopedTempFolder folder;
  std::future<bool> done = Backup(folder);
  KadFake::Answer(fd, KadFake::Expect(fd, 2), TwoAssets());
  KadFake::Answer(fd, KadFake::Expect(fd, 21), KadFake::InfoRecord(KUID(1, 2, 0), {3}));
  KadFake::Answer(fd, KadFake::Expect(fd, 21), KadFake::InfoRecord(KUID(1, 3, 0), {3}));
  EXPECT_TRUE(done.get());
  const std::string written = folder.ReadFile("KeywordsBackup.dat");
  EXPECT_NE(written.find("<kuid:1:2>"), std::string::npos) << written;
  EXPECT_NE(written.find("<kuid:1:3>"), std::string::npos) << written;
}

// Keywords not fetched are not "no keywords": a backup cut short by a lost
// daemon would pass the rest off as having none, over the good file.
TEST_F(KeywordBackupDaemonTest, DaemonLostPartWayLeavesTheOldBackupAlone) {
  const int fd = OpenFake();
  ASSERT_GE(fd, 0);
  ZunTest::ScopedTempFolder folder;
  const std::string good = "<kuid:1:2> \"steam,red\"\n<kuid:1:3> \"diesel\"\n";
  ASSERT_TRUE(folder.WriteFile("KeywordsBackup.dat", good));
  std::future<bool> done = Backup(folder);
  KadFake::Answer(fd, KadFake::Expect(fd, 2), TwoAssets());
  KadFake::Answer(fd, KadFake::Expect(fd, 21), KadFake::InfoRecord(KUID(1, 2, 0), {3}));
  // The second asset's record is asked for, and the daemon goes.
  EXPECT_EQ(KadFake::Expect(fd, 21).op, 21u);
  shutdown(fd, SHUT_RDWR);
  EXPECT_FALSE(done.get());
  EXPECT_EQ(folder.ReadFile("KeywordsBackup.dat"), good);
}

}  // namespace

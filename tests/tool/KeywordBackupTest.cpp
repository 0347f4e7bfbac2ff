// Keyword files when the daemon cannot be reached: a backup never replaces
// a good file, and an import still reads its file and skips tags that name
// no asset.

#include "tool/KeywordBackup.h"

#include <gtest/gtest.h>

#include "platform/zun/testkit/TempFolder.h"
#include "tool/ResultsLog.h"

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

  ASSERT_TRUE(folder.WriteFile("KeywordsDump.dat", "<kuid:1:2> \"steam,red\"\nsteam \"x\"\n<KUID2:3:4:5> \"\"\n"));
  EXPECT_TRUE(ImportKeywords(root, Zun::FilePath("KeywordsDump.dat"), "txt", &log));
  ASSERT_EQ(log.GetWarningCount(), 1u);
  EXPECT_STREQ(log.GetEntry(0).text.c_str(), "Skipped keywords of \"steam\", which is not an asset ID.");
}

}  // namespace

// The two text helpers of the package summary, and the folder walk of
// installfrompath without a daemon (each asset folder still counts as
// handed over when the request fails).

#include <gtest/gtest.h>

#include <filesystem>

#include "assetdb/KADTask.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tool/PackagePreparation.h"
#include "tool/ResultsLog.h"

namespace {

TEST(PackagePreparationTest, LineBreaksAndBackslashesAreEscaped) {
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {
      {nullptr, ""},
      {"", ""},
      {"plain", "plain"},
      {"a\\b\r\nc", "a\\\\b\\nc"},
      {"a\n\rb", "a\\nb"},
      {"a\rb\nc", "a\\nb\\nc"},
      // Two breaks of the same kind are two lines.
      {"a\n\nb", "a\\n\\nb"},
      {"a\r\n\r\nb", "a\\n\\nb"},
      {"\r", "\\n"},
      {"end\\", "end\\\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_STREQ(EscapeLineBreaks(c.text).c_str(), c.escaped);
  }
}

TEST(PackagePreparationTest, KUIDsAreJoinedInListOrder) {
  KUIDList list;
  EXPECT_STREQ(JoinKUIDList(list).c_str(), "");
  KUIDListAppend(list, KUID(523, 701, 0));
  EXPECT_STREQ(JoinKUIDList(list).c_str(), "<kuid:523:701>");
  KUIDListAppend(list, KUID(12, 3, 2));
  KUIDListAppend(list, KUID(-5, 9, 127));
  EXPECT_STREQ(JoinKUIDList(list).c_str(), "<kuid:523:701>, <kuid2:12:3:2>, <kuid:-5:9>");
}

class InstallFromPathTest : public ::testing::Test {
 protected:
  uint32_t Walk(const std::string& relative, const KADTask* cancel = nullptr) {
    ResultsLog log;
    bool result = true;
    return InstallFromPath(Zun::FilePath(temp.Join(relative).c_str()), log, 0, &result, cancel);
  }

  ZunTest::ScopedTempFolder temp;
};

TEST_F(InstallFromPathTest, AssetFoldersAreCountedOnceEach) {
  temp.WriteFile("tree/a/config.txt", "kuid <kuid:1:1>\n");
  temp.WriteFile("tree/a/inner/config.txt", "kuid <kuid:1:2>\n");
  temp.WriteFile("tree/deep/er/b/config.chump", "");
  temp.WriteFile("tree/loose.txt", "not an asset");
  std::filesystem::create_directories(temp.Join("tree/empty"));
  // Links back up the tree and to an asset folder are not followed.
  std::filesystem::create_directory_symlink(temp.Join("tree"), temp.Join("tree/deep/up"));
  std::filesystem::create_directory_symlink(temp.Join("tree/a"), temp.Join("tree/link-to-a"));
  EXPECT_EQ(Walk("tree"), 2u);
  EXPECT_EQ(Walk("tree/a"), 1u);
  EXPECT_EQ(Walk("tree/empty"), 0u);
  EXPECT_EQ(Walk("no/such/folder"), 0u);
  ResultsLog log;
  EXPECT_EQ(InstallFromPath(Zun::FilePath(), log, 0, nullptr), 0u);
}

TEST_F(InstallFromPathTest, CancelStopsTheWalkAfterTheCurrentEntry) {
  for (const char* folder : {"tree/a", "tree/b", "tree/c"}) temp.WriteFile(std::string(folder) + "/config.txt", "");
  KADTask task;
  EXPECT_EQ(Walk("tree", &task), 3u);
  task.RequestStop();
  EXPECT_EQ(Walk("tree", &task), 1u);
}

}  // namespace

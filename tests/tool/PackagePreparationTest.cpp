// The two text helpers of the package summary, and the folder walk of
// installfrompath against a scripted daemon: every asset folder is handed
// over once, whatever the daemon answers, until the daemon stops answering.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "assetdb/KADRequests.h"
#include "assetdb/KADTask.h"
#include "commandline/ResultsLog.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/assetdb/FakeDaemon.h"
#include "tests/assetdb/ScriptedDaemonTest.h"
#include "tool/PackagePreparation.h"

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

class InstallFromPathTest : public KadFake::OpenScriptedDaemonTest {
 protected:
  // Walks relative, answering every install with an empty reply; the
  // daemon's link drops instead at install number dropAt (from 1; 0:
  // never). The number of folders handed over.
  uint32_t Walk(const std::string& relative, const KADTask* cancel = nullptr, size_t dropAt = 0) {
    asked.clear();
    log = std::make_unique<ResultsLog>();
    result = false;
    unanswered = false;
    auto walk = std::async(std::launch::async, [&] {
      return InstallFromPath(Zun::FilePath(m_root.Join(relative).c_str()), *log, 0, &result, cancel, &unanswered);
    });
    while (walk.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      const std::optional<KadFake::Request> r = KadFake::ReadRequest(m_fd, 50);
      if (!r) continue;
      EXPECT_EQ(r->op, static_cast<uint32_t>(kKADOpInstallFromFolder));
      // The path: a 32-bit length, then its bytes.
      const uint32_t length = r->payload.size() < 4 ? 0u : r->payload[0] | r->payload[1] << 8 | r->payload[2] << 16 |
                                                            static_cast<uint32_t>(r->payload[3]) << 24;
      EXPECT_LE(length, r->payload.size() - std::min<size_t>(4, r->payload.size()));
      if (length > r->payload.size() - std::min<size_t>(4, r->payload.size())) continue;
      asked.emplace_back(r->payload.begin() + 4, r->payload.begin() + 4 + length);
      // Requests read after the link dropped were on their way before it.
      if (dropAt != 0 && asked.size() >= dropAt) {
        if (asked.size() == dropAt) shutdown(m_fd, SHUT_RDWR);
        continue;
      }
      EXPECT_TRUE(KadFake::Write(m_fd, KadFake::Reply(r->txid, {})));
    }
    return walk.get();
  }
  std::string In(const std::string& relative) { return m_root.Join(relative); }

  std::vector<std::string> asked;
  std::unique_ptr<ResultsLog> log;
  bool result = false;
  bool unanswered = false;
};

TEST_F(InstallFromPathTest, AssetFoldersAreCountedOnceEach) {
  m_root.WriteFile("tree/a/config.txt", "kuid <kuid:1:1>\n");
  m_root.WriteFile("tree/a/inner/config.txt", "kuid <kuid:1:2>\n");
  m_root.WriteFile("tree/deep/er/b/config.chump", "");
  m_root.WriteFile("tree/loose.txt", "not an asset");
  std::filesystem::create_directories(m_root.Join("tree/empty"));
  // Links back up the tree and to an asset folder are not followed.
  std::filesystem::create_directory_symlink(m_root.Join("tree"), m_root.Join("tree/deep/up"));
  std::filesystem::create_directory_symlink(m_root.Join("tree/a"), m_root.Join("tree/link-to-a"));
  EXPECT_EQ(Walk("tree"), 2u);
  EXPECT_EQ(asked, (std::vector<std::string>{In("tree/a"), In("tree/deep/er/b")}));
  EXPECT_EQ(Walk("tree/a"), 1u);
  EXPECT_EQ(Walk("tree/empty"), 0u);
  EXPECT_EQ(Walk("no/such/folder"), 0u);
  EXPECT_FALSE(unanswered);
  ResultsLog empty;
  EXPECT_EQ(InstallFromPath(Zun::FilePath(), empty, 0, nullptr), 0u);
}

TEST_F(InstallFromPathTest, CancelStopsTheWalkAfterTheCurrentEntry) {
  for (const char* folder : {"tree/a", "tree/b", "tree/c"}) m_root.WriteFile(std::string(folder) + "/config.txt", "");
  KADTask task;
  EXPECT_EQ(Walk("tree", &task), 3u);
  task.RequestStop();
  EXPECT_EQ(Walk("tree", &task), 1u);
}

// A daemon that stops answering answers none of the folders after it: the
// walk ends there, with one line saying so. It has handed over the folders
// at most as many as it keeps on their way at once (256) before it waits
// for the first answer, and no folder after those.
TEST_F(InstallFromPathTest, TheWalkEndsAtTheFirstFolderTheDaemonDoesNotAnswer) {
  constexpr size_t kOnTheirWay = 256;
  for (const char* folder : {"tree/a", "tree/b/inner"}) m_root.WriteFile(std::string(folder) + "/config.txt", "");
  for (size_t i = 0; i < kOnTheirWay + 40; ++i)
    m_root.WriteFile("tree/c" + std::to_string(1000 + i) + "/config.txt", "");
  const uint32_t handed = Walk("tree", nullptr, 2);
  EXPECT_GE(handed, 2u);
  EXPECT_LE(handed, kOnTheirWay);
  ASSERT_GE(asked.size(), 2u);
  EXPECT_LE(asked.size(), handed);
  EXPECT_EQ(asked[0], In("tree/a"));
  EXPECT_EQ(asked[1], In("tree/b/inner"));
  EXPECT_TRUE(unanswered);
  EXPECT_FALSE(result);
  EXPECT_EQ(KadFake::Lines(*log), std::string("- <NULL> : ") + kKADInstallUnanswered + "\n");
}

}  // namespace

// An install that would replace an installed asset asks the client's
// callback first when the real daemon runs with --ask-before-replace.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "assetdb/KADRequests.h"
#include "commandline/ResultsLog.h"
#include "foundation/threads/ThreadTaskQueue.h"
#include "soup/KUIDForms.h"
#include "tests/assetdb/OpenDaemonFixture.h"

namespace {

// The version is 0 because the configuration Install writes gives the KUID as two numbers,
// "<kuid:523:701>", and the installed KUID must compare equal to this one.
const KUID kBogey(523, 701, 0);

// Gives the same answer to every query and keeps each one as text and KUID in a single string,
// such as "replace-existing <kuid:523:701>", so a test can compare both at once.
class AnsweringCallback : public KADRequestCallback {
 public:
  explicit AnsweringCallback(uint32_t answer) : m_answer(answer) {}
  uint32_t Query(const Zun::PString& text, Zun::String&, const KUID& kuid, uint32_t) override {
    std::lock_guard<std::mutex> lock(m_lock);
    queries.push_back(std::string(text.c_str()) + " " + KUIDToString(kuid).c_str());
    return m_answer;
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the lock.
  std::vector<std::string> Queries() {
    std::lock_guard<std::mutex> lock(m_lock);
    return queries;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> queries;
  uint32_t m_answer;
};

class KADInstallCallbackTest : public KadTest::OpenDaemonTest {
 protected:
  KADInstallCallbackTest() : OpenDaemonTest("--ask-before-replace") {}

  // Installs the bogey folder named name; the installed KUID.
  KUID Install(const std::string& name, KADRequestCallback* callback, bool& ok, std::string& lines) {
    // The folder name doubles as the username while the KUID stays the same, so each later install
    // meets the earlier asset and KADGetAssetName tells which one took effect.
    const std::string folder = "work/" + name;
    m_install.Temp().WriteFile(folder + "/config.txt", "kuid <kuid:523:701>\nusername \"" + name + "\"\nkind bogey\n");
    ResultsLog log;
    // Callback queries start as main-thread tasks: this thread serves them
    // while another waits for the install.
    auto install = std::async(std::launch::async, [&] {
      return KADInstallFromFolder(Zun::String(m_install.Temp().Join(folder).c_str()), &log, 0, ok, callback);
    });
    while (install.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) ServiceMainThread();
    // The loop ends only once the worker is done, so this does not wait, and the log the worker
    // filled can be read from here on.
    const KUID kuid = install.get();
    lines.clear();
    for (uint32_t i = 0; i < log.CountEntries(); ++i) lines += std::string(log.GetEntry(i).text.c_str()) + "\n";
    return kuid;
  }
};

TEST_F(KADInstallCallbackTest, TheCallbackDecidesWhetherAnInstalledAssetIsReplaced) {
  bool ok = false;
  std::string lines;
  AnsweringCallback keep(0), replace(1);
  EXPECT_EQ(Install("First", &keep, ok, lines), kBogey);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(keep.Queries().empty()) << "nothing to replace yet";

  // Answer 0 gives a null KUID while ok is true: keeping the old asset counts as a choice, not a
  // failure.
  EXPECT_TRUE(Install("Second", &keep, ok, lines).IsNull());
  EXPECT_TRUE(ok) << lines;
  EXPECT_EQ(keep.Queries(), (std::vector<std::string>{"replace-existing <kuid:523:701>"}));
  EXPECT_EQ(lines, "The installed asset was kept; nothing was installed.\n");
  EXPECT_STREQ(KADGetAssetName(kBogey).c_str(), "First");

  EXPECT_EQ(Install("Third", &replace, ok, lines), kBogey);
  EXPECT_TRUE(ok) << lines;
  EXPECT_EQ(replace.Queries(), (std::vector<std::string>{"replace-existing <kuid:523:701>"}));
  EXPECT_STREQ(KADGetAssetName(kBogey).c_str(), "Third");

  // Without a callback nothing is asked.
  EXPECT_EQ(Install("Fourth", nullptr, ok, lines), kBogey);
  EXPECT_TRUE(ok) << lines;
  EXPECT_STREQ(KADGetAssetName(kBogey).c_str(), "Fourth");
}

}  // namespace

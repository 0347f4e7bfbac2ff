// An asset's configuration is read from its folder: the binary file first,
// the text file when there is no binary one, and nothing (a failure) when
// the content set cannot be opened.

#include <gtest/gtest.h>

#include "assetdb/KADAssetConfig.h"
#include "foundation/files/LocationResolver.h"
#include "platform/zun/testkit/TempFolder.h"
#include "soup/ArchiveCache.h"
#include "soup/SoupFiles.h"
#include "soup/TDBTagHandle.h"

namespace {

// Three tags, a number the whole-file test counts on. Its kind, "scenery", differs from the binary
// file's "mesh", so the kind loaded tells which file was read.
const char kConfigText[] =
    "kuid <kuid:523:1001>\n"
    "kind \"scenery\"\n"
    "username \"Signal box\"\n";

// Archives of the resource layer are opaque here: any address stands for one.
char g_archive;
// Any non-null pointer means the open succeeded. It points at a single char, so nothing may read
// an archive through it.
KorvexResourceDatabase* OpenAny(const Zun::PString&, const char*) {
  return reinterpret_cast<KorvexResourceDatabase*>(&g_archive);
}
KorvexResourceDatabase* OpenNone(const Zun::PString&, const char*) { return nullptr; }
void CloseAny(KorvexResourceDatabase*) {}

class KADAssetConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previousResolver = SetLocationResolver(&m_resolver);
    m_previousHooks = ArchiveCache::SetHooks({OpenAny, CloseAny});
  }
  void TearDown() override {
    // Runs while the test's hooks are still set, so closing goes to CloseAny and the made-up
    // archive pointer never reaches the hooks being restored.
    ArchiveCache::Shutdown();
    ArchiveCache::SetHooks(m_previousHooks);
    SetLocationResolver(m_previousResolver);
  }

  // Writes the text config, and a binary one whose kind is "mesh".
  void WriteConfigs(const std::string& folder, bool text, bool binary) {
    // A failed ASSERT leaves only this helper; the calling test carries on and fails at its own
    // checks.
    if (text) {
      ASSERT_TRUE(m_root.WriteFile(folder + "/config.txt", kConfigText));
    }
    if (binary) {
      TDBTagHandle soup;
      soup.EnsureContainer();
      soup.SetString(Zun::PString("kind"), Zun::PString("mesh"));
      ASSERT_TRUE(SaveSoupFile(soup, Zun::PString(), Zun::FilePath(m_root.Join(folder + "/config.chump").c_str())));
    }
  }

  // Must stay above m_resolver: members are built in the order they are declared, and the
  // resolver's initialiser asks this one for its path.
  ZunTest::ScopedTempFolder m_root;
  InstallationLocationResolver m_resolver{Zun::FilePath(m_root.Path().c_str())};
  LocationResolver* m_previousResolver = nullptr;
  ArchiveCacheHooks m_previousHooks;
};

TEST_F(KADAssetConfigTest, TheBinaryConfigWinsAndTheTextOneIsTheFallback) {
  struct Case {
    bool text, binary;
    bool loads;
    const char* kind;
  } const cases[] = {
      {true, true, true, "mesh"},
      {true, false, true, "scenery"},
      {false, true, true, "mesh"},
      {false, false, false, "untouched"},
  };
  // Gives each case a folder of its own, so no configuration is left over from the case before.
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = "UserData/local/asset" + std::to_string(n++);
    // Keeps the folder from being empty in the last case, where neither configuration is written.
    ASSERT_TRUE(m_root.WriteFile(folder + "/readme.txt", "not a config"));
    WriteConfigs(folder, c.text, c.binary);
    TDBTagHandle out;
    out.EnsureContainer();
    // A value set beforehand shows that a failed load leaves the caller's tags alone, and that a
    // good one replaces them.
    out.SetString(Zun::PString("kind"), Zun::PString("untouched"));
    // The first 15 characters are "UserData/local/", so the loader gets just "asset0" and the
    // content set "local" has to supply the rest.
    EXPECT_EQ(LoadAssetConfigSoup(Zun::PString("local"), Zun::FilePath(folder.substr(15).c_str()), out), c.loads)
        << folder;
    EXPECT_STREQ(out.GetString(Zun::PString("kind")).c_str(), c.kind) << folder;
  }
}

// With an empty content set the full path on disk is given, and no installation folder is
// involved.
TEST_F(KADAssetConfigTest, ATextConfigIsReadWholeFromAPlainFolder) {
  WriteConfigs("plain", true, false);
  TDBTagHandle out;
  ASSERT_TRUE(LoadAssetConfigSoup(Zun::PString(), Zun::FilePath(m_root.Join("plain").c_str()), out));
  EXPECT_STREQ(out.GetString(Zun::PString("username")).c_str(), "Signal box");
  EXPECT_EQ(out.CountTags(), 3u);
}

TEST_F(KADAssetConfigTest, AContentSetThatCannotBeOpenedLoadsNothing) {
  // Replaces the hooks from SetUp. The returned ones can be ignored, as TearDown restores those
  // saved before the test.
  ArchiveCache::SetHooks({OpenNone, CloseAny});
  // Both files are there, so a failed load can only come from the archive that would not open.
  WriteConfigs("Base/asset", true, true);
  TDBTagHandle out;
  EXPECT_FALSE(LoadAssetConfigSoup(Zun::PString("base"), Zun::FilePath("asset"), out));
  EXPECT_TRUE(out.IsNull());
}

TEST_F(KADAssetConfigTest, TheArchiveIsHeldOnlyForTheLoad) {
  WriteConfigs("Base/asset", true, false);
  TDBTagHandle out;
  ASSERT_TRUE(LoadAssetConfigSoup(Zun::PString("Base"), Zun::FilePath("asset"), out));
  // Every open returns this same address, so a hold the load had not released would show here as a
  // count above zero.
  EXPECT_EQ(ArchiveCache::UseCount(reinterpret_cast<KorvexResourceDatabase*>(&g_archive)), 0u);
}

}  // namespace

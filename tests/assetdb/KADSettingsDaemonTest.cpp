// Settings requests against the real KadDaemon in a temporary installation
// root: single settings and whole sections go there and come back.

#include <gtest/gtest.h>

#include <memory>

#include "assetdb/KADConnection.h"
#include "assetdb/KADInstallationPaths.h"
#include "assetdb/KADSettings.h"
#include "assetdb/KADSpecCache.h"
#include "foundation/threads/MainThread.h"
#include "foundation/transports/Network.h"
#include "soup/TDBTagHandle.h"
#include "tests/assetdb/OpenDaemonFixture.h"

namespace {

using KADSettingsDaemonTest = KadTest::OpenDaemonTest;

// A missing setting counts as success with an empty value, so callers can't use the return value
// to learn whether a key was ever written.
TEST_F(KADSettingsDaemonTest, ASettingWrittenIsReadBackAndAnAbsentOneIsEmpty) {
  const Zun::PString internet("internet");
  const Zun::PString language("language");
  // The non-empty start value shows that the read overwrites its output; an empty start would pass
  // even if the read left it alone.
  Zun::PString value("unchanged");
  ASSERT_TRUE(KADReadSetting(internet, language, value));
  EXPECT_STREQ(value.c_str(), "");
  ASSERT_TRUE(KADWriteSetting(internet, language, Zun::PString("deutsch")));
  ASSERT_TRUE(KADReadSetting(internet, language, value));
  EXPECT_STREQ(value.c_str(), "deutsch");
  // A second write under the same key replaces the first value.
  ASSERT_TRUE(KADWriteSetting(internet, language, Zun::PString("english")));
  ASSERT_TRUE(KADReadSetting(internet, language, value));
  EXPECT_STREQ(value.c_str(), "english");
  // Sections keep their keys apart.
  ASSERT_TRUE(KADReadSetting(Zun::PString("display"), language, value));
  EXPECT_STREQ(value.c_str(), "");
}

TEST_F(KADSettingsDaemonTest, AGroupWrittenAsASoupIsReadBackWholeAndClearedByAnEmptyHolder) {
  const Zun::PString internet("internet");
  auto group = std::make_unique<TDBTagHandle>();
  group->EnsureContainer();
  group->SetString(Zun::PString("username"), Zun::PString("driver7"));
  group->SetString(Zun::PString("password"), Zun::PString("s3cret"));
  ASSERT_TRUE(KADWriteSettingsGroup(internet, std::move(group)));

  TDBTagHandle read;
  ASSERT_TRUE(KADReadSettingsGroup(internet, read));
  ASSERT_FALSE(read.IsNull());
  EXPECT_STREQ(read.GetString(Zun::PString("username")).c_str(), "driver7");
  EXPECT_STREQ(read.GetString(Zun::PString("password")).c_str(), "s3cret");
  // Group and single requests work on one store, so a key written as part of a soup can be read on
  // its own.
  Zun::PString value;
  ASSERT_TRUE(KADReadSetting(internet, Zun::PString("username"), value));
  EXPECT_STREQ(value.c_str(), "driver7");

  // A null group clears the section, and reading the cleared section still succeeds, with no tags.
  ASSERT_TRUE(KADWriteSettingsGroup(internet, nullptr));
  TDBTagHandle cleared;
  ASSERT_TRUE(KADReadSettingsGroup(internet, cleared));
  EXPECT_EQ(cleared.CountTags(), 0u);

  // A setting is put back first so that the second clear has something to remove. This holder
  // never had EnsureContainer called, and it clears like the null pointer above.
  ASSERT_TRUE(KADWriteSetting(internet, Zun::PString("language"), Zun::PString("fr")));
  ASSERT_TRUE(KADWriteSettingsGroup(internet, std::make_unique<TDBTagHandle>()));
  ASSERT_TRUE(KADReadSetting(internet, Zun::PString("language"), value));
  EXPECT_STREQ(value.c_str(), "");
}

// The first check relies on the fixture having opened the database. Closing it takes the instance
// away, so a pointer from Instance() must not be kept across a close.
TEST_F(KADSettingsDaemonTest, TheSpecCacheLivesWhileTheDatabaseIsOpen) {
  ASSERT_NE(KADSpecCache::Instance(), nullptr);
  KADCloseDatabase();
  EXPECT_EQ(KADSpecCache::Instance(), nullptr);
  ASSERT_TRUE(KADOpenDatabase(KADOpenDatabaseOptions()));
  EXPECT_NE(KADSpecCache::Instance(), nullptr);
}

// This uses plain TEST rather than the daemon fixture, and the first assertion stops it if an
// earlier test in the process left a database open.
TEST(KADSettingsTest, RequestsFailWithoutADaemonAndLeaveTheirOutputs) {
  ASSERT_FALSE(KADIsDatabaseOpen());
  // A failed request keeps the caller's value, whereas an absent setting empties it.
  Zun::PString value("kept");
  EXPECT_FALSE(KADReadSetting(Zun::PString("internet"), Zun::PString("language"), value));
  EXPECT_STREQ(value.c_str(), "kept");
  EXPECT_FALSE(KADWriteSetting(Zun::PString("internet"), Zun::PString("language"), Zun::PString("x")));
  EXPECT_FALSE(KADClearSettingsGroup(Zun::PString("internet")));
}

}  // namespace

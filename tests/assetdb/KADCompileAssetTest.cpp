// Compiling an asset: each failure posts one error and gives false, a spec
// is made for the asset when none is cached, and a link failure the linker
// reported itself gets no second line.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "assetdb/KADCompileAsset.h"
#include "assetdb/KADSpecCache.h"
#include "commandline/ResultsLog.h"
#include "platform/zun/testkit/TempFolder.h"

namespace {

class FakeScripts : public KADScriptServices {
 public:
  bool InitScriptSystem() override { return ready; }
  bool LinkCompiledScriptClass(KorvexBaseSpec& spec, ResultsLog& log) override {
    ++links;
    linkedKind = spec.Kind().c_str();
    if (linkerError) log.Post(kResultError, PropertyHandle(), Zun::String("Unable to link compiled script class."));
    return linkResult;
  }

  bool ready = true;
  bool linkResult = true;
  bool linkerError = false;
  int links = 0;
  std::string linkedKind;
};

class PlainFactory : public PQSpecFactory {
 public:
  PlainFactory() : PQSpecFactory(Zun::PString("plain")) {}
  PellorquinSpec* Create(const KUID& kuid, const Zun::String& folder, const CachedArchiveHandle&,
                         const TDBTagHandle&) override {
    return new PellorquinSpec(kuid, folder, Zun::String());
  }
};

class KADCompileAssetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_cache = std::make_unique<KADSpecCache>();
    m_previous = KADSetScriptServices(&m_scripts);
  }
  void TearDown() override {
    KADSetScriptServices(m_previous);
    m_cache.reset();
  }

  Zun::FilePath Asset(const char* name, const std::string& config) {
    EXPECT_TRUE(m_root.WriteFile(std::string(name) + "/config.txt", config));
    return Zun::FilePath(m_root.Join(name).c_str());
  }

  // The texts of the log's entries, one per line.
  static std::string Texts(ResultsLog& log) {
    std::string out;
    for (uint32_t i = 0; i < log.CountEntries(); ++i) {
      const ResultsLogEntry e = log.GetEntry(i);
      out += std::to_string(e.type) + " " + e.text.c_str() + "\n";
    }
    return out;
  }

  ZunTest::ScopedTempFolder m_root;
  std::unique_ptr<KADSpecCache> m_cache;
  FakeScripts m_scripts;
  KADScriptServices* m_previous = nullptr;
};

// The validator hands over the folder complete, with the word of the
// archive it lies in ("local" for an installed asset): the folder is read
// as it is, not as a path inside that archive.
TEST_F(KADCompileAssetTest, ACompleteFolderOfANamedArchiveIsReadAsItIs) {
  const Zun::FilePath folder = Asset("shed", "kuid <kuid:523:78>\nkind \"scenery\"\n");
  ResultsLog log;
  EXPECT_TRUE(KADCompileAsset(Zun::PString("local"), folder, log)) << Texts(log);
  EXPECT_EQ(m_scripts.links, 1);
}

TEST_F(KADCompileAssetTest, AnAssetWithoutACachedSpecGetsAScriptSpecAndLinks) {
  const Zun::FilePath folder = Asset("loco", "kuid <kuid2:523:77:2>\nkind \"traincar\"\n");
  ResultsLog log;
  EXPECT_TRUE(KADCompileAsset(Zun::PString(), folder, log));
  EXPECT_EQ(log.CountEntries(), 0u);
  EXPECT_EQ(m_scripts.links, 1);
  EXPECT_EQ(m_scripts.linkedKind, "traincar");
  PellorquinSpec* spec = AcquireSpec(KUID(523, 77, 2));
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->ReferenceCount(), 1u);  // the compile gave its reference back
  ReleaseSpec(spec);
  // The second compile finds the spec in the cache.
  EXPECT_TRUE(KADCompileAsset(Zun::PString(), folder, log));
  EXPECT_EQ(m_cache->CountLive(), 1u);
}

TEST_F(KADCompileAssetTest, EachFailurePostsOneErrorAndGivesFalse) {
  m_cache->RegisterFactory(new PlainFactory);
  struct Case {
    const char* name;
    const char* config;  // null: no config file at all
    bool ready, linkResult, linkerError;
    const char* log;
  } const cases[] = {
      {"noscripts", "kuid <kuid:1:1>\n", false, true, false, "3 KADCompileAsset unable to initialise script system\n"},
      {"noconfig", nullptr, true, true, false, "3 KADCompileAsset unable to load asset config\n"},
      {"nokuid", "kind \"scenery\"\n", true, true, false, "3 KADCompileAsset unable to determine asset KUID\n"},
      {"plain", "kuid <kuid:1:2>\nkind \"Plain\"\n", true, true, false, "3 Asset of wrong spec type for compilation\n"},
      {"silent", "kuid <kuid:1:3>\nkind \"scenery\"\n", true, false, false, "3 Failed to compile asset\n"},
      {"linker", "kuid <kuid:1:4>\nkind \"scenery\"\n", true, false, true, "3 Unable to link compiled script class.\n"},
  };
  for (const Case& c : cases) {
    m_scripts.ready = c.ready;
    m_scripts.linkResult = c.linkResult;
    m_scripts.linkerError = c.linkerError;
    Zun::FilePath folder(m_root.Join(c.name).c_str());
    if (c.config) folder = Asset(c.name, c.config);
    ResultsLog log;
    EXPECT_FALSE(KADCompileAsset(Zun::PString(), folder, log)) << c.name;
    EXPECT_EQ(Texts(log), c.log) << c.name;
  }
}

TEST_F(KADCompileAssetTest, WithoutASpecCacheTheAssetCannotBeLoaded) {
  m_cache.reset();
  ResultsLog log;
  EXPECT_FALSE(KADCompileAsset(Zun::PString(), Asset("a", "kuid <kuid:5:5>\n"), log));
  EXPECT_EQ(Texts(log), "3 Failed to load asset for compilation\n");
}

}  // namespace

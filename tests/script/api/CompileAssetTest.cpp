// The compile-asset task of the database client with the real script
// services installed: start-up, the asset's script cache and the class
// check, end to end below the command line.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ApiTestSupport.h"
#include "assetdb/KADCompileAsset.h"
#include "assetdb/KADSpecCache.h"
#include "commandline/ResultsLog.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/testkit/TempFolder.h"
#include "script/api/KorvexScriptServices.h"
#include "script/api/KorvexScriptSystem.h"
#include "script/api/KorvexSpecScripts.h"
#include "script/runtime/GSMachine.h"

namespace {

// CacheFolder is given only a KUID and cannot reach the fixture, so the folder's path is passed
// through this variable. SetUp fills it before the function is installed.
std::string g_cache;
// Every asset shares one cache folder, which lies in the test's own temporary folder and so starts
// out without compiled scripts.
Zun::FilePath CacheFolder(const KUID&) { return Zun::FilePath(g_cache.c_str()); }
Zun::FilePath ShippedScripts() { return Zun::FilePath((std::string(KORVEX_TEST_ROOT_DIR) + "/scripts").c_str()); }

class CompileAssetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_cache = m_temp.Join("cache");
    // Both setters hand back what was installed before, and TearDown puts that back.
    m_folders = SetScriptCacheFolders({CacheFolder, ShippedScripts});
    m_previous = KADSetScriptServices(&GetKorvexScriptServices());
    m_specs = std::make_unique<KADSpecCache>();
  }
  void TearDown() override {
    // The specs go while the script services and the machine are still in place; only then are
    // those taken down.
    m_specs.reset();
    KADSetScriptServices(m_previous);
    SetScriptCacheFolders(m_folders);
    GSRuntime::GetGSMachine().Shutdown();
    ResetScriptSystem();
    // Takes back the location word that FreshRuntime pointed at a libraries folder.
    Zun::File::Unsubst("libraries");
  }

  // The script file is named loco.gs whatever the asset's folder is called, so each config has to
  // refer to that name.
  Zun::FilePath Asset(const char* name, const std::string& config, const std::string& script) {
    EXPECT_TRUE(m_temp.WriteFile(std::string(name) + "/config.txt", config));
    EXPECT_TRUE(m_temp.WriteFile(std::string(name) + "/loco.gs", script));
    return Zun::FilePath(m_temp.Join(name).c_str());
  }

  static std::string Texts(ResultsLog& log) {
    std::string out;
    for (uint32_t i = 0; i < log.CountEntries(); ++i) out += std::string(log.GetEntry(i).text.c_str()) + "\n";
    return out;
  }

  ZunTest::ScopedTempFolder m_temp;
  ScriptCacheFolders m_folders{};
  KADScriptServices* m_previous = nullptr;
  std::unique_ptr<KADSpecCache> m_specs;
};

// A class derived from KorvexGameObject alone: enough for scenery, but not for a vehicle.
constexpr const char* kLoco =
    "include \"Korvex.gs\"\n"
    "class Loco isclass KorvexGameObject\n{\n"
    "  public void Init(Asset asset) { inherited(asset); }\n"
    "};\n";

TEST_F(CompileAssetTest, AnAssetsScriptIsCompiledOnceAndItsClassLinked) {
  ApiTest::FreshRuntime(ApiTest::ShippedLibrariesFolder());
  const Zun::FilePath folder =
      Asset("loco", "kuid <kuid:523:78>\nkind \"scenery\"\nscript \"loco.gs\"\nclass \"Loco\"\n", kLoco);
  ResultsLog log;
  // The counter runs on across tests, so only its difference from this value is checked.
  const uint32_t before = ScriptCacheCompileCount();
  EXPECT_TRUE(KADCompileAsset(Zun::PString(), folder, log)) << Texts(log);
  EXPECT_EQ(ScriptCacheCompileCount(), before + 1);
  // The second compile of the unchanged folder must find the cached result, so the count stays at
  // one above the start.
  EXPECT_TRUE(KADCompileAsset(Zun::PString(), folder, log)) << Texts(log);
  EXPECT_EQ(ScriptCacheCompileCount(), before + 1);
  EXPECT_EQ(log.CountEntries(), 0u);
}

TEST_F(CompileAssetTest, AClassOfTheWrongKindIsReported) {
  ApiTest::FreshRuntime(ApiTest::ShippedLibrariesFolder());
  const Zun::FilePath folder =
      Asset("car", "kuid <kuid:523:79>\nkind \"traincar\"\nscript \"loco\"\nclass \"Loco\"\ncategory-class \"TR;TV\"\n",
            kLoco);
  ResultsLog log;
  EXPECT_FALSE(KADCompileAsset(Zun::PString(), folder, log));
  EXPECT_EQ(Texts(log), "Script class does not match asset kind (vehicle).\n");
}

TEST_F(CompileAssetTest, AFailedStartupFailsEveryCompile) {
  // This folder is never created, so the start-up finds no gs.gsl in it.
  ApiTest::FreshRuntime(m_temp.Join("empty"));
  const Zun::FilePath folder =
      Asset("loco", "kuid <kuid:523:78>\nkind \"scenery\"\nscript \"loco.gs\"\nclass \"Loco\"\n", kLoco);
  // The second attempt must give the same full message, so a failed start-up is neither taken for
  // done nor reported only once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ResultsLog log;
    EXPECT_FALSE(KADCompileAsset(Zun::PString(), folder, log));
    EXPECT_EQ(Texts(log),
              "KADCompileAsset unable to initialise script system\n"
              "The script library 'gs.gsl' of the root's libraries folder cannot be used (it is missing, or is no "
              "script library); compile it again from the source the root ships: KorvexUtil compile "
              "'-p<root>/libraries/' '<root>/scripts/gs.gs'\n");
  }
}

}  // namespace

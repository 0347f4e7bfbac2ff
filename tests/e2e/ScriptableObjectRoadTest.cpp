// The script road of an asset, end to end: two assets committed to the real
// KadDaemon in a temporary installation, the first carrying test.gs. Its
// spec caches (compiles) the script, a scriptable object of the asset binds
// its class in the tool's script context and runs Init, which tells through
// the script classes what it sees; the "ScriptLog> " transcript is the
// golden one, and the tool's compile command writes the very library the
// cache holds. Destroying the context leaves no native object, script
// instance or KUID object behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assetdb/KADInstallationPaths.h"
#include "assetdb/KADSpecCache.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/testkit/LogCapture.h"
#include "script/api/GSOAsset.h"
#include "script/api/KorvexScriptContext.h"
#include "script/api/KorvexScriptSystem.h"
#include "script/api/KorvexSpecScripts.h"
#include "script/api/ScriptableObject.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSScriptLog.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/assetdb/OpenDaemonFixture.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/script/api/ApiTestSupport.h"
#include "tests/script/api/InstallAsset.h"
#include "tests/support/ProcessRunner.h"
#include "tool/ProgramEntry.h"

namespace {

namespace fs = std::filesystem;

const std::string kFixtures = std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/scripts/road/";

Zun::FilePath ShippedScripts() { return Zun::FilePath((std::string(KORVEX_TEST_ROOT_DIR) + "/scripts").c_str()); }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A scripted object of an installed asset, holding the asset's spec.
class AssetScriptedObject : public ScriptableObject {
 public:
  AssetScriptedObject(KorvexScriptContext* context, const KUID& kuid)
      : ScriptableObject(context), m_spec(AcquireBaseSpecForKUID(kuid)) {}
  ~AssetScriptedObject() override {
    if (m_spec) ReleaseSpec(m_spec);
  }
  KorvexBaseSpec* GetAssetSpec() const override { return m_spec; }

 private:
  KorvexBaseSpec* m_spec;
};

class ScriptableObjectRoadTest : public KadTest::OpenDaemonTest {
 protected:
  ScriptableObjectRoadTest() : OpenDaemonTest("--kuid-user 321") {}

  void SetUp() override {
    OpenDaemonTest::SetUp();
    if (HasFatalFailure()) return;
    ApiTest::FreshRuntime(ApiTest::ShippedLibrariesFolder());
    ASSERT_TRUE(InitScriptSystem());
    ScriptCacheFolders folders = DefaultScriptCacheFolders();
    folders.scriptsFolder = ShippedScripts;
    m_previousFolders = SetScriptCacheFolders(folders);
    GSRuntime::ScriptLogCallback = ::ScriptLogCallback;
  }

  void TearDown() override {
    GSRuntime::ScriptLogCallback = nullptr;
    SetScriptCacheFolders(m_previousFolders);
    GSRuntime::GetGSMachine().Shutdown();
    ResetScriptSystem();
    Zun::File::Unsubst("libraries");
    OpenDaemonTest::TearDown();
  }

  static KUID Install(const std::string& config, const std::vector<std::string>& files = {}) {
    std::vector<std::pair<std::string, std::string>> copies;
    for (const std::string& name : files) copies.emplace_back(name, kFixtures + name);
    return ApiTest::InstallAsset(config, copies);
  }

  ScriptCacheFolders m_previousFolders{};
};

TEST_F(ScriptableObjectRoadTest, AnAssetScriptRunsThroughTheToolsClassesAndLeavesNothingBehind) {
  const KUID coal = Install("username \"Coal Wagon\"\nkind \"scenery\"\n");
  std::ostringstream loco;
  loco << "username \"Road Loco\"\nkind \"scenery\"\nscript \"test\"\nclass \"RoadTest\"\n"
       << "kuid-table\n{\n  coal <kuid:" << coal.user << ":" << coal.content << ">\n}\n"
       << "string-table\n{\n  greeting \"Hello $0, $$5 a ton\"\n}\n";
  const KUID kuid = Install(loco.str(), {"test.gs"});
  ASSERT_FALSE(kuid.IsNull());

  const size_t references = GSRuntime::LiveObjectReferences();
  const size_t instances = GSRuntime::LiveScriptInstances();
  const uint32_t compiles = ScriptCacheCompileCount();
  std::vector<std::string> transcript;
  {
    ZunTest::ScopedLogCapture log;
    {
      KorvexScriptContext context;
      AssetScriptedObject object(&context, kuid);
      ASSERT_NE(object.GetAssetSpec(), nullptr);
      context.RunQueue();
      EXPECT_EQ(ScriptCacheCompileCount(), compiles + 1);  // compiled into the cache once
      EXPECT_FALSE(object.NotReady());
      ASSERT_NE(context.Router(), nullptr);
      EXPECT_EQ(object.GetRouter(), context.Router());
      EXPECT_GT(GSRuntime::LiveObjectReferences(), references);
      EXPECT_GT(GSRuntime::LiveScriptInstances(), instances);
      for (const auto& line : log.Lines())
        if (line.text.rfind("ScriptLog> ", 0) == 0) transcript.push_back(line.text);
    }
  }
  // The tool's compile command writes the same library the cache holds. It
  // runs in a root of its own, which ends the daemon the tool starts.
  const ZunTest::ScopedTempFolder out;
  const InstallationRoot root;
  const ProcessResult compiled =
      root.Run({"compile", kFixtures + "test.gs", "-i" + std::string(ShippedScripts().c_str()), "-p" + out.Path()});
  EXPECT_EQ(compiled.exitCode, 0) << compiled.out << compiled.err;
  const std::string source = ReadText(kFixtures + "test.gs");
  Zun::FilePath cached = GetLibraryCacheFolderPath(kuid);
  cached.AddSlash();
  cached.AddPath(ScriptCacheFileNameFor(source.data(), source.size(), "test.gs").c_str());
  EXPECT_EQ(ReadText(out.Join("test.gsl")), ReadText(cached.c_str()));
  EXPECT_NE(ReadText(cached.c_str()), "");

  std::string text;
  for (const std::string& line : transcript) text += line + "\n";
  EXPECT_EQ(text, ReadText(kFixtures + "transcript.txt"));

  EXPECT_EQ(GSRuntime::LiveObjectReferences(), references);
  EXPECT_EQ(GSRuntime::LiveScriptInstances(), instances);
}

}  // namespace

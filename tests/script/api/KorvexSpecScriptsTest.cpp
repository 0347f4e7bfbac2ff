// The asset script cache: cache names are the compiler's library ids, a
// cached script is not compiled again, an edit gives a new cache file, a
// broken cache file is rebuilt, and the linked class is checked against the
// asset's kind.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "ApiTestSupport.h"
#include "assetdb/KADSpecCache.h"
#include "commandline/ResultsLog.h"
#include "foundation/containers/IntrusiveLists.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/testkit/TempFolder.h"
#include "script/api/KorvexScriptSystem.h"
#include "script/api/KorvexSpecScripts.h"
#include "script/compiler/CompileFileList.h"
#include "script/compiler/GSScriptFile.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSLibraryImage.h"
#include "script/runtime/GSMachine.h"
#include "soup/TDBTagHandle.h"

namespace {

// The cache name 69ec7008c62bfc21 used throughout the tests is computed from these exact bytes, so
// a change here, even of a space, needs a new name there. The single "1" is what tests replace to
// make an edited script.
constexpr const char* kFoo = "class Foo\n{\n  public int Get(void) { return 1; }\n};\n";

// The folder callbacks receive nothing but a KUID, so the folder of the running test reaches them
// through this global, which SetUp sets anew.
std::string g_cacheFolder;
Zun::FilePath TestCacheFolder(const KUID&) { return Zun::FilePath(g_cacheFolder.c_str()); }
Zun::FilePath NoScriptsFolder() { return Zun::FilePath(); }
Zun::FilePath NoCacheFolder(const KUID&) { return Zun::FilePath(); }

TEST(ScriptCacheName, IsTheTwoCRCsInLowerCaseHex) {
  // Each CRC takes eight digits with leading zeros kept, which is why the second one, 0, appears
  // as "00000000".
  EXPECT_EQ(ScriptCacheFileName(0xcbf43926u, 0), "cbf4392600000000.gsl");
  const std::string text = kFoo;
  // The three calls give one name, so letter case, the folder and the choice between .gs and .gse
  // play no part in it. A plain script and its scrambled twin thus share a cache file when their
  // texts are equal.
  EXPECT_EQ(ScriptCacheFileNameFor(text.data(), text.size(), "Foo.GS"), "69ec7008c62bfc21.gsl");
  EXPECT_EQ(ScriptCacheFileNameFor(text.data(), text.size(), "foo.gse"), "69ec7008c62bfc21.gsl");
  EXPECT_EQ(ScriptCacheFileNameFor(text.data(), text.size(), "scripts/FOO.gs"), "69ec7008c62bfc21.gsl");
}

class KorvexSpecScriptsTest : public ::testing::Test {
 protected:
  // The runtime is pointed at a folder that is not created here, so these tests work without the
  // shipped libraries. The folder callbacks apply to the whole process, so the earlier ones are
  // kept for TearDown to put back.
  void SetUp() override {
    ApiTest::FreshRuntime(m_temp.Join("no-libraries"));
    g_cacheFolder = m_temp.Join("cache");
    m_previousFolders = SetScriptCacheFolders({TestCacheFolder, NoScriptsFolder});
  }
  void TearDown() override {
    SetScriptCacheFolders(m_previousFolders);
    GSRuntime::GetGSMachine().Shutdown();
    ResetScriptSystem();
    Zun::File::Unsubst("libraries");
  }

  // Builds the spec from a config made in memory; no config.txt is written. The asset folder is
  // only named here, and each test writes the script files it wants into "asset" itself.
  std::unique_ptr<KorvexBaseSpec> MakeSpec(const char* script, const char* cls, const char* categories = "") {
    TDBTagHandle config;
    config.EnsureContainer();
    config.SetString(Zun::PString("script"), Zun::PString(script));
    config.SetString(Zun::PString("class"), Zun::PString(cls));
    config.SetString(Zun::PString("category-class"), Zun::PString(categories));
    return std::make_unique<KorvexBaseSpec>(KUID{-3, 100, 0}, Zun::String(m_temp.Join("asset").c_str()),
                                            CachedArchiveHandle(), config);
  }

  // Every call in a test adds to the same m_log, so after an expected failure the log may also
  // hold texts of earlier calls.
  bool Cache(KorvexBaseSpec& spec, const char* primary = "foo.gs") {
    return CacheScripts(spec, Zun::FilePath(m_temp.Join("asset").c_str()), Zun::FilePath(primary), m_log);
  }

  bool CacheFileExists(const std::string& name) { return std::filesystem::exists(m_temp.Join("cache/" + name)); }

  // Each entry ends in a line break, so an empty result means that there were no entries at all.
  static std::string Texts(ResultsLog& log) {
    std::string texts;
    for (uint32_t i = 0; i < log.CountEntries(); ++i) texts += std::string(log.GetEntry(i).text.c_str()) + "\n";
    return texts;
  }

  ZunTest::ScopedTempFolder m_temp;
  ResultsLog m_log;
  ScriptCacheFolders m_previousFolders{};
};

TEST_F(KorvexSpecScriptsTest, ASecondRunCompilesNothingAndAnEditGivesANewFile) {
  ASSERT_TRUE(m_temp.WriteFile("asset/foo.gs", kFoo));
  auto spec = MakeSpec("foo.gs", "Foo");
  // The compile counter runs on across tests in the process, so only its growth since this point
  // is compared.
  const uint32_t before = ScriptCacheCompileCount();
  ASSERT_TRUE(Cache(*spec)) << Texts(m_log);
  EXPECT_EQ(ScriptCacheCompileCount(), before + 1);
  EXPECT_TRUE(CacheFileExists("69ec7008c62bfc21.gsl"));
  // The list is circular around its sentinel, so a sentinel that points to itself means an empty
  // list: nothing of this compile is left for the next one.
  EXPECT_TRUE(GetCompileFileList().sentinel.next == &GetCompileFileList().sentinel);

  ASSERT_TRUE(Cache(*spec));
  EXPECT_EQ(ScriptCacheCompileCount(), before + 1);

  std::string edited = kFoo;
  // The edit keeps the length of the text, so it is the changed content that has to lead to a new
  // cache name.
  edited[edited.find('1')] = '2';
  ASSERT_TRUE(m_temp.WriteFile("asset/foo.gs", edited));
  ASSERT_TRUE(Cache(*spec));
  EXPECT_EQ(ScriptCacheCompileCount(), before + 2);
  EXPECT_TRUE(CacheFileExists(ScriptCacheFileNameFor(edited.data(), edited.size(), "foo.gs")));
  // The library of the old text stays beside the new one; caching an edited script deletes
  // nothing.
  EXPECT_TRUE(CacheFileExists("69ec7008c62bfc21.gsl"));
  EXPECT_EQ(m_log.CountEntries(), 0u);
}

// The compiler takes "foo.gs" whenever it is there, also when asked for
// "foo.gse": a scrambled twin with other text never gives the library its
// cache name promises, and the asset is told so.
TEST_F(KorvexSpecScriptsTest, ATwinWithOtherTextIsAMismatch) {
  std::string scrambledText = kFoo;
  scrambledText[scrambledText.find('1')] = '3';
  ASSERT_TRUE(m_temp.WriteFile("twin/foo.gs", scrambledText));
  // The twin is loaded from a folder of its own and saved across, so the asset ends up with kFoo
  // in foo.gs and the text with "3" in foo.gse.
  GSScriptFile twin;
  ASSERT_TRUE(twin.Load(Zun::FilePath(m_temp.Join("twin/foo.gs").c_str())));
  ASSERT_TRUE(m_temp.WriteFile("asset/foo.gs", kFoo));
  ASSERT_TRUE(twin.SaveAs(Zun::FilePath(m_temp.Join("asset/foo.gse").c_str())));
  auto spec = MakeSpec("foo.gs", "Foo");
  const uint32_t before = ScriptCacheCompileCount();
  EXPECT_FALSE(Cache(*spec));
  EXPECT_EQ(Texts(m_log), "CRC Mismatch on 'foo.gse' after recompile. Do you have both .gs and .gse present?\n");
  EXPECT_EQ(ScriptCacheCompileCount(), before + 3);  // foo.gs once, foo.gse twice
  EXPECT_TRUE(CacheFileExists("69ec7008c62bfc21.gsl"));
}

TEST_F(KorvexSpecScriptsTest, AScrambledScriptAloneIsCachedUnderItsPlainName) {
  ASSERT_TRUE(m_temp.WriteFile("twin/foo.gs", kFoo));
  GSScriptFile twin;
  ASSERT_TRUE(twin.Load(Zun::FilePath(m_temp.Join("twin/foo.gs").c_str())));
  // A file that is no script lies in the asset folder as well and must neither be compiled nor
  // cause an error.
  ASSERT_TRUE(m_temp.WriteFile("asset/readme.txt", "not a script"));
  ASSERT_TRUE(twin.SaveAs(Zun::FilePath(m_temp.Join("asset/foo.gse").c_str())));
  // The config asks for "foo.gs" although only foo.gse is there, so the scrambled file has to
  // stand in for it.
  auto spec = MakeSpec("foo.gs", "Foo");
  ASSERT_TRUE(Cache(*spec)) << Texts(m_log);
  EXPECT_TRUE(CacheFileExists("69ec7008c62bfc21.gsl"));
  EXPECT_NE(GetGSClass(*spec), nullptr);
}

TEST_F(KorvexSpecScriptsTest, ACacheFileWithTheWrongIdIsRebuiltOnce) {
  ASSERT_TRUE(m_temp.WriteFile("asset/foo.gs", kFoo));
  // The file has the right name but no library inside, so a check for the name alone would accept
  // it.
  ASSERT_TRUE(m_temp.WriteFile("cache/69ec7008c62bfc21.gsl", "not a library at all, just bytes"));
  auto spec = MakeSpec("foo.gs", "Foo");
  const uint32_t before = ScriptCacheCompileCount();
  ASSERT_TRUE(Cache(*spec)) << Texts(m_log);
  EXPECT_EQ(ScriptCacheCompileCount(), before + 1);
  // The two words of the library id are the two halves of the cache file's name.
  EXPECT_NE(GSRuntime::GetGSMachine().GetLibrary({0x69ec7008u, 0xc62bfc21u}), nullptr);
}

// A cache file whose header carries the right id but whose body was cut
// short (a disk that filled, a copy that stopped) is rebuilt, not
// registered to fail at every link.
TEST_F(KorvexSpecScriptsTest, ACacheFileCutShortBehindItsHeaderIsRebuilt) {
  ASSERT_TRUE(m_temp.WriteFile("asset/foo.gs", kFoo));
  auto spec = MakeSpec("foo.gs", "Foo");
  ASSERT_TRUE(Cache(*spec)) << Texts(m_log);
  const std::string whole = m_temp.ReadFile("cache/69ec7008c62bfc21.gsl");
  // Makes sure that keeping 40 bytes below really shortens the file.
  ASSERT_GT(whole.size(), 40u);
  // The machine still holds the library from the first run. Shutting it down forces the next call
  // to go back to the file on disk.
  GSRuntime::GetGSMachine().Shutdown();
  ASSERT_TRUE(m_temp.WriteFile("cache/69ec7008c62bfc21.gsl", whole.substr(0, 40)));
  const uint32_t before = ScriptCacheCompileCount();
  ASSERT_TRUE(Cache(*spec)) << Texts(m_log);
  EXPECT_EQ(ScriptCacheCompileCount(), before + 1);
  // The rebuilt file must equal the first one byte for byte, so compiling the same text twice
  // gives the same library.
  EXPECT_EQ(m_temp.ReadFile("cache/69ec7008c62bfc21.gsl"), whole);
  EXPECT_NE(GSRuntime::GetGSMachine().GetLibrary({0x69ec7008u, 0xc62bfc21u}), nullptr);
}

TEST_F(KorvexSpecScriptsTest, FailuresArePostedAndTheIncludeListIsEmptiedAfterwards) {
  ASSERT_TRUE(m_temp.WriteFile("asset/foo.gs", kFoo));
  // This script is not the primary one, and foo.gs compiles; one broken script in the folder is
  // enough to fail the whole asset.
  ASSERT_TRUE(m_temp.WriteFile("asset/broken.gs", "class Broken\n{\n  public int Get(void) { return ; \n};\n"));
  auto spec = MakeSpec("foo.gs", "Foo");
  EXPECT_FALSE(Cache(*spec));
  const std::string texts = Texts(m_log);
  EXPECT_NE(texts.find("KorvexBaseSpec::CacheScripts> Syntax error in script of asset '"), std::string::npos) << texts;
  EXPECT_TRUE(GetCompileFileList().sentinel.next == &GetCompileFileList().sentinel);
}

TEST_F(KorvexSpecScriptsTest, AMissingPrimaryScriptIsReportedByName) {
  // A good script is present, so the failure can only come from the primary script's name and not
  // from an empty folder.
  ASSERT_TRUE(m_temp.WriteFile("asset/foo.gs", kFoo));
  auto spec = MakeSpec("bar.gs", "Foo");
  EXPECT_FALSE(Cache(*spec, "bar.gs"));
  EXPECT_EQ(Texts(m_log), "Unable to locate primary script source file 'bar.gs'\n");
}

TEST_F(KorvexSpecScriptsTest, TheClassMustMatchTheAssetKind) {
  // Vehicle and Signal derive from Trackside, and Plain derives from nothing, which gives the
  // cases a class on each side of every check.
  ASSERT_TRUE(m_temp.WriteFile("asset/kinds.gs",
                               "class Trackside\n{\n};\nclass Vehicle isclass Trackside\n{\n};\n"
                               "class Signal isclass Trackside\n{\n};\nclass Plain\n{\n};\n"));
  struct Case {
    const char* categories;
    const char* cls;
    bool linked;
    const char* message;
  };
  // With "TO" a Vehicle is refused although it derives from Trackside, and the message then speaks
  // of vehicles; Plain gets the trackside one. Without categories any class that exists is taken,
  // and a class that does not exist gives the link error.
  const Case cases[] = {
      {"TR;TV", "Trackside", false, "Script class does not match asset kind (vehicle).\n"},
      {"TO", "Vehicle", false, "Script class does not match asset kind (vehicle).\n"},
      {"TO", "Plain", false, "Script class does not match asset kind (trackside).\n"},
      {"TR;TV", "Vehicle", true, ""},
      {"TO", "Trackside", true, ""},
      {"", "Plain", true, ""},
      {"", "Missing", false, "Unable to link compiled script class.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.categories) + " " + c.cls);
    // A log for each case lets the whole text be compared. Cache is not called in this test, so
    // linking itself has to see to it that the script is compiled.
    ResultsLog log;
    auto spec = MakeSpec("kinds.gs", c.cls, c.categories);
    EXPECT_EQ(LinkCompiledScriptClass(*spec, log), c.linked);
    EXPECT_EQ(Texts(log), c.message);
  }
}

TEST_F(KorvexSpecScriptsTest, WithoutACacheFolderNothingIsCompiled) {
  ASSERT_TRUE(m_temp.WriteFile("asset/foo.gs", kFoo));
  // Replaces the callbacks set by SetUp. The returned ones are ignored on purpose, since
  // m_previousFolders still holds those TearDown must restore.
  SetScriptCacheFolders({NoCacheFolder, NoScriptsFolder});
  auto spec = MakeSpec("foo.gs", "Foo");
  const uint32_t before = ScriptCacheCompileCount();
  EXPECT_FALSE(Cache(*spec));
  EXPECT_EQ(ScriptCacheCompileCount(), before);
  // This path is relative to the working directory, where a file would land if the empty folder
  // were simply joined with the cache name.
  EXPECT_FALSE(std::filesystem::exists("69ec7008c62bfc21.gsl"));
}

TEST_F(KorvexSpecScriptsTest, AnAssetWithoutAScriptFileLinksWithoutCompiling) {
  auto spec = MakeSpec("", "Foo");
  const uint32_t before = ScriptCacheCompileCount();
  EXPECT_TRUE(LinkCompiledScriptClass(*spec, m_log));
  EXPECT_EQ(ScriptCacheCompileCount(), before);
}

// A library is built against the text of every script it includes. When an
// included script of the asset changes, the scripts that include it are
// compiled again although their own text, and so their cache name, is
// unchanged; a mistake the change makes in them is reported, not hidden
// behind the library built against the old text.
TEST_F(KorvexSpecScriptsTest, AnEditedIncludeRecompilesTheScriptsThatIncludeIt) {
  constexpr const char* kUser =
      "include \"helper.gs\"\nclass Foo\n{\n  public int Get(void) { return Helper.Value(); }\n};\n";
  const auto helper = [](const char* type, const char* value) {
    return std::string("static class Helper\n{\n  public ") + type + " Value(void) { return " + value + "; }\n};\n";
  };
  ASSERT_TRUE(m_temp.WriteFile("asset/foo.gs", kUser));
  ASSERT_TRUE(m_temp.WriteFile("asset/helper.gs", helper("int", "1")));
  auto spec = MakeSpec("foo.gs", "Foo");
  const uint32_t before = ScriptCacheCompileCount();
  ASSERT_TRUE(Cache(*spec)) << Texts(m_log);
  ASSERT_TRUE(Cache(*spec)) << Texts(m_log);
  // Two scripts, each compiled once; the second call found both in the cache.
  EXPECT_EQ(ScriptCacheCompileCount(), before + 2);

  const std::string user = ScriptCacheFileNameFor(kUser, std::strlen(kUser), "foo.gs");
  const std::string edited = helper("int", "2");
  ASSERT_TRUE(m_temp.WriteFile("asset/helper.gs", edited));
  ASSERT_TRUE(Cache(*spec)) << Texts(m_log);
  // Both are compiled again: helper.gs because its text changed, foo.gs because it includes
  // helper.gs. From here the count stays at 4 until the next edit.
  EXPECT_EQ(ScriptCacheCompileCount(), before + 4);
  GSRuntime::LibraryImage image;
  std::string problem;
  const std::string bytes = m_temp.ReadFile("cache/" + user);
  ASSERT_EQ(GSRuntime::LoadLibraryImage(std::vector<uint8_t>(bytes.begin(), bytes.end()), image, problem), 0)
      << problem;
  const std::string helperName = ScriptCacheFileNameFor(edited.data(), edited.size(), "helper.gs");
  bool dependsOnEdited = false;
  // The library image records the ids of what it was built against. Turned into cache names, one
  // of them must be that of the edited helper, which shows foo.gs was not left tied to the old
  // text.
  for (const GSRuntime::ImageDependency& d : image.dependencies)
    dependsOnEdited |= ScriptCacheFileName(d.idLow, d.idHigh) == helperName;
  EXPECT_TRUE(dependsOnEdited);
  ASSERT_TRUE(Cache(*spec)) << Texts(m_log);
  EXPECT_EQ(ScriptCacheCompileCount(), before + 4);

  // The new helper is correct in itself but now returns a string, so the error appears in foo.gs,
  // whose own text did not change.
  ASSERT_TRUE(m_temp.WriteFile("asset/helper.gs", helper("string", "\"two\"")));
  EXPECT_FALSE(Cache(*spec));
  EXPECT_NE(Texts(m_log).find("foo.gs(4) : return type mismatch, expecting int, line 4."), std::string::npos)
      << Texts(m_log);
}

}  // namespace

/*
 * Runs whole assets through the validator driver and checks its result, the log entries and which
 * assets were handed on for compiling. Assets are folders in a temporary installation, which the
 * driver finds through an installed asset access object. An asset with an error is not compiled;
 * one with warnings only still is. The error handler, the data manager and the installed access
 * are shared by the whole process, so the fixture sets them up before each test and takes them
 * down after it. Two suites at the end check text helpers and need no fixture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/zun/standard/PString.h"
#include "soup/SoupFiles.h"
#include "soup/TDBTagHandle.h"
#include "commandline/ResultsLog.h"
#include "validation/Container.h"
#include "validation/DataManager.h"
#include "validation/ErrorHandler.h"
#include "validation/Validator.h"
#include "tests/validation/FakeAssetAccess.h"
#include "tests/validation/ValidationTestRoot.h"

namespace {

using DAVLib::DataManager;
using DAVLib::ErrorHandler;
using Zun::PString;

// Type 2 in a log entry is a warning, type 3 an error. The log keeps its entries from one
// validation to the next, so tests that validate in a loop empty it first.
class ValidatorTest : public ::testing::Test {
 protected:
  ValidatorTest() : m_access(m_root.Root().Join("content")) {
    ErrorHandler::Create();
    // DefinitionFolder copies the "kinds" fixture set into the temporary root and returns the
    // folder, so the files are in place when the manager is created with it.
    DataManager::Create(m_root.DefinitionFolder("kinds").c_str());
    DAVLib::SetValidatorAssetAccess(&m_access);
  }
  ~ValidatorTest() override {
    // The driver was given a plain pointer to m_access, so it is withdrawn while that member still
    // exists.
    DAVLib::SetValidatorAssetAccess(nullptr);
    DataManager::Destroy();
    ErrorHandler::Destroy();
  }

  // Copies a fixture asset into the "local" archive; returns its folder.
  std::string AddAsset(const std::string& name) {
    const std::string folder = m_root.Root().Join("content/local/" + name);
    std::filesystem::create_directories(folder);
    // Copies only the files directly in the fixture folder, not its subfolders, and throws if one
    // is already there. A test can therefore add each asset once.
    std::filesystem::copy(std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/validation/assets/" + name, folder);
    return folder;
  }
  // An asset whose config.txt is text.
  std::string AddConfig(const std::string& name, const std::string& text) {
    const std::string folder = m_root.Root().Join("content/local/" + name);
    std::filesystem::create_directories(folder);
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before any validation reads it.
    std::ofstream(folder + "/config.txt") << text;
    return folder;
  }
  // The name may be a folder inside the archive or a full path.
  bool Validate(const std::string& name, const char* archive = "local") {
    return DAVLib::ValidateAssetConfig(&m_log, PString(archive), Zun::FilePath(name.c_str()));
  }
  std::vector<std::pair<uint32_t, std::string>> Entries() {
    std::vector<std::pair<uint32_t, std::string>> entries;
    for (uint32_t i = 0; i < m_log.CountEntries(); ++i) {
      const ResultsLogEntry entry = m_log.GetEntry(i);
      entries.emplace_back(entry.type, entry.text.c_str());
    }
    return entries;
  }

  // Must be declared before m_access, whose constructor argument is built from it: members are
  // initialised in the order of declaration.
  ValidationTestRoot m_root;
  FakeAssetAccess m_access;
  ResultsLog m_log;
};

using Entry = std::pair<uint32_t, std::string>;

TEST_F(ValidatorTest, CleanAssetPassesAndIsCompiled) {
  AddAsset("clean");
  // The fake finds an asset by a number made from the first two parts of its kuid: 100 * 100000 +
  // 2001 = 10002001.
  m_access.assets[100 * 100000 + 2001] = "clean";
  EXPECT_EQ(DAVLib::ValidateAssetByKUID(KUID(100, 2001, 0), &m_log), 0);
  EXPECT_TRUE(Entries().empty());
  ASSERT_EQ(m_access.compiled.size(), 1u);
  // The fake records each compile as the archive, a colon and the asset's full folder.
  EXPECT_EQ(m_access.compiled[0], "local:" + m_root.Root().Join("content/local/clean"));
  EXPECT_TRUE(DataManager::Instance()->expectCompiledTextures);
  EXPECT_STREQ(DataManager::Instance()->GetConfigFileName().c_str(), "config.txt");
}

TEST_F(ValidatorTest, MissingCompulsoryTagFailsWithTheKeyAndNoCompile) {
  AddAsset("nousername");
  m_access.assets[100 * 100000 + 2002] = "nousername";
  // With an empty text table every message is its key.
  EXPECT_EQ(DAVLib::ValidateAssetByKUID(KUID(100, 2002, 0), &m_log), -1);
  EXPECT_EQ(static_cast<uint8_t>(-1), 255);  // the exit code a user sees
  // The tag made for the missing "username" is empty, which its writer
  // reports too.
  EXPECT_EQ(Entries(), (std::vector<Entry>{{3, "$dav_container_missingtag"}, {3, "$dav_container_emptystringerr"}}));
  const ResultsLogEntry entry = m_log.GetEntry(0);
  // The entry also carries the kuid of the asset it belongs to, so a log covering several assets
  // can be told apart.
  EXPECT_STREQ(entry.property.GetValueText().c_str(), "<kuid:100:2002>");
  EXPECT_TRUE(m_access.compiled.empty());
  EXPECT_EQ(m_log.GetErrorCount(), 2u);
}

// Both ways in give up before any check runs: a kuid the access does not know gives -1, a folder
// that does not exist gives false, and neither leaves an entry.
TEST_F(ValidatorTest, UnknownAssetOrMissingFolderFailsSilently) {
  EXPECT_EQ(DAVLib::ValidateAssetByKUID(KUID(100, 9, 0), &m_log), -1);
  EXPECT_FALSE(Validate("nowhere"));
  EXPECT_TRUE(Entries().empty());
}

TEST_F(ValidatorTest, ChunkFormIsPreferred) {
  AddAsset("both");
  // The chunk form lacks "username"; the text form is complete.
  TDBTagHandle soup;
  soup.EnsureContainer();
  // These three tags are what the driver needs to get as far as the tag walk, so the absent
  // "username" is the only fault.
  soup.SetKUID(PString("kuid"), KUID(100, 2003, 0));
  soup.SetString(PString("kind"), PString("scenery"));
  soup.SetFloat(PString("korvex-build"), 3.4f);
  const std::string chump = m_root.Root().Join("content/local/both/config.chump");
  ASSERT_TRUE(SaveSoupFile(soup, PString(), Zun::FilePath(chump.c_str())));
  // Fails although config.txt is complete, which shows that the chunk form was read and the text
  // form was not used to fill the gap.
  EXPECT_FALSE(Validate("both"));
  EXPECT_EQ(Entries(), (std::vector<Entry>{{3, "$dav_container_missingtag"}, {3, "$dav_container_emptystringerr"}}));
  EXPECT_STREQ(DataManager::Instance()->GetConfigFileName().c_str(), "config.chump");
}

TEST_F(ValidatorTest, NoConfigurationIsReportedWithTheFolder) {
  // Puts the text file in place before anything is reported, so the entry below is the full
  // sentence and not its key.
  m_root.UseShippedTexts();
  std::filesystem::create_directories(m_root.Root().Join("content/local/empty"));
  EXPECT_FALSE(Validate("empty"));
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, 3u);
  EXPECT_EQ(entries[0].second, "No config.chump or config.txt could be read in '" +
                                   m_root.Root().Join("content/local/empty") + "'.");
}

// Build 3.4 passes without a message and 3.41 is already an error. A build that is too old, or not
// given, only warns and the asset passes.
TEST_F(ValidatorTest, BuildGate) {
  struct Case {
    const char* build;  // the korvex-build line, or empty for none
    std::vector<Entry> entries;
    bool result;
  } cases[] = {
      {"3.4", {}, true},
      {"3.41", {{3, "$dav_future_asset"}}, false},
      {"", {{2, "$dav_obsolete_asset"}}, true},
      // Builds past any whole number of hundredths are still builds to
      // come, and the lowest still lie before every build.
      {"30000000.0", {{3, "$dav_future_asset"}}, false},
      {"-30000000.0", {{2, "$dav_obsolete_asset"}}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build);
    // Copying from a new log empties m_log, so the entries checked are those of this row alone.
    m_log.CopyFrom(*std::make_unique<ResultsLog>());
    const std::string name = "build" + std::to_string(n++);
    std::string text = "kuid <kuid:100:3000>\nusername \"b\"\nkind \"scenery\"\n";
    if (*c.build) text += std::string("korvex-build ") + c.build + "\n";
    AddConfig(name, text);
    EXPECT_EQ(Validate(name), c.result);
    EXPECT_EQ(Entries(), c.entries);
  }
}

// The kind is matched without regard to case. These configurations have neither kuid nor username,
// yet the only entry is the warning, and the asset goes on to be compiled.
TEST_F(ValidatorTest, ObsoleteKindsOnlyWarn) {
  for (const char* kind : {"WATER", "Water", "vormasket-SKIN"}) {
    SCOPED_TRACE(kind);
    m_log.CopyFrom(*std::make_unique<ResultsLog>());
    // The fake's record lasts as long as the test, so it is emptied for the count of one below.
    m_access.compiled.clear();
    const std::string name = std::string("obsolete-") + kind;
    AddConfig(name, std::string("kind \"") + kind + "\"\nkorvex-build 3.4\n");
    EXPECT_TRUE(Validate(name));
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, 2u);
    EXPECT_TRUE(entries[0].second == "$dav_obsolete_water" || entries[0].second == "$dav_obsolete_vormasket");
    EXPECT_EQ(m_access.compiled.size(), 1u);
  }
}

TEST_F(ValidatorTest, PackedArchiveIsNotChecked) {
  AddAsset("nousername");
  // A "local.ja" beside the "local" folder marks the archive as packed. The asset, which fails
  // when checked, now passes with no entry and no compile.
  std::ofstream(m_root.Root().Join("content/local.ja")) << "packed";
  EXPECT_TRUE(Validate("nousername"));
  EXPECT_TRUE(Entries().empty());
  EXPECT_TRUE(m_access.compiled.empty());
}

TEST_F(ValidatorTest, ExpectCompiledTexturesFollowsTheArchive) {
  for (const char* archive : {"editing", "base", "", "local"}) {
    SCOPED_TRACE(archive);
    const std::string folder = m_root.Root().Join(std::string("content/") + archive + "/clean");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/validation/assets/clean/config.txt",
                               folder + "/config.txt", std::filesystem::copy_options::overwrite_existing);
    // Set to true beforehand, so that for the other archives the false has to come from the
    // validation itself.
    DataManager::Instance()->expectCompiledTextures = true;
    EXPECT_TRUE(Validate("clean", archive));
    EXPECT_EQ(DataManager::Instance()->expectCompiledTextures, std::string(archive) == "local");
  }
}

TEST_F(ValidatorTest, WarningsOnlyStillCompileAndAFailedCompileFails) {
  AddConfig("old", "kuid <kuid:100:3001>\nusername \"o\"\nkind \"scenery\"\nkorvex-build 2.6\n");
  // The warning for build 2.6 does not prevent the compile, which is tried once. Its failure alone
  // turns the result to false and adds no entry here.
  m_access.compileResult = false;
  EXPECT_FALSE(Validate("old"));
  EXPECT_EQ(Entries(), (std::vector<Entry>{{2, "$dav_obsolete_asset"}}));
  EXPECT_EQ(m_access.compiled.size(), 1u);
}

// The texture check is installed as a plain function that cannot carry state, so its result and
// the folder it saw pass through these globals.
bool g_textureResult = true;
std::string g_textureFolder;
bool FakeTextureWalk(DAVLib::Container* container, const Zun::FilePath& root, const Zun::FilePath& folder) {
  g_textureFolder = folder.c_str();
  // The driver starts the walk at the asset's own folder, so both paths are the same.
  EXPECT_STREQ(root.c_str(), folder.c_str());
  ErrorHandler::Instance()->Warning(PString("texture note"), container);
  // Reported beside the warning but absent from the entries checked below: plain messages do not
  // reach the log.
  ErrorHandler::Instance()->Message(PString("texture trace"), container);
  return g_textureResult;
}

TEST_F(ValidatorTest, LaterCheckWarningsReachTheLogWhetherOrNotTheyFail) {
  AddAsset("clean");
  DAVLib::SetTextureFolderCheck(&FakeTextureWalk);
  for (const bool passes : {true, false}) {
    SCOPED_TRACE(passes);
    m_log.CopyFrom(*std::make_unique<ResultsLog>());
    g_textureResult = passes;
    // True in both passes. A texture check that returns false without reporting an error does not
    // fail the asset.
    EXPECT_TRUE(Validate("clean"));
    EXPECT_EQ(Entries(), (std::vector<Entry>{{2, "texture note"}}));
    EXPECT_EQ(g_textureFolder, m_root.Root().Join("content/local/clean"));
  }
  // The hook is not part of the fixture, so it would stay installed for later tests if it were not
  // removed here.
  DAVLib::SetTextureFolderCheck(nullptr);
}

TEST_F(ValidatorTest, ErrorsOfWritersThatSucceedStillFailTheAsset) {
  // A file name of the wrong kind is reported while its writer succeeds.
  AddConfig("picture", "kuid <kuid:100:2010>\nusername \"p\"\nkind \"scenery\"\nkorvex-build 3.4\n"
                       "picture \"photo.png\"\n");
  // The verdict follows the errors reported, not only what the writers return, and the asset is
  // not compiled.
  EXPECT_FALSE(Validate("picture"));
  EXPECT_EQ(Entries(), (std::vector<Entry>{{3, "$dav_container_nopictureext"}}));
  EXPECT_TRUE(m_access.compiled.empty());
}

// The access a command back end would install, with the folder look-up it
// inherits.
class DataFolderAccess : public DAVLib::ValidatorAssetAccess {
 public:
  explicit DataFolderAccess(std::string root) : m_root(std::move(root)) {}
  // Supplies only the archive's folder. Joining an asset's name to it is left to the inherited
  // look-up, which is what the test using this class checks.
  Zun::FilePath GetDataFolderPath(const PString& archive) override {
    return Zun::FilePath((m_root + "/" + archive.c_str()).c_str());
  }
  bool CompileAsset(ResultsLog*, const PString&, const Zun::FilePath&) override { return true; }
  // Finds no asset by kuid, so with this access validation only works by folder.
  bool LocateAsset(const KUID&, ResultsLog*, PString&, Zun::FilePath&) override { return false; }

 private:
  std::string m_root;
};

TEST_F(ValidatorTest, FolderIsCompletedInTheArchiveDataFolder) {
  AddAsset("clean");
  DataFolderAccess access(m_root.Root().Join("content"));
  DAVLib::SetValidatorAssetAccess(&access);
  EXPECT_TRUE(Validate("clean"));
  // A full path is taken as it is; only a bare name is completed with the archive's folder.
  EXPECT_TRUE(Validate(m_root.Root().Join("content/local/clean")));
  EXPECT_FALSE(Validate("missing"));
  EXPECT_FALSE(Validate(m_root.Root().Join("content/local/missing")));
  // Still the clean asset: the two failed look-ups before this did not change the current folder.
  EXPECT_STREQ(DataManager::Instance()->GetCurrentAssetFolder().c_str(), m_root.Root().Join("content/local/clean").c_str());
  EXPECT_TRUE(Entries().empty());
}

// The system's code page is UTF-8: every character stays as it is.
TEST(Utf8ToAnsiPStringTest, ConvertsToTheAnsiCodePage) {
  // Valid UTF-8 comes back byte for byte. The lone byte FF can never occur in UTF-8 and becomes EF
  // BF BD, the encoded replacement character.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xE4\xB8\xAD!", "\xE4\xB8\xAD!"},
      {"bad \xFF", "bad \xEF\xBF\xBD"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(DAVLib::Utf8ToAnsiPString(c.in).c_str(), c.out) << c.in;
  // A null pointer is accepted and gives an empty string.
  EXPECT_STREQ(DAVLib::Utf8ToAnsiPString(nullptr).c_str(), "");
}

// Messages show a path inside the asset's folder from that folder, with no
// separator in front, whether or not the folder text ends in one; anything
// else (a sibling whose name merely starts alike, the folder itself, a
// relative name) is shown whole.
TEST(PathShownFromTest, InsideTheRootIsRelativeElseWhole) {
  // "/inst/local/asset2/body.im" begins with the text of the root "/inst/local/asset", but the
  // next character is "2" and not a separator, so it counts as outside and is shown whole. A root
  // that already ends in "/" gives "body/body.im" with nothing in front.
  struct Case {
    const char* root;
    const char* path;
    const char* shown;
  } const cases[] = {
      {"/inst/local/asset", "/inst/local/asset/missing.im", "missing.im"},
      {"/inst/local/asset/", "/inst/local/asset/body/body.im", "body/body.im"},
      {"/inst/local/asset", "/inst/local/asset2/body.im", "/inst/local/asset2/body.im"},
      {"/inst/local/asset", "/elsewhere/body.im", "/elsewhere/body.im"},
      {"/inst/local/asset", "/inst/local/asset", "/inst/local/asset"},
      {"/inst/local/asset", "body.im", "body.im"},
      {"", "/inst/local/asset/body.im", "/inst/local/asset/body.im"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DAVLib::PathShownFrom(Zun::FilePath(c.root), c.path), c.shown) << c.root << " " << c.path;
}

}  // namespace

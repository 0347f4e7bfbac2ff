// Sample asset folders validated through the validator driver with the
// shipped definition data and interface texts: the result a command would
// see and every finding as the user reads it. A few richer configurations
// then show that the shipped definitions take every container a creator
// would write without complaint.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "assetdb/CategoryTables.h"
#include "commandline/ResultsLog.h"
#include "platform/zun/standard/PString.h"
#include "soup/TDBContainerTag.h"
#include "soup/TDBTagHandle.h"
#include "tests/support/Fixture.h"
#include "tests/validation/FakeAssetAccess.h"
#include "tests/validation/SampleAssets.h"
#include "tests/validation/SoupText.h"
#include "tests/validation/ValidationTestRoot.h"
#include "validation/Container.h"
#include "validation/DataManager.h"
#include "validation/ErrorHandler.h"
#include "validation/Validator.h"

namespace {

using DAVLib::DataManager;
using DAVLib::ErrorHandler;
using Zun::PString;

// A finding as the results log holds it: its type (2 warning, 3 error) and
// its text.
using Finding = std::pair<uint32_t, std::string>;

// Gives each test its own root folder with the shipped texts and definitions, creates the two
// validator singletons and connects a fake asset access that records what was handed over for
// compiling. Tests write assets below content/ in that root, run the validator on them and read
// the results from m_log.
class SampleValidationTest : public ::testing::Test {
 protected:
  SampleValidationTest() : m_access(m_root.Root().Join("content")) {
    m_root.UseShippedTexts();
    const std::string definitions = m_root.Root().Join("bin/DAVData");
    // The definitions are laid out before DataManager::Create is given their folder, so they are
    // in place whenever it reads them.
    validationsamples::LayShippedDefinitions(definitions);
    ErrorHandler::Create();
    DataManager::Create((definitions + "/").c_str());
    DAVLib::SetValidatorAssetAccess(&m_access);
  }
  ~SampleValidationTest() override {
    // The validator holds a plain pointer to m_access, so it is taken back before that member
    // goes; the singletons then go in the reverse order of their creation.
    DAVLib::SetValidatorAssetAccess(nullptr);
    DataManager::Destroy();
    ErrorHandler::Destroy();
  }

  // Lays sample into archive "local" (or the given archive's folder) and
  // validates it as the command host's request would.
  bool ValidateSample(const std::string& sample, const std::string& archive = "local",
                      const std::string& asset = "") {
    // Without an asset name the sample becomes content/<archive>/<sample>. With one, the sample is
    // laid over the whole archive folder and the asset is a folder inside it: "packed", "packed",
    // "packed-asset" copies to content/packed and validates packed-asset there.
    const std::string folder = asset.empty() ? sample : asset;
    const std::string destination =
        m_root.Root().Join("content/" + archive + (asset.empty() ? "/" + sample : std::string()));
    validationsamples::LaySample(sample, destination);
    return DAVLib::ValidateAssetConfig(&m_log, PString(archive.c_str()), Zun::FilePath(folder.c_str()));
  }

  // Reads the log without emptying it, so a second call returns the earlier entries again. A test
  // that validates several assets has to clear m_log between them. The entries are also printed,
  // which shows the real texts when a comparison fails.
  std::vector<Finding> Findings() {
    std::vector<Finding> findings;
    for (uint32_t i = 0; i < m_log.CountEntries(); ++i) {
      const ResultsLogEntry entry = m_log.GetEntry(i);
      findings.emplace_back(entry.type, entry.text.c_str());
      std::cout << "  " << (entry.type == 3 ? "error: " : "warning: ") << entry.text.c_str() << "\n";
    }
    return findings;
  }

  // Must stay declared before m_access, whose constructor argument is a path below this root;
  // members are built in the order of their declaration.
  ValidationTestRoot m_root;
  FakeAssetAccess m_access;
  ResultsLog m_log;
};

TEST_F(SampleValidationTest, CleanSceneryPassesAndIsCompiled) {
  EXPECT_TRUE(ValidateSample("clean-scenery"));
  EXPECT_EQ(Findings(), std::vector<Finding>{});
  // The size is asserted first because the next line indexes the list. An entry is the archive's
  // name, a colon and the asset's full folder.
  ASSERT_EQ(m_access.compiled.size(), 1u);
  EXPECT_EQ(m_access.compiled[0], "local:" + m_root.Root().Join("content/local/clean-scenery"));
}

TEST_F(SampleValidationTest, OldTraincarIsUpgradedAndPassesWithItsProgressiveMeshesWarnedOf) {
  EXPECT_TRUE(ValidateSample("old-traincar"));
  // LaySample writes two progressive meshes, the wagon's body and its shadow, so the same warning
  // is expected twice. Warnings alone leave the result true, and the asset is still compiled.
  const Finding unsupported{2, "This mesh format is no longer supported."};
  EXPECT_EQ(Findings(), (std::vector<Finding>{unsupported, unsupported}));
  EXPECT_EQ(m_access.compiled.size(), 1u);
}

TEST_F(SampleValidationTest, OldTraincarUpgradesToItsGoldenConfiguration) {
  const std::string folder = m_root.Root().Join("content/local/old-traincar");
  validationsamples::LaySample("old-traincar", folder);
  // This test calls ValidateAssetConfiguration itself instead of going through
  // ValidateAssetConfig, so it names the current asset first. Passing its own container lets it
  // read the upgraded soup afterwards.
  DataManager::Instance()->SetCurrentAsset("local", folder.c_str());
  DAVLib::Container container;
  EXPECT_TRUE(DAVLib::ValidateAssetConfiguration(PString("local"), Zun::FilePath((folder + "/config.txt").c_str()),
                                                 &m_log, &container));
  const std::string text = WriteText(container.GetAssetSoup());
  // Setting the variable replaces the golden text in the source tree with this run's output before
  // the comparison below. Such a run does not prove the upgrade right, so read the difference
  // before keeping the new file. Binary mode keeps the line ends as they were written.
  if (std::getenv("KORVEX_WRITE_GOLDEN")) {
    std::ofstream(validationsamples::SamplesFolder() + "/old-traincar.upgraded.txt", std::ios::binary) << text;
  }
  EXPECT_EQ(text, ReadFixture("validation/samples/old-traincar.upgraded.txt"));
}

TEST_F(SampleValidationTest, FutureBuildStopsAtTheGate) {
  EXPECT_FALSE(ValidateSample("future-asset"));
  EXPECT_EQ(Findings(),
            (std::vector<Finding>{{3, "This asset needs a newer build than this program supports."}}));
  // A failed asset must not reach the compile step; the tests of an unknown kind and of a packed
  // set check the same list.
  EXPECT_TRUE(m_access.compiled.empty());
}

TEST_F(SampleValidationTest, ObsoleteKindOnlyWarns) {
  EXPECT_TRUE(ValidateSample("obsolete-kind"));
  // The finding gives the kind in lower case although the sample writes it as "Water".
  EXPECT_EQ(Findings(), (std::vector<Finding>{{2, "Assets of kind 'water' are obsolete."}}));
  EXPECT_EQ(m_access.compiled.size(), 1u);
}

TEST_F(SampleValidationTest, KindWithoutDefinitionFails) {
  EXPECT_FALSE(ValidateSample("unknown-kind"));
  EXPECT_EQ(Findings(), (std::vector<Finding>{{3, "There is no definition for this asset's kind."}}));
  EXPECT_TRUE(m_access.compiled.empty());
}

TEST_F(SampleValidationTest, AssetOfAPackedContentSetIsNotRead) {
  // The archive lies beside the folder content/packed, not in it. While it exists the asset passes
  // unread, so the same configuration can fail further down.
  ASSERT_TRUE(m_root.Root().WriteFile("content/packed.ja", "packed archive"));
  EXPECT_TRUE(ValidateSample("packed", "packed", "packed-asset"));
  EXPECT_EQ(Findings(), std::vector<Finding>{});
  EXPECT_TRUE(m_access.compiled.empty());
  // Without the packed archive the same asset is read, and fails.
  ASSERT_TRUE(std::filesystem::remove(m_root.Root().Join("content/packed.ja")));
  EXPECT_FALSE(DAVLib::ValidateAssetConfig(&m_log, PString("packed"), Zun::FilePath("packed-asset")));
  // The first run left the log empty, so whatever is in it now comes from the second.
  EXPECT_FALSE(Findings().empty());
}

// Configurations using the containers of each family of kinds, each of which
// the shipped definitions accept as written.
TEST_F(SampleValidationTest, RichConfigurationsPass) {
  // The attachment points used in these configurations, such as "a.light0" or "a.otrack0b", are
  // the ones PlainMeshFile gives its mesh. A case that needs another point has to add it there as
  // well.
  struct Case {
    const char* name;
    const char* config;
    std::vector<const char*> files;  // empty files the configuration names
  } cases[] = {
      {"scenery with effects",
       "kind \"scenery\"\n"
       "mesh-table\n{\n default\n {\n  mesh \"body.im\"\n  auto-create 1\n  casts_shadows 1\n"
       "  effects\n  {\n   0\n   {\n    kind \"name\"\n    att \"a.name0\"\n    name \"name\"\n"
       "    fontcolor 255,255,255\n    fontsize 0.2\n   }\n"
       "   1\n   {\n    kind \"corona\"\n    att \"a.light0\"\n    texture-kuid <kuid:100:7007>\n    directional 1\n   }\n"
       "   2\n   {\n    kind \"attachment\"\n    att \"a.sign0\"\n    default-mesh <kuid:100:7008>\n   }\n"
       "  }\n }\n}\n"
       "kuid-table\n{\n 0 <kuid:100:7001>\n}\nobsolete-table\n{\n 0 <kuid:100:7000>\n}\n"
       "extensions\n{\n note-100 \"kept\"\n}\nstring-table-de\n{\n greeting \"Hallo\"\n}\n",
       {"body.im"}},
      {"traincar with its parts",
       "kind \"traincar\"\nmass 30000\nengine 1\ninterior <kuid:100:7002>\n"
       "mesh-table\n{\n default\n {\n  mesh \"body.im\"\n  auto-create 1\n }\n shadow\n {\n  mesh \"shadow.im\"\n }\n}\n"
       "bogeys\n{\n 0\n {\n  bogey <kuid:100:7003>\n  reversed 0\n }\n}\n"
       "smoke0\n{\n mode \"time\"\n attachment \"a.smoke0\"\n rate 5\n velocity 1\n lifetime 2\n"
       " minsize 0.5\n maxsize 2\n}\n"
       "soundscript\n{\n horn\n {\n  trigger \"horn\"\n  distance 10,400\n  sound\n  {\n   0 \"horn.wav\"\n  }\n }\n}\n"
       "queues\n{\n load\n {\n  size 20\n  initial-count 5\n  product-kuid <kuid:100:7004>\n }\n}\n"
       "lights\n{\n 0\n {\n  att \"a.light0\"\n  rgb 255,200,100\n }\n}\n",
       {"horn.wav", "body.im", "shadow.im"}},
      {"turntable with its tracks",
       "kind \"turntable\"\ntrack <kuid:100:7005>\n"
       "mesh-table\n{\n default\n {\n  mesh \"pit.im\"\n  auto-create 1\n }\n}\n"
       "attached-track\n{\n tracko1\n {\n  track <kuid:100:7005>\n  vertices\n  {\n   0 \"a.otrack0a\"\n"
       "   1 \"a.otrack0b\"\n  }\n  useadjoiningtracktype 0\n }\n}\n",
       {"pit.im"}},
      {"interior with cameras", "kind \"interior\"\ncameradefault 0\ncameralist\n{\n camera0 1,2,3,4,0,0\n}\n", {}},
      {"behaviour", "kind \"behavior\"\nscript \"rule\"\nclass \"Rule\"\n", {"rule.gs"}},
      {"ground texture", "kind \"groundtexture\"\ntexture \"grass.texture\"\n",
       {"grass.texture", "grass.texture.txt", "grass.tga"}},
      {"bridge", "kind \"bridge\"\nheight 0\nbridgetrack <kuid:100:7006>\nlength 10\n", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copying an empty log over m_log clears it; otherwise the findings of earlier cases would be
    // compared again with this one's.
    m_log.CopyFrom(*std::make_unique<ResultsLog>());
    // Each case gets its own folder, so a file written for one cannot satisfy a check of another.
    const std::string folder = "rich" + std::to_string(n++);
    // What every case needs, its identity, build and categories, stands here once, so a case lists
    // only what belongs to its kind.
    const std::string text = std::string("kuid <kuid:100:6000>\nusername \"u\"\nkorvex-build 3.4\n"
                                         "category-class \"ZX\"\ncategory-region \"00\"\ncategory-era \"2000s\"\n") +
                             c.config;
    ASSERT_TRUE(m_root.Root().WriteFile("content/local/" + folder + "/config.txt", text));
    // Meshes are loaded by the checks, so they are real ones; other files
    // are only looked for.
    for (const std::string file : c.files)
      ASSERT_TRUE(m_root.Root().WriteFile("content/local/" + folder + "/" + file,
                                          file.ends_with(".im")             ? validationsamples::PlainMeshFile()
                                          : file.ends_with(".tga")          ? validationsamples::TgaImage(64, 64)
                                          : file.ends_with(".texture.txt") ? "Primary=grass.tga\r\n"
                                                                            : ""));
    EXPECT_TRUE(DAVLib::ValidateAssetConfig(&m_log, PString("local"), Zun::FilePath(folder.c_str())));
    // Stricter than the result above, which warnings would leave true: here not even a warning may
    // appear.
    EXPECT_EQ(Findings(), std::vector<Finding>{});
  }
}

// Mistakes a creator makes in those containers, each found by the shipped
// definitions and told in our words.
TEST_F(SampleValidationTest, MistakesInContainersAreFound) {
  // Findings are compared as a whole list, so their order, type and wording count. One slip can
  // give several: the misspelt "bogie" is an unknown tag, leaves "bogey" missing, and "bogey" is
  // then also told to hold no asset.
  struct Case {
    const char* name;
    const char* config;
    std::vector<Finding> findings;
  } cases[] = {
      {"misspelt bogey entry",
       "kind \"traincar\"\nbogeys\n{\n 0\n {\n  bogie <kuid:100:7003>\n }\n}\n",
       {{3, "The tag 'bogie' is not known in container '0'."},
        {3, "The tag 'bogey' is missing."},
        {2, "The tag 'bogey' holds no asset."}}},
      {"smoke without its rate",
       "kind \"traincar\"\nsmoke1\n{\n velocity 1\n lifetime 2\n minsize 0.5\n maxsize 2\n}\n",
       {{3, "The tag 'rate' is missing."}}},
      {"scenery without a mesh table", "kind \"scenery\"\n", {{3, "The container 'mesh-table' is missing."}}},
      {"category outside the lists", "kind \"behavior\"\nscript \"rule\"\nclass \"Rule\"\ncategory-era \"1066s\"\n",
       {{3, "The tag 'category-era' in container 'behavior' has no value chosen."}}},
      {"negative mass", "kind \"traincar\"\nmass -5\n", {{3, "The tag 'mass' must not be negative."}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_log.CopyFrom(*std::make_unique<ResultsLog>());
    const std::string folder = "faulty" + std::to_string(n++);
    std::string text = std::string("kuid <kuid:100:6001>\nusername \"u\"\nkorvex-build 3.4\n"
                                   "category-class \"ZX\"\ncategory-region \"00\"\n") +
                       c.config;
    // The era is added only when the case sets none. Of repeated names the last is kept, so adding
    // it regardless would replace "1066s" with a valid era and the expected finding would not
    // appear.
    if (text.find("category-era") == std::string::npos) text += "category-era \"2000s\"\n";
    ASSERT_TRUE(m_root.Root().WriteFile("content/local/" + folder + "/config.txt", text));
    // Written for each case, though only the behaviour names it; without the file that case would
    // be about a missing script too.
    ASSERT_TRUE(m_root.Root().WriteFile("content/local/" + folder + "/rule.gs", ""));
    EXPECT_FALSE(DAVLib::ValidateAssetConfig(&m_log, PString("local"), Zun::FilePath(folder.c_str())));
    EXPECT_EQ(Findings(), c.findings);
  }
}

// One host validates asset after asset: an alias asset, whose meshes come
// from elsewhere, must not silence the mesh check of the next one.
TEST_F(SampleValidationTest, AliasAssetLeavesNothingForTheNextAsset) {
  // Both assets share this text, including a mesh file that is never written. The alias line is
  // their only difference, so a different outcome for the second asset must come from what the
  // first left behind.
  const std::string header = "kuid <kuid:100:6002>\nusername \"u\"\nkorvex-build 3.4\nkind \"scenery\"\n"
                             "category-class \"ZX\"\ncategory-region \"00\"\ncategory-era \"2000s\"\n"
                             "mesh-table\n{\n default\n {\n  mesh \"gone.im\"\n }\n}\n";
  ASSERT_TRUE(m_root.Root().WriteFile("content/local/alias/config.txt", header + "alias <kuid:100:7009>\n"));
  ASSERT_TRUE(m_root.Root().WriteFile("content/local/faulty/config.txt", header));
  // The result is not looked at: this run is here for the state it may leave. Its findings are
  // cleared next so that they do not mix with those of the second asset.
  DAVLib::ValidateAssetConfig(&m_log, PString("local"), Zun::FilePath("alias"));
  m_log.CopyFrom(*std::make_unique<ResultsLog>());
  EXPECT_FALSE(DAVLib::ValidateAssetConfig(&m_log, PString("local"), Zun::FilePath("faulty")));
  // Two findings are expected because the header's "default" entry names a mesh that does not
  // exist and sets no "auto-create".
  EXPECT_EQ(Findings(), (std::vector<Finding>{{3, "The mesh 'gone.im' cannot be loaded."},
                                              {2, "No mesh of the mesh table is shown (no 'auto-create' set)."}}));
}

// Every kind the asset database knows has a definition: a minimal asset of
// each kind of both kind tables is checked against one, whatever else it
// lacks.
TEST_F(SampleValidationTest, EveryKindOfTheKindTablesHasADefinition) {
  // A set, because a kind may stand in both tables and needs checking once.
  std::set<std::string> kinds;
  for (const KindCategoryClassRow* row = KindCategoryClassTable; *row->kind; ++row) kinds.insert(row->kind);
  // This table ends at the row with an empty category class, not an empty kind, so a row without a
  // kind may come before the end. Such a row is skipped, not taken as the end.
  for (const KindCodeCategoryClassRow* row = KindCodeCategoryClassTable; *row->categoryClass; ++row)
    if (*row->kind) kinds.insert(row->kind);
  const Finding noDefinition{3, "There is no definition for this asset's kind."};
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    m_log.CopyFrom(*std::make_unique<ResultsLog>());
    ASSERT_TRUE(m_root.Root().WriteFile("content/local/" + kind + "/config.txt",
                                        "kuid <kuid:100:6100>\nusername \"u\"\nkorvex-build 3.4\nkind \"" + kind +
                                            "\"\ncategory-class \"ZX\"\ncategory-region \"00\"\n"
                                            "category-era \"2000s\"\n"));
    // These assets lack much that their kinds ask for, so the result is ignored and only the
    // finding about a missing definition is searched for.
    DAVLib::ValidateAssetConfig(&m_log, PString("local"), Zun::FilePath(kind.c_str()));
    const std::vector<Finding> findings = Findings();
    EXPECT_EQ(std::find(findings.begin(), findings.end(), noDefinition), findings.end());
  }
}

// A configuration with long tables (and many tags at its top) is checked in
// work that grows with its entries, not with their square: four times the
// entries cost about four times the name comparisons, where looking for
// each new tag's name among those before it cost sixteen.
TEST_F(SampleValidationTest, LongTablesAreCheckedInWorkLinearInTheirEntries) {
  // Validates an asset with the given number of entries in each of two tables, and a quarter as
  // many stray tags at the top, and returns how many name comparisons that took.
  auto work = [&](int entries) {
    std::string text =
        "kuid <kuid:100:6300>\nusername \"u\"\nkorvex-build 3.4\nkind \"scenery\"\n"
        "category-class \"ZX\"\ncategory-region \"00\"\ncategory-era \"2000s\"\n";
    for (int i = 0; i < entries / 4; ++i) text += "stray" + std::to_string(i) + " 1\n";
    text += "string-table\n{\n";
    for (int i = 0; i < entries; ++i) text += "  entry" + std::to_string(i) + " \"text\"\n";
    text += "}\nkuid-table\n{\n";
    for (int i = 0; i < entries; ++i) text += "  " + std::to_string(i) + " <kuid:100:6300>\n";
    text += "}\n";
    const std::string folder = "long" + std::to_string(entries);
    EXPECT_TRUE(m_root.Root().WriteFile("content/local/" + folder + "/config.txt", text));
    m_log.CopyFrom(*std::make_unique<ResultsLog>());
    // Both counters run on across validations, so the work is the difference between the readings.
    // The first is taken after the text is built and written, just before the call.
    const uint64_t before = TDBContainerTag::NamesCompared() + DAVLib::Container::TagNamesCompared();
    DAVLib::ValidateAssetConfig(&m_log, PString("local"), Zun::FilePath(folder.c_str()));
    // For 400 entries there are 100 stray tags and so 101 findings, for 1600 there are 401. This
    // shows the whole configuration was gone through, so a low count cannot come from stopping
    // early.
    EXPECT_EQ(m_log.CountEntries(), uint32_t(entries / 4 + 1)) << "one finding for each stray tag, and the mesh table";
    return TDBContainerTag::NamesCompared() + DAVLib::Container::TagNamesCompared() - before;
  };
  const uint64_t small = work(400), large = work(1600);
  // With four times the entries, linear work grows about 4 times and quadratic work about 16
  // times; a limit of 6 tells them apart and leaves room for costs that do not scale exactly.
  EXPECT_LT(large, small * 6) << small << " then " << large;
}

// A KUID reference that is no KUID is told of, wherever the data names one.
TEST_F(SampleValidationTest, JunkInKUIDReferencesIsReported) {
  ASSERT_TRUE(m_root.Root().WriteFile("content/local/car/config.txt",
                                      "kuid <kuid:100:6200>\nusername \"u\"\nkorvex-build 3.4\nkind \"traincar\"\n"
                                      "category-class \"XF\"\ncategory-region \"00\"\ncategory-era \"2000s\"\n"
                                      "enginespec \"garbage\"\nalias \"nonsense\"\n"
                                      "kuid-table\n{\n  0 <kuid:100:7001>\n  1 \"junk\"\n}\n"
                                      "bogeys\n{\n  0\n  {\n    bogey \"wheels\"\n  }\n}\n"));
  DAVLib::ValidateAssetConfig(&m_log, PString("local"), Zun::FilePath("car"));
  const std::vector<Finding> findings = Findings();
  // "1" is the name of the second kuid-table entry, the one holding "junk". Each tag is searched
  // for rather than the whole list compared, so other findings about this car do not matter here.
  for (const char* tag : {"enginespec", "alias", "1", "bogey"}) {
    const Finding told{2, std::string("The tag '") + tag + "' holds no asset."};
    EXPECT_NE(std::find(findings.begin(), findings.end(), told), findings.end()) << tag;
  }
}

}  // namespace

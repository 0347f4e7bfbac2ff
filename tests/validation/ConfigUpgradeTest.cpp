// The upgrade of configurations older than build 2.9: golden upgraded soups
// for old asset kinds (with small meshes carrying the attachment points the
// builders look for), the gate, the numbered category lists, the builders
// one by one, and the removal of obsolete and stray tags.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/threads/MainThread.h"
#include "foundation/threads/ThreadTaskQueue.h"
#include "platform/zun/standard/PString.h"
#include "soup/ConfigText.h"
#include "soup/FloatArray.h"
#include "soup/TDBTagHandle.h"
#include "tests/mesh/AnimationFileBuilder.h"
#include "tests/mesh/CubeMesh.h"
#include "tests/mesh/MeshFileBuilder.h"
#include "tests/support/Fixture.h"
#include "tests/validation/SoupText.h"
#include "tests/validation/ValidationTestRoot.h"
#include "validation/BuildNumber.h"
#include "validation/Container.h"
#include "validation/DataManager.h"
#include "validation/ErrorHandler.h"
#include "validation/upgrade/ConfigUpgrade.h"

namespace {

using DAVLib::DataManager;
using DAVLib::ErrorHandler;
using Zun::PString;

// The test cube with the given attachment points; with its bones it is an
// animated (skinned) mesh.
std::string MeshWithPoints(const std::vector<std::string>& points, bool bones = false) {
  meshtest::MeshDesc m = meshtest::CubeDesc();
  // The cube comes with bones, so they are taken off unless the caller wants a skinned mesh.
  if (!bones) m.bones.clear();
  m.attachments.clear();
  for (const std::string& name : points) {
    meshtest::AttachmentDesc a;
    a.name = name;
    m.attachments.push_back(a);
  }
  return meshtest::IndexedMesh(m).String();
}

TDBTagHandle ReadText(const std::string& text) {
  TDBTagHandle soup;
  ReadConfigText(soup, text.data(), text.size(), false);
  // A text without tags, like the last bogey case, still has to give a container that the builders
  // can add to.
  soup.EnsureContainer();
  return soup;
}

// Top-level names in order.
std::vector<std::string> Names(const TDBTagHandle& soup) {
  // The order is kept because several tests check where the upgrade puts a new tag, not just that
  // it exists.
  std::vector<std::string> names;
  for (uint32_t i = 0; i < soup.CountTags(); ++i) names.emplace_back(soup.GetTagName(static_cast<int32_t>(i)).c_str());
  return names;
}

// Each test gets its own root folder, error handler and data manager. The builders look up meshes
// by relative name in the current asset's folder, so WriteMesh and SetCurrentAsset have to use the
// same m_asset.
class ConfigUpgradeTest : public ::testing::Test {
 protected:
  // The argument picks the definition set, so a derived fixture can run the same steps against
  // other definitions. The error handler is made before the data manager, and the destructor takes
  // them down in the opposite order.
  explicit ConfigUpgradeTest(const char* definitions = "upgrade/definitions") : m_definitions(definitions) {
    ErrorHandler::Create();
    DataManager::Create(m_root.DefinitionFolder(m_definitions).c_str());
    EXPECT_TRUE(DataManager::Instance()->LoadDefinitions());
    m_asset = m_root.Root().Join("asset");
    std::filesystem::create_directories(m_asset);
    DataManager::Instance()->SetCurrentAsset("", m_asset.c_str());
  }
  ~ConfigUpgradeTest() override {
    DataManager::Destroy();
    ErrorHandler::Destroy();
  }

  // The parent folders are made first, so "Pit/Pit.im" works in an empty asset folder. A second
  // call with the same name replaces the file, which the attachment count test relies on.
  void WriteMesh(const std::string& relative, const std::vector<std::string>& points, bool bones = false) const {
    const std::filesystem::path path = std::filesystem::path(m_asset) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << MeshWithPoints(points, bones);
  }

  // The gate as Validate runs it: with the asset's stored build.
  static void Gate(TDBTagHandle& soup) {
    // The build is held by the data manager, not by the soup, so it has to be set again for each
    // soup before the gate is asked. Without a korvex-build tag the default asset build is used.
    DataManager::Instance()->SetCurrentBuild(
        DAVLib::StoredBuild(soup.GetFloat(PString("korvex-build"), DAVLib::kDefaultAssetBuild)));
    DAVLib::UpgradeAssetConfigIfOld(soup);
  }

  std::string m_definitions;
  ValidationTestRoot m_root;
  std::string m_asset;
};

// ---- golden soups

struct GoldenCase {
  // Names both the trace and the fixture folder under validation/upgrade that holds config.txt and
  // upgraded.txt.
  const char* name;
  std::map<std::string, std::vector<std::string>> meshes;  // relative path: attachment points
};

TEST_F(ConfigUpgradeTest, OldConfigurationsUpgradeToTheirGoldenSoups) {
  const GoldenCase cases[] = {
      {"traincar", {}},
      {"turntable",
       {{"Pit/Pit.im", {"a.otrack0a", "a.otrack0b", "a.otrack1a", "a.otrack1b", "a.otrack2a"}},
        {"Deck/Deck.im", {"a.itrack0a"}}}},
      {"crossing", {{"gates/gates.im", {"a.road0a", "a.road0b", "a.track0a", "a.track0b", "a.track1b"}}}},
      {"obsolete", {}},
      {"scenery", {{"shop.im", {"a.name0", "a.name2", "b.name1"}}}},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Meshes of the case before would otherwise still be found and could add tracks or effects to
    // this one.
    std::filesystem::remove_all(m_asset);
    std::filesystem::create_directories(m_asset);
    for (const auto& [path, points] : c.meshes) WriteMesh(path, points);
    const std::string folder = std::string("validation/upgrade/") + c.name;
    TDBTagHandle soup = ReadText(ReadFixture(folder + "/config.txt"));
    Gate(soup);
    const std::string upgraded = WriteText(soup);
    EXPECT_EQ(upgraded, ReadFixture(folder + "/upgraded.txt"));
    // With the variable set to any value, the result is written over the golden file in the source
    // tree. The comparison above has already run by then, so a changed result still fails in this
    // run and passes from the next one on. Look through the changed files before keeping them.
    if (std::getenv("KORVEX_WRITE_GOLDEN")) {
      std::ofstream(std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/" + folder + "/upgraded.txt",
                    std::ios::binary)
          << upgraded;
    }

    // An upgraded configuration is left as it is.
    Gate(soup);
    // The first pass set korvex-build to 2.9, so the gate has to leave the same soup alone now.
    EXPECT_EQ(WriteText(soup), upgraded);
    // The same has to hold after a trip through text: the build read back from the written file
    // must not fall below 2.9, or the asset would be upgraded again on each load.
    TDBTagHandle again = ReadText(upgraded);
    Gate(again);
    EXPECT_EQ(WriteText(again), upgraded);
  }
}

// ---- gate

TEST_F(ConfigUpgradeTest, GateUpgradesBelowTwoNineOnly) {
  // The build is compared as a number, so 2.89 lies below 2.9 and is upgraded. A configuration
  // that states no build counts as old.
  struct Case {
    const char* build;  // the korvex-build line's value, or null for none
    bool upgraded;
  } cases[] = {{"2.9", false}, {"3.4", false}, {"2.8", true}, {"2.89", true}, {nullptr, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build ? c.build : "none");
    std::string text = "kind \"scenery\"\nthumbnail \"t.jpg\"\n";
    if (c.build) text += std::string("korvex-build ") + c.build + "\n";
    TDBTagHandle soup = ReadText(text);
    Gate(soup);
    // The upgrade drops "thumbnail", so the tag still being there shows that the gate stayed shut.
    EXPECT_EQ(soup.HasTag(PString("thumbnail")), !c.upgraded);
    if (c.upgraded) {
      EXPECT_FLOAT_EQ(soup.GetFloat(PString("korvex-build"), 0.0f), 2.9f);
    }
  }
}

TEST_F(ConfigUpgradeTest, ValidateRunsTheUpgradeOnTheAssetSoup) {
  TDBTagHandle soup = ReadText("kind \"scenery\"\nkorvex-build 2.8\nthumbnail \"t.jpg\"\n");
  DAVLib::Container container;
  // Validate's answer does not matter here. The checks below look at the caller's own soup, which
  // the upgrade changes in place.
  container.Validate(soup);
  EXPECT_FALSE(soup.HasTag(PString("thumbnail")));
  EXPECT_FLOAT_EQ(soup.GetFloat(PString("korvex-build"), 0.0f), 2.9f);
}

// ---- general steps

struct ListCase {
  const char* config;
  const char* region;  // "category-region" afterwards
  const char* era;     // "category-era" afterwards
  // A numbered tag that stands after a gap is not joined and stays in the soup.
  std::vector<std::string> left;  // numbered tags still there
};

TEST_F(ConfigUpgradeTest, NumberedRegionsAndErasJoin) {
  // Numbering may start at 0 or 1 and ends at the first gap: with regions 0 and 2, "gb" gives "GB"
  // and category-region-2 stays. Regions are put in upper case, and the era 1950 becomes "1950s".
  // Values that are no region, such as "eu" or "World Trees", give "00", and a missing era gives
  // "1800s". A numbered region wins over a plain one, so "au" replaces "GB".
  const ListCase cases[] = {
      {"category-region-1 \"gb\"\ncategory-region-2 \"fr\"\n", "GB;FR", "1800s", {}},
      {"category-region-0 \"gb\"\ncategory-region-2 \"fr\"\n", "GB", "1800s", {"category-region-2"}},
      {"category-era-0 1950\ncategory-era-1 \"1960s\"\n", "00", "1950s;1960s", {}},
      {"category-region-0 \"eu\"\n", "00", "1800s", {}},
      {"category-region \"World Trees\"\n", "00", "1800s", {}},
      {"category-region \"AU\"\ncategory-era \"1990s\"\n", "AU", "1990s", {}},
      {"category-region-0 \"au\"\ncategory-region \"GB\"\n", "AU", "1800s", {}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.config);
    TDBTagHandle soup = ReadText(std::string("kind \"scenery\"\n") + c.config);
    DAVLib::UpgradeAssetConfig(soup);
    EXPECT_STREQ(soup.GetString(PString("category-region")).c_str(), c.region);
    EXPECT_STREQ(soup.GetString(PString("category-era")).c_str(), c.era);
    std::vector<std::string> left;
    // The dash after the word keeps the joined "category-region" and "category-era" out of the
    // list.
    for (const std::string& name : Names(soup))
      if (name.find("-region-") != std::string::npos || name.find("-era-") != std::string::npos) left.push_back(name);
    EXPECT_EQ(left, c.left);
  }
}

struct StepCase {
  // Added after a scenery kind line, so the general steps run together with those for scenery.
  const char* config;
  const char* tag;
  const char* value;  // the tag's string value afterwards, or null when it is gone
};

TEST_F(ConfigUpgradeTest, SingleStepsKeepOrDropTags) {
  // The rows fix the order of precedence as well as the single results. An rgb of two numbers goes
  // and one of three stays. For the username, an existing one wins over "name", and "name" wins
  // over "asset-filename". "function" goes when trackside is 2 but stays when there is no
  // trackside. A known category-class keeps its spelling, even "bc" in lower case, while "AH" or a
  // missing one becomes "ZX".
  const StepCase cases[] = {
      {"rgb 255,0\n", "rgb", nullptr},
      {"rgb 255,0,0\n", "rgb", "255,0,0"},
      {"username \"mine\"\nname \"other\"\n", "username", "mine"},
      {"name \"other\"\nasset-filename \"file\"\n", "username", "other"},
      {"asset-filename \"file\"\n", "username", "file"},
      {"scriptlibrary \"a.gs\"\n", "script", "a.gs"},
      {"classlibrary \"A\"\n", "class", "A"},
      {"license \"\"\n", "license", nullptr},
      {"license \"mine\"\n", "license", "mine"},
      {"region \"x\"\n", "region", nullptr},
      {"trackside 2\nfunction \"f\"\n", "function", nullptr},
      {"function \"f\"\n", "function", "f"},
      {"category-class \"bc\"\n", "category-class", "bc"},
      {"category-class \"FT\"\n", "category-class", "FT"},
      {"category-class \"AH\"\n", "category-class", "ZX"},
      {"", "category-class", "ZX"},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.config);
    TDBTagHandle soup = ReadText(std::string("kind \"scenery\"\n") + c.config);
    DAVLib::UpgradeAssetConfig(soup);
    // Null asks for the tag itself to be gone; an empty value left behind would not do.
    if (c.value) {
      EXPECT_STREQ(soup.GetString(PString(c.tag)).c_str(), c.value);
    } else {
      EXPECT_FALSE(soup.HasTag(PString(c.tag)));
    }
  }
}

TEST_F(ConfigUpgradeTest, MapKeepsItsRegionUnlessNull) {
  // Scenery loses its region tag, as the table above shows, but a map keeps one that holds a KUID.
  // The word "none" gives no KUID, so that region is removed from a map too.
  TDBTagHandle soup = ReadText("kind \"map\"\nregion <kuid:100:7>\n");
  DAVLib::UpgradeAssetConfig(soup);
  EXPECT_TRUE(soup.HasTag(PString("region")));
  soup = ReadText("kind \"map\"\nregion \"none\"\n");
  DAVLib::UpgradeAssetConfig(soup);
  EXPECT_FALSE(soup.HasTag(PString("region")));
}

TEST_F(ConfigUpgradeTest, SoundNamesWithoutValuesBecomeIndexes) {
  TDBTagHandle soup = ReadText(
      "kind \"scenery\"\nsoundscript\n{\n  a\n  {\n    sound\n    {\n      x.wav \"y.wav\"\n      z.wav \"\"\n"
      "      horn.wav\n    }\n  }\n  b\n  {\n    sound \"plain\"\n  }\n}\n");
  DAVLib::UpgradeAssetConfig(soup);
  const TDBTagHandle scripts = soup.GetContainer(PString("soundscript"));
  const TDBTagHandle sound = scripts.GetContainer(PString("a")).GetContainer(PString("sound"));
  // The new name is the tag's position in the list, not a count of the renamed tags. x.wav has a
  // value and keeps its name at position 0, so z.wav with its empty value becomes "1" and horn.wav
  // without one becomes "2". The old name moves into the value.
  EXPECT_EQ(Names(sound), (std::vector<std::string>{"x.wav", "1", "2"}));
  EXPECT_STREQ(sound.GetString(PString("x.wav")).c_str(), "y.wav");
  EXPECT_STREQ(sound.GetString(PString("1")).c_str(), "z.wav");
  EXPECT_STREQ(sound.GetString(PString("2")).c_str(), "horn.wav");
  // A data tag becomes an empty container.
  const TDBTagHandle plain = scripts.GetContainer(PString("b")).GetContainer(PString("sound"));
  EXPECT_FALSE(plain.IsNull());
  EXPECT_EQ(plain.CountTags(), 0u);
}

TEST_F(ConfigUpgradeTest, EffectsNamedNameGetTheirKey) {
  TDBTagHandle soup = ReadText(
      "kind \"scenery\"\nnight \"n\"\nmesh-table\n{\n  default\n  {\n    effects\n    {\n      label\n      {\n"
      "        kind \"name\"\n      }\n      lamp\n      {\n        kind \"corona\"\n      }\n    }\n  }\n}\n");
  DAVLib::UpgradeAssetConfig(soup);
  EXPECT_FALSE(soup.HasTag(PString("night")));
  const TDBTagHandle effects =
      soup.GetContainer(PString("mesh-table")).GetContainer(PString("default")).GetContainer(PString("effects"));
  // An effect of kind "name" is given a "name" tag holding its own key, here "label". The corona
  // beside it shows that other kinds get none.
  EXPECT_STREQ(effects.GetContainer(PString("label")).GetString(PString("name")).c_str(), "label");
  EXPECT_FALSE(effects.GetContainer(PString("lamp")).HasTag(PString("name")));
}

TEST_F(ConfigUpgradeTest, KindRowsRemoveTheirOldTags) {
  struct Case {
    const char* config;
    const char* tag;
    // Also true for a tag that the upgrade makes itself, such as "texture" from asset-filename or
    // "thumbnails" from icon-texture.
    bool kept;
  } cases[] = {
      {"kind \"groundtexture\"\nasset-filename \"g\"\n", "texture", true},
      {"kind \"Texture\"\nrgb 1,2,3\nlight 1\n", "rgb", false},
      {"kind \"mesh\"\nlight 1\n", "light", false},
      {"kind \"track\"\nasset-filename \"t\"\nheight 1\n", "height", false},
      {"kind \"track\"\nheight 1\n", "height", true},
      {"kind \"bridge\"\nasset-filename \"b\"\nmini \"m\"\n", "mini", false},
      {"kind \"traincar\"\nrunning-numbers \"5\"\n", "running-numbers", true},
      {"kind \"traincar\"\nrunning-numbers\n{\n  0 \"1\"\n}\n", "running-numbers", false},
      {"kind \"behavior\"\nicon-texture \"i.tga\"\n", "thumbnails", true},
      {"kind \"mospeedboard\"\nfunction \"f\"\n", "function", false},
      {"kind \"mosignal\"\ntrackside 1\nfunction \"f\"\n", "function", true},
  };
  // Some rows come in pairs that differ in one condition. A track loses "height" when it has an
  // asset-filename and keeps it otherwise. A traincar keeps running-numbers as a string but loses
  // them as a container. "Texture" with a capital shows that the kind is matched without regard to
  // case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    TDBTagHandle soup = ReadText(c.config);
    DAVLib::UpgradeAssetConfig(soup);
    EXPECT_EQ(soup.HasTag(PString(c.tag)), c.kept);
  }
  TDBTagHandle soup = ReadText("kind \"groundtexture\"\nasset-filename \"g\"\n");
  DAVLib::UpgradeAssetConfig(soup);
  EXPECT_STREQ(soup.GetString(PString("texture")).c_str(), "g.texture");
}

TEST_F(ConfigUpgradeTest, IconBecomesTheFirstThumbnail) {
  TDBTagHandle soup = ReadText("kind \"scenery\"\nicon-texture \"icon.tga\"\n");
  DAVLib::UpgradeAssetConfig(soup);
  EXPECT_FALSE(soup.HasTag(PString("icon-texture")));
  const TDBTagHandle image = soup.GetContainer(PString("thumbnails")).GetContainer(PString("0"));
  EXPECT_STREQ(image.GetString(PString("image")).c_str(), "icon.tga");
  // No icon.tga is written to the asset folder, so the size of 64 by 64 is set by the upgrade and
  // not read from an image.
  EXPECT_EQ(image.GetInt(PString("width"), 0), 64);
  EXPECT_EQ(image.GetInt(PString("height"), 0), 64);
}

// ---- mesh tables, bogeys and cameras

struct BogeyCase {
  const char* config;
  // The content number is the last part of the KUID, 10 for <kuid:1:10>. Reversed is 1 for a bogey
  // whose tag ended in "-r".
  std::vector<std::pair<int32_t, int32_t>> entries;  // bogey content number, reversed
  std::vector<std::string> left;
};

TEST_F(ConfigUpgradeTest, BogeyTagsBecomeTheBogeyList) {
  // The list runs to the first missing number: bogey, bogey-1 and bogey-3 give two entries and
  // leave bogey-3. Either the plain or the "-r" form fills a place, so bogey-r takes the first one
  // and bogey-0 stays behind. "none" is no KUID, so its tag stays as well.
  const BogeyCase cases[] = {
      {"bogey <kuid:1:10>\nbogey-1 <kuid:1:11>\nbogey-3 <kuid:1:13>\n", {{10, 0}, {11, 0}}, {"bogey-3"}},
      {"bogey-0 <kuid:1:10>\nbogey-0-r <kuid:1:11>\n", {{10, 0}, {11, 1}}, {}},
      {"bogey-r <kuid:1:12>\nbogey-0 <kuid:1:10>\n", {{12, 1}}, {"bogey-0"}},
      {"bogey \"none\"\n", {}, {"bogey"}},
      {"", {}, {}},
  };
  for (const BogeyCase& c : cases) {
    SCOPED_TRACE(c.config);
    TDBTagHandle soup = ReadText(c.config);
    // The builder runs by itself, so the tags it leaves are seen before any other step of the
    // upgrade can remove them.
    DAVLib::BuildTraincarBogeys(soup);
    const TDBTagHandle bogeys = soup.GetContainer(PString("bogeys"));
    // The container is made even when no bogey was found, and is then empty.
    ASSERT_FALSE(bogeys.IsNull());
    ASSERT_EQ(bogeys.CountTags(), c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      const TDBTagHandle entry = bogeys.GetContainer(PString(std::to_string(i).c_str()));
      EXPECT_EQ(entry.GetKUID(PString("bogey"), KUID()).content, c.entries[i].first);
      // The default of -1 tells a missing "reversed" from one that is 0.
      EXPECT_EQ(entry.GetInt(PString("reversed"), -1), c.entries[i].second);
    }
    // The builder adds its list after the tags already there, so the last name has to be "bogeys".
    // Found anywhere else, it would stay in the list and fail the comparison.
    std::vector<std::string> left = Names(soup);
    left.pop_back();  // "bogeys"
    EXPECT_EQ(left, c.left);
  }
}

TEST_F(ConfigUpgradeTest, BogeyKindGetsBodyAndShadow) {
  TDBTagHandle soup = ReadText("kind \"bogey\"\nasset-filename \"bg\"\nlight 1\n");
  DAVLib::UpgradeAssetConfig(soup);
  EXPECT_FALSE(soup.HasTag(PString("light")));
  const TDBTagHandle table = soup.GetContainer(PString("mesh-table"));
  // Both paths are made from asset-filename alone, as no mesh is written here: "bg" gives "bg.pm"
  // and "bg_shadow/bg_shadow.pm". The shadow is listed but not created by itself, so its
  // auto-create is 0.
  EXPECT_STREQ(table.GetContainer(PString("default")).GetString(PString("mesh")).c_str(), "bg.pm");
  EXPECT_EQ(table.GetContainer(PString("default")).GetInt(PString("auto-create"), -1), 1);
  EXPECT_STREQ(table.GetContainer(PString("shadow")).GetString(PString("mesh")).c_str(), "bg_shadow/bg_shadow.pm");
  EXPECT_EQ(table.GetContainer(PString("shadow")).GetInt(PString("auto-create"), -1), 0);
}

TEST_F(ConfigUpgradeTest, JunctionModesBecomeLowerCasedEntries) {
  TDBTagHandle soup = ReadText("kind \"mojunction\"\nasset-filename \"j\"\nmode0 \"Left\"\nmode1 \"Right\"\n");
  DAVLib::UpgradeAssetConfig(soup);
  const TDBTagHandle table = soup.GetContainer(PString("mesh-table"));
  // Only the entry's name is put in lower case. The path keeps the spelling of the mode tag, since
  // file names may be case sensitive, so "Left" gives entry "left" with "Left/Left.im".
  EXPECT_EQ(Names(table), (std::vector<std::string>{"left", "right"}));
  EXPECT_STREQ(table.GetContainer(PString("left")).GetString(PString("mesh")).c_str(), "Left/Left.im");
  EXPECT_STREQ(table.GetContainer(PString("left")).GetString(PString("auto-create")).c_str(), "1");
  // The junction builder writes auto-create as a string, and the type is checked because reading
  // the value as text would not show a change to a number.
  EXPECT_EQ(table.GetContainer(PString("left")).GetTagTypeByName(PString("auto-create")), kSoupTypeString);
  EXPECT_STREQ(table.GetContainer(PString("right")).GetString(PString("auto-create")).c_str(), "0");
  EXPECT_FALSE(soup.HasTag(PString("mode0")));
  EXPECT_FALSE(soup.HasTag(PString("mode1")));
}

TEST_F(ConfigUpgradeTest, InteriorAttachmentsAndCameras) {
  TDBTagHandle soup = ReadText(
      "kind \"interior\"\nasset-filename \"cab\"\nmesh \"cab.im\"\ncamera 1,2,3,4\nattachment\n{\n  lever\n  {\n"
      "    mesh \"lever.im\"\n    att \"a.lever\"\n  }\n  seat\n  {\n    mesh \"seat.im\"\n    att \"a.seat\"\n"
      "    att-parent \"frame\"\n  }\n  odd \"x\"\n}\n");
  DAVLib::UpgradeAssetConfig(soup);
  const TDBTagHandle table = soup.GetContainer(PString("mesh-table"));
  // The attachments come first in their old order and the interior's own mesh follows as
  // "default". A missing att-parent is filled in with "default", while the seat keeps its "frame".
  // The data tag "odd" turns into an empty container.
  EXPECT_EQ(Names(table), (std::vector<std::string>{"lever", "seat", "odd", "default"}));
  EXPECT_STREQ(table.GetContainer(PString("lever")).GetString(PString("att-parent")).c_str(), "default");
  EXPECT_STREQ(table.GetContainer(PString("seat")).GetString(PString("att-parent")).c_str(), "frame");
  EXPECT_EQ(table.GetContainer(PString("odd")).CountTags(), 0u);
  EXPECT_STREQ(table.GetContainer(PString("default")).GetString(PString("mesh")).c_str(), "cab.im");
  EXPECT_FALSE(soup.HasTag(PString("attachment")));
  EXPECT_FALSE(soup.HasTag(PString("mesh")));

  FloatArray camera;
  EXPECT_TRUE(soup.GetContainer(PString("cameralist")).GetFloatList(PString("camera0"), camera));
  // A camera of four numbers is filled up with zeros to six. The values are copied into a vector
  // because the array has to be released with FreeFloatArray afterwards.
  EXPECT_EQ(std::vector<float>(camera.data, camera.data + camera.count), (std::vector<float>{1, 2, 3, 4, 0, 0}));
  FreeFloatArray(camera);
  EXPECT_FALSE(soup.HasTag(PString("camera")));
  // The source had no cameradefault, so the upgrade adds one that points at camera0.
  EXPECT_EQ(soup.GetInt(PString("cameradefault"), -1), 0);
}

TEST_F(ConfigUpgradeTest, InteriorCameraJoinsAnExistingList) {
  TDBTagHandle soup = ReadText("camera 5,6\ncameradefault 2\ncameralist\n{\n  camera0 1,1,1,1,1,1\n}\n");
  DAVLib::BuildInteriorCameras(soup);
  // The old camera takes the next free number, so camera0 is not overwritten. The cameradefault of
  // 2 was there already and is kept.
  EXPECT_EQ(Names(soup.GetContainer(PString("cameralist"))), (std::vector<std::string>{"camera0", "camera1"}));
  EXPECT_EQ(soup.GetInt(PString("cameradefault"), -1), 2);
}

TEST_F(ConfigUpgradeTest, NamedAttachmentsAreCountedToTheFirstGap) {
  struct Case {
    std::vector<std::string> points;
    int32_t count;
    bool bones;
  } cases[] = {
      {{"a.name0", "a.name2"}, 1, false},
      {{"a.name0", "a.name1", "a.name2"}, 3, false},
      {{"a.name1"}, 0, false},
      {{"body/a.name0"}, 1, false},
      {{}, 0, false},
      {{"a.name0", "a.name1"}, 2, true},
  };
  for (const Case& c : cases) {
    WriteMesh("count.im", c.points, c.bones);
    EXPECT_EQ(DAVLib::CountNamedAttachments(Zun::FilePath((m_asset + "/count.im").c_str())), c.count);
  }
  // A missing file and one that cannot be read as a mesh both count as no attachments, so the
  // upgrade can go on without the mesh.
  EXPECT_EQ(DAVLib::CountNamedAttachments(Zun::FilePath((m_asset + "/missing.im").c_str())), 0);
  std::ofstream(m_asset + "/bad.im", std::ios::binary) << "ZURF\x04";
  EXPECT_EQ(DAVLib::CountNamedAttachments(Zun::FilePath((m_asset + "/bad.im").c_str())), 0);
}

TEST_F(ConfigUpgradeTest, MeshOfAnotherThreadIsLoadedOnTheMainThread) {
  // This has to come before the other thread starts, so that the test's own thread is the one the
  // load is handed to.
  RecordMainThreadId();
  WriteMesh("count.im", {"a.name0", "a.name1"});
  const Zun::FilePath path((m_asset + "/count.im").c_str());
  // A count is never negative, so -1 means that the caller has no answer yet. It is atomic because
  // the caller writes it while this thread polls it.
  std::atomic<int32_t> count{-1};
  std::thread caller([&] { count.store(DAVLib::CountNamedAttachments(path)); });
  // The caller waits for its job until the main thread services the queue.
  while (count.load() < 0) {
    // The wait of 5 is a bound, so the loop gets round to checking the count again even if no
    // signal comes.
    WaitForThreadTaskSignal(5);
    ServiceMainThread();
  }
  // Joining any earlier would hang: the caller cannot finish until this thread has run its job.
  caller.join();
  EXPECT_EQ(count.load(), 2);
  // On the main thread itself the load runs at once.
  EXPECT_EQ(DAVLib::CountNamedAttachments(path), 2);
}

TEST_F(ConfigUpgradeTest, SceneryWithoutItsMeshHasNoEffects) {
  TDBTagHandle soup = ReadText("kind \"scenery\"\nasset-filename \"gone\"\nfontcolor \"1,2,3\"\n");
  DAVLib::UpgradeAssetConfig(soup);
  const TDBTagHandle main = soup.GetContainer(PString("mesh-table")).GetContainer(PString("default"));
  // The mesh name is written from asset-filename without the file being there. Effects need the
  // attachment points of a loaded mesh, so none are made, yet the old fontcolor is removed all the
  // same.
  EXPECT_STREQ(main.GetString(PString("mesh")).c_str(), "gone.im");
  EXPECT_FALSE(main.HasTag(PString("effects")));
  EXPECT_FALSE(main.HasTag(PString("anim")));
  EXPECT_FALSE(soup.HasTag(PString("fontcolor")));
}

// ---- turntables and crossings

TEST_F(ConfigUpgradeTest, TurntableKeepsAnExistingAttachedTrack) {
  WriteMesh("p/p.im", {"a.otrack0a", "a.otrack0b"});
  WriteMesh("d/d.im", {});
  TDBTagHandle soup = ReadText(
      "mode0 \"p\"\nmode1 \"d\"\ntrack <kuid:1:5>\nattached-track\n{\n  mine\n  {\n    track <kuid:1:6>\n  }\n}\n");
  DAVLib::BuildTurntableMeshTable(soup);
  // The pit mesh has the points for a track, but the list already in the configuration wins. The
  // "track" tag is then not used up and stays, while the mesh table is built as usual.
  EXPECT_EQ(Names(soup.GetContainer(PString("attached-track"))), std::vector<std::string>{"mine"});
  EXPECT_TRUE(soup.HasTag(PString("track")));
  EXPECT_TRUE(soup.HasTag(PString("mesh-table")));
}

TEST_F(ConfigUpgradeTest, TurntableWithoutItsSecondMeshBuildsNoTrack) {
  WriteMesh("p/p.im", {"a.otrack0a", "a.otrack0b"});
  // The pit mesh p/p.im exists and d/d.im does not. Both entries are still named in the table, but
  // "turntable" gets no auto-create, no attached track is made and "track" stays. The mode tags
  // are used up even so.
  TDBTagHandle soup = ReadText("mode0 \"p\"\nmode1 \"d\"\ntrack <kuid:1:5>\n");
  DAVLib::BuildTurntableMeshTable(soup);
  const TDBTagHandle table = soup.GetContainer(PString("mesh-table"));
  EXPECT_STREQ(table.GetContainer(PString("default")).GetString(PString("mesh")).c_str(), "p/p.im");
  EXPECT_STREQ(table.GetContainer(PString("turntable")).GetString(PString("mesh")).c_str(), "d/d.im");
  EXPECT_FALSE(table.GetContainer(PString("turntable")).HasTag(PString("auto-create")));
  EXPECT_FALSE(soup.HasTag(PString("attached-track")));
  EXPECT_TRUE(soup.HasTag(PString("track")));
  EXPECT_FALSE(soup.HasTag(PString("mode0")));
}

TEST_F(ConfigUpgradeTest, ExistingMeshTableLeavesTurntablesAndCrossingsAlone) {
  // An empty mesh-table is enough to stop both builders. The whole text is compared, so mode0 and
  // track must also stay, in their old order.
  for (auto build : {&DAVLib::BuildTurntableMeshTable, &DAVLib::BuildCrossingMeshTable}) {
    TDBTagHandle soup = ReadText("mode0 \"p\"\nmesh-table\n{\n}\ntrack <kuid:1:5>\n");
    const std::string before = WriteText(soup);
    build(soup);
    EXPECT_EQ(WriteText(soup), before);
  }
}

TEST_F(ConfigUpgradeTest, CrossingWithoutModeUsesTheWordForItsMesh) {
  WriteMesh("mode0.im", {"a.track0a", "a.track0b"});
  TDBTagHandle soup = ReadText("track <kuid:1:5>\n");
  DAVLib::BuildCrossingMeshTable(soup);
  const TDBTagHandle main = soup.GetContainer(PString("mesh-table")).GetContainer(PString("default"));
  // Without mode0 the folder part is empty and the file takes the tag's own name, which gives
  // "/mode0.im" beside "/anim.kin". The mesh written above is still found in the asset folder, as
  // the track made from its points shows.
  EXPECT_STREQ(main.GetString(PString("mesh")).c_str(), "/mode0.im");
  EXPECT_STREQ(main.GetString(PString("anim")).c_str(), "/anim.kin");
  const TDBTagHandle tracks = soup.GetContainer(PString("attached-track"));
  // Points count from 0 but the pieces from 1: the pair a.track0a and a.track0b becomes "track1".
  EXPECT_EQ(Names(tracks), std::vector<std::string>{"track1"});
  // A road piece carries the null KUID when the crossing names no road.
  soup = ReadText("mode0 \"m\"\n");
  WriteMesh("m/m.im", {"a.road0a", "a.road0b"}, true);
  DAVLib::BuildCrossingMeshTable(soup);
  const TDBTagHandle road = soup.GetContainer(PString("attached-track")).GetContainer(PString("road1"));
  // The default passed in is not null, so the check fails if the "track" tag is missing instead of
  // holding the null KUID.
  EXPECT_TRUE(road.GetKUID(PString("track"), KUID(1, 1, 1)).IsNull());
  EXPECT_EQ(road.GetInt(PString("useadjoiningtracktype"), -1), 1);
}

// The crossing's gates move by its anim.kin, which is loaded onto its mesh as
// the mesh checks load animations; what the load finds is told, and the
// mesh table is built either way.
TEST_F(ConfigUpgradeTest, CrossingLoadsItsAnimationOntoItsMesh) {
  // The mesh keeps its bones, since an animation is matched against the skeleton of the mesh it is
  // loaded onto.
  WriteMesh("m/m.im", {"a.track0a", "a.track0b"}, true);
  const struct {
    const char* name;
    std::string animation;  // empty: no file
    // These are bare message keys, because this fixture writes no interface texts that would turn
    // them into sentences.
    std::vector<std::string> told;
  } cases[] = {
      {"missing", "", {"$dav_mesh_animationfailedres"}},
      {"for another mesh", meshtest::AnimationOf({"b.root", "b.tail"}), {"$dav_mesh_animationfailedskeleton"}},
      {"fitting", meshtest::AnimationOf({"b.root", "b.lid"}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The animation file and the messages of the case before are both cleared, or "missing" and
    // "fitting" would depend on the order of the rows.
    std::filesystem::remove(std::filesystem::path(m_asset) / "m/anim.kin");
    if (!c.animation.empty()) std::ofstream(std::filesystem::path(m_asset) / "m/anim.kin", std::ios::binary) << c.animation;
    ErrorHandler::Instance()->ClearMessages();
    TDBTagHandle soup = ReadText("mode0 \"m\"\ntrack <kuid:1:5>\n");
    DAVLib::BuildCrossingMeshTable(soup);
    EXPECT_TRUE(soup.HasTag(PString("mesh-table")));
    std::vector<std::string> told;
    // Other findings may be reported while the crossing is built, so just those that mention an
    // animation are compared.
    for (const DAVLib::MessageRecord* record : ErrorHandler::Instance()->GetMessages())
      if (std::string(record->text.c_str()).find("animation") != std::string::npos) told.emplace_back(record->text.c_str());
    EXPECT_EQ(told, c.told);
  }
}

// ---- obsolete and stray tags

TEST_F(ConfigUpgradeTest, WordsOfAnUnquotedDescriptionAreRemoved) {
  // "description This is my asset", read word by word.
  TDBTagHandle soup = ReadText("kind \"scenery\"\ndescription \"This\"\nis \"my\"\n");
  // Adds a word that was read without a value, next to "is", which took the following word as its
  // value. Both have to go.
  soup.SetEmpty(PString("asset"));
  TDBTagHandle notes = ReadText("a 1\n");
  // A container cannot come from a stray word of a sentence, so "notes" stays although it stands
  // after the description.
  soup.SetContainer(PString("notes"), notes);
  soup.SetString(PString("author"), PString("me"));
  DAVLib::RemoveDescriptionStrayTags(soup);
  EXPECT_EQ(Names(soup), (std::vector<std::string>{"kind", "description", "notes", "author"}));
  // Nothing happens without a description.
  soup = ReadText("kind \"scenery\"\nis \"my\"\n");
  DAVLib::RemoveDescriptionStrayTags(soup);
  EXPECT_EQ(Names(soup), (std::vector<std::string>{"kind", "is"}));
}

TEST_F(ConfigUpgradeTest, TopLevelTagsComeFromKindSpecificationsOnly) {
  EXPECT_TRUE(DAVLib::IsTopLevelTag(PString("asset-known")));
  EXPECT_TRUE(DAVLib::IsTopLevelTag(PString("category-era")));
  // The tag appears in the definitions, but under a container that is no kind, so it does not
  // count as top level.
  EXPECT_FALSE(DAVLib::IsTopLevelTag(PString("listed-only-below-a-non-kind")));
  EXPECT_FALSE(DAVLib::IsTopLevelTag(PString("asset-x")));
}

TEST_F(ConfigUpgradeTest, ImpossibleTagNamesAreRemoved) {
  TDBTagHandle soup;
  soup.EnsureContainer();
  // The names are set directly because text could not carry some of them, such as the empty one.
  // Names of digits or underscores alone go, as do those with a brace or a quote. "a_1" and "x9"
  // stay, since they also have a letter.
  for (const char* name : {"1234", "___", "a{b", "b}", "it's", "say\"", "", "a_1", "asse", "x9", "_"})
    soup.SetInt(PString(name), 1);
  DAVLib::RemoveObsoleteAndStrayTags(soup);
  EXPECT_EQ(Names(soup), (std::vector<std::string>{"a_1", "asse", "x9"}));
}

TEST_F(ConfigUpgradeTest, OldNamesMoveToCurrentNames) {
  TDBTagHandle soup = ReadText(
      "author \"a\"\nauteur \"b\"\norganisation \"c\"\norganization \"d\"\nuser-name \"e\"\nname \"f\"\n"
      "description: \"g\"\n");
  DAVLib::RemoveObsoleteAndStrayTags(soup);
  // The old names do not share one rule. "auteur" replaces an author already there, so "b" wins
  // over "a", but "organization" gives way to an existing organisation, so "c" stays. "user-name"
  // fills the missing username before "name" is looked at, so "e" wins over "f".
  EXPECT_STREQ(soup.GetString(PString("author")).c_str(), "b");
  EXPECT_STREQ(soup.GetString(PString("organisation")).c_str(), "c");
  EXPECT_STREQ(soup.GetString(PString("username")).c_str(), "e");
  EXPECT_STREQ(soup.GetString(PString("description")).c_str(), "g");
  for (const char* old : {"auteur", "organization", "user-name", "name", "description:"})
    EXPECT_FALSE(soup.HasTag(PString(old))) << old;
  // An old name written without a value goes too.
  soup = ReadText("kind \"scenery\"\n");
  // With no value to move, the old tag is dropped and no empty "author" is made in its place.
  soup.SetEmpty(PString("auteur"));
  DAVLib::RemoveObsoleteAndStrayTags(soup);
  EXPECT_EQ(Names(soup), std::vector<std::string>{"kind"});
}

class ConfigUpgradeWithoutDefinitionsTest : public ConfigUpgradeTest {
 protected:
  // The "partial" set still loads, but none of its kinds lists tags, so no name counts as known at
  // the top level.
  ConfigUpgradeWithoutDefinitionsTest() : ConfigUpgradeTest("partial") {}
};

TEST_F(ConfigUpgradeWithoutDefinitionsTest, EveryCandidateGoesWhenNoKindListsTags) {
  TDBTagHandle soup = ReadText(
      "kind \"scenery\"\ndescription \"d\"\nusername \"u\"\nnotes\n{\n  a 1\n}\nasset-known \"k\"\nasse 1\n");
  DAVLib::RemoveDescriptionStrayTags(soup);
  DAVLib::RemoveAssetPrefixedTags(soup);
  // With the full definitions "username" and "asset-known" would be known names; here they go, and
  // so does "asse". The kind, the description itself and the container "notes" are not candidates
  // and stay.
  EXPECT_EQ(Names(soup), (std::vector<std::string>{"kind", "description", "notes"}));
}

}  // namespace

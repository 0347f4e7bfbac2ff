// The data the installation ships for the validator: every interface-text
// key the program's sources post has an English text, every definition file
// loads through the real readers, and the definitions hang together (every
// name they refer to exists, every type and rule is one the library knows,
// every kind and container a configuration may hold is defined).

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "assetdb/CategoryTables.h"
#include "platform/zun/standard/PString.h"
#include "soup/InterfaceTextDB.h"
#include "soup/SoupFiles.h"
#include "soup/TDBTagHandle.h"
#include "tests/validation/FindingKeys.h"
#include "tests/validation/SampleAssets.h"
#include "tests/validation/ValidationTestRoot.h"
#include "validation/Container.h"
#include "validation/DataManager.h"
#include "validation/DefinitionFiles.h"
#include "validation/ErrorHandler.h"
#include "validation/Rules.h"
#include "validation/SoupChildren.h"
#include "validation/Tag.h"

namespace {

using DAVLib::DataManager;
using Zun::PString;

namespace fs = std::filesystem;

bool IsKeyCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The keys of the four message families in a source text: a literal that is
// "$", the family, "_" and at least one more letter, digit or "_". (A
// regular expression over the whole source tree takes seconds in the
// sanitizer builds.)
void AddKeys(const std::string& source, std::set<std::string>& keys) {
  for (size_t at = source.find("\"$"); at != std::string::npos; at = source.find("\"$", at + 1)) {
    size_t end = at + 2;
    while (end < source.size() && IsKeyCharacter(source[end])) ++end;
    if (end == source.size() || source[end] != '"') continue;
    const std::string key = source.substr(at + 1, end - at - 1);
    for (const char* family : {"$dav_", "$kad_", "$kadtask_", "$kadtexture_"}) {
      const size_t n = std::strlen(family);
      if (key.size() > n && key.compare(0, n, family) == 0) {
        keys.insert(key);
        at = end;
        break;
      }
    }
  }
}

// Every interface-text key of the four message families written as a
// literal in the program's sources (tests and build trees left out).
std::set<std::string> KeysPostedInSources() {
  std::set<std::string> keys;
  const fs::path root(KORVEX_TEST_SOURCE_DIR);
  for (const auto& top : fs::directory_iterator(root)) {
    const std::string name = top.path().filename().string();
    if (!top.is_directory() || name == "tests" || name.rfind("build", 0) == 0 || name[0] == '.') continue;
    for (const auto& entry : fs::recursive_directory_iterator(top.path())) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".cc")) continue;
      std::ifstream file(entry.path());
      std::stringstream text;
      text << file.rdbuf();
      const std::string source = text.str();
      AddKeys(source, keys);
    }
  }
  return keys;
}

TEST(ShippedTextsTest, EveryKeyPostedInTheSourcesHasAText) {
  ValidationTestRoot root;
  root.UseShippedTexts();
  const std::set<std::string> keys = KeysPostedInSources();
  // The scan itself works: keys of each family posted by the driver, the
  // container, the rules, the command host and the texture conversion.
  for (const char* known : {"$dav_future_asset", "$dav_container_missingtag", "$dav_val_notwithinrange",
                            "$kad_unable_read_config_at", "$kadtask_repair_err_duplicate", "$kadtexture_load_error"}) {
    EXPECT_EQ(keys.count(known), 1u) << known;
  }
  for (const std::string& key : keys) {
    const PString text = InterfaceTextDB::Instance().GetString(PString(key.c_str()), false);
    EXPECT_FALSE(text.IsEmpty()) << key << " has no text in data/InterfaceText.txt";
  }
}

// The printf placeholders of a text ("%%" is none).
int CountPlaceholders(const std::string& text) {
  static const std::regex kPlaceholder(R"re(%(%|[-+ #0]*[0-9]*(\.[0-9]+)?[a-zA-Z]))re");
  int count = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), kPlaceholder), end; it != end; ++it) {
    if ((*it)[1] != "%") ++count;
  }
  return count;
}

TEST(ShippedTextsTest, FindingTextsTakeTheirArguments) {
  ValidationTestRoot root;
  root.UseShippedTexts();
  std::set<std::string> listed;
  for (const FindingKey& finding : kFindingKeys) {
    SCOPED_TRACE(finding.key);
    listed.insert(finding.key);
    const PString text = InterfaceTextDB::Instance().GetString(PString(finding.key), false);
    ASSERT_FALSE(text.IsEmpty());
    EXPECT_EQ(CountPlaceholders(text.c_str()), finding.arguments) << text.c_str();
    EXPECT_EQ(std::string(text.c_str()).find("$("), std::string::npos) << text.c_str();
  }
  // The one finding filled by a named macro instead.
  const std::string obsolete = InterfaceTextDB::Instance().GetString(PString("$dav_obsolete_asset"), false).c_str();
  EXPECT_NE(obsolete.find("$(LOWEST_KORVEXBUILD)"), std::string::npos) << obsolete;
  EXPECT_EQ(CountPlaceholders(obsolete), 0);
  // Every finding the sources post is listed above.
  for (const std::string& key : KeysPostedInSources()) {
    if (key.rfind("$dav_", 0) == 0 && key != "$dav_obsolete_asset") {
      EXPECT_EQ(listed.count(key), 1u) << key;
    }
  }
}

// ---- definitions

class ShippedDefinitionsTest : public ::testing::Test {
 protected:
  ShippedDefinitionsTest() {
    m_folder = m_root.Root().Join("bin/DAVData");
    validationsamples::LayShippedDefinitions(m_folder);
    DAVLib::ErrorHandler::Create();
    DataManager::Create((m_folder + "/").c_str());
  }
  ~ShippedDefinitionsTest() override {
    DataManager::Destroy();
    DAVLib::ErrorHandler::Destroy();
  }

  static std::vector<std::string> ShippedFiles() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(validationsamples::ShippedDefinitionFolder())) {
      if (entry.path().extension() == ".txt") names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // The lines' keys of a possibility list.
  static std::set<std::string> ListKeys(const char* file) {
    std::set<std::string> keys;
    const DAVLib::DefinitionLineList* lines = DataManager::Instance()->GetDefinitionFileLines(PString(file));
    if (!lines) return keys;
    for (const DAVLib::DefinitionLine& line : *lines) keys.insert(line.key.c_str());
    return keys;
  }

  ValidationTestRoot m_root;
  std::string m_folder;
};

std::string FileBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

TEST(ShippedDefinitionFolderTest, TheInstallationRootHoldsTheDefinitionFiles) {
  const fs::path laid = fs::path(KORVEX_TEST_ROOT_DIR) / "bin/DAVData";
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(validationsamples::ShippedDefinitionFolder())) {
    const fs::path copy = laid / entry.path().filename();
    if (entry.path().extension() != ".txt") {
      EXPECT_FALSE(fs::exists(copy)) << copy;
      continue;
    }
    ++files;
    EXPECT_EQ(FileBytes(copy), FileBytes(entry.path())) << copy;
  }
  EXPECT_GE(files, 6u);
}

TEST_F(ShippedDefinitionsTest, EveryFileLoadsThroughTheReaders) {
  // The three definition soups read as configuration text, each with
  // definitions in it.
  for (const char* soupFile : {"inheritance.txt", "kind.txt", "container.txt"}) {
    SCOPED_TRACE(soupFile);
    TDBTagHandle soup;
    ASSERT_TRUE(LoadSoupFile(soup, PString(), Zun::FilePath((m_folder + "/" + soupFile).c_str())));
    EXPECT_GT(soup.CountTags(), 0u);
    DAVLib::ForEachChild(soup, [&](const PString& name, const TDBTagHandle& child) {
      EXPECT_EQ(child->GetType(), kSoupTypeContainer) << name.c_str() << " is not a definition";
    });
  }
  // The data manager loads them all, and every file as a line list.
  ASSERT_TRUE(DataManager::Instance()->LoadDefinitions());
  for (const std::string& file : ShippedFiles()) {
    SCOPED_TRACE(file);
    const DAVLib::DefinitionLineList* lines = DataManager::Instance()->GetDefinitionFileLines(PString(file.c_str()));
    ASSERT_NE(lines, nullptr);
    EXPECT_FALSE(lines->empty());
  }
}

// Walks every definition and every tag definition in it, checking that what
// it names exists and is known to the library.
TEST_F(ShippedDefinitionsTest, DefinitionsReferToWhatExists) {
  ASSERT_TRUE(DataManager::Instance()->LoadDefinitions());
  const TDBTagHandle root = DataManager::Instance()->GetDefinitions();
  std::set<std::string> definitions;
  DAVLib::ForEachChild(root, [&](const PString& name, const TDBTagHandle&) { definitions.insert(name.c_str()); });

  std::set<std::string> tagRules, containerRules;
  size_t count = 0;
  for (const DAVLib::TagRuleEntry* e = DAVLib::GetTagRuleRegistry(count); count--; ++e) tagRules.insert(e->keyword.c_str());
  for (const DAVLib::ContainerRuleEntry* e = DAVLib::GetContainerRuleRegistry(count); count--; ++e) {
    containerRules.insert(e->keyword);
  }
  const std::set<std::string> types = {"float",    "string",   "int",       "bool",        "vector2",     "vector3",
                                       "rgb",      "vector4",  "vector5",   "floatlist",   "combobox",    "intcombobox",
                                       "listbox",  "kuid",     "filepath",  "filepathedit", "kuidbrowser"};
  const std::set<std::string> registeredSources = {"attachment", "mesh-table", "attached-track", "queues"};
  const std::set<std::string> files = [] {
    std::vector<std::string> v = ShippedFiles();
    return std::set<std::string>(v.begin(), v.end());
  }();

  auto checkRules = [&](const TDBTagHandle& definition, const std::set<std::string>& known, const std::string& where) {
    DAVLib::ForEachChild(definition.GetContainer(PString("validation")), [&](const PString& rule, const TDBTagHandle&) {
      EXPECT_EQ(known.count(rule.c_str()), 1u) << where << ": rule " << rule.c_str();
    });
  };
  // A tag definition (a child of "subpossibilities", or a "tagarray").
  auto checkTag = [&](const TDBTagHandle& tag, const std::string& where) {
    const std::string elementType = tag.GetString(PString("element-type")).c_str();
    if (!elementType.empty()) {
      EXPECT_EQ(tag.GetString(PString("kind")), PString("element")) << where;
      EXPECT_EQ(definitions.count(elementType), 1u) << where << ": element type " << elementType;
      return;
    }
    const std::string type = tag.GetString(PString("type")).c_str();
    EXPECT_EQ(types.count(type), 1u) << where << ": type '" << type << "'";
    const std::string source = tag.GetString(PString("source")).c_str();
    if (type == "combobox" || type == "intcombobox" || type == "listbox") {
      EXPECT_TRUE(registeredSources.count(source) || files.count(source)) << where << ": source '" << source << "'";
    }
    if (type == "filepath" || type == "filepathedit") {
      const std::string datatype = tag.GetString(PString("datatype")).c_str();
      EXPECT_TRUE(datatype == "meshes" || datatype == "image" || datatype == "animation") << where;
    }
    checkRules(tag, tagRules, where);
  };

  DAVLib::ForEachChild(root, [&](const PString& name, const TDBTagHandle& definition) {
    const std::string where = name.c_str();
    DAVLib::ForEachChild(definition.GetContainer(PString("inherit")), [&](const PString& parent, const TDBTagHandle&) {
      EXPECT_EQ(definitions.count(parent.c_str()), 1u) << where << " inherits " << parent.c_str();
    });
    DAVLib::ForEachChild(definition.GetContainer(PString("subpossibilities")),
                         [&](const PString& tag, const TDBTagHandle& tagDefinition) {
                           checkTag(tagDefinition, where + "/" + tag.c_str());
                         });
    const TDBTagHandle tagarray = definition.GetContainer(PString("tagarray"));
    if (!tagarray.IsNull()) checkTag(tagarray, where + "/tagarray");
    const TDBTagHandle elements = definition.GetContainer(PString("array-element"));
    DAVLib::ForEachChild(elements, [&](const PString& entry, const TDBTagHandle&) {
      const std::string type = elements.GetString(entry).c_str();
      EXPECT_EQ(definitions.count(type), 1u) << where << ": array element " << type;
    });
    checkRules(definition, containerRules, where);
  });
}

TEST_F(ShippedDefinitionsTest, EveryKindAndContainerIsDefined) {
  ASSERT_TRUE(DataManager::Instance()->LoadDefinitions());
  const TDBTagHandle root = DataManager::Instance()->GetDefinitions();
  // The kinds an asset names and the specifications chosen from other tags.
  for (const char* kind :
       {"behavior", "bogey", "bridge", "double-track", "tunnel", "buildable", "drivercharacter", "groundtexture",
        "interior", "map", "mesh", "mocrossing", "mojunction", "mosignal", "mospeedboard", "pantograph", "region",
        "scenery", "scenery-trackside", "sound", "spline", "texture", "track", "chunky-track", "mesh-reducing-track",
        "obsolete-track", "traincar", "turntable"}) {
    EXPECT_NE(root.GetContainer(PString(kind)).GetInt(PString("top-level"), 0), 0) << kind;
  }
  // Definitions of the containers a configuration holds.
  for (const char* container :
       {"mesh-table", "mesh-element", "effects", "effect-name", "effect-corona", "effect-attachment", "bogeys",
        "attached-track", "vertices", "cameralist", "thumbnails", "string-table", "kuid-list", "extensions", "smoke",
        "soundscript", "sound-list", "lights", "queues"}) {
    EXPECT_FALSE(root.GetContainer(PString(container)).IsNull()) << container;
  }
  // Effects and mesh entries are typed containers of these names: the
  // attachment checks of the writers tell them by their type names.
  EXPECT_EQ(root.GetContainer(PString("mesh-table")).GetContainer(PString("array-element")).GetString(PString("container-type0")),
            PString("mesh-element"));
  EXPECT_EQ(root.GetContainer(PString("smoke")).GetString(PString("icon")), PString("smoke"));
  // The shared tags are found by the upgrade's test for top-level tags.
  EXPECT_NE(root.GetContainer(PString("any-asset")).GetInt(PString("top-level"), 0), 0);
}

TEST_F(ShippedDefinitionsTest, CategoryListsHoldWhatTheAssetDatabaseKnows) {
  ASSERT_TRUE(DataManager::Instance()->LoadDefinitions());
  const std::set<std::string> classes = ListKeys("category-class.txt");
  for (const KindCodeCategoryClassRow& row : KindCodeCategoryClassTable) {
    if (!row.categoryClass || !*row.categoryClass) break;
    EXPECT_EQ(classes.count(row.code), 1u) << row.code;
  }
  const std::set<std::string> regions = ListKeys("category-region.txt");
  for (const RegionRow& row : RegionTable) {
    const std::string code = {static_cast<char>((row.code >> 8) & 0xFF), static_cast<char>(row.code & 0xFF)};
    EXPECT_EQ(regions.count(code), 1u) << code;
  }
  const std::set<std::string> eras = ListKeys("category-era.txt");
  for (const char* era : {"1800s", "1950s", "2020s"}) EXPECT_EQ(eras.count(era), 1u) << era;
}

}  // namespace

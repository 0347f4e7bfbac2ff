// Which file names of a configuration leave the asset's folder, going by
// the definitions the build ships.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soup/ConfigText.h"
#include "soup/SoupFiles.h"
#include "soup/TDBTagHandle.h"
#include "tests/validation/ShippedDefinitions.h"
#include "tests/validation/ValidationTestRoot.h"
#include "validation/ConfigFileNames.h"
#include "validation/DataManager.h"
#include "validation/ErrorHandler.h"

namespace {

using DAVLib::ConfigFileName;
using DAVLib::DataManager;

TDBTagHandle ConfigSoup(const std::string& text) {
  TDBTagHandle soup;
  ReadConfigText(soup, text.c_str(), text.size(), true);
  return soup;
}

class ConfigFileNamesTest : public ::testing::Test {
 protected:
  ConfigFileNamesTest() {
    const std::string folder = m_root.Root().Join("bin/DAVData");
    validationsamples::LayShippedDefinitions(folder);
    DAVLib::ErrorHandler::Create();
    DataManager::Create((folder + "/").c_str());
  }
  ~ConfigFileNamesTest() override {
    DataManager::Destroy();
    DAVLib::ErrorHandler::Destroy();
  }

  // "tag=value" for each name found in the configuration text.
  static std::vector<std::string> Found(const std::string& config) {
    std::vector<std::string> found;
    for (const ConfigFileName& name : DAVLib::FindFileNamesLeavingAsset(ConfigSoup(config)))
      found.push_back(std::string(name.tag.c_str()) + "=" + name.value.c_str());
    return found;
  }

  ValidationTestRoot m_root;
};

TEST_F(ConfigFileNamesTest, AMeshNameIsRefusedWhenItsNormalFormLeavesTheFolder) {
  const struct {
    const char* value;
    bool refused;
  } cases[] = {
      {"../x.im", true},        {"sub/../../x.im", true}, {"/etc/x.im", true},   {"..\\\\x.im", true},
      {"C:\\\\x.im", true},     {"ok/../y.im", false},    {"sub/x.im", false},   {"x.im", false},
      {"./x.im", false},        {"a..b.im", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string config = std::string("kind scenery\nmesh-table\n{\n  default\n  {\n    mesh \"") + c.value +
                               "\"\n    auto-create 1\n  }\n}\n";
    const std::vector<std::string> found = Found(config);
    if (c.refused) {
      ASSERT_EQ(found.size(), 1u);
      // The value as the configuration wrote it, escapes read.
      EXPECT_EQ(found[0].rfind("mesh=", 0), 0u) << found[0];
    } else {
      EXPECT_TRUE(found.empty()) << found[0];
    }
  }
}

// Every kind of tag the definitions make a file name, at any depth; other
// tags holding such text are no file names. A script's leading '/' stands
// for the asset's folder.
TEST_F(ConfigFileNamesTest, EveryTagTheDefinitionsMakeAFileNameIsHeldToTheFolder) {
  const std::string config =
      "kind scenery\n"
      "username \"../not-a-file\"\n"
      "script \"../other/run\"\n"
      "thumbnails\n{\n  0\n  {\n    image \"../shot.jpg\"\n    width 240\n  }\n}\n"
      "mesh-table\n{\n  default\n  {\n    mesh \"good.im\"\n    anim \"../walk.kin\"\n  }\n}\n"
      "soundscript\n{\n  0\n  {\n    trigger \"x\"\n    sound\n    {\n      0 \"ok.wav\"\n      1 \"../../far.wav\"\n"
      "    }\n  }\n}\n"
      "texture \"/etc/passwd\"\n";
  EXPECT_EQ(Found(config), (std::vector<std::string>{"script=../other/run", "image=../shot.jpg", "anim=../walk.kin",
                                                     "1=../../far.wav", "texture=/etc/passwd"}));
  EXPECT_TRUE(Found("kind scenery\nscript \"/scripts/run\"\n").empty());
  EXPECT_EQ(Found("kind scenery\nscript \"/../run\"\n"), (std::vector<std::string>{"script=/../run"}));
}

}  // namespace

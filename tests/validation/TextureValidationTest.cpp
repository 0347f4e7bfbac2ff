// The texture walk of an asset's folder, and whole assets through the
// validator driver: a clean one with a mesh and its compiled texture, and
// one whose image, stray texture file and mesh are each reported.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Fixture.h"
#include "commandline/ResultsLog.h"
#include "validation/Container.h"
#include "validation/DataManager.h"
#include "validation/ErrorHandler.h"
#include "validation/TextureDescription.h"
#include "validation/Validator.h"
#include "tests/validation/AssetFiles.h"
#include "tests/validation/CheckedAsset.h"

namespace {

using assetfiles::Tga;
using assetfiles::WriteFile;
using DAVLib::DataManager;
using Zun::PString;

// Runs the texture walk directly on folders a test writes. The base is given "meshes" in place of
// its default set.
class TextureValidationTest : public CheckedAssetTest {
 protected:
  TextureValidationTest() : CheckedAssetTest("meshes") {}

  // Prepares the shared singletons for the next folder: no old messages, the asset's build, and
  // whether compiled textures should be present. It must run before the walk, which depends on
  // both settings.
  static void NextFolder(float build, bool expectCompiled) {
    DAVLib::ErrorHandler::Instance()->ClearMessages();
    DataManager* manager = DataManager::Instance();
    // The small addition keeps the build just above the written number without reaching the next
    // one: 2.8 becomes 2.801, still below 2.9, and 2.9 becomes 2.901.
    manager->SetCurrentBuild(build + 0.001f);
    manager->expectCompiledTextures = expectCompiled;
  }
};

// A file to write for a case. The name is relative to the case's folder and may contain folders
// itself: "old.texture/x.tga" creates a folder named like a compiled texture.
struct File {
  std::string name;
  std::string bytes;
};

// Each row is a folder and the messages its walk must give. In the long line row, 511 filler
// characters stand before "Primary=gone.tga". The key does not start that line, so it does not
// count, but a reader that cut lines into pieces of 511 characters would take the rest for a new
// line and report gone.tga.
TEST_F(TextureValidationTest, WalkTable) {
  // Sizes chosen for the checks: 100 is not a power of two, so wide fails as a primary. square and
  // small are both valid alone but differ, which is what the alpha row needs. tiny is for rows
  // where size plays no part.
  const std::string wide = Tga(256, 100), square = Tga(256, 256), small = Tga(128, 128), tiny = Tga(4, 4);
  struct Case {
    const char* what;
    std::vector<File> files;
    // Decides how severe a compiled texture without a description is: a warning at 2.8, an error
    // at 2.9.
    float build = 3.4f;
    // When true, a description without its compiled texture is reported. The same two files pass
    // when it is false.
    bool expectCompiled = false;
    Findings findings;
  } const cases[] = {
      {"images only", {{"a.tga", tiny}, {"sub/b.tga", wide}}, 3.4f, true, {}},
      {"compiled texture with its description",
       {{"t.texture.txt", "Primary=a.tga\n"}, {"t.texture", "compiled"}, {"a.tga", tiny}},
       3.4f,
       true,
       {}},
      {"orphan compiled texture before 2.9", {{"a.texture", "compiled"}}, 2.8f, false,
       {"W duplicatetexture(a.texture)"}},
      {"orphan compiled texture from 2.9", {{"a.texture", "compiled"}}, 2.9f, false,
       {"E duplicatetexture(a.texture)"}},
      {"a folder named like a compiled texture", {{"old.texture/x.tga", tiny}}, 2.9f, false,
       {"E duplicatetexture(old.texture)"}},
      {"conversion description in a subfolder",
       {{"sub/deep/x.convert-tex.txt", "Primary=a.tga\n"}},
       3.4f,
       false,
       {"E failedload(sub/deep/x.convert-tex.txt)"}},
      {"primary not a power of two", {{"t.texture.txt", "Primary=wide.tga\n"}, {"wide.tga", wide}}, 3.4f, false,
       {"E notpower2(wide.tga)"}},
      {"alpha of another size",
       {{"t.texture.txt", "Primary=a.tga\nAlpha=m.tga\n"}, {"a.tga", square}, {"m.tga", small}},
       3.4f,
       false,
       {"E notsamesize(t.texture.txt)"}},
      {"alpha only, missing", {{"t.texture.txt", "Alpha=m.tga\n"}}, 3.4f, false,
       {"E missing_alpha(m.tga,t.texture.txt)"}},
      {"non-ANSI line and a missing primary",
       {{"t.texture.txt", "; caf\xe9\nPrimary=gone.tga\n"}},
       3.4f,
       false,
       {"E ansi_texture(t.texture.txt)", "E missing_primary(gone.tga,t.texture.txt)"}},
      {"image that cannot be decoded", {{"t.texture.txt", "Primary=bad.png\n"}, {"bad.png", assetfiles::CorruptPng()}},
       3.4f, true, {"E failedload(bad.png)"}},
      {"images cut short",
       {{"t.texture.txt", "Primary=cut.tga\n"},
        {"cut.tga", ReadFixture("textures/cut.tga")},
        {"u.texture.txt", "Primary=cut.bmp\n"},
        {"cut.bmp", ReadFixture("textures/cut.bmp")}},
       3.4f,
       false,
       {"E failedload(cut.tga)", "E failedload(cut.bmp)"}},
      {"description never compiled", {{"t.texture.txt", "Primary=a.tga\n"}, {"a.tga", tiny}}, 3.4f, true,
       {"E texture_conversion_failed(t.texture.txt)"}},
      {"the same in an editing archive", {{"t.texture.txt", "Primary=a.tga\n"}, {"a.tga", tiny}}, 3.4f, false, {}},
      {"names in another case than on disk",
       {{"T.Texture.txt", "Primary=Sub\\Body.TGA\n"}, {"SUB/BODY.tga", tiny}},
       3.4f,
       false,
       {}},
      {"the last primary counts",
       {{"t.texture.txt", "Primary=gone.tga\nPrimary=a.tga\n"}, {"a.tga", tiny}},
       3.4f,
       false,
       {}},
      {"a long line is one line",
       {{"t.texture.txt", std::string(511, 'x') + "Primary=gone.tga\nPrimary=a.tga\n"}, {"a.tga", tiny}},
       3.4f,
       false,
       {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder of its own for every row, since files from earlier rows are not removed.
    const std::string root = m_root.Root().Join("walk" + std::to_string(n++));
    for (const File& file : c.files) WriteFile(root + "/" + file.name, file.bytes);
    NextFolder(c.build, c.expectCompiled);
    DAVLib::Container container;
    // Any finding makes the walk return false, a warning included: the orphan row at build 2.8
    // gives only a warning and still expects false.
    EXPECT_EQ(container.ValidateTextureFolder(Zun::FilePath(root.c_str()), Zun::FilePath(root.c_str())),
              c.findings.empty());
    EXPECT_EQ(Reported(), c.findings);
  }
}

// A link to a folder is not walked: it is no part of the asset, and a link
// back to the asset's own folder would have the walk list it again and again.
TEST_F(TextureValidationTest, LinkedFoldersAreNotWalked) {
  const std::string root = m_root.Root().Join("linked");
  const std::string shared = m_root.Root().Join("shared");
  WriteFile(root + "/t.texture.txt", "Primary=gone.tga\n");
  WriteFile(shared + "/s.texture.txt", "Primary=gone.tga\n");
  // The target "." is resolved from where the link lies, so "again" leads back to root itself.
  std::filesystem::create_directory_symlink(".", root + "/again");
  // Leads out of the asset to a folder with a fault of its own. If either link were followed, a
  // second missing primary would be reported.
  std::filesystem::create_directory_symlink(shared, root + "/shared");
  NextFolder(3.4f, false);
  DAVLib::Container container;
  EXPECT_FALSE(container.ValidateTextureFolder(Zun::FilePath(root.c_str()), Zun::FilePath(root.c_str())));
  EXPECT_EQ(Reported(), (Findings{"E missing_primary(gone.tga,t.texture.txt)"}));
}

// firstPrimary keeps the first Primary line and primary the last, so "Primary=a.tga" followed by a
// bare "Primary=" gives "a.tga" and an empty text. A line of 100000 non-ANSI bytes sets nonAnsi,
// and the Alpha line after it is still found.
TEST_F(TextureValidationTest, DescriptionScan) {
  struct Case {
    std::string text;
    bool nonAnsi;
    const char* first;
    const char* primary;
    const char* alpha;
  } const cases[] = {
      {"Primary=a.tga\r\nAlpha=b.tga\r\n", false, "a.tga", "a.tga", "b.tga"},
      {"primary=a.tga\n Primary=b.tga\n", false, "", "", ""},  // the key starts the line, in this case
      {"Primary=a.tga\nPrimary=\n", false, "a.tga", "", ""},
      {"Primary=a.tga", false, "a.tga", "a.tga", ""},  // no line end
      {"Primary=a\0\xe9.tga\n", false, "a", "a", ""},   // a NUL ends what the line says
      {std::string(100000, '\xe9') + "\nAlpha=m.tga", true, "", "", "m.tga"},
  };
  for (const Case& c : cases) {
    // Only the start is shown, because one text is over 100000 bytes long.
    SCOPED_TRACE(c.text.substr(0, 40));
    DAVLib::TextureDescriptionScan scan;
    DAVLib::ScanTextureDescriptionText(c.text.data(), c.text.size(), scan);
    EXPECT_EQ(scan.nonAnsi, c.nonAnsi);
    EXPECT_EQ(scan.firstPrimary, c.first);
    EXPECT_EQ(scan.primary, c.primary);
    EXPECT_EQ(scan.alpha, c.alpha);
  }
}

// Whole assets through the driver, in the "local" archive (compiled
// textures expected). A mesh that fails does not stop the tag walk, so the
// texture walk still runs after it.
class TextureAssetTest : public TextureValidationTest {
 protected:
  void Write(const std::string& relative, const std::string& bytes) const {
    WriteFile(AssetFolder() + "/" + relative, bytes);
  }
  // Writes a complete configuration for build 3.4 whose only mesh is the given name, so any
  // message comes from the mesh or the texture files.
  void WriteConfig(const char* mesh) const {
    Write("config.txt", std::string("kuid <kuid:100:7001>\nusername \"mesh asset\"\nkind \"scenery\"\n"
                                    "korvex-build 3.4\nmesh-table\n{\n  default\n  {\n    mesh \"") +
                            mesh + "\"\n  }\n}\n");
  }
  // Validates the folder "asset" in the "local" archive with a log of its own and returns the
  // entries in the order they were logged. Type 3 is an error and gets "E "; any other type gets
  // "W ".
  std::vector<std::string> Validate(bool& passed) {
    ResultsLog log;
    passed = DAVLib::ValidateAssetConfig(&log, PString("local"), Zun::FilePath("asset"));
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < log.CountEntries(); ++i) {
      const ResultsLogEntry entry = log.GetEntry(i);
      texts.push_back((entry.type == 3 ? "E " : "W ") + std::string(entry.text.c_str()));
    }
    return texts;
  }
};

// The configuration names "Body.im" while the file is "body.im", so names must match regardless of
// case. Both images are 64 by 32, which satisfies the power of two rule and the equal size rule.
TEST_F(TextureAssetTest, CleanAssetWithMeshAndCompiledTexture) {
  WriteConfig("Body.im");
  Write("body.im", assetfiles::IndexedMesh(1, {"a.lamp"}, {"body.texture"}));
  Write("body.texture.txt", "Primary=Body.tga\nAlpha=body_a.tga\n");
  Write("Body.tga", Tga(64, 32));
  Write("body_a.tga", Tga(64, 32));
  Write("body.texture", "compiled");
  // Starts at the opposite of the expected result, so the value checked at the end must come from
  // the validator.
  bool passed = false;
  EXPECT_EQ(Validate(passed), std::vector<std::string>{});
  EXPECT_TRUE(passed);
}

TEST_F(TextureAssetTest, WideImageOrphanTextureAndBrokenMeshAreReported) {
  WriteConfig("body.im");
  Write("body.im", "ZURF\x10\0\0\0IDXM broken");
  Write("body.texture.txt", "Primary=body.tga\n");
  Write("body.tga", Tga(256, 100));
  Write("body.texture", "compiled");
  // Has no "spare.texture.txt" beside it, unlike body.texture. At build 3.4 that is an error.
  Write("spare.texture", "compiled");
  bool passed = true;
  // The mesh error comes first because the mesh is read during the tag walk, and the texture walk
  // follows it.
  EXPECT_EQ(Validate(passed), (std::vector<std::string>{"E initialise_mesh(body.im)", "E notpower2(body.tga)",
                                                        "E duplicatetexture(spare.texture)"}));
  EXPECT_FALSE(passed);
}

}  // namespace

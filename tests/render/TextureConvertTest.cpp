// The conversion walk: which files are converted, their names afterwards,
// the messages of failures and the results.

#include <gtest/gtest.h>

#include <filesystem>

#include "assetdb/KADInstallationPaths.h"
#include "platform/zun/testkit/TempFolder.h"
#include "render/textures/KorvexResourceDatabase.h"
#include "render/textures/TextureConvert.h"
#include "soup/ArchiveCache.h"
#include "tests/render/TextureTestSupport.h"
#include "tool/ResultsLog.h"

namespace {

namespace fs = std::filesystem;
using texture_test::Solid;
using texture_test::TgaBytes;

// Runs the texture conversion over folders of a small installation built in a temporary folder.
// InstallationTest sets up the process-wide paths, hooks and archive cache that the walk depends
// on and takes them down again, so the tests can share one process. Each walk test writes images
// and descriptions, calls ConvertTexturesInPath, then checks its result, the log and the files on
// disk. A result of 2 goes with an empty log, and 0 with a failure. The suffix check needs no
// installation; its "exture.txt" case is one character shorter than the suffix, so the comparison
// may not start before the string.
TEST(TextureConvertTest, SuffixIsComparedWithoutCase) {
  EXPECT_TRUE(PathEndsWithTextureTxt("a/texture.txt"));
  EXPECT_TRUE(PathEndsWithTextureTxt("a/body.TEXTURE.TXT"));
  EXPECT_FALSE(PathEndsWithTextureTxt("a/texture.txt.bak"));
  EXPECT_FALSE(PathEndsWithTextureTxt("exture.txt"));
  EXPECT_FALSE(PathEndsWithTextureTxt(nullptr));
}

// An installation in a temporary folder with its content sets mounted;
// Join gives paths inside the "local" content set.
class InstallationTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The value returned here is kept so that TearDown can put it back; the texture hooks are then
    // installed over an empty set.
    m_hooks = ArchiveCache::SetHooks(ArchiveCacheHooks());
    KorvexResourceDatabase::InstallArchiveCacheHooks();
    // The paths have to be known before the user data folders can be created under them.
    ASSERT_TRUE(InitialiseInstallationPaths(Zun::FilePath(m_root.Path().c_str())));
    CreateUserDataFolders();
  }
  // Undoes SetUp from the inside out: the content archives are released while the paths and the
  // cache still exist, and the saved hooks go back last, after the cache has shut down.
  void TearDown() override {
    ReleaseContentArchives();
    ResetInstallationPaths();
    ArchiveCache::Shutdown();
    ArchiveCache::SetHooks(m_hooks);
  }
  std::string Path() const { return m_root.Join("UserData/local"); }
  std::string Join(const std::string& relative) const { return Path() + "/" + relative; }
  // Takes the same relative names as Join, so a test can write a file and later look for it under
  // one name.
  bool WriteFile(const std::string& relative, const std::string& bytes) const {
    return m_root.WriteFile("UserData/local/" + relative, bytes);
  }

 protected:
  ZunTest::ScopedTempFolder m_root;
  ArchiveCacheHooks m_hooks;
};

class TextureConvertWalkTest : public InstallationTest {};

TEST_F(TextureConvertWalkTest, AFolderWithoutDescriptionsSucceedsQuietly) {
  const TextureConvertWalkTest& folder = *this;
  ASSERT_TRUE(folder.WriteFile("readme.txt", "nothing here"));
  ResultsLog log;
  // The empty content set name makes the second argument a plain file system path. Finding nothing
  // to convert counts as success.
  EXPECT_EQ(ConvertTexturesInPath(Zun::PString(), Zun::FilePath(folder.Path().c_str()), &log), 2);
  EXPECT_EQ(log.CountEntries(), 0u);
}

TEST_F(TextureConvertWalkTest, ConvertsSideBySideAndEveryDescriptionKeepsItsName) {
  const TextureConvertWalkTest& folder = *this;
  const std::string image = TgaBytes(Solid(64, 64, 0xFF406080));
  for (const char* name : {"a/art.tga", "b/deep/art.tga", "c/art.tga", "d/art.tga"})
    ASSERT_TRUE(folder.WriteFile(name, image));
  // Four folders, four outcomes: "a" converts, "b" shows that subfolders are searched and the
  // suffix matches in capitals, "c" names an image that is not there, and "d" has a suffix that
  // does not match.
  ASSERT_TRUE(folder.WriteFile("a/texture.txt", "Primary=art.tga\n"));
  ASSERT_TRUE(folder.WriteFile("b/deep/BODY.TEXTURE.TXT", "Primary=art.tga\nAutoMip=yes\n"));
  ASSERT_TRUE(folder.WriteFile("c/texture.txt", "Primary=missing.tga\n"));
  ASSERT_TRUE(folder.WriteFile("d/texture.txt.bak", "Primary=art.tga\n"));
  ResultsLog log;
  // One failure makes the whole result 0, yet the other descriptions are still converted.
  EXPECT_EQ(ConvertTexturesInPath(Zun::PString(), Zun::FilePath(folder.Path().c_str()), &log), 0);
  EXPECT_TRUE(fs::exists(folder.Join("a/texture")));
  // The output name is the description's name without ".txt", with its case kept.
  EXPECT_TRUE(fs::exists(folder.Join("b/deep/BODY.TEXTURE")));
  EXPECT_FALSE(fs::exists(folder.Join("c/texture")));
  EXPECT_FALSE(fs::exists(folder.Join("d/texture")));
  for (const char* name : {"a/texture.txt", "b/deep/BODY.TEXTURE.TXT", "c/texture.txt", "d/texture.txt.bak"})
    EXPECT_TRUE(fs::exists(folder.Join(name))) << name;
  // No file under these names may be left beside the description, whether its conversion succeeded
  // or failed.
  for (const char* name : {"a/texture.convert-tex.txt", "c/texture.convert-tex.txt"})
    EXPECT_FALSE(fs::exists(folder.Join(name))) << name;
  ASSERT_EQ(log.CountEntries(), 1u);
  const ResultsLogEntry entry = log.GetEntry(0);
  EXPECT_EQ(entry.type, kResultError);
  // The interface text is not loaded here, so the key stands for its text.
  EXPECT_EQ(std::string(entry.text.c_str()),
            "$kadtexture_load_error (cannot open '" + folder.Join("c/missing.tga") + "')");
}

TEST_F(TextureConvertWalkTest, AFolderThatCannotBeSearchedIsReported) {
  const TextureConvertWalkTest& folder = *this;
  ResultsLog log;
  // A folder that does not exist gives 0 and a message, unlike an existing folder without
  // descriptions, which gives 2 and none.
  EXPECT_EQ(ConvertTexturesInPath(Zun::PString(), Zun::FilePath(folder.Join("none").c_str()), &log), 0);
  ASSERT_EQ(log.CountEntries(), 1u);
  EXPECT_EQ(std::string(log.GetEntry(0).text.c_str()), "Unable to search path: '" + folder.Join("none") + "'");
}

TEST_F(TextureConvertWalkTest, DescriptionsOutsideTheInstallationAreRefused) {
  ZunTest::ScopedTempFolder outside;
  // Image and description are both valid, so the place outside the installation is the only reason
  // to refuse them.
  ASSERT_TRUE(outside.WriteFile("art.tga", TgaBytes(Solid(8, 8, 0xFFFFFFFF))));
  ASSERT_TRUE(outside.WriteFile("texture.txt", "Primary=art.tga\n"));
  ResultsLog log;
  EXPECT_EQ(ConvertTexturesInPath(Zun::PString(), Zun::FilePath(outside.Path().c_str()), &log), 0);
  ASSERT_EQ(log.CountEntries(), 1u);
  EXPECT_EQ(std::string(log.GetEntry(0).text.c_str()),
            "Unable to determine relative path for '" + outside.Join("texture.txt") + "'");
  EXPECT_TRUE(fs::exists(outside.Join("texture.txt")));
  EXPECT_FALSE(fs::exists(outside.Join("texture")));
}

TEST_F(TextureConvertWalkTest, AFolderOfAContentSetIsConvertedThroughItsMount) {
  ASSERT_TRUE(WriteFile("kit/art.tga", TgaBytes(Solid(8, 8, 0xFF00FF00))));
  ASSERT_TRUE(WriteFile("kit/texture.txt", "Primary=art.tga\n"));
  ResultsLog log;
  // With a content set named, the path is relative to that set: "kit" in "local" is the folder
  // that Join("kit") gives.
  EXPECT_EQ(ConvertTexturesInPath(Zun::PString("local"), Zun::FilePath("kit"), &log), 2);
  EXPECT_EQ(log.CountEntries(), 0u);
  EXPECT_TRUE(fs::exists(Join("kit/texture")));
  EXPECT_TRUE(fs::exists(Join("kit/texture.txt")));
  // An unknown set fails even though the folder "kit" exists in another one.
  EXPECT_EQ(ConvertTexturesInPath(Zun::PString("nosuchset"), Zun::FilePath("kit"), &log), 0);
}

}  // namespace

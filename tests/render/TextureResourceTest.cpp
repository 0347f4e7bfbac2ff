// The resource database mount and the texture resource with its
// auto-release list.

#include <gtest/gtest.h>

#include "platform/zun/rendersystem/SharedTextureCollection.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/testkit/TempFolder.h"
#include "render/textures/KorvexResourceDatabase.h"
#include "render/textures/KorvexTextureResource.h"
#include "soup/ArchiveCache.h"

namespace {

Zun::FilePath Mounted(const char* word) {
  Zun::FilePath folder;
  return Zun::File::GetSubst(word, folder) ? folder : Zun::FilePath("<none>");
}

TEST(KorvexResourceDatabaseTest, MountsTheArchiveBesideTheFolderOrElseTheFolder) {
  ZunTest::ScopedTempFolder temp;
  ASSERT_TRUE(temp.WriteFile("plain/a.txt", "a"));
  ASSERT_TRUE(temp.WriteFile("packed/a.txt", "a"));
  // The second pair has both the folder and a ".ja" file of the same name beside it, which shows
  // which of the two is mounted.
  ASSERT_TRUE(temp.WriteFile("packed.ja", "archive"));
  std::string backslashed = temp.Join("plain");
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  {
    // The databases live in an inner block because their destructors unmount the words, and the
    // last two checks need that to have happened.
    KorvexResourceDatabase plain(Zun::PString("g3plain"), temp.Join("plain").c_str());
    KorvexResourceDatabase packed(Zun::PString("g3packed"), temp.Join("packed").c_str());
    EXPECT_EQ(plain.GetArchiveFlag(), 0u);
    // A folder is mounted with a closing slash, an archive as the bare file path.
    EXPECT_EQ(Mounted("g3plain").Text(), (temp.Join("plain") + "/").c_str());
    EXPECT_EQ(packed.GetArchiveFlag(), 1u);
    EXPECT_EQ(Mounted("g3packed").Text(), temp.Join("packed.ja").c_str());
    EXPECT_TRUE(Zun::File::Exists(Zun::PString("g3plain"), Zun::FilePath("a.txt")));
    // The same folder spelt with backslashes must compare equal to the one spelt with slashes.
    KorvexResourceDatabase slashes(Zun::PString("g3slashes"), backslashed.c_str());
    EXPECT_EQ(Mounted("g3slashes"), Mounted("g3plain"));
  }
  EXPECT_EQ(Mounted("g3plain").Text(), "<none>");
  EXPECT_EQ(Mounted("g3packed").Text(), "<none>");
}

class TextureResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ArchiveCacheHooks hooks;
    hooks.open = [](const Zun::PString& name, const char* folder) -> KorvexResourceDatabase* {
      return new KorvexResourceDatabase(name, folder);
    };
    hooks.close = [](KorvexResourceDatabase* archive) { delete archive; };
    m_previous = ArchiveCache::SetHooks(hooks);
  }
  void TearDown() override {
    // The cache shuts down while the test's hooks are still set, so an archive it closes goes to
    // the delete that matches the new above.
    ArchiveCache::Shutdown();
    ArchiveCache::SetHooks(m_previous);
  }
  ArchiveCacheHooks m_previous;
  ZunTest::ScopedTempFolder m_temp;
};

TEST_F(TextureResourceTest, DroppingTheArchiveDropsTheTextureFirst) {
  const Zun::PString key("g3content");
  KorvexResourceDatabase* archive = ArchiveCache::Open(key, m_temp.Path().c_str());
  ASSERT_NE(archive, nullptr);
  // Open gives one use and this call a second, so the archive outlives the resource's drop and its
  // count can still be read.
  ArchiveCache::AddRef(archive);
  ASSERT_EQ(ArchiveCache::UseCount(archive), 2u);
  auto* texture = new Zun::Texture(5);
  texture->AddReference();  // the test's own
  {
    KorvexTextureResource resource;
    resource.SetArchive(archive, key);
    resource.SetTexture(texture, Zun::PString("body.texture"));
    // One reference is the test's and one the resource's. The drop gives back the second, and the
    // first keeps the texture readable for the checks that follow.
    EXPECT_EQ(texture->GetReferenceCount(), 2u);
    resource.DropArchive();
    EXPECT_FALSE(resource.IsTextureLoaded());
    EXPECT_EQ(resource.GetTexture(), nullptr);
    // DropArchive also takes the usage down to 0, whereas after Release, in the next test, it
    // reads 1.
    EXPECT_EQ(texture->GetUsage(), 0.0f);
    EXPECT_EQ(texture->GetReferenceCount(), 1u);
    EXPECT_FALSE(resource.IsArchiveOpen());
    EXPECT_EQ(resource.GetTextureName(), Zun::PString(""));
    EXPECT_EQ(ArchiveCache::UseCount(archive), 1u);
  }
  // The destructor's second release of the (cleared) handle changes nothing.
  EXPECT_EQ(ArchiveCache::UseCount(archive), 1u);
  texture->ReleaseReference();
}

TEST_F(TextureResourceTest, ReleaseLetsGoOfTheTextureOnly) {
  auto* texture = new Zun::Texture(1);
  texture->AddReference();
  KorvexTextureResource resource;
  resource.SetTexture(texture, Zun::PString("a.texture"));
  resource.Release();
  EXPECT_EQ(resource.GetTexture(), nullptr);
  EXPECT_EQ(texture->GetReferenceCount(), 1u);
  EXPECT_EQ(texture->GetUsage(), 1.0f);
  texture->ReleaseReference();
}

TEST_F(TextureResourceTest, ResourcesLeaveTheListWhenDestroyedAndTheHeadLetsTheRestGo) {
  // The head sits on the heap so the test can end it while a resource is still on its list.
  auto head = std::make_unique<LinkedListHead<AutoReleasingResource>>();
  KorvexTextureResource kept;
  {
    KorvexTextureResource gone;
    head->AddNode(&kept.Node());
    head->AddNode(&gone.Node());
    // Nodes join at the end, so the one added last is the one that leaves first here, and the list
    // has to move its end back.
    EXPECT_EQ(head->Last()->Object(), &gone);
  }
  EXPECT_EQ(head->First()->Object(), &kept);
  EXPECT_EQ(head->Last()->Object(), &kept);
  head.reset();
  EXPECT_EQ(kept.Node().Head(), nullptr);
  // The nodes went on the test's own head, so the shared list must have stayed empty.
  EXPECT_TRUE(AutoReleaseList().Empty());
}

}  // namespace

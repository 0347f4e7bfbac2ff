/*
 * Tests how a resource system turns a file name into a loaded, cached object. Types are registered
 * by extension, and the extension also decides between the binary and the text loader. A loaded
 * resource stays in the cache until a dump finds it neither referenced by a caller nor locked. Two
 * small resource classes stand in for real formats, and a temporary folder serves as the root.
 */
#include <gtest/gtest.h>

#include "platform/zun/resource/Resource.h"
#include "platform/zun/resource/ResourceSystem.h"
#include "platform/zun/resource/ResourceType.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/testkit/TempFolder.h"

namespace {

using Zun::PString;
using Zun::Resource;
using Zun::ResourceSystem;

// Loads when its file exists; remembers which load ran.
class FileResource : public Resource {
 public:
  using Resource::Resource;
  // The file's content is never read; being there is enough to succeed. The outcome goes out
  // through result, as the base class requires.
  void Load(int& result, const Zun::FilePath& path) override {
    loads = "binary";
    result = Zun::File::Exists(path) ? kLoaded : kFailed;
  }
  void LoadTxt(int& result, const Zun::FilePath& path) override {
    loads = "text";
    result = Zun::File::Exists(path) ? kLoaded : kFailed;
  }
  const char* loads = "none";
};

// Adds no data of its own, so its object size differs from FileResource's, and the tests tell the
// two types apart by that.
class OtherResource : public Resource {
 public:
  using Resource::Resource;
};

class ResourceSystemTest : public ::testing::Test {
 protected:
  ResourceSystemTest() {
    system.SetRootFolder(Zun::FilePath(temp.Path().c_str()));
    auto* files = new Zun::ResourceType<FileResource>;
    auto* others = new Zun::ResourceType<OtherResource>;
    system.RegisterResourceType("lm", files);
    // The same type serves both extensions; the last argument marks this one as the text form,
    // which sends loading to LoadTxt.
    system.RegisterResourceType("LM.TXT", files, true);
    system.RegisterResourceType("txt", others);
    files->ReleaseReference();  // the system holds its own references
    others->ReleaseReference();
  }
  // Declared before the system so that it is destroyed after it: the folder outlives everything
  // that may still refer to it.
  ZunTest::ScopedTempFolder temp;
  ResourceSystem system;
};

TEST_F(ResourceSystemTest, TheLongestExtensionChoosesTheType) {
  struct Case {
    const char* name;
    bool found;
    bool text;
    bool files;
  } cases[] = {
      {"meshes/body.lm", true, false, true}, {"meshes/body.lm.txt", true, true, true},
      {"Body.LM.Txt", true, true, true},     {"notes.txt", true, false, false},
      {"lm", false, false, false},           {"body.xlm", false, false, false},
      {"body.im", false, false, false},      {"", false, false, false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of what is expected, so the check fails if the look-up doesn't write
    // it.
    bool text = !c.text;
    Zun::ResourceTypeBase* type = system.FindResourceType(PString(c.name), &text);
    EXPECT_EQ(type != nullptr, c.found) << c.name;
    if (!type) continue;
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(type->GetObjectSize(), c.files ? sizeof(FileResource) : sizeof(OtherResource)) << c.name;
  }
  // With the longer extension gone, the same kind of name falls back to "txt" and so to the other
  // type, which isn't a text form.
  system.UnregisterResourceType("lm.txt");
  bool text = true;
  EXPECT_EQ(system.FindResourceType(PString("a.lm.txt"), &text)->GetObjectSize(), sizeof(OtherResource));
  EXPECT_FALSE(text);
}

TEST_F(ResourceSystemTest, LoadingPicksLoadOrLoadTxtAndCaches) {
  ASSERT_TRUE(temp.WriteFile("meshes/body.lm.txt", "version 1.0\n"));
  int result = -1;
  Resource* first = system.LoadResource(PString("meshes/body.lm.txt"), result);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(result, Resource::kLoaded);
  EXPECT_STREQ(static_cast<FileResource*>(first)->loads, "text");
  EXPECT_TRUE(first->IsLoaded());
  EXPECT_EQ(first->GetSystem(), &system);
  // The second request returns the cached object with a further reference, so both pointers need a
  // release.
  Resource* again = system.LoadResource(PString("meshes/body.lm.txt"), result);
  EXPECT_EQ(again, first);
  EXPECT_EQ(system.CachedCount(), 1u);
  again->ReleaseReference();

  EXPECT_EQ(system.LoadResource(PString("meshes/absent.lm"), result), nullptr);
  EXPECT_EQ(result, Resource::kFailed);
  EXPECT_EQ(system.LoadResource(PString("meshes/body.im"), result), nullptr);  // no type
  EXPECT_EQ(system.CachedCount(), 1u);

  system.DumpUnusedResourcesFromCache();  // still held by the test
  EXPECT_EQ(system.CachedCount(), 1u);
  first->ReleaseReference();
  system.DumpUnusedResourcesFromCache();
  EXPECT_EQ(system.CachedCount(), 0u);
  // Counts the dump calls, including the first, which removed nothing.
  EXPECT_EQ(system.DumpCount(), 2u);
}

TEST_F(ResourceSystemTest, LockedResourcesStayCached) {
  ASSERT_TRUE(temp.WriteFile("a.lm", "x"));
  int result = -1;
  Resource* r = system.LoadResource(PString("a.lm"), result);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(static_cast<FileResource*>(r)->loads, "binary");
  r->Lock();
  // The test gives up its reference but goes on using r. That works because the lock keeps the
  // resource in the cache through the dump.
  r->ReleaseReference();
  system.DumpUnusedResourcesFromCache();
  EXPECT_EQ(system.CachedCount(), 1u);
  r->Unlock();
  r->Unlock();  // never below zero
  EXPECT_EQ(r->GetLockCount(), 0u);
  // Nothing holds the resource now, so r must not be used after this call.
  system.DumpUnusedResourcesFromCache();
  EXPECT_EQ(system.CachedCount(), 0u);
}

TEST_F(ResourceSystemTest, CreatedResourcesAreNotLoaded) {
  // The file need not exist, because creating picks the type from the name and reads nothing. A
  // name with an unknown extension gives null.
  Resource* r = system.CreateResource(PString("notes.txt"));
  ASSERT_NE(r, nullptr);
  int code = -1;
  EXPECT_EQ(r->IsAllLoaded(code), Resource::kNotYetLoaded);
  EXPECT_EQ(code, Resource::kNotYetLoaded);
  r->Load(code, Zun::FilePath("notes.txt"));
  EXPECT_EQ(code, Resource::kFailed);  // the base type has nothing to read
  r->ReleaseReference();
  EXPECT_EQ(system.CreateResource(PString("x.unknown")), nullptr);
}

TEST(ResourceNameTest, ContentNamesBecomeResourceNames) {
  struct Case {
    // Backslashes become slashes, "." is dropped and ".." removes the folder before it:
    // "a/./b/../c.lm" becomes "a/c.lm". Case and extension are left alone.
    const char* in;
    const char* out;
  } cases[] = {{"Meshes\\Body.im", "Meshes/Body.im"}, {"a/./b/../c.lm", "a/c.lm"}, {"", ""}, {"x.im", "x.im"}};
  for (const Case& c : cases) EXPECT_STREQ(Resource::ConvertResourceName(c.in).c_str(), c.out) << c.in;
}

}  // namespace

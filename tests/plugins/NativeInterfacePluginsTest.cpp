// The native plug-in loader over real plug-in libraries built beside this
// test: which ones stay loaded, what a good one is called with, names that
// could leave the plug-in folder, and the release of a context's objects.

#include "plugins/NativeInterfacePlugins.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assetdb/KADInstallationPaths.h"

namespace {

// The fixture installs the same root, so "kni-test-good" gives
// <root>/bin/plugins/kni-test-good.so, the file the loader is expected to open for that name.
std::string PluginFile(const std::string& name) {
  return std::string(KORVEX_TEST_PLUGIN_ROOT) + "/bin/plugins/" + name + ".so";
}

// Loaded right now (without loading it).
bool Loaded(const std::string& name) {
  // RTLD_NOLOAD hands back a handle only when the library is already in the process. A handle
  // obtained this way still counts as a reference, so it has to be closed, or asking the question
  // would itself keep the plug-in loaded.
  void* handle = dlopen(PluginFile(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

class NativeInterfacePluginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler is process-wide. It is replaced before the paths are initialised, so a fatal
    // report does not reach the previous handler, and that one is kept for TearDown to put back.
    m_previousFatal = SetInstallationFatalHandler([](const char*) {});
    ASSERT_TRUE(InitialiseInstallationPaths(Zun::FilePath(KORVEX_TEST_PLUGIN_ROOT)));
  }
  void TearDown() override {
    ResetInstallationPaths();
    SetInstallationFatalHandler(m_previousFatal);
  }
  InstallationFatalHandler m_previousFatal = nullptr;
};

TEST_F(NativeInterfacePluginsTest, AGoodPluginStartsOnceAndStaysLoaded) {
  NativeInterfaceRecord context;
  // The counters in the plug-in are statics that start at zero when it is loaded. This holds only
  // while no earlier test in the process has loaded it, and the counts of 1 below depend on it.
  ASSERT_FALSE(Loaded("kni-test-good"));
  KNIObject library = LoadNativeInterfacePlugin(&context, "kni-test-good");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(KNIGetObjectClass(library), static_cast<uint32_t>(KNIClassLibrary));
  ASSERT_TRUE(Loaded("kni-test-good"));
  // Opens the copy the loader already mapped, so the functions looked up here read the very
  // counters that the loader's calls changed.
  void* handle = dlopen(PluginFile("kni-test-good").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  const auto initCalls = reinterpret_cast<int (*)()>(dlsym(handle, "KNITestInitCalls"));
  const auto entryCalls = reinterpret_cast<int (*)()>(dlsym(handle, "KNITestEntryCalls"));
  const auto passed = reinterpret_cast<void* (*)()>(dlsym(handle, "KNITestContext"));
  ASSERT_TRUE(initCalls && entryCalls && passed);
  EXPECT_EQ(initCalls(), 1);
  EXPECT_EQ(entryCalls(), 1);
  // The entry point must get the address of the caller's own record, not that of a copy.
  EXPECT_EQ(passed(), &context);
  dlclose(handle);
}

TEST_F(NativeInterfacePluginsTest, APluginThatRefusesOrHasNoEntryIsUnloadedAgain) {
  NativeInterfaceRecord context;
  for (const char* name : {"kni-test-refusing", "kni-test-no-entry", "kni-test-missing"}) {
    // The refusing plug-in returns 0 from its entry point and the next one has no KNIEntryPoint at
    // all. Both faults show only once the library is open, so Loaded has to confirm that it was
    // closed again.
    EXPECT_EQ(LoadNativeInterfacePlugin(&context, name), nullptr) << name;
    EXPECT_FALSE(Loaded(name)) << name;
  }
}

TEST_F(NativeInterfacePluginsTest, NamesThatCouldLeaveThePluginFolderAreRefused) {
  NativeInterfaceRecord context;
  // Each would name a real library: the good plug-in seen from elsewhere.
  const std::string absolute = PluginFile("kni-test-good");
  // Covers both kinds of slash, an absolute path and dots without any slash. The absolute path
  // loses its last three characters, ".so", because a plug-in name carries no extension.
  const std::vector<std::string> names = {
      "../plugins/kni-test-good", "./kni-test-good", "..\\plugins\\kni-test-good",
      absolute.substr(0, absolute.size() - 3), "kni-test..good", "", "..",
  };
  for (const std::string& name : names) EXPECT_EQ(LoadNativeInterfacePlugin(&context, name.c_str()), nullptr) << name;
  EXPECT_EQ(LoadNativeInterfacePlugin(&context, nullptr), nullptr);
}

// Objects of the test's own making, recording their release.
std::vector<int> g_released;
// The library must stay the first member: RecordRelease gets a KNILibrary pointer and casts it
// back to the whole Recorded.
struct Recorded {
  KNILibrary library;
  int id;
};
void RecordRelease(KNILibrary* library) { g_released.push_back(reinterpret_cast<Recorded*>(library)->id); }

TEST_F(NativeInterfacePluginsTest, ReleaseGivesBackTheSecondObjectThenTheFirst) {
  Recorded first{{{KNIClassLibrary}, nullptr, RecordRelease}, 1};
  Recorded second{{{KNIClassLibrary}, nullptr, RecordRelease}, 2};
  NativeInterfaceRecord context{&first.library.header, &second.library.header};
  g_released.clear();
  ReleaseNativeInterfaceObjects(&context);
  EXPECT_EQ(g_released, (std::vector<int>{2, 1}));
  EXPECT_EQ(context.first, nullptr);
  EXPECT_EQ(context.second, nullptr);
  // Already empty: releasing 0 does nothing.
  ReleaseNativeInterfaceObjects(&context);
  // Still two entries, so the second release called neither callback again.
  EXPECT_EQ(g_released.size(), 2u);
}

TEST_F(NativeInterfacePluginsTest, CountedBlocksKeepTheTotal) {
  // Other code may already hold counted blocks, so the checks below are relative to this starting
  // total.
  const uint32_t before = CountedNativeTotal();
  void* a = AllocCountedNative(100);
  void* b = AllocCountedNative(28);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(std::max_align_t), 0u);
  EXPECT_EQ(CountedNativeTotal(), before + 128);
  FreeCountedNative(a);
  FreeCountedNative(nullptr);
  // Freeing takes only the pointer, yet the total drops by the block's own size: 128 - 100 = 28.
  // Freeing null changes nothing.
  EXPECT_EQ(CountedNativeTotal(), before + 28);
  FreeCountedNative(b);
  EXPECT_EQ(CountedNativeTotal(), before);
}

TEST(NativeInterfaceTest, ObjectsOfTheInterfaceLibrary) {
  KNIObject text = KNIAllocString("abc");
  EXPECT_EQ(KNIGetObjectClass(text), static_cast<uint32_t>(KNIClassString));
  EXPECT_STREQ(KNIGetStringText(text), "abc");
  KNIObject array = KNIAllocArray(2);
  EXPECT_EQ(KNIGetObjectClass(array), static_cast<uint32_t>(KNIClassArray));
  EXPECT_STREQ(KNIGetStringText(array), "");
  // A successful store hands the text over to the array, so the test must not release it
  // separately.
  EXPECT_EQ(KNISetArrayElement(array, 1, text), 1);
  KNIObject spare = KNIAllocString("x");
  EXPECT_EQ(KNISetArrayElement(array, 2, spare), 0) << "out of range: still the caller's";
  EXPECT_EQ(KNISetArrayElement(text, 0, spare), 0);
  // An array of 1048576 elements is refused with null.
  EXPECT_EQ(KNIAllocArray(1u << 20), nullptr);
  EXPECT_EQ(KNICallLibraryFunction(array, spare, nullptr), nullptr) << "not a library";
  EXPECT_EQ(KNIGetObjectClass(nullptr), static_cast<uint32_t>(KNIClassNone));
  KNIRelease(spare);
  KNIRelease(array);  // and text with it
  KNIRelease(nullptr);
}

}  // namespace

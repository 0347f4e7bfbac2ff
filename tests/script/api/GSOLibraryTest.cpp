// The Library class: a GS program compiled by our compiler calls a native
// plug-in through LibraryCallNative, and the library's property soup makes
// the round trip through a world list's stream.
#include "script/api/GSOLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ScriptProgramTest.h"
#include "assetdb/KADInstallationPaths.h"
#include "foundation/TBuffer.h"
#include "script/api/WorldList.h"

namespace {

using GSRuntime::Slot;

constexpr const char* kProgram = R"(include "Korvex.gs"
include "Library.gs"

class T isclass Library
{
  Soup held;

  public string Call(string function, int count)
  {
    string[] texts = new string[count];
    int i;
    for (i = 0; i < count; ++i)
      texts[i] = "t";
    return LibraryCallNative(function, texts, null);
  }
  public bool CallGivesNull(string function)
  {
    return LibraryCallNative(function, new string[1], null) == null;
  }
  public Soup GetProperties(void) { return held; }
  public void SetProperties(Soup soup) { held = soup; }
  public void Hold(string route)
  {
    held = ConstructorsBase.NewSoup();
    held.SetNamedTag("route", route);
  }
};
)";

// A library whose script class is the test's, set up in a script context of
// the tool as GetScriptLibrary sets one up.
class TestLibrary : public GSOLibrary {
 public:
  TestLibrary(KorvexScriptContext* context, KorvexBaseSpec* spec, const char* plugin, GSRuntime::GSClass* cls)
      : GSOLibrary(context, spec, plugin), m_class(cls) {}
  GSRuntime::GSClass* GetScriptClass() override { return m_class; }

 private:
  GSRuntime::GSClass* m_class;
};

class LibraryTest : public ApiTest::ScriptProgramTest {
 protected:
  LibraryTest() : ScriptProgramTestOn(kProgram) {}

  void SetUp() override {
    ScriptProgramTestOn::SetUp();
    if (HasFatalFailure()) return;
    m_previousFatal = SetInstallationFatalHandler([](const char*) {});
    ASSERT_TRUE(InitialiseInstallationPaths(Zun::FilePath(KORVEX_LIBRARY_PLUGIN_ROOT)));
    m_korvex = std::make_unique<KorvexScriptContext>();
  }
  void TearDown() override {
    m_libraries.clear();
    m_korvex.reset();
    ResetInstallationPaths();
    SetInstallationFatalHandler(m_previousFatal);
    ScriptProgramTestOn::TearDown();
  }

  // A library of the test's asset bound to class T.
  GSOLibrary* MakeLibrary(const char* plugin) {
    m_libraries.push_back(
        std::make_unique<TestLibrary>(m_korvex.get(), m_self->GetAssetSpec(), plugin, m_library->FindClass("T")));
    GSOLibrary* library = m_libraries.back().get();
    library->InitLibrary();
    EXPECT_FALSE(library->ScriptFailed());
    return library;
  }

  std::string Call(GSOLibrary* library, const char* function, int count) {
    Slot result;
    if (!Run("$string@T::Call(string,int)", &result, {Text(function), Slot::Int(count)}, library)) return "<failed>";
    const GSRuntime::GSString* s = GSRuntime::StringOf(result.Ref());
    std::string text = s ? s->text : "<null>";
    GSRuntime::ReleaseReference(result.Ref());
    return text;
  }

  InstallationFatalHandler m_previousFatal = nullptr;
  std::unique_ptr<KorvexScriptContext> m_korvex;
  std::vector<std::unique_ptr<GSOLibrary>> m_libraries;
};

TEST_F(LibraryTest, PluginFunctionsAnswerThroughTheInterpreter) {
  GSOLibrary* library = MakeLibrary("kni-test-echo");
  ASSERT_TRUE(library->HasPlugin());
  EXPECT_EQ(Call(library, "Echo", 3), "echo:Echo");
  EXPECT_EQ(Call(library, "Echo", 0), "echo:Echo");
  EXPECT_EQ(Call(library, "Number", 1), "<null>");  // not a string: null, not ""
  EXPECT_EQ(Call(library, "Missing", 2), "<null>");
  EXPECT_EQ(RunInt("$bool@T::CallGivesNull(string)", {Text("Number")}, library), 1);
  using CallCount = int (*)();
  void* plugin = dlopen((std::string(KORVEX_LIBRARY_PLUGIN_ROOT) + "/bin/plugins/kni-test-echo.so").c_str(),
                        RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(reinterpret_cast<CallCount>(dlsym(plugin, "KNITestCalls"))(), 5);
  dlclose(plugin);
}

TEST_F(LibraryTest, WithoutPluginEveryCallLogsAndGivesEmpty) {
  GSOLibrary* library = MakeLibrary("");
  m_scriptLog.Take();
  EXPECT_EQ(Call(library, "Echo", 1), "");
  EXPECT_EQ(Call(library, "Echo", 1), "");
  int lines = 0;
  for (const std::string& line : m_scriptLog.Take())
    if (line.find("Library.LibraryCall> unknown function 'Echo' was called on object '") != std::string::npos)
      ++lines;
  EXPECT_EQ(lines, 2);
  EXPECT_FALSE(MakeLibrary("no-such-plugin")->HasPlugin());
}

TEST_F(LibraryTest, PropertiesRoundTripThroughTheListStream) {
  GSOLibrary* source = MakeLibrary("");
  ASSERT_TRUE(Run("$void@T::Hold(string)", nullptr, {Text("north")}, source));

  TBuffer stream;
  source->WriteCreationData(stream);
  ASSERT_GT(stream.Length(), 4u);
  stream.Rewind();
  GSOLibrary* target = MakeLibrary("");
  target->ReadCreationData(stream);
  ASSERT_TRUE(target->PropertiesHeld());
  EXPECT_EQ(std::string(target->Properties().GetString(Zun::PString("route")).c_str()), "north");
  EXPECT_EQ(stream.Tell(), stream.Length());
  // The initialised library handed the soup to its script at once.
  EXPECT_EQ(std::string(target->GetProperties().GetString(Zun::PString("route")).c_str()), "north");

  // A script that gives no soup writes nothing; reading nothing holds nothing.
  GSOLibrary* empty = MakeLibrary("");
  TBuffer none;
  empty->WriteCreationData(none);
  EXPECT_EQ(none.Length(), 0u);
  none.Rewind();
  GSOLibrary* reader = MakeLibrary("");
  reader->ReadCreationData(none);
  EXPECT_FALSE(reader->PropertiesHeld());
}

TEST_F(LibraryTest, LibraryIsAWorldListItemOfItsTag) {
  GSOLibrary* library = MakeLibrary("");
  EXPECT_EQ(library->GetFactoryTag(), 0x67736C62u);
  EXPECT_TRUE(KUIDEquals(library->GetKUID(), KUID(5, 100, 0)));
}

}  // namespace

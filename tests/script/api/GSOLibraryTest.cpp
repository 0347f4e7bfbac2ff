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
#include "foundation/files/TBuffer.h"
#include "script/api/WorldList.h"

namespace {

using GSRuntime::Slot;

// Init registers the click handler and keeps the asset for the icon calls. Call builds an array of
// the wanted length, so a test can pass an empty one as well. The held soup stays null until Hold
// or SetProperties gives it a value, and a test relies on that.
constexpr const char* kProgram = R"(include "Korvex.gs"
include "Library.gs"

class T isclass Library
{
  Soup held;
  Asset own;

  public void Init(Asset asset)
  {
    inherited(asset);
    own = asset;
    AddHandler(me, "Interface", "ClickSystemButton", "OnClick");
  }
  int clicks;
  void OnClick(Message msg) { ++clicks; }
  public int Clicks(void) { return clicks; }
  public void AddIcon(void) { AddSystemMenuIcon(own, "tip", "text"); }
  public void AddIconFlagged(bool flag) { AddSystemMenuIcon(own, "", null, flag); }
  public void Blink(int count) { BlinkSystemMenuIcon(count); }
  public void RemoveIcon(void) { RemoveSystemMenuIcon(); }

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
  // Setting up the library needs a class to bind, and this hands over the one the test found in
  // its compiled program.
  GSRuntime::GSClass* GetScriptClass() override { return m_class; }

 private:
  GSRuntime::GSClass* m_class;
};

// Records what reaches the icon hooks.
struct IconCall {
  ScriptLibraryItem* library;
  KUID icon;
  std::string text;
  std::string tooltip;
  bool flag;
  // -1 in a recorded add, the requested mode in a recorded blink.
  int32_t blink;
};
// Both hooks append to one list, so a test sees their calls in the order they came.
class RecordingContext : public KorvexScriptContext {
 public:
  void AddIcon(ScriptLibraryItem* library, const KUID& icon, const char* text, const char* tooltip,
               bool flag) override {
    calls.push_back({library, icon, text, tooltip, flag, -1});
  }
  void BlinkIcon(ScriptLibraryItem* library, int32_t mode) override {
    calls.push_back({library, kNullKUID, "", "", false, mode});
  }
  std::vector<IconCall> calls;
};

class LibraryTest : public ApiTest::ScriptProgramTest {
 protected:
  LibraryTest() : ScriptProgramTestOn(kProgram) {}

  void SetUp() override {
    ScriptProgramTestOn::SetUp();
    // A failed assertion in the base set-up returns only from that function, so it has to be
    // checked here before going on.
    if (HasFatalFailure()) return;
    // The handler is replaced by one that does nothing, so a root that cannot be used ends in the
    // failed assertion on the next line.
    m_previousFatal = SetInstallationFatalHandler([](const char*) {});
    ASSERT_TRUE(InitialiseInstallationPaths(Zun::FilePath(KORVEX_LIBRARY_PLUGIN_ROOT)));
    m_korvex = std::make_unique<RecordingContext>();
  }
  void TearDown() override {
    // The libraries hold a pointer to the context, so they go before it, and both go before the
    // base fixture takes down the runtime.
    m_libraries.clear();
    m_korvex.reset();
    ResetInstallationPaths();
    SetInstallationFatalHandler(m_previousFatal);
    ScriptProgramTestOn::TearDown();
  }

  // A library of the test's asset bound to class T.
  GSOLibrary* MakeLibrary(const char* plugin) {
    // The fixture owns the library. The returned pointer stays good until TearDown, also when a
    // test makes more of them.
    m_libraries.push_back(
        std::make_unique<TestLibrary>(m_korvex.get(), m_self->GetAssetSpec(), plugin, m_library->FindClass("T")));
    GSOLibrary* library = m_libraries.back().get();
    library->InitLibrary();
    EXPECT_FALSE(library->ScriptFailed());
    return library;
  }

  // Tells three outcomes apart: "<failed>" when the run itself fails, "<null>" for a null string,
  // and otherwise the text. The text is copied before the reference is released, since the string
  // may go with it.
  std::string Call(GSOLibrary* library, const char* function, int count) {
    Slot result;
    if (!Run("$string@T::Call(string,int)", &result, {Text(function), Slot::Int(count)}, library)) return "<failed>";
    const GSRuntime::GSString* s = GSRuntime::StringOf(result.Ref());
    std::string text = s ? s->text : "<null>";
    GSRuntime::ReleaseReference(result.Ref());
    return text;
  }

  InstallationFatalHandler m_previousFatal = nullptr;
  std::unique_ptr<RecordingContext> m_korvex;
  std::vector<std::unique_ptr<GSOLibrary>> m_libraries;
};

TEST_F(LibraryTest, PluginFunctionsAnswerThroughTheInterpreter) {
  GSOLibrary* library = MakeLibrary("kni-test-echo");
  ASSERT_TRUE(library->HasPlugin());
  EXPECT_EQ(Call(library, "Echo", 3), "echo:Echo");
  // An empty argument array is allowed and gives the same answer.
  EXPECT_EQ(Call(library, "Echo", 0), "echo:Echo");
  EXPECT_EQ(Call(library, "Number", 1), "<null>");  // not a string: null, not ""
  EXPECT_EQ(Call(library, "Missing", 2), "<null>");
  // The script itself must see null too, so this checks the result inside the program and not
  // through the test's own conversion.
  EXPECT_EQ(RunInt("$bool@T::CallGivesNull(string)", {Text("Number")}, library), 1);
  using CallCount = int (*)();
  // RTLD_NOLOAD gives a handle only if the file is already loaded, so this also shows that the
  // library loaded this very plug-in. The counter read next is the one its calls went to.
  void* plugin = dlopen((std::string(KORVEX_LIBRARY_PLUGIN_ROOT) + "/bin/plugins/kni-test-echo.so").c_str(),
                        RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(plugin, nullptr);
  // Two calls of Echo, one of Number, one of Missing and the Number inside CallGivesNull make 5.
  // Even the function that does not exist is passed on to the plug-in.
  EXPECT_EQ(reinterpret_cast<CallCount>(dlsym(plugin, "KNITestCalls"))(), 5);
  // Gives back the extra hold that dlopen took on the loaded plug-in.
  dlclose(plugin);
}

TEST_F(LibraryTest, WithoutPluginEveryCallLogsAndGivesEmpty) {
  GSOLibrary* library = MakeLibrary("");
  // Empties the log of anything the set-up wrote, so only the two calls are counted.
  m_scriptLog.Take();
  // Without a plug-in the answer is an empty string, not the null that an unknown function of a
  // loaded plug-in gives.
  EXPECT_EQ(Call(library, "Echo", 1), "");
  EXPECT_EQ(Call(library, "Echo", 1), "");
  int lines = 0;
  for (const std::string& line : m_scriptLog.Take())
    if (line.find("Library.LibraryCall> unknown function 'Echo' was called on object '") != std::string::npos)
      ++lines;
  // The message comes for each call, not just for the first.
  EXPECT_EQ(lines, 2);
  // A plug-in that cannot be found leaves a working library without one: MakeLibrary also checks
  // that the script did not fail.
  EXPECT_FALSE(MakeLibrary("no-such-plugin")->HasPlugin());
}

TEST_F(LibraryTest, PropertiesRoundTripThroughTheListStream) {
  GSOLibrary* source = MakeLibrary("");
  // Puts a soup into the script, where the library has to fetch it from when it writes.
  ASSERT_TRUE(Run("$void@T::Hold(string)", nullptr, {Text("north")}, source));

  TBuffer stream;
  source->WriteCreationData(stream);
  ASSERT_GT(stream.Length(), 4u);
  // Writing leaves the position at the end, so reading has to start over.
  stream.Rewind();
  GSOLibrary* target = MakeLibrary("");
  target->ReadCreationData(stream);
  ASSERT_TRUE(target->PropertiesHeld());
  EXPECT_EQ(std::string(target->Properties().GetString(Zun::PString("route")).c_str()), "north");
  // Reading must stop exactly where writing did, or whatever follows in a list's stream would be
  // read from the wrong place.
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

TEST_F(LibraryTest, IconNativesReachTheContextHooks) {
  GSOLibrary* library = MakeLibrary("");
  // The four runs below are recorded in this order, which the indexes further down depend on.
  ASSERT_TRUE(Run("$void@T::AddIcon()", nullptr, {}, library));
  ASSERT_TRUE(Run("$void@T::AddIconFlagged(bool)", nullptr, {Slot::Int(0)}, library));
  ASSERT_TRUE(Run("$void@T::Blink(int)", nullptr, {Slot::Int(3)}, library));
  ASSERT_TRUE(Run("$void@T::RemoveIcon()", nullptr, {}, library));
  const std::vector<IconCall>& calls = m_korvex->calls;
  ASSERT_EQ(calls.size(), 4u);
  const KUID own(5, 100, 0);
  // The three-argument form passes the flag true; strings come as given.
  EXPECT_TRUE(KUIDEquals(calls[0].icon, own));
  // The script passes "tip" first and "text" second; the hook receives the first as its text and
  // the second as its tooltip.
  EXPECT_EQ(calls[0].text, "tip");
  EXPECT_EQ(calls[0].tooltip, "text");
  EXPECT_TRUE(calls[0].flag);
  EXPECT_TRUE(KUIDEquals(calls[1].icon, own));
  // The script passed null here, which reaches the hook as an empty string.
  EXPECT_EQ(calls[1].tooltip, "");
  EXPECT_FALSE(calls[1].flag);
  EXPECT_EQ(calls[2].blink, 3);
  // Removing reaches the add hook with the null KUID, empty strings and false.
  EXPECT_TRUE(calls[3].icon.IsNull());
  EXPECT_EQ(calls[3].text, "");
  EXPECT_FALSE(calls[3].flag);
  // The hooks receive the library as its ScriptLibraryItem base, so the pointer is converted
  // before it is compared.
  for (const IconCall& call : calls) EXPECT_EQ(call.library, static_cast<ScriptLibraryItem*>(library));
}

TEST_F(LibraryTest, AClickFromItsIconReachesTheScript) {
  GSOLibrary* library = MakeLibrary("");
  // A click from a source that is never made this library's icon.
  const NuMessageData click(Zun::PString("click"), 0x5150);
  // Without an icon, or from another source, the message goes on.
  EXPECT_EQ(library->ReceiveMessage(click), 1);
  library->SetIconSource(0x77);
  EXPECT_EQ(library->ReceiveMessage(click), 1);
  // The source is right but the message is not a click, so this one goes on as well.
  EXPECT_EQ(library->ReceiveMessage(NuMessageData(Zun::PString("hover"), 0x77)), 1);
  // A click reaches the script's handler during a step. Without stepping first, the count of 0
  // would prove nothing about the three messages above.
  library->Step(0.0f);
  EXPECT_EQ(RunInt("$int@T::Clicks()", {}, library), 0);
  // 0 means the library took the message, where 1 let it go on to others.
  EXPECT_EQ(library->ReceiveMessage(NuMessageData(Zun::PString("click"), 0x77)), 0);
  library->Step(0.0f);
  EXPECT_EQ(RunInt("$int@T::Clicks()", {}, library), 1);
}

TEST_F(LibraryTest, LibraryIsAWorldListItemOfItsTag) {
  GSOLibrary* library = MakeLibrary("");
  EXPECT_EQ(library->GetFactoryTag(), 0x67736C62u);
  // The item answers with the KUID of the asset whose spec it was made from.
  EXPECT_TRUE(KUIDEquals(library->GetKUID(), KUID(5, 100, 0)));
}

}  // namespace

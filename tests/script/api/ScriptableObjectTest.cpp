// Scriptable objects and the tool's script context: default class
// sources, the delayed stages with a class compiled from the object's own
// text, rebinding, the library list, and the clock natives.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../runtime/LogCapture.h"
#include "ApiTestSupport.h"
#include "ScriptProgramTest.h"
#include "assetdb/KADFilterElement.h"
#include "foundation/files/TBuffer.h"
#include "assetdb/KADSpecCache.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/testkit/LogCapture.h"
#include "platform/zun/testkit/TempFolder.h"
#include "script/api/GSOAsset.h"
#include "script/api/KorvexScriptContext.h"
#include "script/api/KorvexScriptSystem.h"
#include "script/api/KorvexSpecScripts.h"
#include "script/api/ScriptableObject.h"
#include "script/api/WorldList.h"
#include "script/runtime/GSInterpreter.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSString.h"
#include "soup/TDBTagHandle.h"
#include "commandline/ResultsLog.h"

namespace {

namespace fs = std::filesystem;
using GSRuntime::Slot;

// The folder hooks are plain functions with no parameter for a path, so the path reaches
// TempFolder() through this global. SetUp gives it a fresh value for each test, and LeftOver reads
// the same folder.
std::string g_tempFolder;
Zun::FilePath TempFolder() { return Zun::FilePath(g_tempFolder.c_str()); }
// An empty path for each asset. The fixture installs it for tests whose classes include nothing
// from an asset's own scripts.
Zun::FilePath NoCache(const KUID&) { return Zun::FilePath(); }
std::string g_scriptCache;
// Ignores the KUID and gives one folder for each asset, which is enough while a single asset has
// cached scripts. A test that installs it must set g_scriptCache first, since SetUp leaves that
// global alone.
Zun::FilePath TestScriptCache(const KUID&) { return Zun::FilePath(g_scriptCache.c_str()); }
Zun::FilePath ShippedScripts() { return Zun::FilePath((std::string(KORVEX_TEST_ROOT_DIR) + "/scripts").c_str()); }

// A scripted object, with an asset spec made from the given configuration
// values when a KUID is given.
class Scripted : public ScriptableObject {
 public:
  // Without a KUID the constructor returns early and GetAssetSpec() gives null. A null baseClass
  // or scriptFile leaves its tag out altogether, whereas "" writes an empty tag, and the default
  // source tests need both forms.
  explicit Scripted(KorvexScriptContext* context, const KUID& kuid = kNullKUID, const char* baseClass = nullptr,
                    const char* scriptFile = nullptr, const std::string& folder = "")
      : ScriptableObject(context) {
    if (kuid.IsNull()) return;
    TDBTagHandle config;
    // With both names null no tag is written below, and a handle that holds nothing has no
    // container. This call makes sure the spec still gets a real, empty configuration.
    config.EnsureContainer();
    if (baseClass) config.SetString(Zun::PString("scriptclass"), Zun::PString(baseClass));
    if (scriptFile) config.SetString(Zun::PString("script"), Zun::PString(scriptFile));
    m_spec = std::make_unique<KorvexBaseSpec>(kuid, Zun::String(folder.c_str()), CachedArchiveHandle(), config);
  }
  // The pointer is borrowed: the object owns its spec, so it may not be used after the object has
  // gone.
  KorvexBaseSpec* GetAssetSpec() const override { return m_spec.get(); }

 private:
  std::unique_ptr<KorvexBaseSpec> m_spec;
};

// Set by a test before it installs FixedClock, so that a clock value can be compared exactly. It
// keeps its content between tests, which is why its users first reset it with {}.
LocalClockReading g_reading;
LocalClockReading FixedClock() { return g_reading; }

// Looks for the text anywhere within a single line, so a test can name the part of a message it
// cares about and ignore what is logged around it. A text that spans two lines is not found.
bool ScriptErrorContains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Each test gets a new runtime, its own temporary folder and a captured script log. The usual
// course is to make a context and an object, give the object a text, call RunQueue() to carry out
// the delayed stages, and then check the binding, the log and the compile folder.
class ScriptableObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApiTest::FreshRuntime(ApiTest::ShippedLibrariesFolder());
    // A fatal failure here ends SetUp and skips the test body, but TearDown still runs. The
    // members that hold the previous hooks have initial values for that case.
    ASSERT_TRUE(InitScriptSystem());
    g_tempFolder = m_temp.Join("cache");
    m_previousTemp = SetTempObjectFolder(TempFolder);
    // The first function answers for an asset's own cached scripts, the second for the shipped
    // ones. DefaultSourceOverAScriptedBaseCompiles swaps only the first.
    m_previousFolders = SetScriptCacheFolders({NoCache, ShippedScripts});
  }
  // The hooks are process-wide, so they are put back for whatever test runs next. The machine is
  // shut down before the script system is reset.
  void TearDown() override {
    SetTempObjectFolder(m_previousTemp);
    SetScriptCacheFolders(m_previousFolders);
    GSRuntime::GetGSMachine().Shutdown();
    ResetScriptSystem();
    Zun::File::Unsubst("libraries");
  }

  // The files left in the temporary compile folder.
  std::vector<std::string> LeftOver() const {
    std::vector<std::string> names;
    // Nothing in SetUp creates the folder, so it may be missing when no compile has needed it. A
    // directory_iterator on a missing folder throws, and a missing folder counts as nothing left
    // over.
    if (fs::exists(g_tempFolder))
      for (const auto& entry : fs::directory_iterator(g_tempFolder)) names.push_back(entry.path().filename().string());
    return names;
  }

  ZunTest::ScopedTempFolder m_temp;
  RuntimeTest::LogCapture m_scriptLog;
  TempObjectFolderFunction m_previousTemp = nullptr;
  ScriptCacheFolders m_previousFolders{};
};

// The class body is the same in each expected default source; only the include and the base class
// differ. Its Init passes the asset on with inherited(self), which is how a scripted base class
// gets its own Init run.
constexpr const char* kTail = "\n{\n  public void Init(Asset self)\n  {\n    inherited(self);\n    //...\n  }\n};\n\n";

TEST_F(ScriptableObjectTest, DefaultSourceNamesTheSpecsBaseClassAndFile) {
  struct Case {
    const char* baseClass;
    const char* file;
    std::string expected;
  };
  // Missing tags give gs.gs and KorvexGameObject. A file name without an extension gets .gs, and
  // .gse becomes .gs. Class and file fall back separately: the third case has an empty class name
  // yet keeps its file.
  const Case cases[] = {
      {nullptr, nullptr,
       std::string("include \"Korvex.gs\"\n\ninclude \"gs.gs\"\n\nclass CustomObject isclass KorvexGameObject") + kTail},
      {"Loco", "loco",
       std::string("include \"Korvex.gs\"\n\ninclude \"loco.gs\"\n\nclass CustomObject isclass Loco") + kTail},
      {"", "sub/loco.gse",
       std::string("include \"Korvex.gs\"\n\ninclude \"sub/loco.gs\"\n\nclass CustomObject isclass KorvexGameObject") +
           kTail},
      // A name that would end the string or the line is refused.
      {"Loco\n};\nclass X isclass GameObject", "a\".gs",
       std::string("include \"Korvex.gs\"\n\ninclude \"gs.gs\"\n\nclass CustomObject isclass KorvexGameObject") + kTail},
  };
  for (const Case& c : cases) {
    ZunTest::ScopedLogCapture log;
    // The context is null because building the default source needs only the spec. Nothing is
    // queued or compiled in this test.
    Scripted object(nullptr, KUID(5, 1, 0), c.baseClass, c.file);
    EXPECT_EQ(object.GetClassSource(), c.expected) << (c.file ? c.file : "none");
    // The right side works out which case must log a refusal: the default file was used although a
    // file was named. Only the last case fits, since the first also ends with gs.gs but names no
    // file.
    EXPECT_EQ(log.Contains("refused"), c.expected.find("gs.gs") != std::string::npos && c.file != nullptr);
  }
  // An object with no spec at all must give the same text as one whose spec has neither tag.
  Scripted bare(nullptr);
  EXPECT_EQ(bare.GetClassSource(), cases[0].expected);
}

TEST_F(ScriptableObjectTest, DefaultSourceWithoutABaseCompiles) {
  KorvexScriptContext context;
  Scripted object(&context);
  // The object's own default source is handed back to it as its text, so the generated text goes
  // through the real compiler and is not just compared as a string.
  object.SetSourceText(object.GetClassSource());
  context.RunQueue();
  EXPECT_FALSE(object.NotReady()) << object.CompileMessages();
  // The compile works through files in the temporary folder, and they must be gone once the class
  // is bound.
  EXPECT_TRUE(LeftOver().empty()) << ::testing::PrintToString(LeftOver());
}

TEST_F(ScriptableObjectTest, DefaultSourceOverAScriptedBaseCompiles) {
  ASSERT_TRUE(m_temp.WriteFile("asset/loco.gs",
                               "include \"Korvex.gs\"\nclass Loco isclass KorvexGameObject\n{\n"
                               "  public void Init(Asset a) { KorvexScriptBase.Log(\"loco init\"); }\n};\n"));
  KorvexScriptContext context;
  Scripted object(&context, KUID(5, 1, 0), "Loco", "loco", m_temp.Join("asset"));
  // The asset's own scripts are in the script cache, as the compile-asset
  // task leaves them.
  g_scriptCache = m_temp.Join("scriptcache");
  // The returned folders are dropped on purpose: m_previousFolders still holds what was there
  // before SetUp, and TearDown must restore that, not the fixture's own pair.
  SetScriptCacheFolders({TestScriptCache, ShippedScripts});
  ResultsLog log;
  ASSERT_TRUE(CacheScripts(*object.GetAssetSpec(), Zun::FilePath(m_temp.Join("asset").c_str()),
                           Zun::FilePath("loco.gs"), log));
  object.SetSourceText(object.GetClassSource());
  context.RunQueue();
  EXPECT_FALSE(object.NotReady()) << object.CompileMessages();
  // The generated Init only calls inherited(self), so this line comes from Loco's Init. Exactly
  // one entry also shows that Init ran once.
  EXPECT_EQ(m_scriptLog.Take(), std::vector<std::string>{"loco init"});
  EXPECT_TRUE(LeftOver().empty()) << ::testing::PrintToString(LeftOver());
}

// These objects are made without a spec, so Init receives a null asset and logs "init true". One
// such line in the log therefore stands for one run of Init.
constexpr const char* kCounter = R"(include "Korvex.gs"

class CustomObject isclass KorvexGameObject
{
  public void Init(Asset self)
  {
    KorvexScriptBase.Log("init " + (self == null));
  }
};
)";

// A long-running host makes and drops such objects all the time: the class
// compiled for each goes with it, and with each new text of a rebound one.
TEST_F(ScriptableObjectTest, ClassesCompiledOnTheSpotGoWithTheirObjects) {
  KorvexScriptContext context;
  GSRuntime::GSMachine& machine = GSRuntime::GetGSMachine();
  {
    // The shipped libraries the class needs stay loaded.
    Scripted first(&context);
    first.SetSourceText(kCounter);
    context.RunQueue();
    ASSERT_FALSE(first.NotReady()) << first.CompileMessages();
  }
  // The counts are taken after the first object has gone. They include the libraries that its
  // compile loaded for good, but not its own class, so later growth can only come from classes
  // left behind.
  const size_t loaded = machine.Libraries().size();
  const size_t registered = machine.RegisteredCount();
  // A class left behind by each round would raise the counts by 1000, far from anything a cache
  // filled on first use could explain.
  for (int i = 0; i < 1000; ++i) {
    Scripted object(&context);
    object.SetSourceText(kCounter);
    context.RunQueue();
    ASSERT_FALSE(object.NotReady()) << object.CompileMessages();
  }
  EXPECT_EQ(machine.Libraries().size(), loaded);
  EXPECT_EQ(machine.RegisteredCount(), registered);

  Scripted rebound(&context);
  rebound.SetSourceText(kCounter);
  context.RunQueue();
  for (int i = 0; i < 10; ++i) {
    // The trailing comment makes each text differ from the one before, so no round can pass by
    // reusing the class already bound. There is no RunQueue() call here, because a new text on an
    // active object rebinds at once.
    rebound.SetSourceText(std::string(kCounter) + "// text " + std::to_string(i) + "\n");
    ASSERT_FALSE(rebound.NotReady()) << rebound.CompileMessages();
  }
  // Eleven texts were compiled for this object, the first and ten new ones, but only the class of
  // the last may remain. That is the one extra library.
  EXPECT_EQ(machine.Libraries().size(), loaded + 1);
  EXPECT_EQ(machine.RegisteredCount(), registered + 1);
  EXPECT_TRUE(LeftOver().empty()) << ::testing::PrintToString(LeftOver());
  m_scriptLog.Take();
}

TEST_F(ScriptableObjectTest, StagesBindJoinTheRouterAndRunInitOnce) {
  KorvexScriptContext context;
  Scripted plain(&context);
  Scripted own(&context);
  own.SetSourceText(kCounter);
  // Both objects wait in the queue, including the one without a text. Setting a text before the
  // queue runs does not queue the object a second time, or the length would be 3.
  EXPECT_EQ(context.QueueLength(), 2u);
  context.RunQueue();

  // No text and no asset class: never bound, never in the router.
  EXPECT_TRUE(plain.NotReady());
  EXPECT_EQ(plain.GetRouter(), nullptr);
  // An object with nothing to bind still finishes its stages. Being done therefore does not mean
  // being bound, and NotReady() is what tells the two apart.
  EXPECT_EQ(plain.Flags(), DelayedInitClient::kAllStagesDone);

  ASSERT_FALSE(own.NotReady()) << own.CompileMessages();
  ASSERT_NE(context.Router(), nullptr);
  EXPECT_EQ(own.GetRouter(), context.Router());
  // Only the bound object is a node; the plain one went through the same queue without joining.
  EXPECT_EQ(context.Router()->NodeCount(), 1u);
  EXPECT_EQ(m_scriptLog.Take(), std::vector<std::string>{"init true"});
  EXPECT_TRUE(LeftOver().empty()) << ::testing::PrintToString(LeftOver());
}

TEST_F(ScriptableObjectTest, NewSourceOnAnActiveObjectRebinds) {
  KorvexScriptContext context;
  Scripted own(&context);
  own.SetSourceText(kCounter);
  context.RunQueue();
  ASSERT_FALSE(own.NotReady());
  const int32_t firstId = own.Id();
  m_scriptLog.Take();

  std::string second = kCounter;
  // The 7 characters are the word, its space and both quotes. With the quotes in the search, the
  // name Init elsewhere in the text cannot be hit by mistake.
  second.replace(second.find("\"init \""), 7, "\"again \"");
  own.SetSourceText(second);
  EXPECT_FALSE(own.NotReady()) << own.CompileMessages();
  EXPECT_EQ(own.GetRouter(), context.Router());
  EXPECT_NE(own.Id(), firstId);  // left the router and joined it again
  EXPECT_EQ(context.Router()->NodeCount(), 1u);
  // The log was emptied before the new text was set, so this single line shows that the new
  // class's Init ran once and the old one did not run again.
  EXPECT_EQ(m_scriptLog.Take(), std::vector<std::string>{"again true"});

  // A text read from a stream binds the same way.
  TBuffer stream;
  own.WriteSourceText(stream);
  // Writing leaves the position at the end of the stream, so a read from there would find nothing.
  stream.RawSeek(0, SEEK_SET);
  own.SetSourceText("");
  EXPECT_TRUE(own.NotReady());  // no text and no asset class
  own.ReadSourceText(stream);
  EXPECT_EQ(own.SourceText(), second);
  EXPECT_FALSE(own.NotReady());
  // Emptying the text logged nothing, and reading it back ran Init once more. Binding from a
  // stream is a full bind with its own Init.
  EXPECT_EQ(m_scriptLog.Take(), std::vector<std::string>{"again true"});

  // A text that does not compile leaves the object unbound, the compiler's
  // messages kept, and no file behind.
  own.SetSourceText("class CustomObject isclass Nowhere {};\n");
  // The base class does not exist and nothing is included, so the compile must fail. The object
  // was bound a moment ago, so this also shows that a failed text does not leave the old class in
  // place.
  EXPECT_TRUE(own.NotReady());
  EXPECT_EQ(own.GetRouter(), nullptr);
  EXPECT_NE(own.CompileMessages(), "");
  EXPECT_TRUE(LeftOver().empty()) << ::testing::PrintToString(LeftOver());
}

TEST_F(ScriptableObjectTest, AnObjectWithAWaitingThreadGoesCleanly) {
  // Both counts are process-wide, so the test compares them with their values before the context
  // was made instead of with zero.
  const size_t references = GSRuntime::LiveObjectReferences();
  const size_t instances = GSRuntime::LiveScriptInstances();
  {
    KorvexScriptContext context;
    // Held by pointer so that the object can be destroyed while its context and router live on,
    // and the node count can be read in between.
    auto object = std::make_unique<Scripted>(&context);
    object->SetSourceText(
        "include \"Korvex.gs\"\nclass CustomObject isclass KorvexGameObject\n{\n"
        "  thread void Wait(void) { Sleep(100.0); }\n  public void Init(Asset self) { Wait(); }\n};\n");
    context.RunQueue();
    ASSERT_FALSE(object->NotReady()) << object->CompileMessages();
    // Init started Wait, which sleeps for 100 seconds, and no router update follows. The thread is
    // thus sure to be still waiting when the object is destroyed.
    EXPECT_EQ(object->ThreadCount(), 1u);
    object.reset();
    EXPECT_EQ(context.Router()->NodeCount(), 0u);
  }
  EXPECT_EQ(GSRuntime::LiveObjectReferences(), references);
  EXPECT_EQ(GSRuntime::LiveScriptInstances(), instances);
}

TEST_F(ScriptableObjectTest, TemporaryNamesDifferPerCompileAndProcess) {
  // Two compiles of the same text in one process never share a file or a
  // library id.
  KorvexScriptContext context;
  Scripted a(&context);
  Scripted b(&context);
  a.SetSourceText(kCounter);
  b.SetSourceText(kCounter);
  context.RunQueue();
  ASSERT_FALSE(a.NotReady());
  ASSERT_FALSE(b.NotReady());
  // The class pointers differ although the texts are identical. A class is compiled per object and
  // not shared by text, so it can be dropped with its object.
  EXPECT_NE(a.ScriptInstance()->cls, b.ScriptInstance()->cls);
  EXPECT_TRUE(LeftOver().empty());
}

TEST(WorldListTest, IndicesAreEvenAndReusedLowestFirst) {
  WorldList list;
  auto* a = new WorldListItem;
  auto* b = new WorldListItem;
  auto* c = new WorldListItem;
  // An index is twice the slot number: the slots 0, 1 and 2 give 0, 2 and 4.
  EXPECT_EQ(list.AddItem(a), 0u);
  EXPECT_EQ(list.AddItem(b), 2u);
  EXPECT_EQ(list.AddItem(c), 4u);
  // An item already in the list is refused with kNoIndex and keeps the place it had.
  EXPECT_EQ(list.AddItem(b), WorldListItem::kNoIndex);
  // Removing only unlinks the item. The caller owns it again, and so b can be added once more
  // below, where it takes the freed slot 1 and hence index 2.
  list.RemoveItem(b);
  EXPECT_EQ(b->Owner(), nullptr);
  EXPECT_EQ(list.GetItem(2), nullptr);
  EXPECT_EQ(list.AddItem(b), 2u);
  EXPECT_EQ(list.GetItem(4), c);
  // An index past the last slot gives null, just as an emptied slot does, so callers need no range
  // check of their own.
  EXPECT_EQ(list.GetItem(400), nullptr);
  delete c;  // leaves the list
  EXPECT_EQ(list.GetItem(4), nullptr);
  list.Clear();  // deletes a and b
  EXPECT_EQ(list.SlotCount(), 0u);
  EXPECT_EQ(list.GetItem(0), nullptr);
}

// Library objects from a stand-in source.
struct FakeLibrary final : ScriptLibraryItem {
  // The spec is borrowed from Specs() and must outlive the library. The scripted object gets the
  // context but no KUID, so it has no spec of its own.
  FakeLibrary(KorvexScriptContext* context, KorvexBaseSpec* spec) : object(context), spec(spec) {}
  KorvexBaseSpec* LibrarySpec() const override { return spec; }
  void InitLibrary() override { ++inits; }
  // Content 13 plays the asset whose script fails, which takes the lookup down its failure path
  // after the library object has been made.
  bool ScriptFailed() const override { return spec->Kuid().content == 13; }
  GSRuntime::GSObject& LibraryObject() override { return object; }
  Scripted object;
  KorvexBaseSpec* spec;
  int inits = 0;
};

// The elements are unique_ptrs, so the raw spec pointers handed out stay valid when the vector
// grows and moves its elements.
std::vector<std::unique_ptr<KorvexBaseSpec>>& Specs() {
  static std::vector<std::unique_ptr<KorvexBaseSpec>> specs;
  return specs;
}
// Goes up for each spec FakeSpec hands out and down in FakeRelease, so zero means that each spec
// taken was given back.
int g_specHeld = 0;
int g_librariesMade = 0;

KorvexBaseSpec* FakeSpec(const KUID& kuid) {
  // Content below 10 plays an asset that does not exist. Nothing is handed out, so the count of
  // held specs stays as it is.
  if (kuid.content < 10) return nullptr;
  for (auto& spec : Specs())
    if (spec->Kuid() == kuid) {
      ++g_specHeld;
      return spec.get();
    }
  TDBTagHandle config;
  config.EnsureContainer();
  Specs().push_back(std::make_unique<KorvexBaseSpec>(kuid, Zun::String(""), CachedArchiveHandle(), config));
  ++g_specHeld;
  return Specs().back().get();
}
void FakeRelease(KorvexBaseSpec*) { --g_specHeld; }
ScriptLibraryItem* FakeCreate(KorvexScriptContext* context, KorvexBaseSpec* spec) {
  ++g_librariesMade;
  return new FakeLibrary(context, spec);
}

TEST_F(ScriptableObjectTest, LibrariesAreMadeOncePerAssetAndFailuresLeaveNothing) {
  const ScriptLibrarySource previous = SetScriptLibrarySource({FakeSpec, FakeRelease, FakeCreate});
  {
    ZunTest::ScopedLogCapture log;
    KorvexScriptContext context;
    EXPECT_EQ(context.GetScriptLibrary(kNullKUID), nullptr);
    // A null KUID is a normal "no library" answer and must not fill the log, unlike the unknown
    // asset further down.
    EXPECT_EQ(log.Count(), 0u);

    ScriptLibraryItem* first = context.GetScriptLibrary(KUID(5, 11, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(context.GetScriptLibrary(KUID(5, 11, 0)), first);
    EXPECT_EQ(g_librariesMade, 1);
    // One library was made, but InitLibrary ran for both calls: GetScriptLibrary calls it on a
    // library it finds as well as on a new one. An InitLibrary must therefore bear being called
    // again.
    EXPECT_EQ(static_cast<FakeLibrary*>(first)->inits, 2);
    EXPECT_EQ(first->Index(), 0u);
    EXPECT_EQ(context.Libraries().GetItem(2), nullptr);

    EXPECT_EQ(context.GetScriptLibrary(KUID(5, 3, 0)), nullptr);
    EXPECT_TRUE(log.Contains("KorvexScriptContext::GetScriptLibrary> unable to find Library <kuid:5:3>"));

    EXPECT_EQ(context.GetScriptLibrary(KUID(5, 13, 0)), nullptr);
    EXPECT_TRUE(log.Contains("KorvexScriptContext::GetScriptLibrary> script failure on Library <kuid:5:13>"));
    // The library that failed was made before its failure was noticed. Its slot must be empty
    // again, or a later lookup could come upon the broken one.
    EXPECT_EQ(context.Libraries().GetItem(2), nullptr);

    // The lock only forbids adding to the list. The new asset 12 is refused with a message, while
    // asset 11 is still found because that changes no slot.
    context.libraryListLock = 1;
    EXPECT_EQ(context.GetScriptLibrary(KUID(5, 12, 0)), nullptr);
    EXPECT_TRUE(log.Contains("KorvexScriptContext::GetScriptLibrary> attempted while list is locked"));
    EXPECT_EQ(context.GetScriptLibrary(KUID(5, 11, 0)), first);  // found ones are still given
    context.libraryListLock = 0;
    // Checked while the context is still alive: specs are held during a lookup only, on the paths
    // that succeed as well as on those that fail.
    EXPECT_EQ(g_specHeld, 0);
  }
  // Both lines come after the block, so the context has gone before the source is swapped back and
  // before the specs are deleted. The libraries point at those specs.
  SetScriptLibrarySource(previous);
  Specs().clear();
}


TEST(KorvexScriptContextTest, NormalizedTimeOfDayInSinglePrecision) {
  struct Case {
    int h, m, s;
    float expected;
  };
  // The value is the part of the day gone plus one half, less one when the sum passes 1. At 18:00
  // that is 0.75 + 0.5 - 1 = 0.25. Noon gives exactly 1.0, not 0, because only a sum above 1
  // wraps.
  const Case cases[] = {
      {0, 0, 0, 0.5f},
      {12, 0, 0, 1.0f},
      {18, 0, 0, 0.25f},
      {12, 0, 1, (1.0f / 86400.0f + 0.5f + 0.5f) - 1.0f},
      {6, 0, 0, 0.75f},
  };
  for (const Case& c : cases) {
    const float t = NormalizedTimeOfDay(c.h, c.m, c.s);
    uint32_t got = 0;
    uint32_t want = 0;
    // The bits are compared, not the values within a tolerance, so a change in the order of the
    // float additions shows up. One second past noon is such a case: adding to a number near 1
    // rounds the small part.
    std::memcpy(&got, &t, 4);
    std::memcpy(&want, &c.expected, 4);
    EXPECT_EQ(got, want) << c.h << ":" << c.m << ":" << c.s << " gave " << t;
  }
  EXPECT_NEAR(NormalizedTimeOfDay(12, 0, 1), 1.16e-5f, 1e-7f);
}

TEST(KorvexScriptContextTest, TimeDateWordsPackTheLocalClock) {
  g_reading = {};
  // The tm fields count years from 1900 and months from 0, whereas the packed words and the
  // getters use 2026 and 12.
  g_reading.time.tm_year = 2026 - 1900;
  g_reading.time.tm_mon = 11;  // December
  g_reading.time.tm_mday = 12;
  g_reading.time.tm_wday = 6;
  g_reading.time.tm_hour = 17;
  g_reading.time.tm_min = 5;
  g_reading.time.tm_sec = 42;
  g_reading.milliseconds = 999;
  const LocalClockFunction previous = SetLocalClock(FixedClock);
  TTimeDate now;
  now.SetToNow();
  SetLocalClock(previous);
  // From the lowest bit: seven bits of milliseconds, six of seconds, six of minutes, then the hour
  // from bit 19. 999 does not fit seven bits, so only 999 & 0x7F = 103 is kept.
  EXPECT_EQ(now.TimeWord(), (999u & 0x7F) | 42u << 7 | 5u << 13 | 17u << 19);
  // Three bits hold the weekday, five the day and four the month, and the year starts at bit 12.
  // 2026 takes eleven bits and ends at bit 22, which leaves the top byte clear.
  EXPECT_EQ(now.DateWord(), 6u | 12u << 3 | 12u << 8 | 2026u << 12);
  EXPECT_EQ(now.TimeWord() >> 24, 0u);
  EXPECT_EQ(now.DateWord() >> 24, 0u);
  EXPECT_EQ(now.Day(), 12);  // the day of the month, not of the week
  EXPECT_EQ(now.WeekDay(), 6);
  EXPECT_EQ(now.Month(), 12);
  EXPECT_EQ(now.Year(), 2026);
  EXPECT_EQ(now.Hour(), 17);
  EXPECT_EQ(now.Minute(), 5);
  EXPECT_EQ(now.Second(), 42);
}

// The search natives as scripts call them, with the daemon's search and
// the type translation replaced.
constexpr const char* kSearcher = R"(include "Korvex.gs"

class CustomObject isclass KorvexGameObject
{
  public void Init(Asset self) { }
  public float Time(void) { return KorvexScriptBase.GetNormalizedSystemTime(); }
  public int Date(void) { return KorvexScriptBase.GetSystemDate(); }
  public int Month(void) { return KorvexScriptBase.GetSystemMonth(); }
  public void Say(string text) { KorvexScriptBase.Log(text); }
  public bool Url(string url) { return KorvexScriptBase.OpenURL(url); }
  public int Search(string text, bool local) { return KorvexScriptBase.SearchAssets(text, local).size(); }
  public int Updated(void) { return KorvexScriptBase.FindUpdatedAssets().size(); }
  public int List(string type) { return KorvexScriptBase.GetAssetList(type).size(); }
  public int Filtered(string type, string filter) { return KorvexScriptBase.GetAssetList(type, filter).size(); }
  public bool Library(KUID kuid) { return KorvexScriptBase.GetLibrary(kuid) == null; }
};
)";

// The tree as text: b<field> for a condition, s<field>=<value> for a text,
// {...} for a nested group with its two flags.
std::string Describe(const KADFilterElement& element) {
  if (const auto* group = dynamic_cast<const KADFilterElementGroup*>(&element)) {
    std::string text = std::string("{") + (group->firstFlag ? "1" : "0") + (group->negated ? "1" : "0") + ":";
    for (const auto& child : group->Children()) text += " " + Describe(*child);
    return text + "}";
  }
  if (const auto* flag = dynamic_cast<const KADFilterElementBool*>(&element)) return "b" + std::to_string(flag->field);
  if (const auto* value = dynamic_cast<const KADFilterElementString*>(&element))
    return "s" + std::to_string(value->field) + "=" + value->value.c_str();
  // An element of another kind shows up as "?" in the text, so the comparison fails visibly
  // instead of passing over it.
  return "?";
}

std::vector<std::string> g_trees;
// Keeps each tree in the order of the searches and finds two assets whatever was asked. A script
// result of 2 thus only says that the search was reached; the trees say what it asked for.
bool FakeSearch(const KADFilterElementGroup& root, KUIDList& found) {
  g_trees.push_back(Describe(root));
  found.Append(KUID(5, 1, 0));
  found.Append(KUID(5, 2, 0));
  return true;
}
// Knows the type in lower case only. The script asks for "Wagon" and still gets TR, so the native
// must lower the type before it looks up the category.
Zun::String FakeCategory(const char* type) { return Zun::String(std::string(type) == "wagon" ? "TR" : ""); }
KUID SameKUID(const KUID& kuid) { return kuid; }

TEST_F(ScriptableObjectTest, BaseNativesBuildTheirFilterTreesAndReadTheClock) {
  const AssetSearchFunction previousSearch = SetAssetSearch(FakeSearch);
  const AssetTypeCategoryFunction previousCategory = SetAssetTypeCategory(FakeCategory);
  const ScriptAssetDatabase previousDatabase = SetScriptAssetDatabase({SameKUID});
  g_reading = {};
  g_reading.time.tm_hour = 18;
  // The day of the month and the weekday differ, so GetSystemDate() cannot pass by returning the
  // wrong one of the two.
  g_reading.time.tm_mday = 12;
  g_reading.time.tm_wday = 6;
  g_reading.time.tm_mon = 11;
  const LocalClockFunction previousClock = SetLocalClock(FixedClock);
  g_trees.clear();
  {
    KorvexScriptContext context;
    Scripted object(&context);
    object.SetSourceText(kSearcher);
    context.RunQueue();
    ASSERT_FALSE(object.NotReady()) << object.CompileMessages();
    // A failed call is reported with its signature, and the test goes on with an empty Slot.
    const auto run = [&](const char* signature, std::vector<Slot> arguments) {
      Slot result;
      EXPECT_TRUE(GSRuntime::RunScriptFunction(object, signature,
                                               std::span<const Slot>(arguments.data(), arguments.size()), &result))
          << signature;
      return result;
    };
    // A null pointer becomes reference 0, which the script sees as a null string. That is not the
    // same as an empty string object.
    const auto text = [&](const char* value) {
      return Slot::Ref(value ? (new GSRuntime::GSString(&context, value))->Reference() : 0);
    };
    EXPECT_EQ(run("$float@CustomObject::Time()", {}).F32(), 0.25f);
    EXPECT_EQ(run("$int@CustomObject::Date()", {}).I32(), 12);
    EXPECT_EQ(run("$int@CustomObject::Month()", {}).I32(), 12);

    EXPECT_EQ(run("$int@CustomObject::Search(string,bool)", {text("coal"), Slot::Int(0)}).I32(), 2);
    EXPECT_EQ(run("$int@CustomObject::Search(string,bool)", {text("Coal"), Slot::Int(1)}).I32(), 2);
    EXPECT_EQ(run("$int@CustomObject::Updated()", {}).I32(), 2);
    EXPECT_EQ(run("$int@CustomObject::List(string)", {text("Wagon")}).I32(), 2);
    EXPECT_EQ(run("$int@CustomObject::Filtered(string,string)", {text("wagon"), text("gb")}).I32(), 2);
    EXPECT_EQ(run("$int@CustomObject::Filtered(string,string)", {text("wagon"), text("x|scen")}).I32(), 2);
    // Search texts and filters arrive in upper case. The local flag adds the conditions 0, 3 and
    // 10 to the plain search, and a type adds the group with 13 and its category. The filter
    // "x|scen" stays one element of its own.
    const std::vector<std::string> expected = {
        "{10: b16 {11: b5} s1=COAL}",
        "{10: b0 b3 b10 b16 {11: b5} s1=COAL}",
        "{10: b0 {11: b5} {11: b4}}",
        "{10: b0 b3 b10 b16 {11: b5} {11: b13} s1=TR}",
        "{10: b0 b3 b10 b16 {11: b5} {11: b13} s1=TR s1=GB}",
        "{10: b0 b3 b10 b16 {11: b5} {11: b13} s1=TR s1=X|SCEN}",
    };
    EXPECT_EQ(g_trees, expected);
    // Every element of the tree must hold, so a filter's alternatives stay
    // within the type's assets (joined as the text "TR;X|SCEN" they took
    // scenery).

    {
      ZunTest::ScopedLogCapture log;
      EXPECT_EQ(run("$int@CustomObject::List(string)", {text("Tree")}).I32(), 0);
      EXPECT_TRUE(log.Contains("World.GetAssetList> warning: found zero assets of type 'tree'"));
      EXPECT_EQ(g_trees.size(), expected.size());  // nothing searched for an unknown type
    }
    m_scriptLog.Take();
    run("$void@CustomObject::Say(string)", {text(nullptr)});
    run("$void@CustomObject::Say(string)", {text("plain")});
    // A null text is logged as an empty line and is no script error, unlike the empty string given
    // to OpenURL next.
    EXPECT_EQ(m_scriptLog.Take(), (std::vector<std::string>{"", "plain"}));
    Slot refused;
    EXPECT_FALSE(GSRuntime::RunScriptFunction(object, "$bool@CustomObject::Url(string)",
                                              std::vector<Slot>{text("")}, &refused));
    // The empty string makes the native raise a script error, which is why the call as a whole
    // returns false. The non-empty text below runs through and merely gives the script false.
    EXPECT_TRUE(ScriptErrorContains(m_scriptLog.Take(), "empty string at parameter 1"));
    EXPECT_EQ(run("$bool@CustomObject::Url(string)", {text("http://example.org")}).I32(), 0);
    ReleaseContextAssets(&context);
  }
  // The hooks go back in the reverse order of their setting, after the block has destroyed the
  // context that used them.
  SetLocalClock(previousClock);
  SetScriptAssetDatabase(previousDatabase);
  SetAssetTypeCategory(previousCategory);
  SetAssetSearch(previousSearch);
}

class RefusingContext final : public KorvexScriptContext {
 public:
  // Content 9 is the one asset this host refuses, so a single context shows both answers.
  bool MayOpenAsset(const KUID& kuid) override { return kuid.content != 9; }
};

TEST_F(ScriptableObjectTest, AssetObjectsAreMadeOnlyForAssetsTheHostLetsOpen) {
  const ScriptAssetDatabase previous = SetScriptAssetDatabase({SameKUID});
  {
    RefusingContext context;
    EXPECT_EQ(GetAssetObject(&context, KUID(5, 9, 0)), nullptr);
    GSOAsset* allowed = GetAssetObject(&context, KUID(5, 8, 0));
    ASSERT_NE(allowed, nullptr);
    // GetAssetObject gives its caller a reference, which has to be released here before the
    // context lets go of its assets.
    GSRuntime::ReleaseReference(ApiTest::ReferenceOf(allowed));
    ReleaseContextAssets(&context);
  }
  SetScriptAssetDatabase(previous);
}

}  // namespace

/*
 * Compiles a small inheritance chain into a library, then creates and destroys script instances of
 * its classes without running real script code. RecordRun takes the place of the initialiser
 * runner and logs its calls in g_runs, while a release hook logs dropped references in
 * g_instanceReleased. The tests compare both lists with the expected order and contents. Lists and
 * hooks are globals, so the fixture sets them up before each test, and the hooks are put back
 * afterwards.
 */
#include "script/runtime/GSScriptInstance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "RuntimeTestSupport.h"
#include "platform/zun/standard/File.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSObject.h"

namespace {

using namespace GSRuntime;
using ::testing::ElementsAre;
using ::testing::Pair;

constexpr const char* kLayers =
    "class Bottom\n{\n  string label = \"low\";\n  int a = 1;\n};\n"
    "class Middle isclass Bottom\n{\n  int b = 2;\n};\n"
    "class Top isclass Middle\n{\n  int c = 3;\n};\n"
    "class Plain\n{\n  int d;\n};\n";

std::vector<std::pair<std::string, uint32_t>> g_runs;
std::vector<uint64_t> g_instanceReleased;
const char* g_failIn = nullptr;

// The call is logged and the reference stored before the result is decided, so an initialiser
// named in g_failIn still appears in g_runs. The name comparison is exact, including the leading
// "::" and the "()".
bool RecordRun(GSThread&, const GSFunction& initialiser, GSScriptInstance& instance, uint32_t blockOffset) {
  g_runs.emplace_back(initialiser.name, blockOffset);
  // Bottom's initialiser stores a string reference in its first member.
  if (std::string(initialiser.name) == "::Bottom()")
    instance.data[blockOffset + initialiser.cls->record->referenceMembers.at(0)] = Slot::Ref(0xABC);
  return !g_failIn || std::string(initialiser.name) != g_failIn;
}

class GSScriptInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetGSMachine().Shutdown();
    g_runs.clear();
    g_instanceReleased.clear();
    g_failIn = nullptr;
    g_initialiserRunner = RecordRun;
    g_referenceResolvers.release = [](uint64_t r) { g_instanceReleased.push_back(r); };
    // The order matters: compiling fills the "libs" folder, Subst makes it reachable as
    // "testlibs", and only then can the machine add it and find the library.
    ASSERT_FALSE(RuntimeTest::CompileSource(temp, "layers", kLayers, "libs").empty());
    ASSERT_TRUE(Zun::File::Subst("testlibs", Zun::FilePath(temp.Join("libs").c_str()), true));
    ASSERT_TRUE(GetGSMachine().AddLibraryFolder(Zun::PString("testlibs")));
    library = GetGSMachine().GetLibraryByName("layers.gsl");
    ASSERT_NE(library, nullptr);
  }
  void TearDown() override {
    g_initialiserRunner = nullptr;
    g_referenceResolvers = GSReferenceResolvers();
    GetGSMachine().Shutdown();
    Zun::File::Unsubst("testlibs");
  }
  ZunTest::ScopedTempFolder temp;
  RuntimeTest::LogCapture log;
  GSLibrary* library = nullptr;
};

TEST_F(GSScriptInstanceTest, ThreeLevelsAreLaidOutAndInitialisedFromTheOldestAncestor) {
  const GSClass* top = library->FindClass("Top");
  const GSClass* middle = library->FindClass("Middle");
  const GSClass* bottom = library->FindClass("Bottom");
  GSObject object;
  ASSERT_TRUE(CreateScriptInstance(object, *top, nullptr));
  GSScriptInstance* instance = object.ScriptInstance();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->refs, 1);
  EXPECT_EQ(instance->owner, &object);
  EXPECT_EQ(instance->data.size(), top->record->instanceWords);

  // Base offsets come from Top's record, not from Middle's or Bottom's own, because the position
  // of a base block depends on the class that was instantiated. Top's own block starts at 0.
  const uint32_t middleAt = top->record->bases[top->BaseIndex(middle)].memberOffset;
  const uint32_t bottomAt = top->record->bases[top->BaseIndex(bottom)].memberOffset;
  EXPECT_THAT(g_runs, ElementsAre(Pair("::Bottom()", bottomAt), Pair("::Middle()", middleAt), Pair("::Top()", 0u)));

  // Word 0 of every block leads back to the start; word 1 is the block's
  // offset into the class's function table.
  for (const GSClass* part : {top, middle, bottom}) {
    Slot* block = GSScriptInstanceGetClassData(instance, part);
    ASSERT_NE(block, nullptr) << part->name;
    // Word 0 is a relative distance, so a block starting at word 6 would have to hold -6.
    EXPECT_EQ(block + block[0].I32(), instance->data.data()) << part->name;
    EXPECT_GE(block[1].I32(), 0);
    EXPECT_LE(static_cast<size_t>(block[1].I32()), top->functionTable.size());
  }
  EXPECT_EQ(GSScriptInstanceGetClassData(instance, top), instance->data.data());
  EXPECT_EQ(GSScriptInstanceGetClassData(instance, library->FindClass("Plain")), nullptr);
  EXPECT_EQ(GSScriptInstanceGetClassData(nullptr, top), nullptr);

  EXPECT_FALSE(CreateScriptInstance(object, *top, nullptr));  // already has one
  // The class passed in must be the one the instance was created from; a base class is refused and
  // leaves the instance intact, so the next call can still destroy it.
  EXPECT_FALSE(DestroyScriptInstance(*middle, instance));
  EXPECT_TRUE(DestroyScriptInstance(*top, instance));
  object.SetScriptInstance(nullptr);  // destroyed behind the object's back
  EXPECT_THAT(g_instanceReleased, ElementsAre(0xABC));
}

TEST_F(GSScriptInstanceTest, FailedInitialiserReleasesWhatTheInstanceHeld) {
  // Bottom has already stored 0xABC when Middle fails, so the aborted creation has to release that
  // one reference and leave the object without instance or context.
  g_failIn = "::Middle()";
  GSObject object;
  EXPECT_FALSE(CreateScriptInstance(object, *library->FindClass("Top"), nullptr));
  EXPECT_EQ(object.ScriptInstance(), nullptr);
  EXPECT_EQ(object.ScriptContext(), nullptr);
  EXPECT_EQ(g_runs.size(), 2u);  // Top's own initialiser never ran
  EXPECT_THAT(g_instanceReleased, ElementsAre(0xABC));
}

// Plain's single member has no initial value, so creation succeeds without the runner being
// called.
TEST_F(GSScriptInstanceTest, InitialiserWithoutCodeRunsNothing) {
  GSObject object;
  ASSERT_TRUE(CreateScriptInstance(object, *library->FindClass("Plain"), nullptr));
  EXPECT_TRUE(g_runs.empty());
  EXPECT_TRUE(DestroyScriptInstance(*library->FindClass("Plain"), object.ScriptInstance()));
  object.SetScriptInstance(nullptr);
}

}  // namespace

/*
 * Builds a fresh script environment for each test. SetUp starts the runtime, puts the fake asset
 * queries in place, compiles the program into a temporary folder, loads it under the substituted
 * name "testlibs" and makes m_self. A test passes argument Slots to Run or one of its wrappers,
 * which call a function by its signature on m_self or on another object from MakeObject. TearDown
 * takes this apart again, with the objects going before the context they are bound to.
 */
#pragma once
// A GS class "T" compiled by our compiler against the shipped libraries,
// with a script context and scripted objects of assets to run its
// functions on, for tests that call natives through the interpreter.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../runtime/LogCapture.h"
#include "ApiTestSupport.h"
#include "assetdb/KADSpecCache.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/testkit/TempFolder.h"
#include "script/api/GSOKUID.h"
#include "script/api/KorvexScriptSystem.h"
#include "script/api/ScriptObjectSupport.h"
#include "script/api/ScriptableObject.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSInterpreter.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSString.h"
#include "soup/TDBTagHandle.h"

namespace ApiTest {

using GSRuntime::Slot;

// A scripted object of an asset.
class AssetObject : public ScriptableObject {
 public:
  // A null KUID leaves m_spec empty, so GetAssetSpec returns null and the object belongs to no
  // asset.
  explicit AssetObject(const KUID& kuid) {
    if (kuid.IsNull()) return;
    TDBTagHandle config;
    config.EnsureContainer();
    m_spec = std::make_unique<KorvexBaseSpec>(kuid, Zun::String(""), CachedArchiveHandle(), config);
  }
  KorvexBaseSpec* GetAssetSpec() const override { return m_spec.get(); }

 private:
  std::unique_ptr<KorvexBaseSpec> m_spec;
};

// Gives 0, the null reference, for a null object or one without a script instance. It adds no
// reference itself.
inline uint64_t ReferenceOf(GSRuntime::GSObject* object) {
  GSRuntime::GSScriptInstance* instance = object ? object->ScriptInstance() : nullptr;
  return instance ? GSRuntime::ReferenceTo(GSRuntime::GSScriptInstanceGetClassData(instance, instance->cls)) : 0;
}

inline bool g_modified[3] = {};
// The range check has to come before the index: content id 200 gives false without touching the
// array.
inline bool FakeModified(const KUID& kuid) { return kuid.content >= 0 && kuid.content < 3 && g_modified[kuid.content]; }
inline Zun::String FakeName(const KUID& kuid) { return kuid.content == 7 ? Zun::String("Seven") : Zun::String(); }

// Base is the test that comes first (a database with a daemon, say): its
// SetUp runs before the program is compiled, its TearDown last.
template <typename Base>
class ScriptProgramTestOn : public Base {
 protected:
  template <typename... BaseArguments>
  explicit ScriptProgramTestOn(const char* program, BaseArguments&&... arguments)
      : Base(std::forward<BaseArguments>(arguments)...), m_program(program) {}

  void SetUp() override {
    Base::SetUp();
    // A failed ASSERT in Base::SetUp only leaves that function, so without this check the setup
    // would carry on.
    if (::testing::Test::HasFatalFailure()) return;
    ApiTest::FreshRuntime(ApiTest::ShippedLibrariesFolder());
    ASSERT_TRUE(InitScriptSystem());
    m_previousQueries = SetScriptAssetQueries({FakeName, FakeModified});
    ASSERT_TRUE(m_temp.WriteFile("src/t.gs", m_program));
    std::filesystem::create_directories(m_temp.Join("libs"));
    ASSERT_EQ(ApiTest::CompileInto(m_temp.Join("src/t.gs"), m_temp.Join("libs"),
                                   std::string(KORVEX_TEST_ROOT_DIR) + "/scripts"),
              0u);
    // The name has to stand for the folder before AddLibraryFolder is given it, and the library
    // has to be compiled by then for GetLibraryByName to find it.
    ASSERT_TRUE(Zun::File::Subst("testlibs", Zun::FilePath(m_temp.Join("libs").c_str()), true));
    ASSERT_TRUE(GSRuntime::GetGSMachine().AddLibraryFolder(Zun::PString("testlibs")));
    m_library = GSRuntime::GetGSMachine().GetLibraryByName("t.gsl");
    ASSERT_NE(m_library, nullptr) << ::testing::PrintToString(m_scriptLog.Take());
    m_context = std::make_unique<GSRuntime::GSContext>();
    m_self = MakeObject(KUID(5, 100, 0));
  }

  void TearDown() override {
    for (AssetObject* object : m_objects) delete object;
    m_objects.clear();
    // Needs the context alive, so it comes before the reset. The check covers a SetUp that stopped
    // early, since TearDown runs even then.
    if (m_context) ReleaseContextKUIDs(m_context.get());
    m_context.reset();
    SetScriptAssetQueries(m_previousQueries);
    GSRuntime::GetGSMachine().Shutdown();
    ResetScriptSystem();
    Zun::File::Unsubst("testlibs");
    Zun::File::Unsubst("libraries");
    Base::TearDown();
  }

  AssetObject* MakeObject(const KUID& asset) {
    auto* object = new AssetObject(asset);
    // Stored before binding, so TearDown deletes the object even when the binding fails.
    m_objects.push_back(object);
    EXPECT_TRUE(object->BindScriptInstance(m_library->FindClass("T"), m_context.get()));
    return object;
  }

  // A new reference to the context's KUID object, for handing to a script.
  Slot Kuid(int32_t user, int32_t content, int32_t version) {
    return Slot::Ref(ReferenceOf(GetScriptKUID(m_context.get(), KUID(user, content, version))));
  }
  // A null pointer gives the null reference, while "" gives a real, empty string object.
  Slot Text(const char* text) {
    return Slot::Ref(text ? (new GSRuntime::GSString(m_context.get(), text))->Reference() : 0);
  }
  // Adds the reference that goes with one call, so that the caller's own survives it.
  static Slot Keep(Slot reference) {
    GSRuntime::AddReference(reference.Ref());
    return reference;
  }

  bool Run(const char* signature, Slot* result, std::vector<Slot> arguments, ScriptableObject* on = nullptr) {
    return GSRuntime::RunScriptFunction(on ? *on : *m_self, signature,
                                        std::span<const Slot>(arguments.data(), arguments.size()), result);
  }
  std::string RunString(const char* signature, std::vector<Slot> arguments) {
    Slot result;
    if (!Run(signature, &result, std::move(arguments))) return "<failed>";
    const GSRuntime::GSString* s = GSRuntime::StringOf(result.Ref());
    // The text is copied before the reference that holds the string is released.
    std::string text = s ? s->text : "<null>";
    GSRuntime::ReleaseReference(result.Ref());
    return text;
  }
  int32_t RunInt(const char* signature, std::vector<Slot> arguments, ScriptableObject* on = nullptr) {
    Slot result;
    // -999 marks a failed call, so a function tested through this should not return it.
    if (!Run(signature, &result, std::move(arguments), on)) return -999;
    return result.I32();
  }
  // A reference result the test keeps (released with the context).
  Slot RunRef(const char* signature, std::vector<Slot> arguments, ScriptableObject* on = nullptr) {
    Slot result;
    // A failed call looks like a null result here, as both give an empty reference.
    if (!Run(signature, &result, std::move(arguments), on)) return Slot();
    return result;
  }
  bool ScriptErrorContains(const std::string& text) {
    for (const std::string& line : m_scriptLog.Take())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // Only the pointer is kept, so the program text must outlive the fixture, as a string literal
  // does.
  const char* m_program;
  ZunTest::ScopedTempFolder m_temp;
  RuntimeTest::LogCapture m_scriptLog;
  ScriptAssetQueries m_previousQueries{};
  GSRuntime::GSLibrary* m_library = nullptr;
  std::unique_ptr<GSRuntime::GSContext> m_context;
  std::vector<AssetObject*> m_objects;
  AssetObject* m_self = nullptr;
};

using ScriptProgramTest = ScriptProgramTestOn<::testing::Test>;

}  // namespace ApiTest

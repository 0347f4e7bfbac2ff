// Script-system start-up: every native the tool registers is declared by a
// shipped library and every native a shipped library declares is bound; a
// missing library or class fails start-up, and a failed start-up is tried
// again at the next call, finding the library once it is made again.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "ApiTestSupport.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/testkit/TempFolder.h"
#include "script/api/GSOKUID.h"
#include "script/api/KorvexNativeRegistry.h"
#include "script/api/KorvexScriptSystem.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"

namespace {

using GSRuntime::GetGSMachine;

// The script machine, the script system's state and the "libraries" mapping belong to the whole
// process, so whatever a test starts has to be undone before the next one. Each test hands a
// libraries folder to ApiTest::FreshRuntime, calls InitScriptSystem and looks at what was found,
// bound or reported.
class KorvexScriptSystemTest : public ::testing::Test {
 protected:
  // Tests with several rounds also call this by hand, after which gtest calls it once more, so
  // each of the three steps has to bear being run twice in a row.
  void TearDown() override {
    GetGSMachine().Shutdown();
    ResetScriptSystem();
    Zun::File::Unsubst("libraries");
  }

  // The shipped libraries copied into a folder of our own, without skip.
  std::string CopyLibrariesWithout(const std::string& skip) {
    std::filesystem::create_directories(m_temp.Join("libs"));
    for (const std::string& name : ApiTest::ShippedLibraryNames()) {
      if (name == skip) continue;
      // Without an overwrite option copy_file throws when the target exists, so a test that calls
      // this helper in a loop must remove the folder at the end of each round.
      std::filesystem::copy_file(ApiTest::ShippedLibrariesFolder() + "/" + name, m_temp.Join("libs/" + name));
    }
    return m_temp.Join("libs");
  }

  ZunTest::ScopedTempFolder m_temp;
};

TEST_F(KorvexScriptSystemTest, EveryRegisteredNativeIsDeclaredAndEveryDeclaredNativeBinds) {
  ApiTest::FreshRuntime(ApiTest::ShippedLibrariesFolder());
  ASSERT_TRUE(InitScriptSystem());

  // Keys are the class name, a space and the function's name as the library holds it, the same
  // form the registry check below builds from className and signature.
  std::set<std::string> declared;
  for (const std::string& name : ApiTest::ShippedLibraryNames()) {
    GSRuntime::GSLibrary* library = GetGSMachine().GetLibraryByName(name.c_str());
    ASSERT_NE(library, nullptr) << name;
    for (const auto& cls : library->Classes()) {
      for (const GSRuntime::GSFunction& f : cls->functions) {
        if (!f.IsNative()) continue;
        // This covers one direction, declared but not bound; the loop over the registry covers the
        // other, bound but not declared.
        EXPECT_NE(f.native, nullptr) << name << ": " << f.name << " binds to nothing";
        declared.insert(std::string(cls->name) + " " + f.name);
      }
    }
  }
  const auto& registered = RegisteredApiNatives();
  // A floor on the count keeps the loop below from passing merely because the registry is empty or
  // nearly so.
  EXPECT_GE(registered.size(), 150u);
  for (const RegisteredNative& native : registered)
    EXPECT_TRUE(declared.count(std::string(native.className) + " " + native.signature))
        << native.className << " " << native.signature << " is declared by no shipped library";
}

TEST_F(KorvexScriptSystemTest, StartupFindsEveryClassAndASecondCallAddsNothing) {
  ApiTest::FreshRuntime(ApiTest::ShippedLibrariesFolder());
  ASSERT_TRUE(InitScriptSystem());
  for (const NativeScriptClassLibrary& entry : NativeScriptClassLibraries())
    EXPECT_NE(GetNativeScriptClass(entry.slot), nullptr) << entry.className;
  // Taken between the two calls, so a second start that registered its natives again would show up
  // as a larger count.
  const size_t natives = GetGSMachine().NativeCount();
  EXPECT_TRUE(InitScriptSystem());
  EXPECT_EQ(GetGSMachine().NativeCount(), natives);
}

TEST_F(KorvexScriptSystemTest, WrappersAreNotMadeWithoutTheirClass) {
  // The temporary folder exists but holds no library, so no class can be found and the wrapper
  // request has to give null instead of an object without a class.
  ApiTest::FreshRuntime(m_temp.Join(""));
  EXPECT_FALSE(InitScriptSystem());
  GSRuntime::GSContext context;
  EXPECT_EQ(GetScriptKUID(&context, KUID(1, 2, 0)), nullptr);
}

TEST_F(KorvexScriptSystemTest, EmptyFolderFailsBeforeAnyBuilderRan) {
  ApiTest::FreshRuntime(m_temp.Join(""));
  // Counted after FreshRuntime, so natives the bare runtime already has are left out of the
  // comparison; only those added by the failed start would make a difference.
  const size_t runtimeNatives = GetGSMachine().NativeCount();
  EXPECT_FALSE(InitScriptSystem());
  EXPECT_EQ(GetGSMachine().NativeCount(), runtimeNatives);
  EXPECT_TRUE(RegisteredApiNatives().empty());
}

TEST_F(KorvexScriptSystemTest, AFailedStartupStaysFailedOnTheSecondCall) {
  ApiTest::FreshRuntime(m_temp.Join(""));
  EXPECT_FALSE(InitScriptSystem());
  EXPECT_FALSE(InitScriptSystem());
  EXPECT_EQ(GetNativeScriptClass(NativeScriptClass::kGameObject), nullptr);
}

// The library start-up failed on, made again (or put back) while the
// process lives: the next call starts, with every class found and each
// native bound once, as a first start would.
TEST_F(KorvexScriptSystemTest, AFailedStartupIsTriedAgainOnceTheLibraryIsMadeAgain) {
  // A whole start first gives the three counts that every repaired start is measured against. The
  // TearDown after it lets the damaged rounds begin from nothing.
  ApiTest::FreshRuntime(ApiTest::ShippedLibrariesFolder());
  ASSERT_TRUE(InitScriptSystem());
  const size_t natives = GetGSMachine().NativeCount();
  const size_t registered = RegisteredApiNatives().size();
  const size_t loaded = GetGSMachine().Libraries().size();
  TearDown();

  const char* const damages[] = {"cut short", "another id", "missing"};
  for (const char* damage : damages) {
    SCOPED_TRACE(damage);
    // Soup.gsl is left out of the copy in all three rounds. "missing" therefore needs no further
    // step, while the other two put their own damaged file in its place.
    const std::string folder = CopyLibrariesWithout("Soup.gsl");
    const std::string path = folder + "/Soup.gsl";
    const std::string shipped = ApiTest::ShippedLibrariesFolder() + "/Soup.gsl";
    if (std::string(damage) != "missing") {
      std::filesystem::copy_file(shipped, path);
      if (std::string(damage) == "cut short") {
        std::filesystem::resize_file(path, 700);
      } else {
        std::string bytes = m_temp.ReadFile("libs/Soup.gsl");
        // XOR with a nonzero value changes the byte whatever it was before, and the file keeps its
        // length, so only the id is wrong.
        bytes[12] = static_cast<char>(bytes[12] ^ 0x5A);  // the id's low word
        ASSERT_TRUE(m_temp.WriteFile("libs/Soup.gsl", bytes));
      }
    }
    ApiTest::FreshRuntime(folder);
    EXPECT_FALSE(InitScriptSystem());
    // The second call tries again with the library still unusable and must fail in the same way,
    // leaving nothing behind that would disturb the repaired start.
    EXPECT_FALSE(InitScriptSystem());
    EXPECT_NE(ScriptSystemFailure().find("'Soup.gsl'"), std::string::npos) << ScriptSystemFailure();
    // Two of the rounds have a damaged file lying at this path, so the copy must be allowed to
    // overwrite. There is no TearDown or FreshRuntime before the next start, because recovery
    // within the same process is what is tested.
    std::filesystem::copy_file(shipped, path, std::filesystem::copy_options::overwrite_existing);
    EXPECT_TRUE(InitScriptSystem());
    EXPECT_EQ(ScriptSystemFailure(), "");
    for (const NativeScriptClassLibrary& entry : NativeScriptClassLibraries())
      EXPECT_NE(GetNativeScriptClass(entry.slot), nullptr) << entry.className;
    // Equal counts show that the two failed attempts left no native, registry entry or library
    // behind that the good start then added a second time.
    EXPECT_EQ(GetGSMachine().NativeCount(), natives);
    EXPECT_EQ(RegisteredApiNatives().size(), registered);
    EXPECT_EQ(GetGSMachine().Libraries().size(), loaded);
    TearDown();
    // The next round copies into the same path, and copy_file would throw on files left there.
    std::filesystem::remove_all(folder);
  }
}

// Each class's library missing in turn: start-up fails and the missing
// one's slot is empty, while the core class found first stays found (other
// earlier classes may fail with it when their library includes it).
TEST_F(KorvexScriptSystemTest, EachMissingLibraryFailsStartup) {
  const auto libraries = NativeScriptClassLibraries();
  for (size_t i = 0; i < libraries.size(); ++i) {
    SCOPED_TRACE(libraries[i].libraryFileName);
    ZunTest::ScopedTempFolder folder;
    for (const std::string& name : ApiTest::ShippedLibraryNames()) {
      if (name == libraries[i].libraryFileName) continue;
      std::filesystem::copy_file(ApiTest::ShippedLibrariesFolder() + "/" + name, folder.Join(name));
    }
    ApiTest::FreshRuntime(folder.Join(""));
    EXPECT_FALSE(InitScriptSystem());
    // The first entry is left out because its own library is the missing one in that round, so the
    // core class cannot be expected then.
    if (i > 0) {
      EXPECT_NE(GetNativeScriptClass(NativeScriptClass::kGameObject), nullptr);
    }
    EXPECT_EQ(GetNativeScriptClass(libraries[i].slot), nullptr);
    // The folder goes out of scope at the end of the round, so the machine is shut down while the
    // files it loaded from are still there.
    GetGSMachine().Shutdown();
  }
}

TEST_F(KorvexScriptSystemTest, LibraryWithoutItsClassFailsStartupLast) {
  // A "Constructors.gsl" whose class has another name.
  const std::string folder = CopyLibrariesWithout("Constructors.gsl");
  // The source goes to "src", beside the libraries folder and not in it, so start-up meets only
  // the compiled library. That library is well formed and fails only because the class name
  // differs.
  ASSERT_TRUE(m_temp.WriteFile("src/Constructors.gs", "class SomethingElse\n{\n};\n"));
  ASSERT_EQ(ApiTest::CompileInto(m_temp.Join("src/Constructors.gs"), folder), 0u);
  ApiTest::FreshRuntime(folder);
  EXPECT_FALSE(InitScriptSystem());
  EXPECT_NE(GetNativeScriptClass(NativeScriptClass::kSecurityToken), nullptr);
  EXPECT_EQ(GetNativeScriptClass(NativeScriptClass::kConstructorsBase), nullptr);
}

// A failed start-up names the shipped library it could not use and why,
// and how to make it again; a start-up that went well has nothing to say.
TEST_F(KorvexScriptSystemTest, AFailedStartupNamesTheLibraryAndWhy) {
  struct Case {
    const char* what;
    const char* library;
    std::string why;
  };
  // There is no branch for "missing" below, since CopyLibrariesWithout already leaves the library
  // out. The "(refused: " entry stops before the detail, so only the start of that reason is
  // compared.
  const Case cases[] = {
      {"cut short", "Soup.gsl", "(refused: "},
      {"missing", "Constructors.gsl", "(it is missing, or is no script library); "},
      {"without its class", "Constructors.gsl", "(it holds no class 'ConstructorsBase'); "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = CopyLibrariesWithout(c.library);
    const std::string path = folder + "/" + c.library;
    if (std::string(c.what) == "cut short") {
      std::filesystem::copy_file(ApiTest::ShippedLibrariesFolder() + "/" + c.library, path);
      std::filesystem::resize_file(path, 700);
    } else if (std::string(c.what) == "without its class") {
      ASSERT_TRUE(m_temp.WriteFile("src/Constructors.gs", "class SomethingElse\n{\n};\n"));
      ASSERT_EQ(ApiTest::CompileInto(m_temp.Join("src/Constructors.gs"), folder), 0u);
    }
    ApiTest::FreshRuntime(folder);
    EXPECT_FALSE(InitScriptSystem());
    const std::string failure = ScriptSystemFailure();
    // Searching backwards from position 0 can match only at the very start, so this is a "begins
    // with" check.
    EXPECT_EQ(failure.rfind(std::string("The script library '") + c.library +
                                "' of the root's libraries folder cannot be used " + c.why,
                            0),
              0u)
        << failure;
    EXPECT_NE(failure.find("; compile it again from the source the root ships: KorvexUtil compile '-p"),
              std::string::npos)
        << failure;
    // The message must end in the source's name and a quote. For "Soup.gsl", 8 characters long,
    // the last 9 characters are compared with "/Soup.gs'", which is the library name without its
    // final "l".
    EXPECT_EQ(failure.substr(failure.size() - std::strlen(c.library) - 1),
              std::string("/") + std::string(c.library, std::strlen(c.library) - 1) + "'")
        << failure;
    TearDown();
    std::filesystem::remove_all(folder);
  }
  // A good start after the three failures has to clear the text they left.
  ApiTest::FreshRuntime(ApiTest::ShippedLibrariesFolder());
  EXPECT_TRUE(InitScriptSystem());
  EXPECT_EQ(ScriptSystemFailure(), "");
}

}  // namespace

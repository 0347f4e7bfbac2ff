/*
 * Tests how the machine registers compiled libraries from disk, loads them on request, links them
 * to the libraries they depend on and refuses those it cannot use. The fixture compiles two small
 * script sources, base and user, into a temporary folder mapped to the location testlibs, so
 * registration, lookup and linking run on real files. Since user is built against base, removing
 * or patching base.gsl is how the tests provoke link failures. The machine and the mapping outlive
 * a single test, so both are reset around each one, and log lines are compared as well as results.
 */
#include "script/runtime/GSMachine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "RuntimeTestSupport.h"
#include "platform/zun/standard/File.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSNativeFunction.h"

namespace {

using GSRuntime::GSLibrary;
using GSRuntime::GSMachine;
using GSRuntime::LibraryId;
using ::testing::ElementsAre;

using RuntimeTest::kBase;
using RuntimeTest::kUser;

class GSMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine is one shared object, so libraries registered by an earlier test would still
    // count here. It is emptied before the mapping changes, and writing libs/.keep makes the
    // folder exist even for a test that scans it before compiling anything.
    machine.Shutdown();
    ASSERT_TRUE(Zun::File::Subst("testlibs", Zun::FilePath(temp.Join("libs").c_str()), true));
    temp.WriteFile("libs/.keep", "");
  }
  void TearDown() override {
    machine.Shutdown();
    Zun::File::Unsubst("testlibs");
  }
  // Compiles source as <name>.gs into libs/ and returns its bytes.
  std::string Compile(const std::string& name, const std::string& source) {
    std::string messages;
    temp.WriteFile("src/base.gs", kBase);
    // Anything but base is compiled after base, because user refers to base's classes. The
    // recursion ends at once, as the inner call has the name base. It also rewrites libs/base.gsl,
    // which undoes an earlier Patch of that file.
    if (name != "base") Compile("base", kBase);
    std::string bytes = RuntimeTest::CompileSource(temp, name, source, "libs", &messages);
    EXPECT_FALSE(bytes.empty()) << messages;
    return bytes;
  }
  // Replaces the first occurrence of `from` in a library of libs/ by `to`
  // (same length), keeping its id: a library that no longer has what its
  // dependents were built against.
  void Patch(const std::string& file, const std::string& from, const std::string& to) {
    // The file is edited as raw bytes. A replacement of another length would shift everything
    // behind it and damage the library in a different way from the one the test is after.
    std::string bytes = temp.ReadFile("libs/" + file);
    const size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    bytes.replace(at, from.size(), to);
    ASSERT_TRUE(temp.WriteFile("libs/" + file, bytes));
  }
  // Registers the file as a side effect, so the id returned is already known to the machine and
  // GetLibrary can load it.
  LibraryId IdOf(const std::string& file) {
    LibraryId id;
    EXPECT_TRUE(machine.AddLibraryFile(location, "", file.c_str(), &id));
    return id;
  }

  ZunTest::ScopedTempFolder temp;
  GSMachine& machine = GSRuntime::GetGSMachine();
  const Zun::PString location{"testlibs"};
  RuntimeTest::LogCapture log;
};

TEST_F(GSMachineTest, FolderRegistersEveryLibraryByItsHeader) {
  EXPECT_TRUE(machine.AddLibraryFolder(location));
  EXPECT_EQ(machine.RegisteredCount(), 0u);

  Compile("user", kUser);
  // Three files that must be passed over without a log line: one of three bytes, one of 40 bytes
  // that are all x, and one with the full contents of a library but the extension txt. Only
  // base.gsl and user.gsl are counted.
  ASSERT_TRUE(temp.WriteFile("libs/short.gsl", "\x5D\x57\x62"));
  ASSERT_TRUE(temp.WriteFile("libs/notlib.gsl", std::string(40, 'x')));
  ASSERT_TRUE(temp.WriteFile("libs/user.txt", temp.ReadFile("libs/user.gsl")));
  EXPECT_TRUE(machine.AddLibraryFolder(location));
  EXPECT_EQ(machine.RegisteredCount(), 2u);  // base.gsl, user.gsl
  EXPECT_THAT(log.Take(), ElementsAre());

  EXPECT_FALSE(machine.AddLibraryFolder(Zun::PString("nosuchlocation")));
  EXPECT_EQ(machine.GetLibraryByName("short.gsl"), nullptr);

  // Lookup ignores case, and this first request is what loads the library. The native function
  // Wagons has no binding here, which is logged but does not make the load fail.
  GSLibrary* user = machine.GetLibraryByName("USER.GSL");
  ASSERT_NE(user, nullptr) << ::testing::PrintToString(log.Take());
  EXPECT_EQ(user->Name(), "user.gs");
  ASSERT_EQ(machine.Libraries().size(), 2u);
  EXPECT_EQ(machine.Libraries()[0]->Name(), "base.gs");  // the dependency finished linking first
  EXPECT_THAT(log.Take(), ElementsAre("Could not resolve native link $int@User::Wagons(string)"));

  // Loaded once: the file is not read again.
  ASSERT_TRUE(Zun::File::Unlink(Zun::FilePath(temp.Join("libs/user.gsl").c_str())));
  EXPECT_EQ(machine.GetLibraryByName("user.gsl"), user);
}

TEST_F(GSMachineTest, SameIdTwiceKeepsTheFirstFile) {
  const std::string bytes = Compile("base", kBase);
  // The copy has the same bytes and therefore the same id as base.gsl. The folder scan refuses it
  // together with its name, so looking up copy.gsl gives null until AddLibraryFile adds the name
  // as a second way to the same library.
  ASSERT_TRUE(temp.WriteFile("libs/copy.gsl", bytes));
  EXPECT_TRUE(machine.AddLibraryFolder(location));
  EXPECT_EQ(machine.RegisteredCount(), 1u);
  EXPECT_THAT(log.Take(), ElementsAre("Could not add game script library copy.gsl to GSMachine"));
  EXPECT_EQ(machine.GetLibraryByName("copy.gsl"), nullptr);

  // A single file with a known id only adds its name.
  LibraryId id;
  EXPECT_TRUE(machine.AddLibraryFile(location, "", "copy.gsl", &id));
  EXPECT_EQ(machine.RegisteredCount(), 1u);
  GSLibrary* base = machine.GetLibraryByName("Copy.gsl");
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base, machine.GetLibraryByName("base.gsl"));
  EXPECT_EQ(base->IdLow(), id.low);
  EXPECT_EQ(base->IdHigh(), id.high);
  EXPECT_THAT(log.Take(), ElementsAre());

  EXPECT_FALSE(machine.AddLibraryFile(location, "", "missing.gsl"));
}

TEST_F(GSMachineTest, UnknownIdNamesLibrariesOfTheSameFileBuiltFromOtherSource) {
  Compile("base", kBase);
  const LibraryId id = IdOf("base.gsl");
  ASSERT_NE(machine.GetLibrary(id), nullptr);
  // Only the low half of the id is changed. The high half still matches base.gsl, and that match
  // is what brings up the second log line about a similar library.
  EXPECT_EQ(machine.GetLibrary(LibraryId{id.low + 1, id.high}), nullptr);
  char notFound[128];
  std::snprintf(notFound, sizeof notFound, "GSMachine::GetLibrary> library '0x%X 0x%X' not found in link table",
                id.low + 1, id.high);
  EXPECT_THAT(log.Take(), ElementsAre(notFound,
                                      "  Similar library found with matching filename hash but built from different "
                                      "source: base.gs"));
}

TEST_F(GSMachineTest, LinkedClassesKnowTheirAncestorsAndOverrides) {
  GSLibrary* user = RuntimeTest::LoadUserLibrary(temp);
  ASSERT_NE(user, nullptr);
  GSLibrary* base = machine.GetLibraryByName("base.gsl");
  ASSERT_NE(base, nullptr);
  GSRuntime::GSClass* grand = user->FindClass("Grand");
  GSRuntime::GSClass* userClass = user->FindClass("User");
  GSRuntime::GSClass* baseClass = base->FindClass("Base");
  ASSERT_TRUE(grand && userClass && baseClass);
  EXPECT_EQ(user->FindClass("Base"), nullptr);  // only the library's own classes

  // The base list holds every ancestor, so the grandparent counts.
  EXPECT_TRUE(grand->IsDerivedFrom("Grand"));
  EXPECT_TRUE(grand->IsDerivedFrom("User"));
  EXPECT_TRUE(grand->IsDerivedFrom("Base"));
  EXPECT_FALSE(grand->IsDerivedFrom("Other"));
  EXPECT_FALSE(baseClass->IsDerivedFrom("User"));
  // The base list runs from the nearest ancestor outwards: User is at 0 and Base at 1 for Grand. A
  // class is not in its own list, hence -1 for User asked about itself, although IsDerivedFrom
  // accepts the class's own name.
  EXPECT_EQ(grand->BaseIndex(baseClass), 1);
  EXPECT_EQ(grand->BaseIndex(userClass), 0);
  EXPECT_EQ(userClass->BaseIndex(userClass), -1);

  // Grand::Count overrides Base::Count, found through the base list.
  const GSRuntime::GSFunction& count = grand->functions[static_cast<size_t>(grand->FindFunction("$int@Grand::Count()"))];
  ASSERT_NE(count.overridden, nullptr);
  EXPECT_STREQ(count.overridden->name, "$int@Base::Count()");
  EXPECT_EQ(count.overridden->cls, baseClass);
  // The offset goes with the position in the base list: Base at index 1 gives 4 here, and User at
  // index 0 gives 2 in the lookup below.
  EXPECT_EQ(count.overriddenOffset, 4u);
  EXPECT_STREQ(grand->Initialiser()->name, "::Grand()");

  const GSRuntime::GSClass* foundIn = nullptr;
  // Start values that differ from the expected results, so the checks on foundIn and offset can
  // pass only if the lookup really wrote them.
  uint32_t offset = 99;
  int index = -1;
  ASSERT_TRUE(grand->FindFunctionInClassOrBases("$int@User::Twice(Other)", foundIn, offset, index));
  EXPECT_EQ(foundIn, userClass);
  EXPECT_EQ(offset, 2u);
  // Other is a class of the base library but no ancestor of Grand, so its functions are not found
  // from here.
  EXPECT_FALSE(grand->FindFunctionInClassOrBases("$int@Other::Size()", foundIn, offset, index));

  // Function references and the function tables lead to linked functions.
  for (const GSRuntime::GSFunctionReference& ref : user->FunctionReferences()) {
    ASSERT_NE(ref.function, nullptr) << ref.name;
    EXPECT_STREQ(ref.function->name, ref.name);
  }
  for (const GSRuntime::GSFunctionTableEntry& entry : grand->functionTable)
    EXPECT_EQ(entry.reference, &user->FunctionReferences()[entry.referenceIndex]);
  EXPECT_EQ(user->Dependencies()[0].library, user);  // its own classes come through itself
  EXPECT_EQ(user->Dependencies()[1].library, base);
}

TEST_F(GSMachineTest, LinkErrorsAreReportedAndTheLibraryIsNotKept) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> patches;  // in base.gsl; none: base.gsl removed
    std::vector<std::string> lines;
  };
  // The two numbers are the id of base.gsl as user.gsl recorded it when it was compiled, so this
  // text goes with the present contents of kBase.
  const std::string notFound = "GSMachine::GetLibrary> library '0x78724358 0x2104756F' not found in link table";
  const Case cases[] = {
      {"missing dependency", {}, {notFound, "GSMachine: Error -2 loading library user.gs (user.gsl)"}},
      {"two missing classes",
       {{std::string("Base\0", 5), std::string("Basx\0", 5)}, {std::string("Other\0", 6), std::string("Othex\0", 6)}},
       {"GS Link error: Unable to find class 'Base'", "GS Link error: Unable to find class 'Other'",
        "GSMachine: Error -3 loading library user.gs (user.gsl)"}},
      {"missing function",
       {{"Other::Size()", "Other::Sizx()"}},
       {"GS Link error: Unable to link function '$int@Other::Size()'",
        "GSMachine: Error -3 loading library user.gs (user.gsl)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty machine and freshly compiled files. Otherwise a base library
    // loaded or patched by the case before would satisfy or spoil the link.
    machine.Shutdown();
    Compile("user", kUser);
    if (c.patches.empty()) {
      ASSERT_TRUE(Zun::File::Unlink(Zun::FilePath(temp.Join("libs/base.gsl").c_str())));
    }
    for (const auto& [from, to] : c.patches) Patch("base.gsl", from, to);
    ASSERT_TRUE(machine.AddLibraryFolder(location));
    // Drops what registration may have logged, so that the comparison below holds the lines of the
    // load alone.
    log.Take();
    EXPECT_EQ(machine.GetLibraryByName("user.gsl"), nullptr);
    EXPECT_EQ(log.Take(), c.lines);
    // The dependency may stay loaded; the failed library is not listed.
    for (GSLibrary* library : machine.Libraries()) EXPECT_EQ(library->Name(), "base.gs");
    // A later request tries again and fails the same way.
    EXPECT_EQ(machine.GetLibraryByName("user.gsl"), nullptr);
    EXPECT_EQ(log.Take().back(), c.lines.back());
  }
}

TEST_F(GSMachineTest, CorruptLibraryIsRefusedWithItsReason) {
  std::string bytes = Compile("base", kBase);
  const size_t at = bytes.find("Other");
  ASSERT_NE(at, std::string::npos);
  // The string table's last offset pointed past its section.
  bytes.replace(at, 6, "Othe\xFF\xFF");
  // The damaged name is written back with the last 40 bytes cut off. The folder scan still accepts
  // the file, so the refusal comes when the library is loaded: first the general line with error
  // -1, then one with the reason, of which only the beginning is fixed.
  ASSERT_TRUE(temp.WriteFile("libs/base.gsl", bytes.substr(0, bytes.size() - 40)));
  ASSERT_TRUE(machine.AddLibraryFolder(location));
  EXPECT_EQ(machine.GetLibraryByName("base.gsl"), nullptr);
  const std::vector<std::string> lines = log.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "GSMachine: Error -1 loading library base.gs (base.gsl)");
  EXPECT_THAT(lines[1], ::testing::StartsWith("GSMachine: library base.gsl refused: "));
}

}  // namespace

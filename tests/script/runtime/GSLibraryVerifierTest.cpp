#include "script/runtime/GSLibraryVerifier.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "RuntimeTestSupport.h"
#include "platform/zun/standard/File.h"
#include "script/isa/GSInstructionSet.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"

namespace {

using namespace GSInstructionSet;
using GSRuntime::GSLibrary;

// Writes a library image field by field: one class "Yard" with one function
// under test and an initialiser without code, no dependencies and no
// references, so that linking needs nothing but the image.
class ImageBuilder {
 public:
  struct Function {
    const char* name = "$void@Yard::Run(int,float)";
    uint32_t returnType = 0;
    uint32_t params = 3;  // me, an int and a float
    uint32_t locals = 1;  // local 3, which holds a reference
    std::vector<uint32_t> references = {3};
    int32_t room = 4;     // operand slots above the frame record
    int32_t advanceSkew = 0;
    std::vector<uint8_t> code;
  };
  // The class's layout: instance size, entries {kind, slot, value} and
  // reference members.
  uint32_t instanceWords = 4;
  std::vector<std::array<int32_t, 3>> layout = {{1, 1, 0}};
  std::vector<uint32_t> referenceMembers = {3};

  std::vector<uint8_t> Build(const Function& f) {
    m_out.clear();
    U32(0);
    U32(0xF762575Du);
    U32(1), U32(0x1234), U32(0x5678);
    const char name[] = "yard.gs";
    U32(sizeof name);
    Bytes(name, sizeof name);
    End(Begin(2, 0));
    const size_t strings = Begin(3, 3);
    const char* texts[] = {"Yard", f.name, "::Yard()"};
    uint32_t offset = 0;
    for (const char* t : texts) U32(offset), offset += uint32_t(std::strlen(t) + 1);
    for (const char* t : texts) Bytes(t, std::strlen(t) + 1);
    while (m_out.size() % 4) m_out.push_back(0);
    End(strings);
    End(Begin(4, 0));
    End(Begin(5, 0));
    const size_t classes = Begin(6, 1);
    const size_t cls = m_out.size();
    U32(0), U32(7), U32(0), U32(0), U32(0);
    const size_t functions = Begin(8, 2);
    Record(1, f);
    Function initialiser;
    initialiser.returnType = 0;
    initialiser.params = 1;
    initialiser.locals = 0;
    initialiser.references = {};
    initialiser.room = 0;
    Record(2, initialiser);
    End(functions);
    End(Begin(10, 0));
    End(Begin(11, 0));
    const size_t layoutStart = Begin(12, instanceWords);
    U32(uint32_t(layout.size()));
    for (const auto& e : layout) U32(uint32_t(e[0])), U32(uint32_t(e[1])), U32(uint32_t(e[2]));
    U32(uint32_t(referenceMembers.size()));
    for (uint32_t r : referenceMembers) U32(r);
    End(layoutStart);
    End(cls);
    End(classes);
    Store(0, uint32_t(m_out.size()));
    return m_out;
  }

 private:
  void Record(uint32_t nameIndex, const Function& f) {
    const size_t start = m_out.size();
    const int32_t k = int32_t(f.locals);
    U32(0), U32(9), U32(nameIndex), U32(f.returnType), U32(uint32_t(-1)), U32(1), U32(uint32_t(-1));
    U32(uint32_t(k + 4 + f.advanceSkew)), U32(uint32_t(1 - int32_t(f.params))), U32(uint32_t(k + 1));
    U32(uint32_t(f.room + k + 4)), U32(f.params), U32(f.locals), U32(0);
    U32(uint32_t(f.references.size()));
    for (uint32_t r : f.references) U32(r);
    U32(uint32_t(f.code.size()));
    Bytes(f.code.data(), f.code.size());
    while (m_out.size() % 4) m_out.push_back(0xFF);
    End(start);
  }
  size_t Begin(uint32_t tag, uint32_t count) {
    const size_t start = m_out.size();
    U32(0), U32(tag), U32(count);
    return start;
  }
  void End(size_t start) { Store(start, uint32_t(m_out.size() - start)); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) m_out.push_back(uint8_t(v >> (8 * i)));
  }
  void Store(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m_out[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    m_out.insert(m_out.end(), b, b + n);
  }
  std::vector<uint8_t> m_out;
};

std::vector<uint8_t> Op(uint8_t op) { return {op}; }
std::vector<uint8_t> Op16(uint8_t op, uint16_t v) { return {op, uint8_t(v), uint8_t(v >> 8)}; }
std::vector<uint8_t> Op32(uint8_t op, uint32_t v) {
  return {op, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
std::vector<uint8_t> Code(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> code;
  for (const auto& p : parts) code.insert(code.end(), p.begin(), p.end());
  return code;
}

class GSLibraryVerifierTest : public ::testing::Test {
 protected:
  void TearDown() override { GSRuntime::GetGSMachine().Shutdown(); }
  // Links a hand-made image; the problem when it is refused, else "".
  std::string Link(const ImageBuilder::Function& f, int* result = nullptr, ImageBuilder builder = {}) {
    GSLibrary library(GSRuntime::GetGSMachine());
    const int code = library.Link(builder.Build(f));
    if (result) *result = code;
    return code == 0 ? std::string() : library.Problem();
  }
  RuntimeTest::LogCapture log;
};

TEST_F(GSLibraryVerifierTest, SoundHandMadeCodeLinks) {
  ImageBuilder::Function f;
  // int + (int) float, a string parked in the reference local, a loop.
  f.code = Code({Op16(OP_LoadLocal, 1), Op16(OP_LoadLocal, 2), Op(OP_FloatToInt), Op(OP_Add), Op(OP_Pop),
                 Op16(OP_PushString, 0), Op16(OP_StoreLocalRef, 3), /* 15: */ Op16(OP_LoadLocal, 1),
                 Op(OP_Dec), Op16(OP_StoreLocalKeep, 1), Op32(OP_JumpTrue, 15), Op(OP_Return)});
  int result = -9;
  EXPECT_EQ(Link(f, &result), "");
  EXPECT_EQ(result, 0);
}

TEST_F(GSLibraryVerifierTest, HostileCodeIsRefusedWithItsReason) {
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    const char* problem;
    int32_t room = 4;
    uint32_t returnType = 0;
  };
  const Case cases[] = {
      {"stack underflow", Code({Op(OP_Pop), Op(OP_Return)}), "operand stack underflow at offset 0"},
      {"underflow in a binary operation", Code({Op(OP_PushOne), Op(OP_Add), Op(OP_Pop), Op(OP_Return)}),
       "operand stack underflow at offset 1"},
      {"overflow past the room asked for",
       Code({Op(OP_PushOne), Op(OP_PushOne), Op(OP_PushOne), Op(OP_Pop), Op(OP_Pop), Op(OP_Pop), Op(OP_Return)}),
       "operand stack overflow at offset 2", 2},
      {"a loop that pushes each time round", Code({Op(OP_PushOne), Op32(OP_Jump, 0)}),
       "operand stack depths differ where paths join at offset 1"},
      {"int used as an object", Code({Op32(OP_PushConst, 0x1234), Op16(OP_LoadMember, 2), Op(OP_Pop), Op(OP_Return)}),
       "reference expected at offset 5"},
      {"int released as a reference", Code({Op(OP_PushOne), Op(OP_PopRef), Op(OP_Return)}),
       "reference expected at offset 1"},
      {"int parameter counted as a reference", Code({Op16(OP_LoadLocalRef, 1), Op(OP_PopRef), Op(OP_Return)}),
       "local of the wrong kind at offset 0"},
      {"depths differ where a branch joins",
       Code({Op(OP_PushOne), Op32(OP_JumpTrue, 7), Op(OP_PushOne), /* 7: */ Op(OP_Return)}),
       "operand stack depths differ where paths join at offset 6"},
      {"float used as an array index",
       Code({Op(OP_PushOne), Op(OP_NewArray), Op16(OP_LoadLocal, 2), Op(OP_ArrayLoad), Op(OP_Pop), Op(OP_Return)}),
       "int expected at offset 5"},
      {"float in integer arithmetic", Code({Op16(OP_LoadLocal, 1), Op16(OP_LoadLocal, 2), Op(OP_Add), Op(OP_Pop),
                                            Op(OP_Return)}),
       "int expected at offset 6"},
      {"reference in arithmetic", Code({Op(OP_NewString), Op(OP_Neg), Op(OP_Pop), Op(OP_Return)}),
       "int expected at offset 1"},
      {"int and string joined then released",
       Code({Op16(OP_LoadLocal, 1), Op32(OP_JumpFalse, 14), Op(OP_NewString), Op32(OP_Jump, 15), /* 14: */
             Op(OP_PushOne), /* 15: */ Op(OP_PopRef), Op(OP_Return)}),
       "reference expected at offset 15"},
      {"store into me", Code({Op(OP_PushZero), Op16(OP_StoreLocalRef, 0), Op(OP_Return)}), "store into me at offset 1"},
      {"int stored where the frame releases a reference",
       Code({Op(OP_PushOne), Op16(OP_StoreLocal, 3), Op(OP_Return)}),
       "plain value stored into a reference local at offset 1"},
      {"value returned from a void function", Code({Op(OP_PushOne), Op(OP_ReturnValue)}),
       "return that does not match the function's type at offset 1"},
      {"no value returned from an int function", Code({Op(OP_Return)}),
       "return that does not match the function's type at offset 0", 4, 2},
      {"operands left at a return", Code({Op(OP_PushOne), Op(OP_Return)}), "operands left at a return at offset 1"},
      {"call object below the operand stack",
       Code({Op(OP_PushOne), {OP_Call, 0xFE, 0xFF, 0, 0}, Op(OP_Return)}),
       "call object below the operand stack at offset 1"},
      {"switch on a reference", Code({Op(OP_NewString), {OP_Switch, 0, 0, 8, 0, 0, 0}, Op(OP_Return)}),
       "int expected at offset 1"},
      {"string returned as an int", Code({Op(OP_NewString), Op(OP_ReturnRef)}),
       "return that does not match the function's type at offset 1", 4, 2},
      {"int returned as a string", Code({Op(OP_PushOne), Op(OP_ReturnValue)}),
       "return that does not match the function's type at offset 1", 4, 4},
      {"store over a block header", Code({Op(OP_PushOne), Op16(OP_StoreMyMember, 0), Op(OP_Return)}),
       "member store into a block header at offset 1"},
      {"int stored into a reference member", Code({Op(OP_PushOne), Op16(OP_StoreMyMember, 3), Op(OP_Return)}),
       "plain value stored into a reference member at offset 1"},
      {"counted load of a plain word", Code({Op16(OP_LoadMyMemberRef, 1), Op(OP_PopRef), Op(OP_Return)}),
       "reference load of a plain member at offset 0"},
      {"counted load from an array of ints",
       Code({Op(OP_PushOne), Op(OP_NewArray), Op(OP_PushZero), Op(OP_ArrayLoadRef), Op(OP_PopRef), Op(OP_Return)}),
       "reference load from an array of plain values at offset 3"},
      {"plain copy of a local's reference released",
       Code({Op16(OP_PushString, 0), Op16(OP_StoreLocalRef, 3), Op16(OP_LoadLocal, 3), Op(OP_PopRef), Op(OP_Return)}),
       "reference used that the code does not own at offset 9"},
      {"both copies of a duplicated reference released",
       Code({Op(OP_NewString), Op(OP_Dup), Op(OP_PopRef), Op(OP_PopRef), Op(OP_Return)}),
       "reference used that the code does not own at offset 2"},
      {"uncounted copy of me stored where the frame releases it",
       Code({Op16(OP_LoadLocal, 0), Op16(OP_StoreLocal, 3), Op(OP_Return)}),
       "reference stored that the code does not own at offset 3"},
      {"reference store releasing an int local",
       Code({Op(OP_PushZero), Op16(OP_StoreLocalRef, 1), Op(OP_Return)}),
       "reference store over a local that holds no reference of its own at offset 1"},
      {"reference store releasing a plain member", Code({Op(OP_NewString), Op16(OP_StoreMyMemberRef, 2), Op(OP_Return)}),
       "reference stored into a plain member at offset 1"},
      {"element of an array holding two classes counted",
       Code({Op(OP_PushOne), Op(OP_NewRefArray), Op16(OP_StoreLocalRef, 3), Op16(OP_LoadLocalRef, 3), Op(OP_PushZero),
             Op16(OP_LoadLocalRef, 0), Op(OP_ArrayStoreRef), Op16(OP_LoadLocalRef, 3), Op(OP_PushOne),
             Op(OP_NewString), Op(OP_ArrayStoreRef), Op16(OP_LoadLocalRef, 3), Op(OP_PushZero), Op(OP_ArrayLoadRef),
             Op16(OP_LoadMemberRef, 3), Op(OP_PopRef), Op(OP_Return)}),
       "reference load from an object of unknown class at offset 24"},
      {"member of an object of unknown class counted",
       Code({Op(OP_NewString), Op16(OP_LoadMemberRef, 2), Op(OP_PopRef), Op(OP_Return)}),
       "reference load from an object of unknown class at offset 1"},
  };
  for (const Case& c : cases) {
    ImageBuilder::Function f;
    f.code = c.code;
    f.room = c.room;
    f.returnType = c.returnType;
    int result = 0;
    const std::string problem = Link(f, &result);
    EXPECT_EQ(result, -1) << c.what;
    EXPECT_EQ(problem, std::string(c.problem) + " of $void@Yard::Run(int,float)") << c.what;
  }
  const std::vector<std::string> lines = log.Take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "GS Link error: Unable to verify 'yard.gs': operand stack underflow at offset 0 of $void@Yard::Run(int,float)");
}

// Frame sizes that would let a local or an operand land on the frame record
// are refused by the loader before any code is looked at.
TEST_F(GSLibraryVerifierTest, FramesThatOverlapTheirRecordAreRefused) {
  ImageBuilder::Function f;
  f.code = Code({Op16(OP_LoadLocal, 4), Op(OP_Pop), Op(OP_Return)});  // local 4 is the record's first slot
  EXPECT_EQ(Link(f), "local outside its frame");
  f.code = Code({Op(OP_Return)});
  f.advanceSkew = -1;  // operands would start on the record's last slot
  EXPECT_EQ(Link(f), "function frame sizes out of range");
  f.advanceSkew = 0;
  f.references = {4};
  EXPECT_EQ(Link(f), "reference slot outside its locals");
  f.references = {3};

  // Layouts that would leave a reference unable to find its instance, or
  // an int where a reference is released.
  struct Case {
    const char* what;
    uint32_t words;
    std::vector<std::array<int32_t, 3>> layout;
    std::vector<uint32_t> references;
    const char* problem;
  };
  const Case cases[] = {
      {"no room for the header", 1, {}, {}, "instance without its header words"},
      {"a member written by the layout", 4, {{1, 1, 0}, {0, 3, -3}}, {}, "layout entry outside the block headers"},
      {"a wrong minus-offset word", 4, {{0, 0, 5}}, {}, "layout entry outside the block headers"},
      {"a reference member on a header", 4, {{1, 1, 0}}, {1}, "reference member outside its instance"},
  };
  for (const Case& c : cases) {
    ImageBuilder builder;
    builder.instanceWords = c.words;
    builder.layout = c.layout;
    builder.referenceMembers = c.references;
    EXPECT_EQ(Link(f, nullptr, builder), c.problem) << c.what;
  }
}

// Everything our compiler makes must pass: every fixture script (the seeds
// of the compiler fuzzers) and the loader fuzzer's seeds, linked as folders
// of libraries. (The runtime tests' own libraries pass as they link.) The
// seeds are the corpus's named libraries; what fuzzing kept beside them,
// under the names of their hashes, is no compiler's and may well be refused.
TEST_F(GSLibraryVerifierTest, EveryCompiledLibraryVerifies) {
  ZunTest::ScopedTempFolder temp;
  const std::filesystem::path fixtures = std::filesystem::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/scripts";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(fixtures))
    if (entry.path().extension() == ".gs") {
      const std::string file = entry.path().filename().string();
      temp.WriteFile("src/" + file, RuntimeTest::FixtureText(file.c_str()));
    }
  for (const auto& entry : std::filesystem::directory_iterator(fixtures)) {
    if (entry.path().extension() != ".gs") continue;
    const std::string name = entry.path().stem().string();
    std::string messages;
    if (!RuntimeTest::CompileSource(temp, name, RuntimeTest::FixtureText((name + ".gs").c_str()), "libs", &messages)
             .empty())
      names.push_back(name + ".gsl");
  }
  ASSERT_GE(names.size(), 5u);
  std::vector<std::string> seeds;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(KORVEX_TEST_SOURCE_DIR) / "fuzz/corpus/gsl")) {
    if (entry.path().extension() != ".gsl") continue;
    std::ifstream seed(entry.path(), std::ios::binary);
    seeds.push_back(entry.path().filename().string());
    temp.WriteFile("seed/" + seeds.back(), std::string(std::istreambuf_iterator<char>(seed), {}));
  }
  ASSERT_TRUE(Zun::File::Subst("verifylibs", Zun::FilePath(temp.Join("libs").c_str()), true));
  ASSERT_TRUE(Zun::File::Subst("verifyseed", Zun::FilePath(temp.Join("seed").c_str()), true));
  GSRuntime::GSMachine& machine = GSRuntime::GetGSMachine();
  ASSERT_TRUE(machine.AddLibraryFolder(Zun::PString("verifylibs")));
  ASSERT_TRUE(machine.AddLibraryFolder(Zun::PString("verifyseed")));
  for (const std::string& name : names) EXPECT_NE(machine.GetLibraryByName(name.c_str()), nullptr) << name;
  for (const std::string& seed : seeds) EXPECT_NE(machine.GetLibraryByName(seed.c_str()), nullptr) << seed;
  for (const std::string& line : log.Take()) EXPECT_EQ(line.find("verify"), std::string::npos) << line;
  Zun::File::Unsubst("verifylibs");
  Zun::File::Unsubst("verifyseed");
}

}  // namespace

namespace {

// Compiled libraries with one thing changed, keeping their ids, as a
// hostile or stale library would come: the change is refused at link time.
class GSLibraryVerifierPatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GSRuntime::GetGSMachine().Shutdown();
    temp.WriteFile("src/base.gs", RuntimeTest::kBase);
    ASSERT_FALSE(RuntimeTest::CompileSource(temp, "base", RuntimeTest::kBase, "libs").empty());
    ASSERT_FALSE(RuntimeTest::CompileSource(temp, "user", RuntimeTest::kUser, "libs").empty());
    ASSERT_TRUE(Zun::File::Subst("patchlibs", Zun::FilePath(temp.Join("libs").c_str()), true));
  }
  void TearDown() override {
    GSRuntime::GetGSMachine().Shutdown();
    Zun::File::Unsubst("patchlibs");
  }
  // Offset in the file of function `name`'s code.
  size_t CodeOf(const std::string& file, const std::string& name) {
    GSRuntime::LibraryImage image;
    std::string problem;
    const std::string bytes = temp.ReadFile("libs/" + file);
    EXPECT_EQ(GSRuntime::LoadLibraryImage(RuntimeTest::Bytes(bytes), image, problem), 0) << problem;
    for (const auto& c : image.classes)
      for (const auto& f : c.functions)
        if (image.strings[f.name] == name) return f.codeStart;
    ADD_FAILURE() << name;
    return 0;
  }
  void Poke(const std::string& file, size_t at, uint8_t value) {
    std::string bytes = temp.ReadFile("libs/" + file);
    bytes[at] = static_cast<char>(value);
    ASSERT_TRUE(temp.WriteFile("libs/" + file, bytes));
  }
  // The verifier's line when the library is refused, else "".
  std::string LinkUser(const char* library = "user.gsl") {
    GSRuntime::GSMachine& machine = GSRuntime::GetGSMachine();
    EXPECT_TRUE(machine.AddLibraryFolder(Zun::PString("patchlibs")));
    if (machine.GetLibraryByName(library)) return "";
    for (const std::string& line : log.Take())
      if (line.find("verify") != std::string::npos) return line;
    return "refused without a verifier line";
  }
  ZunTest::ScopedTempFolder temp;
  RuntimeTest::LogCapture log;
};

TEST_F(GSLibraryVerifierPatchTest, UnchangedLibrariesLink) { EXPECT_EQ(LinkUser(), ""); }

TEST_F(GSLibraryVerifierPatchTest, OverrideThatDropsTheValueIsRefused) {
  // The return type word of Grand::Count (no reference slots): 52 bytes
  // before its code. Calls typed by Base::Count expect a value.
  Poke("user.gsl", CodeOf("user.gsl", "$int@Grand::Count()") - 52, 0);
  EXPECT_EQ(LinkUser().rfind("GS Link error: Unable to verify 'user.gs': function table of Grand does not keep the "
                             "shape of ", 0),
            0u);
}

TEST_F(GSLibraryVerifierPatchTest, BaseChangedUnderItsDerivedLibraryIsRefused) {
  // Base::Count in base.gsl turns void with its id kept; user.gsl, built
  // against the old one, calls it for a value.
  const size_t code = CodeOf("base.gsl", "$int@Base::Count()");  // PushOne, ReturnValue
  Poke("base.gsl", code - 52, 0);
  Poke("base.gsl", code, OP_Return);
  Poke("base.gsl", code + 1, OP_Return);
  const std::string line = LinkUser();
  EXPECT_EQ(line.rfind("GS Link error: Unable to verify 'user.gs': ", 0), 0u) << line;
}

TEST_F(GSLibraryVerifierPatchTest, NativeCallOfAScriptFunctionIsRefused) {
  // Twice: LoadLocalRef 0, then the call of Count().
  Poke("user.gsl", CodeOf("user.gsl", "$int@User::Twice(Other)") + 3, OP_CallNative);
  EXPECT_EQ(LinkUser(),
            "GS Link error: Unable to verify 'user.gs': call without a known target at offset 3 of "
            "$int@User::Twice(Other)");
}

// A member array of objects has no class in the image, so what is in it is
// taken as of any class; a string array put in its place, or a store into
// a word no class lets code write, is still refused.
TEST_F(GSLibraryVerifierPatchTest, MemberArraysOfObjectsStayChecked) {
  const char* source =
      "class Item\n{\n  public string key;\n};\n"
      "class T\n{\n  string[] names = new string[1];\n  Item[] items = new Item[1];\n"
      "  void Take(Item[] a) { }\n  public void Pass(void) { Take(items); }\n"
      "  public void Set(void) { items[0].key = \"x\"; }\n};\n";
  ASSERT_FALSE(RuntimeTest::CompileSource(temp, "t", source, "libs").empty());
  const std::string original = temp.ReadFile("libs/t.gsl");
  // The first instruction of `function` with operand `from` gets `to`.
  auto patch = [&](const char* function, uint8_t op, uint8_t from, uint8_t to) {
    std::string bytes = original;
    size_t at = CodeOf("t.gsl", function);
    while (at + 2 < bytes.size() && !(uint8_t(bytes[at]) == op && uint8_t(bytes[at + 1]) == from)) ++at;
    ASSERT_LT(at + 2, bytes.size()) << function;
    bytes[at + 1] = char(to);
    ASSERT_TRUE(temp.WriteFile("libs/t.gsl", bytes));
  };
  EXPECT_EQ(LinkUser("t.gsl"), "");
  GSRuntime::GetGSMachine().Shutdown();
  // names is word 2, items word 3; key is word 2 of an Item.
  patch("$void@T::Pass()", OP_LoadMyMemberRef, 3, 2);
  EXPECT_EQ(LinkUser("t.gsl"),
            "GS Link error: Unable to verify 't.gs': call argument of the wrong kind at offset 6 of $void@T::Pass()");
  GSRuntime::GetGSMachine().Shutdown();
  patch("$void@T::Set()", OP_StoreMemberRef, 2, 1);
  const std::string line = LinkUser("t.gsl");
  EXPECT_NE(line.find("member store into an object of unknown class"), std::string::npos) << line;
}

}  // namespace
namespace {

// Compiles the source as "t.gs" and expects its library to link.
void ExpectCompiledLinks(const std::string& source) {
  GSRuntime::GetGSMachine().Shutdown();
  RuntimeTest::LogCapture log;
  ZunTest::ScopedTempFolder temp;
  std::string messages;
  ASSERT_FALSE(RuntimeTest::CompileSource(temp, "t", source, "libs", &messages).empty()) << messages;
  ASSERT_TRUE(Zun::File::Subst("arraylibs", Zun::FilePath(temp.Join("libs").c_str()), true));
  ASSERT_TRUE(GSRuntime::GetGSMachine().AddLibraryFolder(Zun::PString("arraylibs")));
  EXPECT_NE(GSRuntime::GetGSMachine().GetLibraryByName("t.gsl"), nullptr);
  for (const std::string& line : log.Take()) EXPECT_EQ(line.find("verify"), std::string::npos) << line;
  GSRuntime::GetGSMachine().Shutdown();
  Zun::File::Unsubst("arraylibs");
}

// Objects reached through an array the function makes itself: the
// elements' class is learnt from what the code stores into it.
TEST(GSLibraryVerifierArrayTest, ElementsOfALocalArrayKeepTheirClass) {
  const std::string source =
      "class Shape\n{\n  public int sides = 0;\n  public string name;\n"
      "  public int Sides(void) { return sides; }\n};\n"
      "class Square isclass Shape\n{\n  public int Sides(void) { return 4; }\n};\n"
      "class T\n{\n  public int Run(void)\n  {\n    Shape[] a = new Shape[2];\n    a[0] = new Square();\n"
      "    a[1] = a[0];\n    a[0].sides = 3;\n    a[1].name = \"sq\";\n    return a[0].Sides() + a[1].name.size();\n  }\n};\n";
  ExpectCompiledLinks(source);
}

// What our compiler emits that the image types only loosely: a member
// array of objects (the image records no class for it) handed to a
// function or given back by one, its elements followed and written (an
// array member of theirs too), and a float tested for truth.
TEST(GSLibraryVerifierArrayTest, MemberArraysOfObjectsAndFloatTruthLink) {
  const std::string source =
      "class Item\n{\n  public string key;\n  public int value;\n  public Item[] children = new Item[0];\n};\n"
      "class T\n{\n  Item[] items = new Item[0];\n"
      "  Item[] Others(Item[] from) { Item[] r = new Item[1]; r[0] = from[0]; return r; }\n"
      "  public int Count(Item[] list, Item one) { return list.size(); }\n"
      "  public string Run(float f)\n  {\n    Item one = new Item();\n    one.key = \"k\";\n"
      "    items[items.size()] = one;\n    items = Others(items);\n    Count(items, items[0]);\n"
      "    bool t = f or one.value;\n    items[0].value = 3;\n    Item i = items[0];\n    i.key = \"y\";\n"
      "    items[0].children[1] = i;\n    return Others(items)[0].children[1].key;\n  }\n};\n";
  ExpectCompiledLinks(source);
}

}  // namespace

/*
 * Builds the surroundings that runtime tests need: a reset machine, and libraries compiled from GS
 * text in a temporary folder. The loaders write sources under src/, compile them into libs/, map
 * that folder to a location word and ask the machine for the linked library. StartRuntime belongs
 * before a load, because natives have to be bound by the time a library is linked. Failures come
 * back as null or empty results, which the calling test has to check.
 */
#include "RuntimeTestSupport.h"

#include "platform/zun/standard/File.h"
#include "script/compiler/CompilerDriver.h"
#include "script/compiler/CompilerMessageList.h"
#include "script/isa/GSInstructionSet.h"
#include "script/runtime/GSLibraryImage.h"
#include "script/runtime/GSInterpreter.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSStrMath.h"

namespace RuntimeTest {

namespace {

std::string ReadSourceFile(const std::string& relative) {
  Zun::File file;
  const std::string path = std::string(KORVEX_TEST_SOURCE_DIR) + "/" + relative;
  if (!file.Open(Zun::FilePath(path.c_str()), Zun::File::kRead)) return {};
  std::string bytes(static_cast<size_t>(file.Length()), '\0');
  // Read may deliver fewer bytes than Length promised, so the string is cut to what arrived. A
  // file that can't be opened gives an empty string.
  bytes.resize(file.Read(bytes.data(), bytes.size()));
  return bytes;
}

}  // namespace

std::string FixtureText(const char* name) { return ReadSourceFile(std::string("tests/fixtures/scripts/") + name); }

void StartRuntime() {
  // Shutting down first drops libraries left by an earlier test, before the hooks they ran under
  // are replaced.
  GSRuntime::GetGSMachine().Shutdown();
  GSRuntime::g_initialiserRunner = GSRuntime::RunInitialiserInInterpreter;
  GSRuntime::g_referenceResolvers = GSRuntime::GSReferenceResolvers();
  GSRuntime::ScriptExecutionEnabled = 1;
  GSRuntime::AddRuntimeNatives();
}

std::string CoreLibrarySource() { return ReadSourceFile("data/scripts/gs.gs"); }

GSRuntime::GSLibrary* LoadWithCoreLibrary(const ZunTest::ScopedTempFolder& temp, const std::string& name,
                                          const std::string& source, std::string* messages) {
  // The core library goes first: this call writes src/gs.gs, which the second source may include,
  // and puts gs.gsl beside the library that depends on it.
  if (CompileSource(temp, "gs", CoreLibrarySource(), "libs", messages).empty() ||
      CompileSource(temp, name, source, "libs", messages).empty())
    return nullptr;
  if (!Zun::File::Subst("testlibs", Zun::FilePath(temp.Join("libs").c_str()), true)) return nullptr;
  GSRuntime::GSMachine& machine = GSRuntime::GetGSMachine();
  if (!machine.AddLibraryFolder(Zun::PString("testlibs"))) return nullptr;
  return machine.GetLibraryByName((name + ".gsl").c_str());
}

std::string CompileSource(const ZunTest::ScopedTempFolder& temp, const std::string& name, const std::string& source,
                          const std::string& out, std::string* messages) {
  const std::string relative = "src/" + name + ".gs";
  if (!temp.WriteFile(relative, source)) return {};
  GSCompiler::CompilerMessageList list;
  const std::string input = temp.Join(relative);
  const std::string folder = temp.Join(out);
  // Writing a small file makes sure the output folder exists before the compiler writes into it.
  temp.WriteFile(out + "/.keep", "");
  const uint32_t errors = CompileScriptFile(input.c_str(), folder.c_str(), nullptr, &list);
  // The messages are collected before the error count is looked at, so the caller gets them after
  // a successful compile as well.
  while (const char* text = GSCompiler::TakeCompilerMessage(list))
    if (messages) *messages += std::string(text) + "\n";
  if (errors != 0) return {};
  return temp.ReadFile(out + "/" + name + ".gsl");
}

GSRuntime::GSLibrary* LoadUserLibrary(const ZunTest::ScopedTempFolder& temp) {
  temp.WriteFile("src/base.gs", kBase);
  if (CompileSource(temp, "base", kBase, "libs").empty() || CompileSource(temp, "user", kUser, "libs").empty())
    return nullptr;
  if (!Zun::File::Subst("testlibs", Zun::FilePath(temp.Join("libs").c_str()), true)) return nullptr;
  GSRuntime::GSMachine& machine = GSRuntime::GetGSMachine();
  if (!machine.AddLibraryFolder(Zun::PString("testlibs"))) return nullptr;
  return machine.GetLibraryByName("user.gsl");
}

std::vector<size_t> InstructionsOf(const GSRuntime::LibraryImage& image, uint8_t opcode) {
  using namespace GSInstructionSet;
  std::vector<size_t> found;
  for (const auto& c : image.classes)
    for (const auto& f : c.functions) {
      const uint8_t* code = image.Code(f);
      for (uint32_t at = 0; at < f.codeLength;) {
        // The walk has to land on the start of each instruction, since a wrong size would make it
        // read operand bytes as opcodes.
        const Operands form = Find(code[at])->operands;
        if (code[at] == opcode) found.push_back(f.codeStart + at);
        // Wait and switch instructions carry a 16-bit count, low byte first, and then 8 bytes per
        // entry; a switch has 4 more. With count bytes 3 and 0, a switch takes 3 * 8 + 4 = 28
        // bytes beyond its fixed size.
        const uint32_t n = form == Operands::kWait || form == Operands::kSwitch ? code[at + 1] | code[at + 2] << 8 : 0;
        at += FixedSize(form) + n * 8 + (form == Operands::kSwitch ? 4 : 0);
      }
    }
  return found;
}

}  // namespace RuntimeTest

#include "RuntimeTestSupport.h"

#include "platform/zun/standard/File.h"
#include "script/compiler/CompilerDriver.h"
#include "script/compiler/CompilerMessageList.h"
#include "script/runtime/GSMachine.h"

namespace RuntimeTest {

std::string FixtureText(const char* name) {
  Zun::File file;
  const std::string path = std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/scripts/" + name;
  if (!file.Open(Zun::FilePath(path.c_str()), Zun::File::kRead)) return {};
  std::string bytes(static_cast<size_t>(file.Length()), '\0');
  bytes.resize(file.Read(bytes.data(), bytes.size()));
  return bytes;
}

std::string CompileSource(const ZunTest::ScopedTempFolder& temp, const std::string& name, const std::string& source,
                          const std::string& out, std::string* messages) {
  const std::string relative = "src/" + name + ".gs";
  if (!temp.WriteFile(relative, source)) return {};
  GSCompiler::CompilerMessageList list;
  const std::string input = temp.Join(relative);
  const std::string folder = temp.Join(out);
  temp.WriteFile(out + "/.keep", "");
  const uint32_t errors = CompileScriptFile(input.c_str(), folder.c_str(), nullptr, &list);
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

}  // namespace RuntimeTest

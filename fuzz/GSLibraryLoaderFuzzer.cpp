// Arbitrary bytes as a compiled library handed to the runtime's loader: it
// must accept a consistent library or refuse it, never read outside it. A
// library that also links and passes the verifier is run: an instance of
// each class (its initialisers run), then every script function with zero
// arguments, each run cut short by a small runaway limit (classes of
// over 1,024 words are not run). Instances of game classes join a router,
// which is stepped a few times, so that the threads they started run, wait
// for messages and take the ones the functions sent. The library goes in as
// the core library "gs.gsl", so a seed that carries its own core classes
// (GameObject, Message) reaches the message waits. Whatever the code does,
// the interpreter must stay inside its stack and its objects.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/zun/standard/File.h"
#include "platform/zun/standard/PString.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSInterpreter.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSLibraryImage.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSScriptLog.h"
#include "script/runtime/GSStrMath.h"

namespace {

std::string g_folder;

void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
}

// The folder the library file goes to, made once, known to the machine as
// the location "fuzzlibs" and removed when the run ends, however many runs
// (CI's among them) come after.
const std::string& Folder() {
  if (g_folder.empty()) {
    char pattern[] = "/tmp/gsl-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    g_folder = pattern;
    std::atexit(RemoveFolder);
    Zun::File::Subst("fuzzlibs", Zun::FilePath(g_folder.c_str()), true);
  }
  return g_folder;
}

void RunEveryFunction(GSRuntime::GSLibrary& library) {
  using namespace GSRuntime;
  // A run may make an instance with every step; instances the size the
  // loader allows would only measure the heap.
  for (const auto& cls : library.Classes())
    if (cls->record->instanceWords > 1024) return;
  GSContext context;
  GSRouter& router = context.CreateRouter();
  std::vector<GSObject*> objects;
  for (const auto& cls : library.Classes()) {
    const bool game = cls->IsDerivedFrom("GameObject");
    GSObject* object = game ? new GSGameObject : new GSObject;
    objects.push_back(object);
    if (!object->BindScriptInstance(cls.get(), &context)) continue;
    if (game) router.AddNode(*static_cast<GSGameObject*>(object));
    for (const GSFunction& f : cls->functions) {
      if (f.IsNative() || f.record->codeLength == 0 || f.record->paramSlots == 0) continue;
      const std::vector<Slot> arguments(f.record->paramSlots - 1);
      RunScriptFunction(*object, f.name, arguments, nullptr);
    }
  }
  for (int step = 0; step < 4; ++step) router.Update(0.5f);
  for (GSObject* object : objects) delete object;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace GSRuntime;
  LibraryImage image;
  std::string problem;
  if (LoadLibraryImage(std::vector<uint8_t>(data, data + size), image, problem) != 0) return 0;

  const std::string path = Folder() + "/gs.gsl";
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  } else {
    return 0;
  }
  ScriptLogCallback = nullptr;
  g_initialiserRunner = RunInitialiserInInterpreter;
  RunawayLimit = 1 << 14;
  GSMachine& machine = GetGSMachine();
  machine.Shutdown();
  AddRuntimeNatives();
  if (machine.AddLibraryFolder(Zun::PString("fuzzlibs")))
    if (GSLibrary* library = machine.GetLibraryByName("gs.gsl")) RunEveryFunction(*library);
  machine.Shutdown();
  return 0;
}

// The script commands: both work from the folder the user started in, so
// the paths they are given mean what the user meant.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "commandline/ResultsLog.h"
#include "platform/os/Heap.h"
#include "script/compiler/CompilerDriver.h"
#include "script/compiler/GSScriptFile.h"
#include "tool/Commands.h"

namespace {

// A compile's memory is its heap: blocks it frees are kept there for the
// next request rather than given back to the system, since each page new
// from the system costs a fault when first written, and a compile is short.
// Its working memory grows to about four times its largest source; that room
// is made ready in one request up front, instead of a fault a page as the
// tree, tables and code fill it. Blocks of 32 MiB and more still come from
// the system, so the room is kept below that. The room a compile of these
// arguments makes ready: none when its sources are small.
size_t CompileHeapRoom(const CommandArgs& args) {
  constexpr size_t kRoomPerSourceByte = 4;
  constexpr size_t kLeastRoom = 256u << 10;
  constexpr size_t kMostRoom = 24u << 20;
  static_assert(kMostRoom < OSSupport::ScopedHeapRoom::kHeldBlockBytes);
  off_t largest = 0;
  for (int i = 2; i < args.argc; ++i) {
    struct stat status;
    const char* arg = args.argv[i];
    if (arg && arg[0] != '-' && stat(arg, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > largest)
      largest = status.st_size;
  }
  const size_t room = std::min(static_cast<size_t>(largest), kMostRoom / kRoomPerSourceByte) * kRoomPerSourceByte;
  return room < kLeastRoom ? 0 : room;
}

}  // namespace

int CommandCompile(CommandArgs& args) {
  CallerWorkingFolder folder;
  if (!args.HasA1()) return CommandFails(args, "Invalid file path.");
  std::vector<char*> argv(args.argv, args.argv + args.argc);
  char empty[] = "";
  argv[1] = empty;
  argv.push_back(nullptr);
  // Only while this compile runs: a batch file's next command gets the heap
  // as it was.
  const OSSupport::ScopedHeapRoom heap(CompileHeapRoom(args));
  // The compiler's messages are the command's results: counted in its
  // summary, errors when the compile failed.
  const auto post = [](void* log, const char* text, bool failed) {
    Zun::String line(text);
    while (!line.IsEmpty() && line.c_str()[line.Length() - 1] == '\n') line.Truncate(line.Length() - 1);
    PostResultMessage(static_cast<ResultsLog*>(log), failed ? kResultError : kResultWarning, PropertyHandle(), line);
  };
  return CompileCommandResult(GSCompilerMain(args.argc, argv.data(), post, &args.log));
}

int CommandEncrypt(CommandArgs& args) {
  CallerWorkingFolder folder;
  const Zun::FilePath source(args.Raw(2));
  GSScriptFile script;
  if (!source.IsExt("gs") || !script.Load(source)) return CommandFails(args, "Invalid file path.");
  Zun::FilePath target(source);
  target.SetExt("gse");
  if (!script.SaveAs(target)) return CommandWriteFails(args, "the encrypted script", target.c_str());
  return 0;
}

// The script commands: both work from the folder the user started in, so
// the paths they are given mean what the user meant.
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "script/compiler/CompilerDriver.h"
#include "script/compiler/GSScriptFile.h"
#include "tool/Commands.h"
#include "tool/base/ResultsLog.h"

namespace {

// A compile's memory is its heap: blocks it frees are kept there for the
// next request rather than given back to the system, since each page new
// from the system costs a fault when first written, and a compile is short.
// Its working memory grows to about four times its largest source; that room
// is made ready in one request up front, instead of a fault a page as the
// tree, tables and code fill it. Blocks of 32 MiB and more still come from
// the system, so the room is kept below that.
void PrepareCompileHeap(const CommandArgs& args) {
  constexpr size_t kRoomPerSourceByte = 4;
  constexpr size_t kLeastRoom = 256u << 10;
  constexpr size_t kMostRoom = 24u << 20;
  constexpr int kSystemBlock = 32 << 20;
  mallopt(M_MMAP_THRESHOLD, kSystemBlock);
  off_t largest = 0;
  for (int i = 2; i < args.argc; ++i) {
    struct stat status;
    const char* arg = args.argv[i];
    if (arg && arg[0] != '-' && stat(arg, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > largest)
      largest = status.st_size;
  }
  const size_t room = std::min(static_cast<size_t>(largest), kMostRoom / kRoomPerSourceByte) * kRoomPerSourceByte;
  if (room < kLeastRoom) return;
  mallopt(M_TRIM_THRESHOLD, kSystemBlock);
  void* block = std::malloc(room);
  if (!block) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + room) & ~(page - 1);
  // A kernel that cannot fill the pages ahead leaves them to fault as before.
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  std::free(block);
}

}  // namespace

int CommandCompile(CommandArgs& args) {
  CallerWorkingFolder folder;
  if (!args.HasA1()) return CommandFails(args, "Invalid file path.");
  std::vector<char*> argv(args.argv, args.argv + args.argc);
  char empty[] = "";
  argv[1] = empty;
  argv.push_back(nullptr);
  PrepareCompileHeap(args);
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

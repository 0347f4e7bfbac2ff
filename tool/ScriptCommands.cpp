// The script commands: both work from the folder the user started in, so
// the paths they are given mean what the user meant.
#include <malloc.h>

#include <vector>

#include "script/compiler/CompilerDriver.h"
#include "script/compiler/GSScriptFile.h"
#include "tool/Commands.h"
#include "tool/base/ResultsLog.h"

int CommandCompile(CommandArgs& args) {
  CallerWorkingFolder folder;
  if (!args.HasA1()) return CommandFails(args, "Invalid file path.");
  std::vector<char*> argv(args.argv, args.argv + args.argc);
  char empty[] = "";
  argv[1] = empty;
  argv.push_back(nullptr);
  // A compile builds its tables and library image by doubling blocks that it
  // then frees. Kept in the heap, a freed block is taken again by the next
  // request instead of each large one being new pages from the system, every
  // page of which costs a fault when first written: a compile is short, and
  // the process ends with it.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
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

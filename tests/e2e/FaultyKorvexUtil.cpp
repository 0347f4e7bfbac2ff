// The program exactly as shipped, with two more command words that fail on
// purpose inside the guarded command: "crash" faults on a null pointer and
// "throw" lets an exception escape. Every other word runs as usual.

#include <csignal>
#include <stdexcept>

#include "platform/zun/standard/PString.h"
#include "tool/CommandDispatcher.h"
#include "tool/ProgramEntry.h"

namespace {

int FaultyCommand(ResultsLog& log, StartupContext& context, int argc, char** argv) {
  const Zun::PString word = argc >= 2 ? Zun::PString(argv[1]).ToLower() : Zun::PString();
  if (word == Zun::PString("crash")) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    raise(SIGSEGV);
  }
  if (word == Zun::PString("throw")) throw std::runtime_error("escaped");
  return DispatchCommand(log, context, argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  SetGuardedCommandForTesting(FaultyCommand);
  return KorvexUtilMain(argc, argv);
}

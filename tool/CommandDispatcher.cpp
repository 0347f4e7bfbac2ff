#include "tool/CommandDispatcher.h"

#include <cstdio>

#include "platform/zun/standard/PString.h"
#include "tool/ResultsLog.h"

const char* const kInvalidArgumentMessage = "Invalid argument, please check the help for the list of valid argument\n";

namespace {

constexpr int kBuildNumber = 45607;

}  // namespace

int DispatchCommand(ResultsLog& log, StartupContext&, int argc, char** argv) {
  const Zun::PString word = argc >= 2 && argv[1] ? Zun::PString(argv[1]).ToLower() : Zun::PString();
  if (!word.IsEmpty()) {
    if (word == Zun::PString("version")) {
      std::printf("Build %d\n", kBuildNumber);
      return 0;
    }
    if (word == Zun::PString("echo")) {
      for (int i = 2; i < argc; ++i) std::printf("%s ", argv[i] ? argv[i] : "");
      std::printf("\n");
      return 0;
    }
  }
  PostResultMessage(&log, kResultError, PropertyHandle(), Zun::String(kInvalidArgumentMessage));
  return -1;
}

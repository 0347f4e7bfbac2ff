#include "tool/ProgramEntry.h"

#include <cstdio>
#include <string>

#include "platform/os/Process.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/PString.h"
#include "tool/EngineStartup.h"
#include "tool/HelpText.h"
#include "tool/StartupContext.h"

namespace {

void WriteHelp() {
  std::fputs(g_KorvexUtilHelpText, stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

}  // namespace

int KorvexUtilMain(int argc, char** argv) {
  std::string ownPath;
  if (!OSSupport::GetExecutablePath(ownPath)) return -1;
  // The database lives in the installation root, the folder above ours.
  Zun::File::Path databasePath(ownPath.c_str());
  databasePath.DelName();
  databasePath.PrevDir();
  databasePath.AddPath("assets.tdx");

  if (argc < 2) {
    WriteHelp();
    return -1;
  }
  if (Zun::PString(argv[1]).ToLower() == Zun::PString("help")) {
    WriteHelp();
    return 0;
  }

  StartupContext context;
  if (EngineStartup(context, argv[0], argc, argv) != 0) {
    std::fputs("- Init failed\n", stderr);
    EngineShutdown(context);
    return -1;
  }
  EngineShutdown(context);
  OSSupport::EndProcess(-1);
}

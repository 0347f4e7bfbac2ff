// The commands about the program itself: its version, its settings, the
// daemon's life, and the repair and host modes.
#include <cstdio>
#include <memory>
#include <string>

#include <strings.h>

#include "assetdb/KADConnection.h"
#include "assetdb/KADRequests.h"
#include "assetdb/KADSettings.h"
#include "platform/os/Process.h"
#include "soup/PropertyHandle.h"
#include "soup/TDBTagHandle.h"
#include "tool/CommandHost.h"
#include "tool/Commands.h"
#include "tasks/KADTaskRepairDatabase.h"
#include "commandline/ProcessLaunchers.h"
#include "commandline/ResultsLog.h"

namespace {

constexpr int kBuildNumber = 45607;

const char* const kLanguageCodes[] = {"US", "UK", "CN", "CZ", "NL", "FR", "DE", "IT", "KR", "PL", "RU", "ES", "HU"};

// The folder of the running program, with its separator.
std::string ProgramFolder(CommandArgs& args) {
  std::string path;
  if (!OSSupport::GetExecutablePath(path)) path = args.Raw(0);
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

int PrintedResult(int value) {
  std::printf("%d\n", value);
  return value;
}

}  // namespace

int CommandVersion(CommandArgs&) {
  std::printf("Build %d\n", kBuildNumber);
  return 0;
}

int CommandInstalledVersionLo(CommandArgs&) { return 84; }
int CommandInstalledVersionHi(CommandArgs&) { return 1; }
int CommandInstalledBuildNumberLo(CommandArgs&) { return 39; }
int CommandInstalledBuildNumberHi(CommandArgs&) { return 178; }
// These two values do not fit the eight bits of an exit status on this
// system, so they are printed too; the status keeps the value as returned.
int CommandInstalledVersion(CommandArgs&) { return PrintedResult(340); }
int CommandInstalledBuildNumber(CommandArgs&) { return PrintedResult(kBuildNumber); }

int CommandEcho(CommandArgs& args) {
  for (int i = 2; i < args.argc; ++i) std::printf("%s ", args.Raw(i));
  std::printf("\n");
  return 0;
}

namespace {

// A refusal of the daemon's; silence is the dispatcher's to report, and a
// daemon that said why it could not store a setting has been heard.
int SettingsFail(CommandArgs& args, const char* text) {
  return args.DaemonSilent() || args.log.GetErrorCount() != 0 ? -1 : CommandFails(args, text);
}

}  // namespace

int CommandSetLanguage(CommandArgs& args) {
  bool known = false;
  for (const char* code : kLanguageCodes)
    if (strcasecmp(args.a1.c_str(), code) == 0) known = true;
  if (!known) return CommandFails(args, "Unknown language code.");
  // A language the daemon did not store is not set, whatever the command says.
  if (!KADWriteSetting(Zun::PString("internet"), Zun::PString("language"), args.a1, &args.log))
    return SettingsFail(args, "Unable to write internet settings.");
  return 0;
}

int CommandRegisterAccount(CommandArgs& args) {
  const Zun::PString section("internet");
  auto group = std::make_unique<TDBTagHandle>();
  if (!KADReadSettingsGroup(section, *group)) return SettingsFail(args, "Unable to read internet settings.");
  group->EnsureContainer();
  group->SetString(Zun::PString("username"), Zun::PString(args.Raw(2)));
  group->SetString(Zun::PString("password"), Zun::PString(args.Raw(3)));
  if (!KADWriteSettingsGroup(section, std::move(group), &args.log)) return SettingsFail(args, "Unable to write internet settings.");
  return 0;
}

int CommandCloseKadDaemon(CommandArgs& args) {
  KADCloseDaemon();
  const std::string folder = ProgramFolder(args);
  KillProcessesByExecutable(folder + "KadDaemon", 30000);
  KillProcessesByExecutable(folder + "KorvexUtil", 10000);
  return 0;
}

int CommandKadCommandHost(CommandArgs&) { return RunCommandHost(); }

int CommandRepairDatabase(CommandArgs& args) {
  uint32_t depth = KADTaskRepairDatabase::kDepthDefault;
  if (args.a1 == Zun::PString("extended")) depth = KADTaskRepairDatabase::kDepthExtended;
  if (args.a1 == Zun::PString("patcher")) depth = KADTaskRepairDatabase::kDepthPatcher;
  if (args.a1 == Zun::PString("base")) depth = KADTaskRepairDatabase::kDepthBase;
  const bool patcher = depth == KADTaskRepairDatabase::kDepthPatcher;
  if (!patcher) {
    std::printf("Repairing asset database (this may take some time)\n");
    std::fflush(stdout);
  }
  int result = 0;
  {
    KADTask task;
    KADTaskRepairDatabase repair(depth);
    repair.RunOnCurrentThread(&task);
    // Whatever the daemon found reaches the tool as it answers: a daemon
    // gone before it said the repair was over leaves a clean-looking log
    // of a repair nobody saw finish.
    if (!repair.SeenToEnd())
      PostResultMessage(&task, kResultError, PropertyHandle(),
                        Zun::String("The asset-database daemon stopped answering before the database repair was finished."));
    args.log.CopyFrom(task);
    if (task.GetErrorCount() > 0) result = 255;
  }
  if (patcher) KADRepairDatabase();
  return result;
}

#pragma once
// What every command back end of the dispatcher receives, and the back ends
// themselves, one family per file (ProgramCommands, AssetCommands,
// ScriptCommands, InstallCommands, KeywordCommands).

#include "assetdb/KADConnection.h"
#include "foundation/containers/KUID.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "tool/StartupContext.h"

class ResultsLog;

struct CommandArgs {
  ResultsLog& log;
  StartupContext& context;
  int argc;
  char** argv;
  // argv[2] lower-cased; empty when there is none.
  Zun::PString a1;
  // The command's KUID, for the words that take one.
  KUID kuid;
  // Made as the command starts.
  KADAnswerWatch answers{};

  // A request of the command got no answer from the daemon: what the
  // command would say of a refusal (such as "Unknown AssetID.") is not
  // known to be true then, and the dispatcher says what happened.
  bool DaemonSilent() const { return answers.Missed(); }
  bool HasA1() const { return !a1.IsEmpty(); }
  // argv[i] exactly as typed; "" past the end.
  const char* Raw(int i) const { return i < argc && argv[i] ? argv[i] : ""; }
};

// Posts text as an error, with the command's KUID as its AssetID when
// withAssetID is set; the command's result is then -1.
int CommandFails(CommandArgs& args, const char* text, bool withAssetID = false);

// A file the command was to write was not written: posts "Unable to write
// <what> '<path>': <reason>." with the reason the file system gave
// (Zun::File::LastFailure), or without one when it gave none; -1.
int CommandWriteFails(CommandArgs& args, const char* what, const char* path);

// Makes the folder the user started the program in current for the life of
// the object, and gives the previous one back on every way out.
class CallerWorkingFolder {
 public:
  CallerWorkingFolder();
  ~CallerWorkingFolder();
  CallerWorkingFolder(const CallerWorkingFolder&) = delete;
  CallerWorkingFolder& operator=(const CallerWorkingFolder&) = delete;

 private:
  Zun::FilePath m_previous;
  bool m_saved = false;
};

// ProgramCommands.cpp
int CommandVersion(CommandArgs& args);
int CommandInstalledVersionLo(CommandArgs& args);
int CommandInstalledVersionHi(CommandArgs& args);
int CommandInstalledBuildNumberLo(CommandArgs& args);
int CommandInstalledBuildNumberHi(CommandArgs& args);
int CommandEcho(CommandArgs& args);
int CommandInstalledVersion(CommandArgs& args);
int CommandInstalledBuildNumber(CommandArgs& args);
int CommandSetLanguage(CommandArgs& args);
int CommandRegisterAccount(CommandArgs& args);
int CommandCloseKadDaemon(CommandArgs& args);
int CommandKadCommandHost(CommandArgs& args);
int CommandRepairDatabase(CommandArgs& args);

// AssetCommands.cpp
int CommandEdit(CommandArgs& args);
int CommandPrintConfig(CommandArgs& args);
int CommandListBuilds(CommandArgs& args);
int CommandCommit(CommandArgs& args);
int CommandRevert(CommandArgs& args);
int CommandDelete(CommandArgs& args);
int CommandGenerateKUID(CommandArgs& args);
int CommandAuthors(CommandArgs& args);
int CommandSearchByCategory(CommandArgs& args);
int CommandStatus(CommandArgs& args);
int CommandValidate(CommandArgs& args);
int CommandVrqDeleteAll(CommandArgs& args);

// ScriptCommands.cpp
int CommandCompile(CommandArgs& args);
int CommandEncrypt(CommandArgs& args);

// InstallCommands.cpp
int CommandInstallCDP(CommandArgs& args);
int CommandInstallFromPath(CommandArgs& args);
int CommandInstallFromVrq(CommandArgs& args);
int CommandImportConsists(CommandArgs& args);
int CommandCompressTexture(CommandArgs& args);
int CommandCreateCDP(CommandArgs& args);
int CommandVrqParse(CommandArgs& args);

// KeywordCommands.cpp
int CommandBackupKeywords(CommandArgs& args);
int CommandImportKeywords(CommandArgs& args);

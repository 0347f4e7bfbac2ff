#include "tool/CommandDispatcher.h"

#include <unistd.h>

#include "platform/zun/standard/File.h"
#include "soup/KUIDParse.h"
#include "soup/KorvexProperty.h"
#include "soup/PropertyHandle.h"
#include "tool/Commands.h"
#include "tool/EngineStartup.h"
#include "tool/ResultsLog.h"

const char* const kInvalidArgumentMessage = "Invalid argument, please check the help for the list of valid argument\n";

namespace {

constexpr const char* kMissingAssetID = "Missing AssetID parameter.";
constexpr const char* kMissingInputPath = "Missing input path parameter.";
constexpr const char* kInvalidFilePath = "Invalid file path.";

constexpr uint32_t kKUIDWord = kCommandNeedsA1 | kCommandKUID;

const CommandEntry kCommands[] = {
    {"version", CommandVersion, 0, nullptr},
    {"installedversionlo", CommandInstalledVersionLo, 0, nullptr},
    {"installedversionhi", CommandInstalledVersionHi, 0, nullptr},
    {"installedbuildnumberlo", CommandInstalledBuildNumberLo, 0, nullptr},
    {"installedbuildnumberhi", CommandInstalledBuildNumberHi, 0, nullptr},
    {"echo", CommandEcho, 0, nullptr},
    {"installedversion", CommandInstalledVersion, 0, nullptr},
    {"installedbuildnumber", CommandInstalledBuildNumber, 0, nullptr},
    {"setlanguage", CommandSetLanguage, kCommandNeedsA1, "Missing input langauge id parameter."},
    {"registeraccount", CommandRegisterAccount, kCommandFourArguments, nullptr},
    {"closekaddaemon", CommandCloseKadDaemon, 0, nullptr},
    {"installcdp", CommandInstallCDP, kCommandNeedsA1, "Missing input filepath parameter."},
    {"installfrompath", CommandInstallFromPath, kCommandNeedsA1, kMissingInputPath},
    {"installfromvrq", CommandInstallFromVrq, kKUIDWord, kMissingAssetID},
    // The folder is changed before the argument is looked at.
    {"importconsists", CommandImportConsists, 0, kMissingInputPath},
    {"edit", CommandEdit, kKUIDWord, kMissingAssetID},
    {"printconfig", CommandPrintConfig, kKUIDWord, kMissingAssetID},
    {"compile", CommandCompile, 0, kInvalidFilePath},
    {"kadcommandhost", CommandKadCommandHost, 0, nullptr},
    {"encrypt", CommandEncrypt, kCommandNeedsA1, kInvalidFilePath},
    {"listbuilds", CommandListBuilds, kCommandNeedsA1, "Missing path parameter."},
    {"commit", CommandCommit, kKUIDWord, kMissingAssetID},
    {"revert", CommandRevert, kKUIDWord, kMissingAssetID},
    {"delete", CommandDelete, kKUIDWord, kMissingAssetID},
    {"generatekuid", CommandGenerateKUID, 0, nullptr},
    {"repairdatabase", CommandRepairDatabase, 0, nullptr},
    {"compresstexture", CommandCompressTexture, kCommandNeedsA1, kMissingAssetID},
    {"authors", CommandAuthors, 0, nullptr},
    {"searchbycategory", CommandSearchByCategory, 0, nullptr},
    {"status", CommandStatus, kKUIDWord, kMissingAssetID},
    {"validate", CommandValidate, kKUIDWord, kMissingAssetID},
    {"createcdp", CommandCreateCDP, kCommandNeedsA1, "Missing output path parameter."},
    {"vrqparse", CommandVrqParse, kCommandNeedsA1, "Missing CDP filepath."},
    {"vrqdeleteall", CommandVrqDeleteAll, 0, nullptr},
    {"backupkeywords", CommandBackupKeywords, 0, nullptr},
    {"importkeywords", CommandImportKeywords, 0, nullptr},
};

}  // namespace

const CommandEntry* CommandTable(int& count) {
  count = static_cast<int>(sizeof kCommands / sizeof kCommands[0]);
  return kCommands;
}

int CommandFails(CommandArgs& args, const char* text, bool withAssetID) {
  PropertyHandle property;
  if (withAssetID) property = PropertyHandle::Wrap(new KorvexPropertyAssetID(Zun::PString("AssetID"), args.kuid));
  PostResultMessage(&args.log, kResultError, property, Zun::String(text));
  return -1;
}

CallerWorkingFolder::CallerWorkingFolder() {
  if (SavedWorkingFolder[0] == '\0' || !Zun::File::GetCwd(m_previous)) return;
  m_saved = chdir(SavedWorkingFolder) == 0;
}

CallerWorkingFolder::~CallerWorkingFolder() {
  if (m_saved && chdir(m_previous.c_str()) != 0) {
    // Nothing sensible is left to do: the next command of a batch would
    // start elsewhere, and the folder we came from is gone.
  }
}

int DispatchCommand(ResultsLog& log, StartupContext& context, int argc, char** argv) {
  const Zun::PString word = argc >= 2 && argv[1] ? Zun::PString(argv[1]).ToLower() : Zun::PString();
  if (!word.IsEmpty()) {
    for (const CommandEntry& entry : kCommands) {
      if (word != Zun::PString(entry.name)) continue;
      if ((entry.flags & kCommandFourArguments) && argc < 4) continue;
      CommandArgs args{log, context, argc, argv, Zun::PString(), KUID()};
      if (argc >= 3 && argv[2]) args.a1 = Zun::PString(argv[2]).ToLower();
      if ((entry.flags & kCommandNeedsA1) && !args.HasA1()) return CommandFails(args, entry.missing);
      if (entry.flags & kCommandKUID) {
        args.kuid = ParseKUID(args.a1.c_str(), true);
        // A text that names no asset would otherwise reach the daemon as
        // the null KUID and act on whatever that finds.
        if (args.kuid.IsNull()) return CommandFails(args, "Invalid AssetID.");
      }
      return entry.run(args);
    }
  }
  PostResultMessage(&log, kResultError, PropertyHandle(), Zun::String(kInvalidArgumentMessage));
  return -1;
}

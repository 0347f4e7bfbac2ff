#include "tool/CommandDispatcher.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "assetdb/KADRequests.h"
#include "commandline/ResultsLog.h"
#include "foundation/files/TextUtilities.h"
#include "platform/zun/standard/File.h"
#include "soup/KUIDParse.h"
#include "soup/KorvexProperty.h"
#include "soup/PropertyHandle.h"
#include "tool/Commands.h"
#include "tool/EngineStartup.h"

const char* const kInvalidArgumentMessage = "Invalid argument, please check the help for the list of valid argument\n";

namespace {

constexpr const char* kMissingAssetID = "Missing AssetID parameter.";
constexpr const char* kMissingInputPath = "Missing input path parameter.";
constexpr const char* kInvalidFilePath = "Invalid file path.";

constexpr const char* kNothingKnownInstalled = "nothing is known to be installed.";
constexpr const char* kNotKnownDone = "the command is not known to be carried out.";

constexpr uint32_t kKUIDWord = kCommandNeedsA1 | kCommandKUID;
// A word that acts on one asset and reads no further argument.
constexpr uint32_t kOneKUIDWord = kKUIDWord | kCommandOneArgument;

const CommandEntry kCommands[] = {
    {"version", CommandVersion, 0, nullptr, nullptr},
    {"installedversionlo", CommandInstalledVersionLo, 0, nullptr, nullptr},
    {"installedversionhi", CommandInstalledVersionHi, 0, nullptr, nullptr},
    {"installedbuildnumberlo", CommandInstalledBuildNumberLo, 0, nullptr, nullptr},
    {"installedbuildnumberhi", CommandInstalledBuildNumberHi, 0, nullptr, nullptr},
    {"echo", CommandEcho, 0, nullptr, nullptr},
    {"installedversion", CommandInstalledVersion, 0, nullptr, nullptr},
    {"installedbuildnumber", CommandInstalledBuildNumber, 0, nullptr, nullptr},
    {"setlanguage", CommandSetLanguage, kCommandNeedsA1, "Missing input langauge id parameter.",
     "the language is not known to be stored."},
    {"registeraccount", CommandRegisterAccount, kCommandFourArguments, nullptr, "the account is not known to be stored."},
    // Its very purpose is a daemon that stops answering.
    {"closekaddaemon", CommandCloseKadDaemon, 0, nullptr, nullptr},
    {"installcdp", CommandInstallCDP, kCommandNeedsA1, "Missing input filepath parameter.", kNothingKnownInstalled},
    {"installfrompath", CommandInstallFromPath, kCommandNeedsA1, kMissingInputPath, kNothingKnownInstalled},
    {"installfromvrq", CommandInstallFromVrq, kKUIDWord, kMissingAssetID, kNothingKnownInstalled},
    // The folder is changed before the argument is looked at.
    {"importconsists", CommandImportConsists, 0, kMissingInputPath, "the consists are not known to be imported."},
    {"edit", CommandEdit, kKUIDWord, kMissingAssetID, "the asset is not known to be open for edit."},
    {"printconfig", CommandPrintConfig, kOneKUIDWord, kMissingAssetID, "the configuration was not printed."},
    {"compile", CommandCompile, 0, kInvalidFilePath, kNotKnownDone},
    // Serves the daemon until the daemon goes.
    {"kadcommandhost", CommandKadCommandHost, 0, nullptr, nullptr},
    {"encrypt", CommandEncrypt, kCommandNeedsA1, kInvalidFilePath, kNotKnownDone},
    {"listbuilds", CommandListBuilds, kCommandNeedsA1 | kCommandOneArgument, "Missing path parameter.",
     "the list of builds was not written."},
    {"commit", CommandCommit, kKUIDWord, kMissingAssetID, "the asset is not known to be committed."},
    {"revert", CommandRevert, kOneKUIDWord, kMissingAssetID, "the asset is not known to be reverted."},
    {"delete", CommandDelete, kOneKUIDWord, kMissingAssetID, "the asset is not known to be deleted."},
    {"generatekuid", CommandGenerateKUID, 0, nullptr, "the new KUID is not known to be generated."},
    // Says itself when the daemon stops answering in the middle of a repair.
    {"repairdatabase", CommandRepairDatabase, 0, nullptr, nullptr},
    {"compresstexture", CommandCompressTexture, kCommandNeedsA1, kMissingAssetID, kNotKnownDone},
    {"authors", CommandAuthors, 0, nullptr, "no authors were listed."},
    {"searchbycategory", CommandSearchByCategory, 0, nullptr, "no search was made."},
    {"status", CommandStatus, kOneKUIDWord, kMissingAssetID, "the asset's status is not known."},
    {"validate", CommandValidate, kOneKUIDWord, kMissingAssetID, "the asset was not validated."},
    {"createcdp", CommandCreateCDP, kCommandNeedsA1, "Missing output path parameter.", "the package was not written."},
    {"vrqparse", CommandVrqParse, kCommandNeedsA1, "Missing CDP filepath.", "the package is not known to be prepared."},
    {"vrqdeleteall", CommandVrqDeleteAll, 0, nullptr, "the local assets are not known to be deleted."},
    {"backupkeywords", CommandBackupKeywords, kCommandOneArgument, nullptr, "the keywords file was not written."},
    {"importkeywords", CommandImportKeywords, 0, nullptr, "the keywords are not known to be imported."},
};

}  // namespace

const char* InterruptedBeforeWork(const char* word) {
  static const struct {
    const char* word;
    const char* words;
  } kBeforeWork[] = {
      {"installcdp", "Interrupted: nothing was installed."},
      {"installfrompath", "Interrupted: nothing was installed."},
      {"installfromvrq", "Interrupted: nothing was installed."},
      {"vrqparse", "Interrupted: no asset of the package was installed."},
      {"commit", "Interrupted: nothing was committed."},
  };
  const Zun::PString lower = word ? Zun::PString(word).ToLower() : Zun::PString();
  for (const auto& entry : kBeforeWork)
    if (lower == Zun::PString(entry.word)) return entry.words;
  return nullptr;
}

const CommandEntry* CommandTable(int& count) {
  count = static_cast<int>(sizeof kCommands / sizeof kCommands[0]);
  return kCommands;
}

namespace {

PropertyHandle AssetIDOf(const CommandArgs& args, bool withAssetID) {
  if (!withAssetID) return PropertyHandle();
  return PropertyHandle::Wrap(new KorvexPropertyAssetID(Zun::PString("AssetID"), args.kuid));
}

// True when an entry from index first on already says that the daemon gave
// no answer (the command, or a request on its behalf, said it itself).
bool SaysUnanswered(ResultsLog& log, uint32_t first) {
  const size_t prefix = std::strlen(kKADUnanswered);
  for (uint32_t i = first, n = log.CountEntries(); i < n; ++i) {
    const ResultsLogEntry entry = log.GetEntry(i);
    if (entry.type == kResultError && std::strncmp(entry.text.c_str(), kKADUnanswered, prefix) == 0) return true;
  }
  return false;
}

// The daemon keeps what it did for a command open until the command ends:
// the edits it opened for it, and the account of the writes posted to it.
// A command that ended as it should leaves its edits to the user; one that
// failed hands them back. A posted write the daemon could not store, or
// any failure of the system it met for the command (a full disk), fails
// the command with the daemon's reason; posted writes it never received
// are writes it gave no answer for.
int EndCommandOnDaemon(const CommandEntry& entry, CommandArgs& args, int result, uint32_t posted) {
  // The words without an unanswered line open nothing for themselves: the
  // command host's work is the daemon's own, which ends it.
  if (!entry.unanswered || !KADIsDatabaseOpen() || (posted == 0 && !KADIsConnected())) return result;
  const bool silent = args.DaemonSilent();
  KADCommandEnd end;
  if (!KADEndCommand(result == 0 && !silent, &args.log, end)) {
    // A daemon gone takes back what it opened for the command itself: only
    // writes it may not have carried out are the command's concern.
    if (posted == 0 && !silent) args.answers = KADAnswerWatch();
    return posted == 0 ? result : -1;
  }
  if (end.postedWrites < posted) {
    KADCountUnansweredRequest();
    return -1;
  }
  return end.systemFailures > 0 ? -1 : result;
}

// A command one of whose requests got no answer has failed whatever it
// made of the silence, and the user is told once, in the same words for
// every command.
int RunCommand(const CommandEntry& entry, CommandArgs& args) {
  const uint32_t first = args.log.CountEntries();
  const uint32_t posted = KADPostedWriteCount();
  int result = entry.run(args);
  result = EndCommandOnDaemon(entry, args, result, KADPostedWriteCount() - posted);
  if (!entry.unanswered || !args.DaemonSilent()) return result;
  if (!SaysUnanswered(args.log, first))
    PostKADUnanswered(&args.log, AssetIDOf(args, !args.kuid.IsNull()), entry.unanswered);
  return -1;
}

// Batch files have long passed more than a word reads and been told
// nothing: the command still runs, and the words it left alone are named.
void WarnIgnoredArguments(ResultsLog& log, int argc, char** argv) {
  if (argc <= 3) return;
  std::string named;
  for (int i = 3; i < argc; ++i) {
    if (i > 3) named += ", ";
    named.append("'").append(EscapeControlCharacters(argv[i] ? argv[i] : "")).append("'");
  }
  named += argc == 4 ? " was ignored." : " were ignored.";
  PostResultMessage(&log, kResultWarning, PropertyHandle(),
                    Zun::String(("Only the first argument is used; " + named).c_str()));
}

}  // namespace

int CommandFails(CommandArgs& args, const char* text, bool withAssetID) {
  PostResultMessage(&args.log, kResultError, AssetIDOf(args, withAssetID), Zun::String(text));
  return -1;
}

int CommandWriteFails(CommandArgs& args, const char* what, const char* path) {
  const char* reason = Zun::File::LastFailure();
  const std::string name = EscapeControlCharacters(path);
  Zun::String text;
  if (*reason)
    text.Format("Unable to write %s '%s': %s.", what, name.c_str(), reason);
  else
    text.Format("Unable to write %s '%s'.", what, name.c_str());
  return CommandFails(args, text.c_str());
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
      if (entry.flags & kCommandOneArgument) WarnIgnoredArguments(log, argc, argv);
      return RunCommand(entry, args);
    }
  }
  PostResultMessage(&log, kResultError, PropertyHandle(), Zun::String(kInvalidArgumentMessage));
  return -1;
}

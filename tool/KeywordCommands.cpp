// Saving every asset's keywords to a file, and giving them back.
#include "assetdb/KADConnection.h"
#include "assetdb/KADInstallationPaths.h"
#include "foundation/files/TextUtilities.h"
#include "tool/Commands.h"
#include "tool/KeywordBackup.h"

namespace {

int KeywordFileFails(CommandArgs& args, const char* format, const Zun::FilePath& path) {
  Zun::String text;
  text.Format(format, EscapeControlCharacters(path.c_str()).c_str());
  return CommandFails(args, text.c_str());
}

}  // namespace

int CommandBackupKeywords(CommandArgs& args) {
  const Zun::FilePath fileName(args.HasA1() ? args.Raw(2) : "KeywordsBackup.dat");
  if (BackupKeywords(Zun::FilePath(), fileName, "txt")) return 0;
  if (!KADIsConnected())
    return CommandFails(args, "The asset-database daemon gave no answer; the keywords file was not written.");
  return CommandWriteFails(args, "the keywords file", fileName.c_str());
}

int CommandImportKeywords(CommandArgs& args) {
  const Zun::FilePath folder = GetInstallationPath();
  const Zun::FilePath fileName("KeywordsDump.dat");
  // The daemon tells how the posted keywords went when the command ends.
  if (ImportKeywords(folder, fileName, "txt", &args.log)) return 0;
  // A post that could not be sent: what became of those before it is not
  // known, which the dispatcher says.
  if (!KADIsConnected()) {
    KADCountUnansweredRequest();
    return -1;
  }
  Zun::FilePath path(folder);
  path.AddPath(fileName);
  return KeywordFileFails(args, "Unable to read the keywords file '%s'.", path);
}

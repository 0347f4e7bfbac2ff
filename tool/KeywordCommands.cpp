// Saving every asset's keywords to a file, and giving them back.
#include "assetdb/KADInstallationPaths.h"
#include "tool/Commands.h"
#include "tool/KeywordBackup.h"

int CommandBackupKeywords(CommandArgs& args) {
  const Zun::FilePath fileName(args.HasA1() ? args.Raw(2) : "KeywordsBackup.dat");
  return BackupKeywords(Zun::FilePath(), fileName, "txt") ? 0 : -1;
}

int CommandImportKeywords(CommandArgs& args) {
  return ImportKeywords(GetInstallationPath(), Zun::FilePath("KeywordsDump.dat"), "txt", &args.log) ? 0 : -1;
}

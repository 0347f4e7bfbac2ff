// The commands that bring content in or send it out: packages, folders,
// download-service items, old consist lists, textures.
#include "platform/zun/standard/File.h"
#include "tool/Commands.h"

int CommandInstallCDP(CommandArgs& args) { return CommandNotAvailable(args, "Installing packages"); }

int CommandInstallFromPath(CommandArgs& args) {
  if (!Zun::File::Exists(Zun::FilePath(args.Raw(2)))) return CommandFails(args, "Invalid input path.");
  return CommandNotAvailable(args, "Installing from a folder");
}

int CommandInstallFromVrq(CommandArgs& args) { return CommandNotAvailable(args, "Installing from the download service"); }

int CommandImportConsists(CommandArgs& args) {
  CallerWorkingFolder folder;
  if (!args.HasA1()) return CommandFails(args, "Missing input path parameter.");
  return CommandNotAvailable(args, "Importing consists");
}

int CommandCompressTexture(CommandArgs& args) { return CommandNotAvailable(args, "Compressing textures"); }

int CommandCreateCDP(CommandArgs& args) {
  const Zun::FilePath output(args.Raw(2));
  if (!output.IsExt("cdp")) return CommandFails(args, "The output filename must have a .cdp extension.");
  return CommandNotAvailable(args, "Creating packages");
}

int CommandVrqParse(CommandArgs& args) { return CommandNotAvailable(args, "Reading packages for the download service"); }

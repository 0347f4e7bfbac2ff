// The commands that look at or change one asset, or search the daemon.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assetdb/KADConnection.h"
#include "assetdb/KADFilterElement.h"
#include "assetdb/KADRequests.h"
#include "commandline/ResultsLog.h"
#include "foundation/containers/ChunkListFamilies.h"
#include "foundation/files/SignalUndo.h"
#include "foundation/files/TStream.h"
#include "platform/zun/standard/File.h"
#include "script/compiler/WriteWholeFile.h"
#include "soup/KUIDForms.h"
#include "soup/SoupFiles.h"
#include "soup/TDBTagHandle.h"
#include "tool/AssetReports.h"
#include "tool/Commands.h"

namespace {

// An asset the daemon did not answer for is not one it does not hold: the
// refusals below are said only of answers.
int UnknownAsset(CommandArgs& args) { return args.DaemonSilent() ? -1 : CommandFails(args, "Unknown AssetID.", true); }

// The daemon says why it could not open (or read) an asset it holds; only
// when it said nothing is the asset one it does not hold.
int NotOpened(CommandArgs& args, uint32_t errorsBefore) {
  return args.log.GetErrorCount() != errorsBefore ? -1 : UnknownAsset(args);
}

}  // namespace

int CommandEdit(CommandArgs& args) {
  const uint32_t errorsBefore = args.log.GetErrorCount();
  std::unique_ptr<KADOpenAssetHandle> handle = KADOpenAsset(args.kuid, true, &args.log);
  if (!handle) return NotOpened(args, errorsBefore);
  Zun::PString name;
  Zun::FilePath folder;
  KADGetOpenAssetPath(*handle, name, folder);
  if (args.DaemonSilent()) return -1;
  std::printf("+ %s : %s\n", KUIDToString(args.kuid).c_str(), folder.c_str());
  // The client forgets the handle; the asset stays open for editing.
  handle.reset();
  return 0;
}

int CommandPrintConfig(CommandArgs& args) {
  const uint32_t errorsBefore = args.log.GetErrorCount();
  const TDBTagHandle soup = KADGetAssetConfigSoup(args.kuid, &args.log);
  if (soup.IsNull() && args.log.GetErrorCount() != errorsBefore) return -1;
  if (soup.IsNull()) return args.DaemonSilent() ? -1 : CommandFails(args, "Asset is not local.", true);
  const Zun::PString text = KUIDToString(args.kuid);
  std::printf("+ Start of %s dump\n", text.c_str());
  std::fflush(stdout);
  PrintSoupText(soup);
  std::fflush(stdout);
  std::printf("+ End of %s dump\n", text.c_str());
  return 0;
}

int CommandListBuilds(CommandArgs& args) {
  // Asked before the file is opened: a daemon that does not answer must
  // not leave the user's file emptied and the command passing.
  const Zun::PString builds = KADListBuilds();
  if (builds.IsNull())
    return CommandFails(args, "The asset-database daemon gave no answer; the list of builds was not written.");
  // Written whole or not at all: a full disk leaves the old file, not an
  // empty one.
  const std::string text = std::string(builds.c_str()) + "\n";
  WholeFileBytes bytes(text.data(), static_cast<uint32_t>(text.size()));
  if (WriteWholeFile(Zun::PString(), Zun::FilePath(args.Raw(2)), bytes) != WholeFileResult::kWritten)
    return CommandWriteFails(args, "the list of builds", args.Raw(2));
  return 0;
}

int CommandCommit(CommandArgs& args) {
  // An edit the command opened itself the daemon takes back should the
  // command be interrupted; a commit it has been asked for it finishes.
  SignalUndo::ScopedLastWords words("Interrupted: nothing was committed.");
  const uint32_t errorsBefore = args.log.GetErrorCount();
  std::unique_ptr<KADOpenAssetHandle> handle = KADOpenAsset(args.kuid, true, &args.log);
  if (!handle) return NotOpened(args, errorsBefore);
  SignalUndo::SetLastWords(std::string("Interrupted: the daemon will finish committing ") +
                           KUIDToString(args.kuid).c_str() + ".");
  const bool ok = KADCommitAsset(handle.get(), 0, &args.log);
  if (handle) KADCloseAndDeleteAsset(handle);
  return ok ? 0 : -1;
}

int CommandRevert(CommandArgs& args) {
  std::unique_ptr<KADOpenAssetHandle> handle = KADOpenAsset(args.kuid, false);
  if (!handle) return UnknownAsset(args);
  const uint32_t errorsBefore = args.log.GetErrorCount();
  const bool ok = KADRevertAsset(*handle, &args.log);
  KADCloseAndDeleteAsset(handle);
  if (ok) return 0;
  if (args.DaemonSilent()) return -1;
  // The daemon refuses an asset with no edit to undo without a word.
  if (args.log.GetErrorCount() == errorsBefore) return CommandFails(args, "The asset is not open for edit.", true);
  return -1;
}

int CommandDelete(CommandArgs& args) { return KADDeleteAsset(args.kuid, 1, &args.log) ? 0 : -1; }

int CommandGenerateKUID(CommandArgs& args) {
  const uint32_t errorsBefore = args.log.GetErrorCount();
  const KUID kuid = KADGenerateKUID(&args.log);
  // No line that could pass for a KUID when none was issued; the daemon
  // said why, or gave no answer, which the dispatcher tells.
  if (kuid.IsNull()) {
    if (args.DaemonSilent() || args.log.GetErrorCount() != errorsBefore) return -1;
    return CommandFails(args, "No KUID was generated.");
  }
  // The long form takes no negative user; such a KUID (always of version
  // 127) prints, with the same numbers, in the form that reads back.
  if (kuid.user < 0 && kuid.version == 127) {
    std::printf("<KUID:%d:%u>\n", kuid.user, static_cast<uint32_t>(kuid.content));
  } else {
    std::printf("<KUID2:%d:%u:%u>\n", kuid.user, static_cast<uint32_t>(kuid.content),
                static_cast<uint32_t>(kuid.version));
  }
  return 0;
}

int CommandAuthors(CommandArgs& args) {
  KADFilterElementGroup filter;
  filter.AddChild(std::make_unique<KADFilterElementBool>(kKADFilterLocal));
  filter.AddChild(std::make_unique<KADFilterElementBool>(kKADFilterLocallyAvailable));
  filter.AddChild(std::make_unique<KADFilterElementBool>(kKADFilterLocallyEnabled));
  KUIDList found;
  // Without a daemon there is nobody to list, which is not the same as no
  // author having content.
  if (!KADSearchAssets(filter, found) && !KADIsConnected())
    return CommandFails(args, "The asset-database daemon gave no answer; no authors were listed.");
  AuthorNameSet names;
  found.ForEach([&names](const KUID& kuid) {
    const Zun::PString name = GetAssetAuthorName(kuid);
    if (!name.IsEmpty()) names.insert(name);
  });
  for (const Zun::PString& name : names) std::printf("%s\n", name.c_str());
  return 0;
}

int CommandSearchByCategory(CommandArgs& args) {
  KADFilterElementGroup filter;
  // The request carries no longer text: it would search for an empty one.
  const char* category = args.a1 == Zun::PString("-a") ? args.Raw(3) : args.Raw(2);
  if (std::strlen(category) >= TStream::kMaxStringBytes) {
    Zun::String text;
    text.Format("The category text is too long: a search takes at most %u characters.",
                unsigned(TStream::kMaxStringBytes - 1));
    return CommandFails(args, text.c_str());
  }
  if (args.a1 == Zun::PString("-a")) {
    if (args.Raw(3)[0] == '\0') return CommandFails(args, "Missing category parameter.");
    filter.AddChild(std::make_unique<KADFilterElementString>(kKADFilterCategoryList,
                                                             Zun::PString(args.Raw(3)).ToUpper()));
  } else {
    filter.AddChild(std::make_unique<KADFilterElementString>(kKADFilterCategoryList, args.a1.ToUpper()));
    filter.AddChild(std::make_unique<KADFilterElementBool>(kKADFilterLocal));
  }
  KUIDList found;
  KADSearchAssets(filter, found);
  const uint32_t count = KUIDListCount(found);
  if (count == 0) return -1;
  std::printf("+ %u : assets matching the specified criteria\n", count);
  uint32_t i = 0;
  found.ForEach([&i](const KUID& kuid) { std::printf("+ #%u : %s\n", i++, KUIDToString(kuid).c_str()); });
  return 0;
}

int CommandStatus(CommandArgs& args) { return PrintAssetStatus(args.kuid, args.log) ? 0 : -1; }

int CommandValidate(CommandArgs& args) { return ValidateAssetForUpload(args.kuid, args.log) ? 0 : -1; }

int CommandVrqDeleteAll(CommandArgs& args) { return DeleteAllLocalAssets(args.log) ? 0 : -1; }

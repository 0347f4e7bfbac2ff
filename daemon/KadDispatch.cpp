// The daemon's dispatch: each request's operation carried out by its
// handler, and what every request is answered when none can carry it out.
#include "daemon/KadOperations.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "daemon/KadAssetFiles.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadOperationHandlers.h"
#include "daemon/KadRecovery.h"
#include "daemon/KadRepair.h"
#include "foundation/files/LogMessage.h"

namespace Kad {

void TestNote(Payload& in, Response& out) {
  const uint32_t kind = in.U32();
  const uint32_t length = in.U32();
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < length; ++i) bytes.push_back(in.U8());
  out.notes.emplace_back(kind, std::move(bytes));
}

void TestFault(Payload& in, Response& out) {
  switch (in.U32()) {
    case kFaultClose:
      out.closeAfter = true;
      break;
    case kFaultDelayNext:
      out.delayNextMs = in.U32();
      break;
    case kFaultBadTag:
      out.badFrameAfter = true;
      break;
    default:
      throw Malformed{};
  }
}

bool ReadOnlyOperation(uint32_t op) {
  switch (op) {
    case kOpLiveness:
    case kOpSearchAssets:
    case kOpGetAssetConfigSoup:
    case kOpGetAssetInfo:
    case kOpGetAssetFolder:
    case kOpResolveKUID:
    case kOpResolveNewestKUID:
    case kOpGetAssetDescription:
    case kOpGetAssetFileInfo:
    case kOpGetOpenAssetPath:
    case kOpDependencyList:
    case kOpAssetObsoletes:
    case kOpGetAssetArchive:
    case kOpCreatorName:
    case kOpReadSettingsGroup:
    case kOpReadSetting:
    case kOpGetLocalData:
    case kOpQueryTransfer:
    case kOpListBuilds:
      return true;
    default:
      return false;
  }
}

namespace {

// False for an operation this daemon does not carry out.
bool Dispatch(DaemonContext& c, Session& session, uint32_t op, uint32_t txid, Payload& in, Response& out) {
  if (c.testOps && op == kOpTestNote) {
    TestNote(in, out);
    return true;
  }
  if (c.testOps && op == kOpTestFault) {
    TestFault(in, out);
    return true;
  }
  switch (op) {
    case kOpSearchAssets:
      Search(c, in, out);
      return true;
    case kOpOpenAsset:
      OpenAssetOp(c, session, txid, in, out);
      return true;
    case kOpCloseAsset:
      session.handles.erase(in.U64());
      return true;
    case kOpGetOpenAssetPath:
      OpenAssetPath(c, session, in, out);
      return true;
    case kOpRevertAsset:
      RevertAsset(c, session, txid, in, out);
      return true;
    case kOpCommitAsset:
      CommitAsset(c, session, txid, in, out);
      return true;
    case kOpCreateAsset:
      CreateAsset(c, session, txid, in, out);
      return true;
    case kOpDeleteAsset:
      DeleteAsset(c, txid, in, out);
      return true;
    case kOpDependencyList: {
      in.U32();  // read, meaning unknown
      References(c, in.Kuid(), 0, out);
      return true;
    }
    case kOpAssetObsoletes:
      References(c, in.Kuid(), 1, out);
      return true;
    case kOpInstallFromFolder:
      InstallFromFolderOp(c, &session, txid, in, out);
      return true;
    case kOpInstallCDP:
      InstallCDPOp(c, &session, txid, in, out);
      return true;
    case kOpGetAssetArchive:
      AssetArchiveOp(c, session, txid, in, out);
      return true;
    case kOpSubmitJaFile:
      SubmitForUpload(c, session, txid, in, out);
      return true;
    case kOpBeginTransfer:
      BeginTransferOp(c, session, in, out);
      return true;
    case kOpEndTransfer:
      session.transfers.erase(in.U64());
      return true;
    case kOpQueryTransfer:
      QueryTransferOp(session, in, out);
      return true;
    case kOpOnlineServiceRecord:
      OnlineServiceRecord(c, out);
      return true;
    case kOpPlanDownloads:
      PlanDownloadsOp(c, in, out);
      return true;
    case kOpSetAssetUserFlag: {
      const KUID kuid = in.Kuid();
      const uint8_t flag = in.U8();
      AccountWrite(session, c.database->SetUserFlag(kuid, flag), kuid, "user flag");
      return true;
    }
    case kOpSetAssetKeywords: {
      const KUID kuid = in.Kuid();
      const std::string keywords = in.Text();
      AccountWrite(session, c.database->SetKeywords(kuid, keywords), kuid, "keywords");
      KillPoint(c, "keywords:set");
      return true;
    }
    case kOpGetLocalData:
      GetLocalData(c, in, out);
      return true;
    case kOpPutLocalData:
      PutLocalData(c, session, in);
      return true;
    case kOpEndCommand:
      EndCommand(c, session, txid, in.U8() != 0, out);
      return true;
    case kOpLiveness:
    case kOpRegisterHost:  // carried out by the connection as it reads
    case kOpHostAnswer:
    case kOpCallbackAnswer:
      return true;
    case kOpGetAssetConfigSoup:
      ConfigSoup(c, txid, in, out);
      return true;
    case kOpReadSettingsGroup:
      ReadSettingsGroup(c, in, out);
      return true;
    case kOpWriteSettingsGroup:
      // A posted write (no transaction) has no one to tell.
      if (!WriteSettingsGroup(c, in) && txid)
        ErrorNote(out, txid, "The settings could not be stored: " + KadDatabase::LastFailure() + ".");
      return true;
    case kOpGetAssetInfo:
      AssetInfo(c, in, out);
      return true;
    case kOpGetAssetFolder:
      AssetFolder(c, in, out);
      return true;
    case kOpResolveKUID:
      Resolve(c, in, out, false);
      return true;
    case kOpResolveNewestKUID:
      Resolve(c, in, out, true);
      return true;
    case kOpGetAssetDescription:
      Description(c, in, out);
      return true;
    case kOpGetAssetFileInfo:
      FileInfo(c, in, out);
      return true;
    case kOpGenerateKUID: {
      const KUID kuid = c.database->GenerateKUID();
      if (!kuid.IsNull()) KillPoint(c, "kuid:issued");
      if (kuid.IsNull() && txid) ErrorNote(out, txid, "No KUID was generated: " + KadDatabase::LastFailure() + ".");
      PutKUID(out.reply, kuid);
      return true;
    }
    case kOpCreatorName:
      CreatorName(c, in, out);
      return true;
    case kOpReadSetting: {
      const std::string section = in.Text();
      const std::string key = in.Text();
      PutPString(out.reply, c.database->ReadSetting(section, key).value_or(std::string()));
      return true;
    }
    case kOpWriteSetting: {
      const std::string section = in.Text();
      const std::string key = in.Text();
      const std::string value = in.Text();
      if (!c.database->WriteSetting(section, key, value)) {
        LogMessage("KadDaemon> could not store setting %s/%s", section.c_str(), key.c_str());
        if (txid) ErrorNote(out, txid, "The setting could not be stored: " + KadDatabase::LastFailure() + ".");
      } else {
        KillPoint(c, "setting:stored");
      }
      return true;
    }
    case kOpListBuilds:
      ListBuilds(c, out);
      return true;
    // The online client's: the stored credential it answers a login
    // challenge with, and its notice of a refused login.
    case kOpOnlineCredential:
      PutString(out.reply, c.database->ReadSetting("internet", "credential").value_or(std::string()));
      return true;
    case kOpOnlineLoginRefused:
      LogMessage("KadDaemon> the online service refused a login");
      return true;
    // Whether texture conversion writes its accelerated output.
    case kOpQueryTextureOutput:
      PutBool(out.reply, c.database->ReadSettingFlag("KadDaemon", "texture-output", true));
      return true;
    case kOpCloseDaemon:
      out.stopDaemon = true;
      return true;
    case kOpStartRepair:
      StartRepair(c, session, txid, in.U32(), out);
      return true;
    case kOpRepairProgress:
      RepairProgress(c, session, out);
      return true;
    case kOpRepairDatabase:
      StartBackgroundRepair(c);
      return true;
    default:
      return false;
  }
}

}  // namespace

void HandleOperation(DaemonContext& context, uint32_t op, uint32_t txid, const uint8_t* payload, size_t length,
                     Response& out, Session* session) {
  out = Response();
  out.hasReply = txid != 0;
  char text[96];
  try {
    Payload in(payload, length);
    // What a command left open for its own work when it went without its
    // goodbye is taken back before anything looks at assets again.
    const bool looksAtAssets = op == kOpSearchAssets || (op >= kOpGetAssetConfigSoup && op <= kOpGetAssetArchive);
    if (context.editOwners.Abandoned() && looksAtAssets) {
      const std::unique_lock<std::mutex> lock = LockAssets(context);
      context.editOwners.TakeBackAbandoned(context);
    }
    // So are the folder moves an earlier request could not make.
    if (MovesLeftOver() && looksAtAssets) {
      const std::unique_lock<std::mutex> lock = LockAssets(context);
      CarryOutPlannedMoves(*context.database);
    }
    if (Dispatch(context, session ? *session : context.defaultSession, op, txid, in, out)) return;
    out.reply.clear();
    out.replyRest.clear();
    if (txid == 0) {
      LogMessage("KadDaemon> posted request for unsupported operation %u ignored", op);
      return;
    }
    std::snprintf(text, sizeof text, "KadDaemon: unsupported operation %u", op);
    Note(out, txid, kMessageWarning, text);
  } catch (const Malformed&) {
    out = Response();
    out.hasReply = txid != 0;
    LogMessage("KadDaemon> malformed request for operation %u (%zu bytes)", op, length);
    if (txid == 0) return;
    std::snprintf(text, sizeof text, "KadDaemon: malformed request for operation %u", op);
    Note(out, txid, kMessageError, text);
  } catch (const std::exception& e) {
    out.notes.clear();
    out.reply.clear();
    out.replyRest.clear();
    out.stopDaemon = false;
    LogMessage("KadDaemon> operation %u failed: %s", op, e.what());
    if (txid == 0) return;
    std::snprintf(text, sizeof text, "KadDaemon: operation %u failed", op);
    Note(out, txid, kMessageError, text);
  }
}

}  // namespace Kad

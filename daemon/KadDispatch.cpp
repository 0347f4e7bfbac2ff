// The daemon's dispatch: each request's operation carried out by its
// handler, and what every request is answered when none can carry it out.
#include "daemon/KadOperations.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "assetdb/KADOperationTable.h"
#include "daemon/KadAssetFiles.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadOperationHandlers.h"
#include "daemon/KadRecovery.h"
#include "daemon/KadRepair.h"
#include "foundation/files/LogMessage.h"

namespace Kad {

namespace {

// Each row's handler, by its row's name; false when this daemon does not
// carry the operation out (a test operation while it serves none).
using Handler = bool (*)(DaemonContext& c, Session& session, uint32_t txid, Payload& in, Response& out);

// Carried out by the connection as it reads them.
bool HandleLiveness(DaemonContext&, Session&, uint32_t, Payload&, Response&) { return true; }
// Returning true with out untouched gives a request that still reaches this point an empty reply,
// or none when it was posted; returning false would answer it as unsupported.
bool HandleRegisterHost(DaemonContext&, Session&, uint32_t, Payload&, Response&) { return true; }
bool HandleHostAnswer(DaemonContext&, Session&, uint32_t, Payload&, Response&) { return true; }
bool HandleCallbackAnswer(DaemonContext&, Session&, uint32_t, Payload&, Response&) { return true; }

bool HandleSearchAssets(DaemonContext& c, Session&, uint32_t, Payload& in, Response& out) {
  Search(c, in, out);
  return true;
}
bool HandleStartRepair(DaemonContext& c, Session& session, uint32_t txid, Payload& in, Response& out) {
  StartRepair(c, session, txid, in.U32(), out);
  return true;
}
bool HandleRepairProgress(DaemonContext& c, Session& session, uint32_t, Payload&, Response& out) {
  RepairProgress(c, session, out);
  return true;
}
bool HandleGetAssetConfigSoup(DaemonContext& c, Session&, uint32_t txid, Payload& in, Response& out) {
  ConfigSoup(c, txid, in, out);
  return true;
}
bool HandleGetAssetInfo(DaemonContext& c, Session&, uint32_t, Payload& in, Response& out) {
  AssetInfo(c, in, out);
  return true;
}
bool HandleGetAssetFolder(DaemonContext& c, Session&, uint32_t, Payload& in, Response& out) {
  AssetFolder(c, in, out);
  return true;
}
bool HandleResolveKUID(DaemonContext& c, Session&, uint32_t, Payload& in, Response& out) {
  // Both resolve handlers share Resolve and the same payload; only this last argument tells them
  // apart, true being the newest-version form.
  Resolve(c, in, out, false);
  return true;
}
bool HandleResolveNewestKUID(DaemonContext& c, Session&, uint32_t, Payload& in, Response& out) {
  Resolve(c, in, out, true);
  return true;
}
bool HandleGetAssetDescription(DaemonContext& c, Session&, uint32_t, Payload& in, Response& out) {
  Description(c, in, out);
  return true;
}
bool HandleGetAssetFileInfo(DaemonContext& c, Session&, uint32_t, Payload& in, Response& out) {
  FileInfo(c, in, out);
  return true;
}
bool HandleOpenAsset(DaemonContext& c, Session& session, uint32_t txid, Payload& in, Response& out) {
  OpenAssetOp(c, session, txid, in, out);
  return true;
}
bool HandleCloseAsset(DaemonContext&, Session& session, uint32_t, Payload& in, Response&) {
  // The handle is looked up only in the session passed in, so a request cannot close one held by a
  // different session.
  session.handles.erase(in.U64());
  return true;
}
bool HandleGetOpenAssetPath(DaemonContext& c, Session& session, uint32_t, Payload& in, Response& out) {
  OpenAssetPath(c, session, in, out);
  return true;
}
bool HandleRevertAsset(DaemonContext& c, Session& session, uint32_t txid, Payload& in, Response& out) {
  RevertAsset(c, session, txid, in, out);
  return true;
}
bool HandleCommitAsset(DaemonContext& c, Session& session, uint32_t txid, Payload& in, Response& out) {
  CommitAsset(c, session, txid, in, out);
  return true;
}
bool HandleCreateAsset(DaemonContext& c, Session& session, uint32_t txid, Payload& in, Response& out) {
  CreateAsset(c, session, txid, in, out);
  return true;
}
bool HandleDeleteAsset(DaemonContext& c, Session&, uint32_t txid, Payload& in, Response& out) {
  DeleteAsset(c, txid, in, out);
  return true;
}
bool HandleSubmitJaFile(DaemonContext& c, Session& session, uint32_t txid, Payload& in, Response& out) {
  SubmitForUpload(c, session, txid, in, out);
  return true;
}
bool HandleInstallFromFolder(DaemonContext& c, Session& session, uint32_t txid, Payload& in, Response& out) {
  InstallFromFolderOp(c, &session, txid, in, out);
  return true;
}
bool HandleInstallCDP(DaemonContext& c, Session& session, uint32_t txid, Payload& in, Response& out) {
  InstallCDPOp(c, &session, txid, in, out);
  return true;
}
bool HandleDependencyList(DaemonContext& c, Session&, uint32_t, Payload& in, Response& out) {
  // The read must stay even though its value is dropped: it moves the payload on, and without it
  // Kuid() would decode from the wrong bytes.
  in.U32();  // read, meaning unknown
  // Rel 0 selects the kuid-table references; HandleAssetObsoletes makes the same call with 1 for
  // the obsolete-table, and its payload has no leading number.
  References(c, in.Kuid(), 0, out);
  return true;
}
bool HandleAssetObsoletes(DaemonContext& c, Session&, uint32_t, Payload& in, Response& out) {
  References(c, in.Kuid(), 1, out);
  return true;
}
bool HandleGetAssetArchive(DaemonContext& c, Session& session, uint32_t txid, Payload& in, Response& out) {
  AssetArchiveOp(c, session, txid, in, out);
  return true;
}
bool HandleSetAssetUserFlag(DaemonContext& c, Session& session, uint32_t, Payload& in, Response&) {
  // The fields are read into locals in payload order. Reading them inside one call's argument list
  // would leave their order to the compiler, since C++ does not fix it.
  const KUID kuid = in.Kuid();
  // One byte in the request, widened to the uint32_t that SetUserFlag takes, so a flag set this
  // way lies between 0 and 255.
  const uint8_t flag = in.U8();
  // The RowChange goes to the session rather than into this response, so the reply to this request
  // stays empty even when the row is missing or the write failed.
  AccountWrite(session, c.database->SetUserFlag(kuid, flag), kuid, "user flag");
  return true;
}
bool HandleSetAssetKeywords(DaemonContext& c, Session& session, uint32_t, Payload& in, Response&) {
  const KUID kuid = in.Kuid();
  const std::string keywords = in.Text();
  AccountWrite(session, c.database->SetKeywords(kuid, keywords), kuid, "keywords");
  KillPoint(c, "keywords:set");
  return true;
}
bool HandleEndCommand(DaemonContext& c, Session& session, uint32_t txid, Payload& in, Response& out) {
  // Any non-zero byte counts as true, not just 1.
  EndCommand(c, session, txid, in.U8() != 0, out);
  return true;
}
bool HandleGenerateKUID(DaemonContext& c, Session&, uint32_t txid, Payload&, Response& out) {
  const KUID kuid = c.database->GenerateKUID();
  // Reached only with a KUID in hand, whose counter step GenerateKUID has already committed; a
  // stop here therefore skips that number instead of issuing it twice.
  if (!kuid.IsNull()) KillPoint(c, "kuid:issued");
  // LastFailure describes the calling thread's last change, so it has to be read here, before this
  // thread makes another one.
  if (kuid.IsNull() && txid) ErrorNote(out, txid, "No KUID was generated: " + KadDatabase::LastFailure() + ".");
  // Written on failure too: the null KUID keeps the reply in its usual form, and the note carries
  // the reason.
  PutKUID(out.reply, kuid);
  return true;
}
bool HandlePlanDownloads(DaemonContext& c, Session&, uint32_t, Payload& in, Response& out) {
  PlanDownloadsOp(c, in, out);
  return true;
}
bool HandleCreatorName(DaemonContext& c, Session&, uint32_t, Payload& in, Response& out) {
  CreatorName(c, in, out);
  return true;
}
bool HandleReadSettingsGroup(DaemonContext& c, Session&, uint32_t, Payload& in, Response& out) {
  ReadSettingsGroup(c, in, out);
  return true;
}
bool HandleWriteSettingsGroup(DaemonContext& c, Session&, uint32_t txid, Payload& in, Response& out) {
  // A posted write (no transaction) has no one to tell.
  if (!WriteSettingsGroup(c, in) && txid)
    ErrorNote(out, txid, "The settings could not be stored: " + KadDatabase::LastFailure() + ".");
  return true;
}
bool HandleReadSetting(DaemonContext& c, Session&, uint32_t, Payload& in, Response& out) {
  // Section first, then key, each in its own statement because the payload is consumed in order.
  const std::string section = in.Text();
  const std::string key = in.Text();
  // An absent setting and one stored as empty text give the same reply, so the client cannot tell
  // them apart.
  PutPString(out.reply, c.database->ReadSetting(section, key).value_or(std::string()));
  return true;
}
bool HandleWriteSetting(DaemonContext& c, Session&, uint32_t txid, Payload& in, Response& out) {
  const std::string section = in.Text();
  const std::string key = in.Text();
  const std::string value = in.Text();
  if (!c.database->WriteSetting(section, key, value)) {
    // Logged for posted writes as well, since with no txid the log is the only place the failure
    // shows.
    LogMessage("KadDaemon> could not store setting %s/%s", section.c_str(), key.c_str());
    if (txid) ErrorNote(out, txid, "The setting could not be stored: " + KadDatabase::LastFailure() + ".");
  } else {
    KillPoint(c, "setting:stored");
  }
  return true;
}
bool HandleGetLocalData(DaemonContext& c, Session&, uint32_t, Payload& in, Response& out) {
  GetLocalData(c, in, out);
  return true;
}
bool HandlePutLocalData(DaemonContext& c, Session& session, uint32_t, Payload& in, Response&) {
  PutLocalData(c, session, in);
  return true;
}
// Whether texture conversion writes its accelerated output.
bool HandleQueryTextureOutput(DaemonContext& c, Session&, uint32_t, Payload&, Response& out) {
  // The fallback is true, so output stays on when the setting is absent or empty; only "0",
  // "false", "no" or "off" turns it off.
  PutBool(out.reply, c.database->ReadSettingFlag("KadDaemon", "texture-output", true));
  return true;
}
bool HandleBeginTransfer(DaemonContext& c, Session& session, uint32_t, Payload& in, Response& out) {
  BeginTransferOp(c, session, in, out);
  return true;
}
bool HandleEndTransfer(DaemonContext&, Session& session, uint32_t, Payload& in, Response&) {
  session.transfers.erase(in.U64());
  return true;
}
bool HandleQueryTransfer(DaemonContext&, Session& session, uint32_t, Payload& in, Response& out) {
  QueryTransferOp(session, in, out);
  return true;
}
bool HandleOnlineServiceRecord(DaemonContext& c, Session&, uint32_t, Payload&, Response& out) {
  OnlineServiceRecord(c, out);
  return true;
}
// The online client's notice of a refused login, and the stored credential
// it answers a login challenge with.
bool HandleOnlineLoginRefused(DaemonContext&, Session&, uint32_t, Payload&, Response&) {
  LogMessage("KadDaemon> the online service refused a login");
  return true;
}
bool HandleOnlineCredential(DaemonContext& c, Session&, uint32_t, Payload&, Response& out) {
  // With no credential stored the reply is an empty string, not an error note.
  PutString(out.reply, c.database->ReadSetting("internet", "credential").value_or(std::string()));
  return true;
}
bool HandleListBuilds(DaemonContext& c, Session&, uint32_t, Payload&, Response& out) {
  ListBuilds(c, out);
  return true;
}
bool HandleRepairDatabase(DaemonContext& c, Session&, uint32_t, Payload&, Response&) {
  StartBackgroundRepair(c);
  return true;
}
bool HandleCloseDaemon(DaemonContext&, Session&, uint32_t, Payload&, Response& out) {
  // Only a request to stop: the flag travels in the response, so whoever called HandleOperation
  // acts on it. An exception caught there resets it.
  out.stopDaemon = true;
  return true;
}

bool HandleTestNote(DaemonContext& c, Session&, uint32_t, Payload& in, Response& out) {
  // Checked before any payload is read, so a daemon without test operations answers "unsupported"
  // whatever bytes follow.
  if (!c.testOps) return false;
  const uint32_t kind = in.U32();
  const uint32_t length = in.U32();
  std::vector<uint8_t> bytes;
  // Bytes are appended one at a time and nothing is reserved from length, so the vector grows only
  // with what has been read. A length of 3 means three U8 reads after the two numbers.
  for (uint32_t i = 0; i < length; ++i) bytes.push_back(in.U8());
  out.notes.emplace_back(kind, std::move(bytes));
  return true;
}
// A connection relays it to its command host as it reads it; a request
// that comes here has no connection, so no host answers it.
bool HandleTestHostRelay(DaemonContext& c, Session&, uint32_t txid, Payload&, Response& out) {
  if (!c.testOps) return false;
  if (txid) Note(out, txid, kMessageError, "KadDaemon: no command host answered");
  return true;
}
bool HandleTestFault(DaemonContext& c, Session&, uint32_t, Payload& in, Response& out) {
  if (!c.testOps) return false;
  switch (in.U32()) {
    case kFaultClose:
      out.closeAfter = true;
      break;
    case kFaultDelayNext:
      // The only fault with an argument: a second number follows the kind in the payload.
      out.delayNextMs = in.U32();
      break;
    case kFaultBadTag:
      out.badFrameAfter = true;
      break;
    default:
      // An unknown kind is reported like a badly formed payload: HandleOperation catches this and
      // answers with the malformed-request note.
      throw Malformed{};
  }
  return true;
}

// In the order of kKADOperations, one for each of its rows.
constexpr Handler kHandlers[] = {
#define KAD_OPERATION_HANDLER(number, name, exchange, access, scope) &Handle##name,
    KAD_OPERATIONS(KAD_OPERATION_HANDLER)
#undef KAD_OPERATION_HANDLER
};
// Compares only the counts. The order must match as well, because HandleOperation picks the
// handler by the row's position in kKADOperations.
static_assert(std::size(kHandlers) == std::size(kKADOperations));

}  // namespace

// An operation number with no row is reported as not read-only.
bool ReadOnlyOperation(uint32_t op) {
  const KADOperation* row = KADFindOperation(op);
  return row && row->access == kKADReadOnly;
}

// A txid of 0 marks a posted request, which gets no reply and whose failures are only logged. A
// null session means the context's default session is used. Malformed and std::exception are
// turned into answers here, so neither reaches the caller.
void HandleOperation(DaemonContext& context, uint32_t op, uint32_t txid, const uint8_t* payload, size_t length,
                     Response& out, Session* session) {
  // Reset first, so a Response the caller reuses carries nothing over from an earlier request.
  out = Response();
  out.hasReply = txid != 0;
  // Declared outside the try because the catch blocks use it too. The longest text, the malformed
  // one with a ten-digit number, takes 54 bytes with its terminator.
  char text[96];
  try {
    Payload in(payload, length);
    const KADOperation* row = KADFindOperation(op);
    // What a command left open for its own work when it went without its
    // goodbye is taken back before anything looks at assets again.
    const bool looksAtAssets = row && row->scope == kKADAssets;
    if (context.editOwners.Abandoned() && looksAtAssets) {
      // The lock ends with this block. The next block takes it again, and a std::mutex cannot be
      // locked twice by the same thread.
      const std::unique_lock<std::mutex> lock = LockAssets(context);
      context.editOwners.TakeBackAbandoned(context);
    }
    // So are the folder moves an earlier request could not make.
    if (MovesLeftOver() && looksAtAssets) {
      const std::unique_lock<std::mutex> lock = LockAssets(context);
      CarryOutPlannedMoves(*context.database);
    }
    // The row's distance from the start of kKADOperations is its index, so the third row calls
    // kHandlers[2]. The null test comes first because an unknown operation has no row to subtract
    // from.
    if (row && kHandlers[row - kKADOperations](context, session ? *session : context.defaultSession, txid, in, out))
      return;
    // Reached when there is no row or the handler returned false; anything it had put in the reply
    // is dropped before the warning is added.
    out.reply.clear();
    out.replyRest.clear();
    if (txid == 0) {
      LogMessage("KadDaemon> posted request for unsupported operation %u ignored", op);
      return;
    }
    std::snprintf(text, sizeof text, "KadDaemon: unsupported operation %u", op);
    Note(out, txid, kMessageWarning, text);
  } catch (const Malformed&) {
    // A fresh Response discards notes and flags set before the throw, so hasReply has to be set
    // again. Only the response is undone: changes the handler had already committed stay.
    out = Response();
    out.hasReply = txid != 0;
    LogMessage("KadDaemon> malformed request for operation %u (%zu bytes)", op, length);
    if (txid == 0) return;
    std::snprintf(text, sizeof text, "KadDaemon: malformed request for operation %u", op);
    Note(out, txid, kMessageError, text);
  } catch (const std::exception& e) {
    // Cleared field by field, unlike the malformed case, so hasReply keeps its value and needs no
    // second setting.
    out.notes.clear();
    out.reply.clear();
    out.replyRest.clear();
    // An operation that failed must not bring the daemon down, even if it had asked for that
    // before throwing.
    out.stopDaemon = false;
    // The exception's text goes to the log only; the client is told just the operation number.
    LogMessage("KadDaemon> operation %u failed: %s", op, e.what());
    if (txid == 0) return;
    std::snprintf(text, sizeof text, "KadDaemon: operation %u failed", op);
    Note(out, txid, kMessageError, text);
  }
}

}  // namespace Kad

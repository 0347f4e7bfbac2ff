// Installs from folders and packages, package entries of installed
// assets, uploads, and transfers of the download service's files.
#include "daemon/KadOperationHandlers.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/KadAssetFiles.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadDownloadPlan.h"
#include "daemon/KadInstall.h"
#include "daemon/KadOperations.h"
#include "daemon/KadRepair.h"
#include "daemon/KadTransfers.h"
#include "foundation/files/LogMessage.h"
#include "platform/os/Heap.h"
#include "soup/TDBTagHandle.h"

namespace Kad {

namespace fs = std::filesystem;

// ---- installs, archives, transfers -------------------------------------------

void PutInstallMessages(Response& out, uint32_t txid, const InstallResult& result) {
  if (txid && !result.messages.empty())
    out.notes.emplace_back(kNoteMessages, BuildMessagesNotePayload(txid, result.messages));
}

// An upload hand-over: the submission is checked, then the asset is
// validated as it stands and the validator's findings go to the caller. The
// answer is the check's alone; the caller reads the findings.
void SubmitForUpload(DaemonContext& c, const Session& session, uint32_t txid, Payload& in, Response& out) {
  const std::string location = in.Text();
  const std::string relative = in.Text();
  std::string folder;
  KUID kuid = kNullKUID;
  InstallResult result = CheckUploadSubmission(location, relative, &folder, &kuid);
  // A folder whose configuration names another asset is one repair marks
  // faulty: validation says so too, of the asset the folder belongs to.
  if (result.ok) {
    const fs::path submitted = fs::path(folder).lexically_normal();
    // Only rows of the folder's own name can name it: those are looked up
    // by that name, whatever else is installed.
    const fs::path base = fs::path(AssetFolderPath(location, "")).lexically_normal();
    for (const AssetRow& row : c.database->AssetsInFolder(submitted.lexically_relative(base).string())) {
      if (row.kuid == kuid || fs::path(CurrentFolder(row)).lexically_normal() != submitted) continue;
      result.messages.push_back(MakeMessage(kMessageError, ForeignKuidFinding(kuid) + ".", &row.kuid));
      kuid = row.kuid;
      break;
    }
  }
  PutInstallMessages(out, txid, result);
  if (result.ok) PutValidationMessages(out, txid, ValidateOnHost(c, session, location, folder), kuid, kMessageError);
  PutBool(out.reply, result.ok);
}

// With --ask-before-replace, an install whose client has a callback asks it
// about each installed asset it would replace; an answer of 0 keeps that
// asset, and then nothing is installed. No answer (none in time, or the
// client has no callback after all) lets the install go on.
bool KeptByTheClient(DaemonContext& c, const Session* session, uint32_t txid, bool callback, const std::string& path,
                     bool package, Response& out) {
  if (!c.askBeforeReplace || !callback || txid == 0 || !session || !session->ask) return false;
  // Looked up only when there is someone to ask.
  for (const KUID& kuid : HeldAssetsIn(c, path, package)) {
    uint32_t code = 1;
    if (session->ask(txid, kQueryReplaceExisting, kuid, code) && code == 0) {
      out.notes.emplace_back(kNoteMessages,
                             BuildMessagesNotePayload(txid, {MakeMessage(kMessageNote,
                                                                         "The installed asset was kept; nothing was "
                                                                         "installed.",
                                                                         &kuid)}));
      return true;
    }
  }
  return false;
}

void InstallFromFolderOp(DaemonContext& c, Session* session, uint32_t txid, Payload& in, Response& out) {
  const std::string folder = in.Text();
  in.U32();
  const bool callback = in.U8() != 0;
  if (KeptByTheClient(c, session, txid, callback, folder, false, out)) {
    PutKUID(out.reply, kNullKUID);
    PutBool(out.reply, true);
    return;
  }
  const InstallResult result = InstallAssetFolder(c, folder);
  PutInstallMessages(out, txid, result);
  if (session && result.systemFailure) ++session->account.systemFailures;
  PutKUID(out.reply, result.installed.empty() ? kNullKUID : result.installed.front());
  PutBool(out.reply, result.ok);
}

void HandleFolderInstalls(DaemonContext& c, const std::vector<QueuedCall>& calls, std::vector<Response>& out,
                          Session* session) {
  out.assign(calls.size(), Response());
  // Consecutive plain installs wait in a group; anything else (a request
  // that reads wrong, or one whose client is asked about replacing) first
  // has the group carried out, then goes through HandleOperation on its own.
  std::vector<size_t> group;
  std::vector<std::string> folders;
  const auto carryOut = [&] {
    if (group.empty()) return;
    std::vector<InstallResult> results;
    try {
      results = InstallAssetFolders(c, folders);
    } catch (const std::exception& e) {
      LogMessage("KadDaemon> operation %u failed: %s", static_cast<unsigned>(kOpInstallFromFolder), e.what());
      results.assign(group.size(), InstallResult());
      char text[96];
      std::snprintf(text, sizeof text, "KadDaemon: operation %u failed", static_cast<unsigned>(kOpInstallFromFolder));
      for (InstallResult& result : results) result.messages.push_back(MakeMessage(kMessageError, text));
    }
    for (size_t k = 0; k < group.size(); ++k) {
      Response& response = out[group[k]];
      const uint32_t txid = calls[group[k]].txid;
      response.hasReply = txid != 0;
      PutInstallMessages(response, txid, results[k]);
      if (session && results[k].systemFailure) ++session->account.systemFailures;
      PutKUID(response.reply, results[k].installed.empty() ? kNullKUID : results[k].installed.front());
      PutBool(response.reply, results[k].ok);
    }
    group.clear();
    folders.clear();
  };
  // What a command left open for its own work when it went without its
  // goodbye is taken back first, as HandleOperation does.
  if (c.editOwners.Abandoned()) {
    const std::unique_lock<std::mutex> lock = LockAssets(c);
    c.editOwners.TakeBackAbandoned(c);
  }
  for (size_t i = 0; i < calls.size(); ++i) {
    const QueuedCall& call = calls[i];
    std::string folder;
    bool plain = false;
    try {
      Payload in(call.payload, call.length);
      folder = in.Text();
      in.U32();
      const bool callback = in.U8() != 0;
      const bool mayAsk = c.askBeforeReplace && callback && call.txid != 0 && session && session->ask;
      plain = call.op == kOpInstallFromFolder && !mayAsk;
    } catch (const Malformed&) {
    }
    if (plain) {
      group.push_back(i);
      folders.push_back(folder);
      continue;
    }
    carryOut();
    HandleOperation(c, call.op, call.txid, call.payload, call.length, out[i], session);
  }
  carryOut();
}

void InstallCDPOp(DaemonContext& c, Session* session, uint32_t txid, Payload& in, Response& out) {
  const std::string path = in.Text();
  const uint32_t option = in.U32();
  const bool callback = in.U8() != 0;
  if (KeptByTheClient(c, session, txid, callback, path, true, out)) {
    PutU32(out.reply, 0);
    PutBool(out.reply, true);
    return;
  }
  const InstallResult result = InstallPackageFile(c, path, (option & kInstallFromService) != 0);
  PutInstallMessages(out, txid, result);
  if (session && result.systemFailure) ++session->account.systemFailures;
  PutU32(out.reply, static_cast<uint32_t>(result.installed.size()));
  PutBool(out.reply, result.ok);
}

// An asset with no archive gets the entry of nothing: only its compression.
// The files stored as they are go out from the asset's files as the client
// reads them, so a large asset, or many clients reading slowly, cost little
// memory. One whose client goes while it waits for its turn, or while it
// is built, is left unmade and unanswered: nobody would read it.
void AssetArchiveOp(DaemonContext& c, const Session& session, uint32_t txid, Payload& in, Response& out) {
  const KUID kuid = in.Kuid();
  in.U32();  // what the archive is for; the entry is the same
  KillPoint(c, "archive:start");
  const std::atomic<bool>& gone = session.clientGone;
  // A connection takes its turn before it carries the request out, waiting
  // for one as queued work that holds no worker, and gives it back after;
  // a caller without a connection waits here.
  struct Built {
    DaemonContext* c = nullptr;
    ~Built() {
      if (c) GiveArchiveTurn(*c);
    }
  } built;
  if (!session.archiveTurnHeld) {
    std::unique_lock<std::mutex> lock(c.archiveLock);
    if ((c.archivesBuilding >= kArchivesAtOnce || !c.archiveTurnWaiters.empty()) && !gone.load()) {
      const std::shared_ptr<void> waiting = c.beginWait ? c.beginWait() : nullptr;
      c.archiveFreed.wait(lock, [&] {
        return (c.archivesBuilding < kArchivesAtOnce && c.archiveTurnWaiters.empty()) || gone.load();
      });
    }
    if (gone.load()) return;
    ++c.archivesBuilding;
    built.c = &c;
  }
  if (gone.load()) return;
  // The entry's tree of files is freed on this worker's heap: given back to
  // the system once the entry is made, or clients whose entries are made on
  // ever other workers would keep one tree's room in each of them.
  struct FreedRoomBack {
    ~FreedRoomBack() { OSSupport::GiveFreeRoomBack(); }
  } freedRoomBack;
  std::string failure;
  std::vector<CDPMemberInFile> inFiles;
  TDBTagHandle entry = MakeAssetArchive(c, kuid, &failure, &inFiles, &gone);
  if (gone.load()) return;
  // The user asked for the package: the reason is theirs, not only the log's.
  if (!failure.empty() && txid) ErrorNote(out, txid, failure, &kuid);
  if (entry.IsNull()) {
    entry.EnsureContainer();
    entry.SetString(Zun::PString("compression"), Zun::PString("LZSS"));
  }
  PutSoupLending(out.reply, out.replyRest, entry, &inFiles);
  HoldReplyInFile(out.reply, out.replyRest);
}

bool TakeArchiveTurn(DaemonContext& c, std::function<bool()> waiter) {
  const std::lock_guard<std::mutex> lock(c.archiveLock);
  if (c.archivesBuilding < kArchivesAtOnce && c.archiveTurnWaiters.empty()) {
    ++c.archivesBuilding;
    return true;
  }
  c.archiveTurnWaiters.push_back(std::move(waiter));
  return false;
}

void GiveArchiveTurn(DaemonContext& c) {
  for (;;) {
    std::function<bool()> next;
    {
      const std::lock_guard<std::mutex> lock(c.archiveLock);
      if (c.archiveTurnWaiters.empty()) {
        --c.archivesBuilding;
        break;
      }
      next = std::move(c.archiveTurnWaiters.front());
      c.archiveTurnWaiters.pop_front();
    }
    // The turn passes on as it is, still counted.
    if (next()) return;
  }
  // All of them: one woken may find its client gone and not take the turn.
  c.archiveFreed.notify_all();
}

// u8 0, URL, u32 option, u32 all-ones, soup -> u64 id, state.
void BeginTransferOp(DaemonContext& c, Session& session, Payload& in, Response& out) {
  in.U8();
  const std::string url = in.Text();
  in.U32();
  in.U32();
  in.Soup();
  uint64_t id = 0;
  do id = c.nextTransfer.fetch_add(1);
  while (id == 0 || id == ~uint64_t{0});
  Transfer transfer = RunTransfer(url, c.serviceRoot, id, *c.database);
  PutU64(out.reply, id);
  PutTransferState(out.reply, transfer.state);
  session.transfers[id] = std::move(transfer);
}

// A transfer this connection does not hold reads as finished and failed,
// so a client polling it stops.
void QueryTransferOp(Session& session, Payload& in, Response& out) {
  const auto it = session.transfers.find(in.U64());
  if (it != session.transfers.end()) return PutTransferState(out.reply, it->second.state);
  TransferState gone;
  gone.complete = true;
  gone.result = kTransferNotFound;
  PutTransferState(out.reply, gone);
}

// u32 n, n x {KUID requires, KUID latest version, u32 size} -> u32 m,
// m x u32 index of the packages to fetch, in install order.
void PlanDownloadsOp(DaemonContext& c, Payload& in, Response& out) {
  constexpr size_t kOfferBytes = 8 + 8 + 4;
  const uint32_t count = in.U32();
  if (count > (in.Length() - in.Position()) / kOfferBytes) throw Malformed{};
  std::vector<OfferedPackage> offers(count);
  for (OfferedPackage& offer : offers) {
    offer.requiredBy = in.Kuid();
    offer.latestVersion = in.Kuid();
    offer.size = in.U32();
  }
  const std::vector<uint32_t> plan = PlanDownloads(offers, [&c](const KUID& kuid) {
    const std::optional<AssetRow> row = c.database->FindAsset(kuid);
    return row && row->installed;
  });
  PutU32(out.reply, static_cast<uint32_t>(plan.size()));
  for (const uint32_t index : plan) PutU32(out.reply, index);
}

void OnlineServiceRecord(DaemonContext& c, Response& out) {
  PutString(out.reply, c.database->ReadSetting("internet", "username").value_or(std::string()));
  // Two service texts, a u16 number, a text and a u16 number this daemon
  // has nothing for.
  const auto putU16 = [&out](uint16_t v) {
    PutU8(out.reply, static_cast<uint8_t>(v));
    PutU8(out.reply, static_cast<uint8_t>(v >> 8));
  };
  PutString(out.reply, "");
  PutString(out.reply, "");
  putU16(0);
  PutString(out.reply, "");
  putU16(0);
}

}  // namespace Kad

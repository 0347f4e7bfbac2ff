// What every part of the daemon posts (its notes), and the asset
// lifecycle: open, edit, revert, commit, create, delete, the connection's
// posted writes and the end of its command.
#include "daemon/KadOperations.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "assetdb/AssetConfigKeys.h"
#include "assetdb/KADFilterElement.h"
#include "assetdb/KADInstallationPaths.h"
#include "assetdb/KADRequests.h"
#include "daemon/KadAssetFiles.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadOperationHandlers.h"
#include "daemon/KadRecovery.h"
#include "daemon/KadSearch.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/TextUtilities.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"
#include "soup/SoupFiles.h"
#include "soup/TDBTagHandle.h"

namespace Kad {

namespace fs = std::filesystem;

std::vector<OutPiece> Response::TakeFrames(uint32_t txid) {
  std::vector<OutPiece> pieces;
  std::vector<uint8_t> head;
  for (const auto& [kind, payload] : notes) {
    const std::vector<uint8_t> frame = BuildFrame(kNoteTag, kind, payload);
    head.insert(head.end(), frame.begin(), frame.end());
  }
  if (hasReply) {
    // The reply's payload (an asset's archive may be hundreds of MB) goes
    // out as it is, behind its header.
    size_t size = reply.size();
    for (const OutPiece& piece : replyRest) size += piece.Size();
    PutU32(head, kReplyTag);
    PutU32(head, txid);
    PutU32(head, static_cast<uint32_t>(size));
  }
  // A small reply rides with its header; a large one is not copied.
  constexpr size_t kJoinedReplyBytes = 64u << 10;
  const bool joined = hasReply && reply.size() <= kJoinedReplyBytes;
  if (joined) head.insert(head.end(), reply.begin(), reply.end());
  if (!head.empty()) pieces.push_back(OutPiece::Own(std::move(head)));
  if (hasReply) {
    if (!joined && !reply.empty()) pieces.push_back(OutPiece::Own(std::move(reply)));
    for (OutPiece& piece : replyRest) pieces.push_back(std::move(piece));
  }
  reply.clear();
  replyRest.clear();
  return pieces;
}

std::vector<uint8_t> Response::ReplyBytes() const {
  std::vector<uint8_t> bytes(reply);
  for (const OutPiece& piece : replyRest) {
    if (!piece.InFile()) {
      bytes.insert(bytes.end(), piece.Data(), piece.Data() + piece.Size());
      continue;
    }
    const size_t at = bytes.size();
    bytes.resize(at + piece.Size());
    const ssize_t n = ReadFilePiece(piece, 0, bytes.data() + at, piece.Size());
    bytes.resize(at + static_cast<size_t>(std::max<ssize_t>(n, 0)));
  }
  return bytes;
}

std::string AssetFolderPath(const std::string& location, const std::string& folder) {
  Zun::FilePath path = GetDataFolderPath(Zun::PString(location.c_str()));
  if (path.IsEmpty()) return std::string();
  path.AddPath(folder.c_str());
  return path.c_str();
}

void ErrorNote(Response& out, uint32_t txid, const std::string& text, const KUID* asset) {
  out.notes.emplace_back(kNoteMessages, BuildMessagesNotePayload(txid, {MakeMessage(kMessageError, text, asset)}));
}

// ---- assets: open, edit, commit ----------------------------------------------






// Carries out the moves a mutation's transaction planned; "" or what the
// request says of a move that could not be made (FinishMoves).
std::string FinishMutation(DaemonContext& c, const char* killStep, const std::vector<FolderMove>& moves,
                           const RowsBefore& before, const std::string& stateBefore, const std::string& stateAfter) {
  KillPoint(c, killStep);
  return FinishMoves(*c.database, moves, before, stateBefore, stateAfter).failure;
}

uint64_t NewHandle(DaemonContext& c, Session& session, const KUID& kuid, bool forEdit) {
  uint64_t handle = 0;
  do handle = c.nextHandle.fetch_add(1);
  while (handle == 0 || handle == ~uint64_t{0});
  session.handles[handle] = {kuid, forEdit};
  return handle;
}

void PutOpenReply(Response& out, uint64_t handle, const std::string& name, const std::string& folder) {
  PutU64(out.reply, handle);
  PutPString(out.reply, name);
  PutString(out.reply, folder);
}

// Opens for edit: the committed files are copied through the staging area
// to the edit folder, planned with the open flag in one transaction. An
// edit opened here is the owner's command's (EditOwners). "" when open,
// else why not (to follow "could not be opened for edit: ").
std::string OpenForEdit(DaemonContext& c, const AssetRow& row, Session& owner) {
  if (row.openForEdit && IsDirectory(EditFolder(row))) return std::string();
  if (!row.openForEdit) c.editOwners.Own(c, owner, row.kuid);
  std::vector<FolderMove> moves;
  std::string staged;
  std::string why;
  if (IsDirectory(CommittedFolder(row))) {
    staged = StageCopyOf(CommittedFolder(row), &why);
    if (staged.empty()) return why;
    moves.push_back({staged, EditFolder(row)});
  } else if (!row.openForEdit) {
    return MissingAssetFolderReason(CommittedFolder(row));
  }
  const RowsBefore before = RowsAsTheyStand(*c.database, {row.kuid});
  if (const std::string refused = FolderRefusingMoves(moves, &why); !refused.empty())
    why = "the folder '" + EscapeControlCharacters(refused) + "' cannot be written to (" + why + ")";
  else if (!c.database->SetOpenForEdit(row.kuid, true, moves))
    why = "the asset database could not be updated: " + KadDatabase::LastFailure();
  if (!why.empty()) {
    std::error_code ec;
    if (!staged.empty()) fs::remove_all(staged, ec);
    return why;
  }
  KillPoint(c, "open:planned");
  const ChangeOutcome done = FinishMoves(*c.database, moves, before, "it is not open for edit", "open for edit");
  if (done.failure.empty()) return std::string();
  std::error_code ec;
  if (!done.stays && !staged.empty()) fs::remove_all(staged, ec);
  // To follow "could not be opened for edit: ", without its own full stop.
  std::string text = done.failure;
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// An unknown asset gets handle 0 and no message of the daemon's own: the
// commands report the unknown asset themselves. One the daemon holds and
// cannot open gets handle 0 after an error note saying why.
void OpenAssetOp(DaemonContext& c, Session& session, uint32_t txid, Payload& in, Response& out) {
  const KUID kuid = in.Kuid();
  const bool forEdit = in.U8() == 1;
  const std::unique_lock<std::mutex> lock = LockAssets(c);
  std::optional<AssetRow> row = c.database->FindAsset(kuid);
  if (!row || (!row->installed && !row->openForEdit)) return PutOpenReply(out, 0, "", "");
  if (forEdit) {
    const std::string why = IsBuiltin(*row) ? "built-in assets cannot be edited" : OpenForEdit(c, *row, session);
    if (!why.empty()) {
      if (txid) ErrorNote(out, txid, "The asset could not be opened for edit: " + why + ".", &kuid);
      return PutOpenReply(out, 0, "", "");
    }
    row = c.database->FindAsset(kuid);
    if (!row) return PutOpenReply(out, 0, "", "");
  }
  PutOpenReply(out, NewHandle(c, session, kuid, forEdit), row->name, CurrentFolder(*row));
}

const OpenAsset* FindHandle(Session& session, uint64_t handle) {
  const auto it = session.handles.find(handle);
  return it == session.handles.end() ? nullptr : &it->second;
}

void OpenAssetPath(DaemonContext& c, Session& session, Payload& in, Response& out) {
  const OpenAsset* open = FindHandle(session, in.U64());
  const std::optional<AssetRow> row = open ? c.database->FindAsset(open->kuid) : std::nullopt;
  PutPString(out.reply, row ? row->name : std::string());
  PutString(out.reply, row ? CurrentFolder(*row) : std::string());
}

void RevertAsset(DaemonContext& c, Session& session, uint32_t txid, Payload& in, Response& out) {
  const OpenAsset* open = FindHandle(session, in.U64());
  const std::unique_lock<std::mutex> lock = LockAssets(c);
  const std::optional<AssetRow> row = open ? c.database->FindAsset(open->kuid) : std::nullopt;
  if (!row || !row->openForEdit) return PutBool(out.reply, false);
  // The edit copy is set aside, never deleted outright.
  std::vector<FolderMove> moves;
  if (IsDirectory(EditFolder(*row))) moves.push_back({EditFolder(*row), BackupPathFor(row->folder)});
  std::string reason;
  if (const std::string refused = FolderRefusingMoves(moves, &reason); !refused.empty()) {
    if (txid) ErrorNote(out, txid, FolderRefusedText(refused, reason), &row->kuid);
    return PutBool(out.reply, false);
  }
  const RowsBefore before = RowsAsTheyStand(*c.database, {row->kuid});
  // An asset created and never committed has nothing to go back to.
  const bool ok = row->installed ? c.database->SetOpenForEdit(row->kuid, false, moves)
                                 : c.database->DeleteAsset(row->kuid, moves);
  if (!ok && txid)
    ErrorNote(out, txid, "The asset database could not be updated: " + KadDatabase::LastFailure() + ".", &row->kuid);
  const std::string failure =
      ok ? FinishMutation(c, "revert:planned", moves, before, "the asset is still open for edit", "reverted")
         : std::string();
  if (!failure.empty() && txid) ErrorNote(out, txid, failure, &row->kuid);
  PutBool(out.reply, ok && failure.empty());
}

// The host's answer to a validation, when it can be read.
bool ReadHostValidation(const std::vector<uint8_t>& answer, HostValidation& v) {
  try {
    Payload reply(answer.data(), answer.size());
    reply.U32();
    const uint32_t count = reply.U32();
    // An entry is at least its type, an empty text and no property.
    if (count > (reply.Length() - reply.Position()) / 12) throw Malformed{};
    for (uint32_t i = 0; i < count; ++i) {
      reply.U32();
      reply.Text();
      if (reply.U32() != 0) {
        reply.Text();
        reply.Text();
      }
    }
    const uint32_t end = reply.Position();
    v.passed = reply.U8() != 0;
    v.messageList = reply.Span(0, end);
    v.count = count;
    v.answered = true;
    return true;
  } catch (const Malformed&) {
    return false;
  }
}

// Has the command host validate folder (a full path) of the named archive
// ("editing" for an edit copy, the location word of an installed asset: the
// archive decides whether the asset's textures must be compiled), unless
// the setting "KadDaemon"/"validate-on-commit" is other than 1 (its default). Not
// answered without a host, after the wait, or when the answer cannot be read;
// then why is said, except where nothing is to be said: the user turned
// validation off, or the host itself commits what it installs.
HostValidation ValidateOnHost(DaemonContext& c, const Session& asker, const std::string& archive,
                              const std::string& folder) {
  HostValidation v;
  if (c.database->ReadSetting("KadDaemon", "validate-on-commit").value_or("1") != "1") return v;
  std::vector<uint8_t> command;
  PutU32(command, kHostCommandValidate);
  PutPString(command, archive);
  PutPString(command, folder);
  const int waitMs = HostWaitMs(c, "host-answer-seconds", kHostAnswerMs);
  std::vector<uint8_t> answer;
  HostValidation read;
  const HostRelay relay =
      c.relayToHost ? c.relayToHost(command, answer, waitMs, &asker,
                                    [&read](const std::vector<uint8_t>& bytes) { return ReadHostValidation(bytes, read); })
                    : HostRelay::kNoHost;
  switch (relay) {
    case HostRelay::kAnswered:
      return read;
    case HostRelay::kAskerIsHost:
      break;
    case HostRelay::kNoHost:
      v.unvalidated = "no command host can be started.";
      break;
    case HostRelay::kNotStarted:
      v.unvalidated = "the command host did not start.";
      break;
    case HostRelay::kNoAnswer:
      v.unvalidated = "the command host did not answer within " + std::to_string(waitMs / 1000) + " seconds.";
      break;
    case HostRelay::kLost:
      v.unvalidated = "the command host ended before it answered.";
      break;
    case HostRelay::kUnreadable:
      v.unvalidated = "the command host's answer cannot be read.";
      break;
  }
  LogMessage("KadDaemon> no command host validated %s%s%s", folder.c_str(), v.unvalidated.empty() ? "" : ": ",
             v.unvalidated.c_str());
  return v;
}

// The host's findings, for the caller's results log; or the message that
// the asset went unvalidated, so that no summary counts it as clean: of
// unvalidatedType, a warning where the request did its own work all the
// same (a commit), an error where validating was all it was for.
void PutValidationMessages(Response& out, uint32_t txid, const HostValidation& validation, const KUID& asset,
                           uint32_t unvalidatedType) {
  if (!txid) return;
  if (!validation.unvalidated.empty()) {
    out.notes.emplace_back(kNoteMessages,
                           BuildMessagesNotePayload(txid, {MakeMessage(unvalidatedType,
                                                                       "The asset could not be validated: " +
                                                                           validation.unvalidated,
                                                                       &asset)}));
    return;
  }
  if (validation.count == 0) return;
  std::vector<uint8_t> note;
  PutU32(note, txid);
  note.insert(note.end(), validation.messageList.begin(), validation.messageList.end());
  out.notes.emplace_back(kNoteMessages, std::move(note));
}

// The edit copy replaces the committed folder (which goes to the backups):
// the row and both renames commit in one transaction, the renames are then
// carried out, and a kill anywhere leaves the old asset or the new one.
void CommitAsset(DaemonContext& c, Session& session, uint32_t txid, Payload& in, Response& out) {
  const uint64_t handle = in.U64();
  const uint32_t flags = in.U32();
  const OpenAsset* open = FindHandle(session, handle);
  // The host is asked before the mutation lock is taken: its answer may
  // take a minute, which other connections' changes must not wait for.
  HostValidation validation;
  if (const std::optional<AssetRow> before = open ? c.database->FindAsset(open->kuid) : std::nullopt;
      before && before->openForEdit && IsDirectory(EditFolder(*before))) {
    validation = ValidateOnHost(c, session, "editing", EditFolder(*before));
    PutValidationMessages(out, txid, validation, before->kuid, kMessageWarning);
  }
  const std::unique_lock<std::mutex> lock = LockAssets(c);
  std::optional<AssetRow> found = open ? c.database->FindAsset(open->kuid) : std::nullopt;
  const auto fail = [&](const std::string& text) {
    if (txid) ErrorNote(out, txid, text, found ? &found->kuid : nullptr);
    PutBool(out.reply, false);
    PutBool(out.reply, false);
  };
  if (!found || !found->openForEdit || !IsDirectory(EditFolder(*found)))
    return fail("The asset is not open for edit.");
  AssetRow row = *found;
  LogMessage("KadDaemon> committing %s (flags %u)", row.folder.c_str(), flags);
  KillPoint(c, "commit:start");
  const TDBTagHandle config = LoadConfig(EditFolder(row));
  const KUID kuid = config.GetKUID(GetAssetConfigKeys().kuid, kNullKUID);
  if (config.IsNull()) return fail(WithConfigTrouble("Missing or unreadable config.txt", EditFolder(row)));
  if (kuid == kNullKUID) return fail(WithConfigTrouble("Missing or invalid kuid in config", EditFolder(row)));
  // Committed, the copy would take the place of the asset it names.
  if (!(kuid == row.kuid))
    return fail("The kuid in config.txt is " + std::string(KUIDToString(kuid).c_str()) + ", not this asset's.");
  std::vector<AssetRef> refs;
  DeriveFromConfig(row, refs, config);
  std::vector<FolderMove> moves;
  const std::string committed = CommittedFolder(row);
  if (IsDirectory(committed)) moves.push_back({committed, BackupPathFor(row.folder)});
  moves.push_back({EditFolder(row), committed});
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  row.locallyModified = row.locallyModified || row.installed;
  if (!row.installed) row.installedAt = now;
  row.modifiedAt = now;
  row.installed = true;
  row.openForEdit = false;
  // Only a validation that ran judges the asset: without one the mark stays
  // as the last one left it.
  if (validation.answered) row.faulty = !validation.passed;
  std::string reason;
  if (const std::string refused = FolderRefusingMoves(moves, &reason); !refused.empty())
    return fail(FolderRefusedText(refused, reason));
  // The edit copy's files were written by the user's own tools, which need
  // not have made them durable: on the disk before the row says committed,
  // or a power cut could take back what the user was told was committed.
  if (const std::string reason = MakeTreeDurable(EditFolder(row)); !reason.empty())
    return fail("The asset's files could not be written to the disk: " + reason + ".");
  const RowsBefore before = RowsAsTheyStand(*c.database, {row.kuid});
  if (!c.database->PutAsset(row, refs, moves))
    return fail("The asset database could not be updated: " + KadDatabase::LastFailure() + ".");
  KillPoint(c, "commit:planned");
  // Each rename reported on its own, so a test can stop the daemon between them.
  int step = 0;
  const ChangeOutcome done =
      FinishMoves(*c.database, moves, before, "the asset is still open for edit", "committed",
                  [&c, &step] { KillPoint(c, step++ == 0 ? "commit:moved-first" : "commit:moved-next"); });
  if (!done.failure.empty()) return fail(done.failure);
  PutBool(out.reply, true);
  PutBool(out.reply, validation.answered && !row.faulty);
}

// The local consist that carries the name, or one a live connection is
// making under it and has not committed yet; the null KUID when none does.
// Under assetMutation.
KUID ConsistCarryingName(DaemonContext& c, const std::string& name) {
  for (const KUID& kuid : SearchAssets(*c.database, *KADLocalConsistFilter()))
    if (const std::optional<AssetRow> row = c.database->FindAsset(kuid); row && row->name == name) return kuid;
  const auto making = c.consistsBeingMade.find(name);
  if (making == c.consistsBeingMade.end()) return kNullKUID;
  const std::optional<AssetRow> row = c.database->FindAsset(making->second.first);
  if (!making->second.second.expired() && row && row->openForEdit && !row->installed) return row->kuid;
  // Committed (the search finds it from now on), reverted, or left by a
  // connection that ended.
  c.consistsBeingMade.erase(making);
  return kNullKUID;
}

// A new asset: its folder is built in the staging area with a config.txt
// naming it, and goes to the edit folder with its row in one transaction.
// A null KUID is issued first (a kill in between wastes a number, which is
// never issued again). An asset already held and named by the request is
// opened for edit; a request for a new KUID never opens one.
void CreateAsset(DaemonContext& c, Session& session, uint32_t txid, Payload& in, Response& out) {
  KUID kuid = in.Kuid();
  const bool issued = kuid.IsNull();
  const bool consist = in.U8() == kKADCreateConsist && issued;
  const std::string name = in.Text();
  const auto none = [&out] {
    PutU64(out.reply, 0);
    PutKUID(out.reply, kNullKUID);
    PutPString(out.reply, "");
    PutString(out.reply, "");
  };
  // A new asset the system would not let the daemon make is told with the
  // system's reason.
  const auto failed = [&](const std::string& reason) {
    if (txid) {
      ErrorNote(out, txid,
                std::string(consist ? "Unable to create a consist asset: " : "Unable to create the asset: ") + reason +
                    ".",
                kuid.IsNull() ? nullptr : &kuid);
    }
    none();
  };
  // An asset under a KUID no command can name could never be reached again.
  if (!issued && !IsNameableKUID(kuid)) return none();
  const std::unique_lock<std::mutex> lock = LockAssets(c);
  if (consist) {
    if (const KUID carrier = ConsistCarryingName(c, name); !carrier.IsNull()) {
      PutU64(out.reply, 0);
      PutKUID(out.reply, carrier);
      PutPString(out.reply, "");
      PutString(out.reply, "");
      return;
    }
  }
  if (kuid.IsNull()) kuid = c.database->GenerateKUID();
  if (kuid.IsNull()) return failed("no KUID was issued: " + KadDatabase::LastFailure());
  const std::optional<AssetRow> known = c.database->FindAsset(kuid);
  if (issued && known) {
    LogMessage("KadDaemon> refused to create %s: the new KUID is held already", KUIDToString(kuid).c_str());
    return none();
  }
  if (known && (IsBuiltin(*known) || known->installed || known->openForEdit)) {
    std::optional<AssetRow> row = known;
    if (IsBuiltin(*row) || !OpenForEdit(c, *row, session).empty() || !(row = c.database->FindAsset(kuid)))
      return none();
    PutU64(out.reply, NewHandle(c, session, kuid, true));
    PutKUID(out.reply, kuid);
    PutPString(out.reply, row->name);
    PutString(out.reply, CurrentFolder(*row));
    return;
  }
  // A known asset whose files have gone (it is not installed) starts again
  // as a new one does, keeping its row and folder name.
  AssetRow row = known ? *known : AssetRow();
  row.kuid = kuid;
  if (!known) {
    row.folder = KUIDToCommandString(kuid).c_str();
    row.name = name;
  }
  row.openForEdit = true;
  std::string reason;
  const std::string staged = NewStagingFolder(&reason);
  if (staged.empty()) return failed(reason);
  TDBTagHandle config;
  config.EnsureContainer();
  config.SetKUID(GetAssetConfigKeys().kuid, kuid);
  config.SetString(GetAssetConfigKeys().username, Zun::PString(name.c_str()));
  Zun::FilePath configPath(staged.c_str());
  configPath.AddPath("config.txt");
  if (!SaveSoupFile(config, Zun::PString(), configPath, "txt")) {
    const std::string written = *Zun::File::LastFailure() ? Zun::File::LastFailure() : "it could not be written";
    std::error_code ec;
    fs::remove_all(staged, ec);
    return failed("its config.txt could not be written: " + written);
  }
  KillPoint(c, "create:staged");
  c.editOwners.Own(c, session, kuid);
  const std::vector<FolderMove> moves = {FolderMove{staged, EditFolder(row)}};
  const RowsBefore before = RowsAsTheyStand(*c.database, {kuid});
  std::string why;
  const std::string refused = FolderRefusingMoves(moves, &why);
  const bool planned = refused.empty() &&
                       (known ? c.database->PutAsset(row, {}, moves) : !c.database->CreateAsset(row, moves).IsNull());
  if (!planned) {
    std::error_code ec;
    fs::remove_all(staged, ec);
    return failed(refused.empty() ? KadDatabase::LastFailure()
                                  : "the folder '" + EscapeControlCharacters(refused) + "' cannot be written to" +
                                        (why.empty() ? std::string() : ": " + why));
  }
  KillPoint(c, "create:planned");
  if (const ChangeOutcome done = FinishMoves(*c.database, moves, before, "it was not created", "created");
      !done.failure.empty()) {
    std::error_code ec;
    if (!done.stays) fs::remove_all(staged, ec);
    if (txid) ErrorNote(out, txid, done.failure, &kuid);
    return none();
  }
  if (consist) c.consistsBeingMade[name] = {kuid, session.alive};
  PutU64(out.reply, NewHandle(c, session, kuid, true));
  PutKUID(out.reply, kuid);
  PutPString(out.reply, row.name);
  PutString(out.reply, EditFolder(row));
}

// Its folders go to the backups; the row goes (its local data stays).
void DeleteAsset(DaemonContext& c, uint32_t txid, Payload& in, Response& out) {
  const KUID kuid = in.Kuid();
  in.U8();
  const std::unique_lock<std::mutex> lock = LockAssets(c);
  const std::optional<AssetRow> row = c.database->FindAsset(kuid);
  if (!row) {
    if (txid) ErrorNote(out, txid, "Unknown AssetID.", &kuid);
    return PutBool(out.reply, false);
  }
  if (IsBuiltin(*row)) {
    if (txid) ErrorNote(out, txid, "Built-in assets cannot be deleted.", &kuid);
    return PutBool(out.reply, false);
  }
  std::vector<FolderMove> moves;
  if (IsDirectory(CommittedFolder(*row))) moves.push_back({CommittedFolder(*row), BackupPathFor(row->folder)});
  std::string editCopy;
  if (IsDirectory(EditFolder(*row))) {
    editCopy = BackupPathFor(row->folder + ".edit");
    moves.push_back({EditFolder(*row), editCopy});
  }
  std::string reason;
  if (const std::string refused = FolderRefusingMoves(moves, &reason); !refused.empty()) {
    if (txid) ErrorNote(out, txid, FolderRefusedText(refused, reason), &kuid);
    return PutBool(out.reply, false);
  }
  const RowsBefore before = RowsAsTheyStand(*c.database, {kuid});
  const bool ok = c.database->DeleteAsset(kuid, moves);
  if (!ok) {
    if (txid) ErrorNote(out, txid, "The asset database could not be updated: " + KadDatabase::LastFailure() + ".", &kuid);
    return PutBool(out.reply, false);
  }
  if (const std::string failure =
          FinishMutation(c, "delete:planned", moves, before,
                         row->installed ? "the asset is still installed" : "the asset is still open for edit",
                         "deleted");
      !failure.empty()) {
    if (txid) ErrorNote(out, txid, failure, &kuid);
    return PutBool(out.reply, false);
  }
  // Work not committed yet is not lost, but the user must know where it went.
  if (ok && txid && !editCopy.empty())
    out.notes.emplace_back(kNoteMessages,
                           BuildMessagesNotePayload(txid, {MakeMessage(kMessageWarning,
                                                                       "The asset was open for edit; its edit copy "
                                                                       "was moved to '" + EscapeControlCharacters(editCopy) + "'.",
                                                                       &kuid)}));
  PutBool(out.reply, ok);
}

// A posted write has no reply to say how it went: the connection's
// account keeps that until its command ends (EndCommand). what names the
// asset's field, as the failure says it.
void AccountWrite(Session& session, RowChange change, const KUID& kuid, const char* what) {
  ++session.account.postedWrites;
  if (change == RowChange::kChanged) {
    ++session.account.stored;
    return;
  }
  if (change == RowChange::kNoRow) {
    LogMessage("KadDaemon> %s for an asset not held ignored", what);
    return;
  }
  const std::string reason = KadDatabase::LastFailure();
  LogMessage("KadDaemon> the %s of %s could not be stored: %s", what, KUIDToString(kuid).c_str(), reason.c_str());
  ++session.account.systemFailures;
  if (session.account.failed) return;
  session.account.failed = true;
  session.account.firstFailure =
      MakeMessage(kMessageError, std::string("The ") + what + " could not be stored: " + reason + ".", &kuid);
}

void PutLocalData(DaemonContext& c, Session& session, Payload& in) {
  const KUID kuid = in.Kuid();
  const std::string name = in.Text();
  const uint32_t from = in.Position();
  in.Soup();
  const bool stored = c.database->WriteLocalData(kuid, name, in.Span(from, in.Position()));
  AccountWrite(session, stored ? RowChange::kChanged : RowChange::kFailed, kuid, "script data");
}

// The end of a command: its edits become the user's, or go back when it
// failed or the daemon met a failure of the system for it; the answer says
// what its posted writes got done.
void EndCommand(DaemonContext& c, Session& session, uint32_t txid, bool succeeded, Response& out) {
  Session::CommandAccount account = std::move(session.account);
  session.account = Session::CommandAccount();
  const bool failed = !succeeded || account.systemFailures > 0;
  std::vector<KUID> left;
  if (session.ownsEdits.load()) {
    const std::unique_lock<std::mutex> lock = LockAssets(c);
    left = c.editOwners.CommandEnded(c, session, failed);
  }
  if (txid) {
    std::vector<Message> messages;
    if (account.failed) messages.push_back(account.firstFailure);
    for (const KUID& kuid : left)
      messages.push_back(MakeMessage(kMessageWarning,
                                     "The command left the asset open for edit and its edit could not be taken back "
                                     "yet; the next repair takes it back.",
                                     &kuid));
    if (!messages.empty()) out.notes.emplace_back(kNoteMessages, BuildMessagesNotePayload(txid, messages));
  }
  PutU32(out.reply, account.postedWrites);
  PutU32(out.reply, account.stored);
  PutU32(out.reply, account.systemFailures);
}

void Note(Response& out, uint32_t txid, uint32_t type, const std::string& text) {
  out.notes.emplace_back(kNoteMessages, BuildMessagesNotePayload(txid, {MakeMessage(type, text)}));
}

TDBTagHandle LoadAssetConfig(const std::string& folder) { return LoadConfig(folder); }

void DeriveAssetRow(AssetRow& row, std::vector<AssetRef>& refs, const TDBTagHandle& config) {
  DeriveFromConfig(row, refs, config);
}

std::unique_lock<std::mutex> LockAssets(DaemonContext& c) {
  std::unique_lock<std::mutex> lock(c.assetMutation, std::try_to_lock);
  if (lock.owns_lock()) return lock;
  const std::shared_ptr<void> waiting = c.beginWait ? c.beginWait() : nullptr;
  lock.lock();
  return lock;
}

int HostWaitMs(DaemonContext& c, const char* key, int fallbackMs) {
  const std::optional<std::string> setting = c.database->ReadSetting("KadDaemon", key);
  if (!setting) return fallbackMs;
  int seconds = 0;
  const char* end = setting->data() + setting->size();
  const auto [at, error] = std::from_chars(setting->data(), end, seconds);
  if (error != std::errc() || at != end || seconds < 1 || seconds > 3600) {
    LogMessage("KadDaemon> \"%s\" is not a number of seconds from 1 to 3600; %d s are waited", key, fallbackMs / 1000);
    return fallbackMs;
  }
  return seconds * 1000;
}

}  // namespace Kad

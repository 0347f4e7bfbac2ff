#include "daemon/KadOperations.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>

#include <ctime>

#include "assetdb/AssetConfigKeys.h"
#include "assetdb/KADFilterElement.h"
#include "assetdb/KADInstallationPaths.h"
#include "assetdb/KADRequests.h"
#include "daemon/KadAssetFiles.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadDownloadPlan.h"
#include "daemon/KadInstall.h"
#include "daemon/KadTransfers.h"
#include "daemon/KadRecovery.h"
#include "daemon/KadRepair.h"
#include "daemon/KadSearch.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/TBuffer.h"
#include "foundation/files/TFile.h"
#include "foundation/files/TextUtilities.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/String.h"
#include "soup/BinarySoup.h"
#include "soup/ConfigText.h"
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

namespace {

struct Malformed {};

// Typed reads over the request payload; the first short or oversize read
// makes the whole request malformed.
class Payload {
 public:
  Payload(const uint8_t* data, size_t length) : m_data(data), m_length(length) {
    if (length) m_buffer.WriteBytes(data, static_cast<uint32_t>(length));
    m_buffer.Rewind();
  }
  uint32_t Position() { return m_buffer.Tell(); }
  // Bytes of the payload already read, from..to.
  std::vector<uint8_t> Span(uint32_t from, uint32_t to) const {
    if (from > to || to > m_length) throw Malformed{};
    return std::vector<uint8_t>(m_data + from, m_data + to);
  }
  const uint8_t* Data() const { return m_data; }
  size_t Length() const { return m_length; }
  uint64_t U64() {
    uint64_t v = 0;
    m_buffer.ReadInt64(v);
    Check();
    return v;
  }
  uint32_t U32() {
    uint32_t v = 0;
    m_buffer.ReadU32(v);
    Check();
    return v;
  }
  uint8_t U8() {
    uint8_t v = 0;
    m_buffer.ReadU8(v);
    Check();
    return v;
  }
  KUID Kuid() {
    KUID k;
    m_buffer.ReadKUID(k);
    Check();
    return k;
  }
  // A soup in the binary form; none for an empty one.
  TDBTagHandle Soup() {
    TDBTagHandle soup;
    if (!ReadBinarySoupFromStream(soup, m_buffer)) throw Malformed{};
    Check();
    return soup;
  }
  // Either string form: the text runs to its first zero byte.
  std::string Text() {
    Zun::String s;
    m_buffer.ReadString(s);
    Check();
    return std::string(s.c_str());
  }

 private:
  void Check() {
    if (m_buffer.Error() != TStream::kErrorNone) throw Malformed{};
  }
  const uint8_t* m_data;
  size_t m_length;
  TBuffer m_buffer;
};






void ErrorNote(Response& out, uint32_t txid, const std::string& text, const KUID* asset = nullptr) {
  out.notes.emplace_back(kNoteMessages, BuildMessagesNotePayload(txid, {MakeMessage(kMessageError, text, asset)}));
}

void AssetInfo(DaemonContext& c, Payload& in, Response& out) {
  const KUID kuid = in.Kuid();
  in.U32();  // what the caller wants filled; the record is always whole
  const std::optional<AssetRow> found = c.database->FindAsset(kuid);
  // No record for an asset the database does not hold: the client reads
  // that as "not held" and reports the unknown asset.
  if (!found) return;
  const AssetRow& row = *found;
  std::vector<uint8_t>& r = out.reply;
  PutKUID(r, row.kuid);
  PutString(r, row.name);
  PutString(r, row.categoryRegion);
  PutString(r, row.keywords);
  bool flags[18] = {};
  flags[0] = row.faulty;
  flags[2] = row.locallyModified;
  flags[3] = row.installed;
  flags[4] = IsBuiltin(row);
  flags[6] = row.onService;
  flags[7] = row.archived;
  flags[8] = row.openForEdit;
  flags[11] = row.missingDependencies;
  for (const bool f : flags) PutBool(r, f);
  PutU32(r, 0);
  PutU32(r, 0);  // no group-A code
  PutString(r, row.categoryEra);
  PutU32(r, 0);
  if (row.categoryClass.empty())
    PutU32(r, 0);
  else
    PutPString(r, row.categoryClass);
  PutString(r, row.categoryClass);
  for (int i = 0; i < 3; ++i) PutBool(r, false);
  PutU32(r, row.userFlag);
  PutF32(r, static_cast<float>(row.build));
  PutU64(r, static_cast<uint64_t>(row.installedAt));
  PutU64(r, static_cast<uint64_t>(row.modifiedAt));
  PutKUID(r, row.parent);
  PutBool(r, row.installed && FolderPresent(row));
}

void ConfigSoup(DaemonContext& c, uint32_t txid, Payload& in, Response& out) {
  const KUID kuid = in.Kuid();
  const std::optional<AssetRow> row = c.database->FindAsset(kuid);
  // An empty reply is "no soup": unknown, or nothing installed to read;
  // files that are gone are said so.
  if (!row || (!row->installed && !row->openForEdit)) return;
  if (!IsDirectory(CurrentFolder(*row))) {
    if (txid)
      ErrorNote(out, txid, "The asset could not be read: " + MissingAssetFolderReason(CurrentFolder(*row)) + ".",
                &kuid);
    return;
  }
  const TDBTagHandle config = LoadConfig(CurrentFolder(*row));
  if (!config.IsNull()) PutSoup(out.reply, config);
}

void ReadSettingsGroup(DaemonContext& c, Payload& in, Response& out) {
  TDBTagHandle group;
  group.EnsureContainer();
  for (const auto& [key, value] : c.database->ReadSettingsGroup(in.Text()))
    group.SetString(Zun::PString(key.c_str()), Zun::PString(value.c_str()));
  PutSoup(out.reply, group);
}

bool WriteSettingsGroup(DaemonContext& c, Payload& in) {
  const std::string section = in.Text();
  const TDBTagHandle group = in.Soup();
  std::vector<std::pair<std::string, std::string>> values;
  const int32_t n = static_cast<int32_t>(group.CountTags());
  for (int32_t i = 0; i < n; ++i) {
    const Zun::PString key = group.GetTagName(i);
    if (key.IsEmpty() || group.GetTagTypeByName(key) == kSoupTypeContainer) continue;
    values.emplace_back(key.c_str(), group.GetString(key).c_str());
  }
  if (c.database->WriteSettingsGroup(section, values)) {
    KillPoint(c, "setting:stored");
    return true;
  }
  LogMessage("KadDaemon> could not store settings group %s", section.c_str());
  return false;
}

void AssetFolder(DaemonContext& c, Payload& in, Response& out) {
  const KUID kuid = in.Kuid();
  in.U8();
  const std::optional<AssetRow> row = c.database->FindAsset(kuid);
  if (!row) {
    PutPString(out.reply, "");
    PutString(out.reply, "");
    return;
  }
  PutPString(out.reply, row->name);
  PutString(out.reply, CurrentFolder(*row));
}

void Resolve(DaemonContext& c, Payload& in, Response& out, bool newest) {
  const KUID kuid = in.Kuid();
  const std::optional<KUID> latest = c.database->NewestInstalled(kuid.user, kuid.content);
  if (newest) {
    PutKUID(out.reply, latest ? *latest : kuid);
    return;
  }
  const std::optional<AssetRow> exact = c.database->FindAsset(kuid);
  if (exact && exact->installed)
    PutKUID(out.reply, kuid);
  else
    PutKUID(out.reply, latest ? *latest : kNullKUID);
}

void Description(DaemonContext& c, Payload& in, Response& out) {
  const std::optional<AssetRow> row = c.database->FindAsset(in.Kuid());
  PutString(out.reply, row ? row->description : std::string());
}

// The asset's thumbnail: "thumbnail.jpg" (any case), else the picture the
// configuration names first, else the first "*.jpg" of the folder by name.
std::optional<fs::path> FindThumbnail(const std::string& folder) {
  std::error_code ec;
  std::optional<fs::path> named;
  const TDBTagHandle thumbnails = LoadConfig(folder).GetContainer(Zun::PString("thumbnails"));
  if (thumbnails.CountTags() > 0) {
    const std::string image = thumbnails.GetContainerAt(0).GetString(Zun::PString("image")).c_str();
    // Only a file inside the asset's own folder.
    if (!image.empty() && image.find("..") == std::string::npos && image[0] != '/' && image[0] != '\\') {
      std::string relative = image;
      std::replace(relative.begin(), relative.end(), '\\', '/');
      const fs::path candidate = (fs::path(folder) / relative).lexically_normal();
      if (fs::is_regular_file(candidate, ec)) named = candidate;
    }
  }
  std::vector<fs::path> pictures;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string name = it->path().filename().string();
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (lower == "thumbnail.jpg") return it->path();
    if (named) continue;
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".jpg") == 0) pictures.push_back(it->path());
  }
  if (named) return named;
  if (pictures.empty()) return std::nullopt;
  return *std::min_element(pictures.begin(), pictures.end());
}

void FileInfo(DaemonContext& c, Payload& in, Response& out) {
  const KUID kuid = in.Kuid();
  const uint32_t which = in.U32();
  std::optional<fs::path> file;
  if (which == kFileInfoThumbnail) {
    if (const std::optional<AssetRow> row = c.database->FindAsset(kuid)) file = FindThumbnail(CurrentFolder(*row));
  }
  std::error_code ec;
  const uintmax_t size = file ? fs::file_size(*file, ec) : 0;
  if (!file || ec) {
    PutPString(out.reply, "");
    PutString(out.reply, "");
    PutU32(out.reply, 0);
    return;
  }
  PutPString(out.reply, file->filename().string());
  PutString(out.reply, file->string());
  PutU32(out.reply, static_cast<uint32_t>(std::min<uintmax_t>(size, 0xFFFFFFFFu)));
}

void CreatorName(DaemonContext& c, Payload& in, Response& out) {
  const auto creator = c.database->FindCreator(in.U32());
  PutU32(out.reply, creator ? creator->first : 0xFFFFFFFFu);
  PutPString(out.reply, creator ? creator->second : std::string());
}

void ListBuilds(DaemonContext& c, Response& out) {
  std::string text = "KadDaemon 45607";
  const std::vector<double> builds = c.database->DistinctBuilds();
  if (!builds.empty()) {
    text += "; builds";
    for (const double b : builds) {
      char number[32];
      std::snprintf(number, sizeof number, " %.1f", b);
      text += number;
    }
  }
  PutPString(out.reply, text);
}


// ---- assets: open, edit, commit ----------------------------------------------






// Carries out the moves a mutation's transaction planned.
void FinishMutation(DaemonContext& c, const char* killStep) {
  KillPoint(c, killStep);
  CarryOutPlannedMoves(*c.database);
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
  if (const std::string refused = FolderRefusingMoves(moves, &why); !refused.empty())
    why = "the folder '" + EscapeControlCharacters(refused) + "' cannot be written to (" + why + ")";
  else if (!c.database->SetOpenForEdit(row.kuid, true, moves))
    why = "the asset database could not be updated";
  if (!why.empty()) {
    std::error_code ec;
    if (!staged.empty()) fs::remove_all(staged, ec);
    return why;
  }
  FinishMutation(c, "open:planned");
  return std::string();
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
  if (const std::string refused = FolderRefusingMoves(moves); !refused.empty()) {
    if (txid) ErrorNote(out, txid, FolderRefusedText(refused), &row->kuid);
    return PutBool(out.reply, false);
  }
  // An asset created and never committed has nothing to go back to.
  const bool ok = row->installed ? c.database->SetOpenForEdit(row->kuid, false, moves)
                                 : c.database->DeleteAsset(row->kuid, moves);
  if (ok) FinishMutation(c, "revert:planned");
  PutBool(out.reply, ok);
}

// What the command host made of an asset folder: its results log as the
// answer carried it (status, count, entries) and its result; or, when a
// host was there and gave no usable answer, why the asset went unvalidated.
struct HostValidation {
  bool answered = false;
  bool passed = true;
  uint32_t count = 0;
  std::vector<uint8_t> messageList;
  std::string unvalidated;
};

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
  if (const std::string refused = FolderRefusingMoves(moves); !refused.empty()) return fail(FolderRefusedText(refused));
  if (!c.database->PutAsset(row, refs, moves))
    return fail("The asset database could not be updated: " + KadDatabase::LastFailure() + ".");
  KillPoint(c, "commit:planned");
  // Each rename reported on its own, so a test can stop the daemon between them.
  int step = 0;
  CarryOutPlannedMoves(*c.database, [&c, &step] { KillPoint(c, step++ == 0 ? "commit:moved-first" : "commit:moved-next"); });
  PutBool(out.reply, true);
  PutBool(out.reply, validation.answered && !row.faulty);
}

// The local consist that carries the name, or one a live connection is
// making under it and has not committed yet; the null KUID when none does.
// Under assetMutation.
KUID ConsistCarryingName(DaemonContext& c, const std::string& name) {
  const std::vector<AssetRow> rows = c.database->AllAssets();
  for (const KUID& kuid : SearchAssets(*KADLocalConsistFilter(), rows, c.database->AllReferences()))
    for (const AssetRow& row : rows)
      if (row.kuid == kuid && row.name == name) return kuid;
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
  FinishMutation(c, "create:planned");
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
  if (const std::string refused = FolderRefusingMoves(moves); !refused.empty()) {
    if (txid) ErrorNote(out, txid, FolderRefusedText(refused), &kuid);
    return PutBool(out.reply, false);
  }
  const bool ok = c.database->DeleteAsset(kuid, moves);
  if (ok) FinishMutation(c, "delete:planned");
  else if (txid) ErrorNote(out, txid, "The asset database could not be updated: " + KadDatabase::LastFailure() + ".", &kuid);
  // Work not committed yet is not lost, but the user must know where it went.
  if (ok && txid && !editCopy.empty())
    out.notes.emplace_back(kNoteMessages,
                           BuildMessagesNotePayload(txid, {MakeMessage(kMessageWarning,
                                                                       "The asset was open for edit; its edit copy "
                                                                       "was moved to '" + EscapeControlCharacters(editCopy) + "'.",
                                                                       &kuid)}));
  PutBool(out.reply, ok);
}

void PutKUIDList(std::vector<uint8_t>& out, const std::vector<KUID>& kuids) {
  PutU32(out, static_cast<uint32_t>(kuids.size()));
  for (const KUID& k : kuids) PutKUID(out, k);
}

void References(DaemonContext& c, const KUID& kuid, int rel, Response& out) {
  std::vector<KUID> kuids;
  for (const AssetRef& ref : c.database->References(kuid, rel)) kuids.push_back(ref.ref);
  PutKUIDList(out.reply, kuids);
}

void Search(DaemonContext& c, Payload& in, Response& out) {
  const KADFilterDecodeResult filter = KADDecodeFilter(in.Data(), static_cast<uint32_t>(in.Length()));
  if (!filter.root) {
    LogMessage("KadDaemon> search filter refused: %s", filter.error ? filter.error : "unreadable");
    throw Malformed{};
  }
  PutKUIDList(out.reply, SearchAssets(*filter.root, c.database->AllAssets(), c.database->AllReferences()));
}

// Local data: the soup's bytes as they came; an empty soup when none.
void GetLocalData(DaemonContext& c, Payload& in, Response& out) {
  const KUID kuid = in.Kuid();
  const std::string name = in.Text();
  if (const std::optional<std::vector<uint8_t>> soup = c.database->ReadLocalData(kuid, name)) {
    out.reply.insert(out.reply.end(), soup->begin(), soup->end());
    return;
  }
  TDBTagHandle empty;
  empty.EnsureContainer();
  PutSoup(out.reply, empty);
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
    for (const AssetRow& row : c.database->AllAssets()) {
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
  std::string failure;
  std::vector<CDPMemberInFile> inFiles;
  const std::atomic<bool>& gone = session.clientGone;
  {
    std::unique_lock<std::mutex> lock(c.archiveLock);
    if (c.archivesBuilding >= kArchivesAtOnce && !gone.load()) {
      const std::shared_ptr<void> waiting = c.beginWait ? c.beginWait() : nullptr;
      c.archiveFreed.wait(lock, [&] { return c.archivesBuilding < kArchivesAtOnce || gone.load(); });
    }
    if (gone.load()) return;
    ++c.archivesBuilding;
  }
  struct Built {
    DaemonContext& c;
    ~Built() {
      {
        const std::lock_guard<std::mutex> lock(c.archiveLock);
        --c.archivesBuilding;
      }
      // All of them: one woken may find its client gone and not take the
      // turn.
      c.archiveFreed.notify_all();
    }
  } built{c};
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

}  // namespace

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

void HandleOperation(DaemonContext& context, uint32_t op, uint32_t txid, const uint8_t* payload, size_t length,
                     Response& out, Session* session) {
  out = Response();
  out.hasReply = txid != 0;
  char text[96];
  try {
    Payload in(payload, length);
    // What a command left open for its own work when it went without its
    // goodbye is taken back before anything looks at assets again.
    if (context.editOwners.Abandoned() && (op == kOpSearchAssets || (op >= kOpGetAssetConfigSoup && op <= kOpGetAssetArchive))) {
      const std::unique_lock<std::mutex> lock = LockAssets(context);
      context.editOwners.TakeBackAbandoned(context);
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

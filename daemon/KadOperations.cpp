#include "daemon/KadOperations.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>

#include "assetdb/KADInstallationPaths.h"
#include "daemon/KadDatabase.h"
#include "foundation/LogMessage.h"
#include "foundation/TBuffer.h"
#include "foundation/TFile.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/String.h"
#include "soup/BinarySoup.h"
#include "soup/ConfigText.h"
#include "soup/TDBTagHandle.h"

namespace Kad {

namespace fs = std::filesystem;

std::vector<uint8_t> Response::Frames(uint32_t txid) const {
  std::vector<uint8_t> out;
  for (const auto& [kind, payload] : notes) {
    const std::vector<uint8_t> frame = BuildFrame(kNoteTag, kind, payload);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  if (hasReply) {
    const std::vector<uint8_t> frame = BuildFrame(kReplyTag, txid, reply);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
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
  Payload(const uint8_t* data, size_t length) {
    if (length) m_buffer.WriteBytes(data, static_cast<uint32_t>(length));
    m_buffer.Rewind();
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
  TBuffer m_buffer;
};

void PutSoup(std::vector<uint8_t>& out, const TDBTagHandle& soup) {
  TBuffer buffer;
  WriteBinarySoup(buffer, soup);
  const Zun::DynamicBuffer* bytes = buffer.GetBuffer();
  out.insert(out.end(), bytes->Data(), bytes->Data() + bytes->DataLength());
}

// An asset's configuration: "config.chump" when it reads, else "config.txt".
TDBTagHandle LoadConfig(const std::string& folder) {
  TDBTagHandle soup;
  if (folder.empty()) return soup;
  Zun::FilePath chump(folder.c_str());
  chump.AddPath("config.chump");
  if (Zun::File::Exists(chump)) {
    TFile file;
    if (file.Open(chump, Zun::File::kRead) && ReadBinarySoupFromStream(soup, file) && !soup.IsNull()) return soup;
    soup = TDBTagHandle();
  }
  Zun::FilePath text(folder.c_str());
  text.AddPath("config.txt");
  TFile file;
  if (file.Open(text, Zun::File::kRead)) ReadConfigText(soup, file, false);
  return soup;
}

bool IsBuiltin(const AssetRow& row) { return row.location.rfind("builtin", 0) == 0; }

bool FolderPresent(const AssetRow& row) {
  std::error_code ec;
  return fs::is_directory(AssetFolderPath(row.location, row.folder), ec);
}

// The folder whose files stand for the asset now: the edit copy while it
// is open for edit.
std::string CurrentFolder(const AssetRow& row) {
  if (row.openForEdit) return AssetFolderPath("editing", row.folder);
  return AssetFolderPath(row.location, row.folder);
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
  PutU32(r, 255);
  PutF32(r, static_cast<float>(row.build));
  PutU64(r, static_cast<uint64_t>(row.installedAt));
  PutU64(r, static_cast<uint64_t>(row.modifiedAt));
  PutKUID(r, kNullKUID);
  PutBool(r, row.installed && FolderPresent(row));
}

void ConfigSoup(DaemonContext& c, Payload& in, Response& out) {
  const std::optional<AssetRow> row = c.database->FindAsset(in.Kuid());
  // An empty reply is "no soup": unknown, or nothing installed to read.
  if (!row || (!row->installed && !row->openForEdit)) return;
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

void WriteSettingsGroup(DaemonContext& c, Payload& in) {
  const std::string section = in.Text();
  const TDBTagHandle group = in.Soup();
  std::vector<std::pair<std::string, std::string>> values;
  const int32_t n = static_cast<int32_t>(group.CountTags());
  for (int32_t i = 0; i < n; ++i) {
    const Zun::PString key = group.GetTagName(i);
    if (key.IsEmpty() || group.GetTagTypeByName(key) == kSoupTypeContainer) continue;
    values.emplace_back(key.c_str(), group.GetString(key).c_str());
  }
  if (!c.database->WriteSettingsGroup(section, values))
    LogMessage("KadDaemon> could not store settings group %s", section.c_str());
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
  PutString(out.reply, creator ? creator->second : std::string());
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

void Note(Response& out, uint32_t txid, uint32_t type, const std::string& text) {
  Message m;
  m.type = type;
  m.text = text;
  out.notes.emplace_back(kNoteMessages, BuildMessagesNotePayload(txid, {m}));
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

// False for an operation this daemon does not carry out.
bool Dispatch(DaemonContext& c, uint32_t op, Payload& in, Response& out) {
  if (c.testOps && op == kOpTestNote) {
    TestNote(in, out);
    return true;
  }
  if (c.testOps && op == kOpTestFault) {
    TestFault(in, out);
    return true;
  }
  switch (op) {
    case kOpLiveness:
    case kOpRegisterHost:  // carried out by the connection as it reads
    case kOpHostAnswer:
      return true;
    case kOpGetAssetConfigSoup:
      ConfigSoup(c, in, out);
      return true;
    case kOpReadSettingsGroup:
      ReadSettingsGroup(c, in, out);
      return true;
    case kOpWriteSettingsGroup:
      WriteSettingsGroup(c, in);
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
    case kOpGenerateKUID:
      PutKUID(out.reply, c.database->GenerateKUID());
      return true;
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
      if (!c.database->WriteSetting(section, key, value))
        LogMessage("KadDaemon> could not store setting %s/%s", section.c_str(), key.c_str());
      return true;
    }
    case kOpListBuilds:
      ListBuilds(c, out);
      return true;
    case kOpCloseDaemon:
      out.stopDaemon = true;
      return true;
    default:
      return false;
  }
}

}  // namespace

void HandleOperation(DaemonContext& context, uint32_t op, uint32_t txid, const uint8_t* payload, size_t length,
                     Response& out) {
  out = Response();
  out.hasReply = txid != 0;
  char text[96];
  try {
    Payload in(payload, length);
    if (Dispatch(context, op, in, out)) return;
    out.reply.clear();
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
    out.stopDaemon = false;
    LogMessage("KadDaemon> operation %u failed: %s", op, e.what());
    if (txid == 0) return;
    std::snprintf(text, sizeof text, "KadDaemon: operation %u failed", op);
    Note(out, txid, kMessageError, text);
  }
}

}  // namespace Kad

// Search, and what the daemon tells of an asset: its information record,
// configuration, folder, description, files, references and local data.
#include "daemon/KadOperationHandlers.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "assetdb/KADFilterElement.h"
#include "assetdb/KADInstallationPaths.h"
#include "daemon/KadAssetFiles.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadOperations.h"
#include "daemon/KadSearch.h"
#include "foundation/files/LogMessage.h"
#include "soup/TDBTagHandle.h"

namespace Kad {

namespace fs = std::filesystem;

// Looks the asset up by its kuid and writes one flat record into the reply. Nothing in the record
// tags its fields, so the reader knows each by position alone: the order and width of every Put
// call here are the format, and the zeros and false values hold their places in it.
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
  // All 18 flags go out in index order, and an index not set below is sent as false. A new flag
  // must take an unused index, since growing the array would shift everything written after it.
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
  // The class goes out twice: here as a bare zero when empty or as a PString, then again as a
  // plain string in either case.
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
  // Unlike flags[3], which repeats what the database says, this one also needs the committed
  // folder on disk. An installed asset whose folder is gone sends true there and false here.
  PutBool(r, row.installed && FolderPresent(row));
}

void ConfigSoup(DaemonContext& c, uint32_t txid, Payload& in, Response& out) {
  const KUID kuid = in.Kuid();
  const std::optional<AssetRow> row = c.database->FindAsset(kuid);
  // An empty reply is "no soup": unknown, or nothing installed to read;
  // files that are gone are said so.
  if (!row || (!row->installed && !row->openForEdit)) return;
  // CurrentFolder gives the edit copy while the asset is open for edit, so an asset being edited
  // is read from there even when it was never installed.
  if (!IsDirectory(CurrentFolder(*row))) {
    // The note needs a request to belong to; with a txid of 0 the caller gets only the empty
    // reply.
    if (txid)
      ErrorNote(out, txid, "The asset could not be read: " + MissingAssetFolderReason(CurrentFolder(*row)) + ".",
                &kuid);
    return;
  }
  const TDBTagHandle config = LoadConfig(CurrentFolder(*row));
  // A configuration that cannot be read also leaves the reply empty, without a note.
  if (!config.IsNull()) PutSoup(out.reply, config);
}

void AssetFolder(DaemonContext& c, Payload& in, Response& out) {
  const KUID kuid = in.Kuid();
  // Read only to step over the byte; its value changes nothing.
  in.U8();
  const std::optional<AssetRow> row = c.database->FindAsset(kuid);
  if (!row) {
    // An unknown asset still gets both strings, so the reply keeps its shape.
    PutPString(out.reply, "");
    PutString(out.reply, "");
    return;
  }
  PutPString(out.reply, row->name);
  PutString(out.reply, CurrentFolder(*row));
}

// Both modes look for the newest installed asset with the same user and content, but fall back
// differently. With newest set, a kuid with none installed is answered with itself. Otherwise the
// exact kuid wins if it is installed, then the newest, then the null kuid; so a kuid that is held
// but not installed is answered with an installed sibling.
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
  // The configured picture is found first but only remembered, because a "thumbnail.jpg" met in
  // the folder scan still outranks it.
  std::error_code ec;
  std::optional<fs::path> named;
  const TDBTagHandle thumbnails = LoadConfig(folder).GetContainer(Zun::PString("thumbnails"));
  if (thumbnails.CountTags() > 0) {
    const std::string image = thumbnails.GetContainerAt(0).GetString(Zun::PString("image")).c_str();
    // Only a file inside the asset's own folder.
    if (!image.empty() && image.find("..") == std::string::npos && image[0] != '/' && image[0] != '\\') {
      std::string relative = image;
      // Configured paths may use backslashes: "art\icon.jpg" is looked up as "art/icon.jpg".
      std::replace(relative.begin(), relative.end(), '\\', '/');
      const fs::path candidate = (fs::path(folder) / relative).lexically_normal();
      if (fs::is_regular_file(candidate, ec)) named = candidate;
    }
  }
  std::vector<fs::path> pictures;
  // Opening the folder sets ec afresh, so a failed check of the configured picture does not end
  // the scan; a folder that cannot be opened simply yields no entries.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string name = it->path().filename().string();
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (lower == "thumbnail.jpg") return it->path();
    if (named) continue;
    // The length test keeps compare's start in range and passes over a file named just ".jpg".
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".jpg") == 0) pictures.push_back(it->path());
  }
  if (named) return named;
  if (pictures.empty()) return std::nullopt;
  // Directory order is unspecified, so the smallest path is taken to give the same picture each
  // time.
  return *std::min_element(pictures.begin(), pictures.end());
}

void FileInfo(DaemonContext& c, Payload& in, Response& out) {
  const KUID kuid = in.Kuid();
  const uint32_t which = in.U32();
  std::optional<fs::path> file;
  // Any other value of which leaves file unset and gets the empty answer below.
  if (which == kFileInfoThumbnail) {
    if (const std::optional<AssetRow> row = c.database->FindAsset(kuid)) file = FindThumbnail(CurrentFolder(*row));
  }
  std::error_code ec;
  const uintmax_t size = file ? fs::file_size(*file, ec) : 0;
  // A file that vanishes between the scan and the size query sets ec and is answered like no file
  // at all.
  if (!file || ec) {
    PutPString(out.reply, "");
    PutString(out.reply, "");
    PutU32(out.reply, 0);
    return;
  }
  PutPString(out.reply, file->filename().string());
  PutString(out.reply, file->string());
  // Sizes beyond 32 bits are capped, not wrapped: a 5 GiB file is sent as 4294967295 rather than
  // as 1 GiB.
  PutU32(out.reply, static_cast<uint32_t>(std::min<uintmax_t>(size, 0xFFFFFFFFu)));
}

void CreatorName(DaemonContext& c, Payload& in, Response& out) {
  const auto creator = c.database->FindCreator(in.U32());
  // An unknown creator is told by the id 0xFFFFFFFF with an empty name.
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
      // Builds 3.5 and 4.2 give "; builds 3.5 4.2"; builds that differ only past the first decimal
      // print alike.
      std::snprintf(number, sizeof number, " %.1f", b);
      text += number;
    }
  }
  PutPString(out.reply, text);
}

// The count comes first and tells the reader how many kuids follow; an empty list is just a zero
// count.
void PutKUIDList(std::vector<uint8_t>& out, const std::vector<KUID>& kuids) {
  PutU32(out, static_cast<uint32_t>(kuids.size()));
  for (const KUID& k : kuids) PutKUID(out, k);
}

// The rel numbers are those DeriveFromConfig gives: 0 for the kuid table, 1 for the obsolete
// table.
void References(DaemonContext& c, const KUID& kuid, int rel, Response& out) {
  std::vector<KUID> kuids;
  for (const AssetRef& ref : c.database->References(kuid, rel)) kuids.push_back(ref.ref);
  PutKUIDList(out.reply, kuids);
}

void Search(DaemonContext& c, Payload& in, Response& out) {
  // The whole payload is the filter. One that does not decode is thrown as malformed, since an
  // empty list would look like a search without matches.
  const KADFilterDecodeResult filter = KADDecodeFilter(in.Data(), static_cast<uint32_t>(in.Length()));
  if (!filter.root) {
    LogMessage("KadDaemon> search filter refused: %s", filter.error ? filter.error : "unreadable");
    throw Malformed{};
  }
  PutKUIDList(out.reply, SearchAssets(*c.database, *filter.root));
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
  // Makes the handle an empty container before it is written, so the caller receives a soup with
  // no tags instead of a null one.
  empty.EnsureContainer();
  PutSoup(out.reply, empty);
}

}  // namespace Kad

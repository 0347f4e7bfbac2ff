#include "soup/CDPFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/containers/KUIDListInsertUnique.h"
#include "platform/zun/standard/File.h"
#include "soup/BinarySoup.h"
#include "soup/KUIDForms.h"
#include "soup/SoupBytes.h"
#include "soup/SoupFiles.h"
#include "soup/SoupValues.h"
#include "soup/TDBContainerTag.h"

namespace {

using Zun::PString;

// Package keys, interned once for the process.
struct CDPKeys {
  PString kind{"kind"};
  PString packageVersion{"package-version"};
  PString assets{"assets"};
  PString contentsTable{"contents-table"};
  PString kuidTable{"kuid-table"};
  PString obsoleteTable{"obsolete-table"};
  PString kuid{"kuid"};
  PString files{"files"};
  PString compression{"compression"};
  PString dsid{"dsid"};
  PString folderIcon{"folder-icon"};
  PString cache{".cache"};
  PString obsoletesKuid{"obsoletes-kuid"};
  PString engine{"engine"};
  PString interior{"interior"};
  PString archive{"archive"};
  PString traincar{"traincar"};
  PString lzss{"LZSS"};
  // Read in this order: the order decides the dependency list's order.
  PString dependencyKeys[11] = {PString("alias"),          PString("bridgetrack"),  PString("bogey"),
                                PString("preview-mesh-kuid"), PString("map-kuid"), PString("product-category"),
                                PString("bogey-1"),        PString("bogey-1-r"),    PString("interior"),
                                PString("enginespec"),     PString("enginesound")};
};

const CDPKeys& Keys() {
  static const CDPKeys* keys = new CDPKeys();  // lives for the process, like the string cache
  return *keys;
}

// The interior a driven traincar without one of its own is shown with.
constexpr KUID kDefaultInterior{-10, 172, 127};

template <typename F>
void ForEachChild(const TDBTagHandle& soup, F f) {
  const uint32_t n = soup.CountTags();
  for (uint32_t i = 0; i < n; ++i) {
    PString name;
    TDBTagHandle child;
    if (!soup->GetChildAt(static_cast<int32_t>(i), name, child)) break;
    f(name, child);
  }
}

void EraseAll(KUIDList& list, const KUID& kuid) {
  for (auto it = KUIDListFind(list, kuid); !it.AtEnd(); it = KUIDListFind(list, kuid)) KUIDListErase(list, it);
}

void ReplaceTable(TDBTagHandle& package, const PString& name, const KUIDList& list) {
  TDBTagHandle table;
  KUIDListToSoup(table, list);
  package.SetContainer(name, table);
}

// A child name read as a whole decimal number; -1 when it does not read.
int64_t NameNumber(const PString& name) {
  const char* text = name.c_str();
  if (*text == '\0') return -1;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (*end != '\0' || value < 0 || value > INT32_MAX) return -1;
  return value;
}

// True when any child of the name was there.
bool RemoveEvery(TDBTagHandle& soup, const PString& name) {
  bool removed = false;
  for (uint32_t before = soup.CountTags(); before > 0; before = soup.CountTags()) {
    soup.RemoveTag(name);
    if (soup.CountTags() == before) break;
    removed = true;
  }
  return removed;
}

void AddPair(CDPDataSetID& total, const CDPDataSetID& part) {
  total.size += part.size;
  if (part.hash == 0) return;
  total.hash += part.hash;
  if (total.hash == 0) total.hash = 1;
}

}  // namespace

Zun::PString CheckCDPPackage(const TDBTagHandle& soup) {
  const CDPKeys& k = Keys();
  if (soup.IsNull() || !soup.GetString(k.kind).EqualsIgnoreCase(k.archive)) return PString(CDPMessage::kNotValid);
  if (soup.GetContainer(k.contentsTable).CountTags() != soup.GetContainer(k.assets).CountTags())
    return PString(CDPMessage::kDamaged);
  if (soup.GetInt(k.packageVersion, 0) != kCDPPackageVersion) return PString(CDPMessage::kNewerVersion);
  return PString();
}

Zun::PString OpenCDPFile(TDBTagHandle& out, const Zun::PString& location, const Zun::FilePath& path) {
  out.Release();
  TDBTagHandle soup;
  if (!LoadSoupFile(soup, location, path)) {
    // A file the system could not read (a broken disk) is no judgement of
    // its bytes: the system's reason stands.
    const std::string reason = Zun::File::LastFailure();
    for (const int error : {EIO, ENOMEM, EMFILE, ENFILE})
      if (reason == std::strerror(error)) return PString(reason.c_str());
    return PString(CDPMessage::kNotValid);
  }
  PString message = CheckCDPPackage(soup);
  if (message.IsNull()) out = std::move(soup);
  return message;
}

Zun::PString SaveCDPFile(const TDBTagHandle& package, const Zun::FilePath& path) {
  if (BinarySoupBodySize(package) > kBinarySoupMaxBodyBytes) return PString(CDPMessage::kTooLarge);
  if (!SaveSoupFile(package, PString(), path)) {
    // The true reason when the file system gave one (a missing folder, a
    // full disk); the old words only for a name the save does not take.
    const char* reason = Zun::File::LastFailure();
    return PString(*reason ? reason : CDPMessage::kSaveFailed);
  }
  return PString();
}

Zun::PString AddAssetToCDP(TDBTagHandle& package, TDBTagHandle& asset) {
  const CDPKeys& k = Keys();
  const KUID kuid = asset.GetKUID(k.kuid, kNullKUID);
  if (kuid.IsNull()) return PString(CDPMessage::kNoKUID);
  if (FindCDPAssetEntry(package, kuid) != kCDPEntryNotFound) {
    PString message;
    message.Setf(CDPMessage::kDuplicateKUID, KUIDToString(kuid).c_str());
    return message;
  }
  TDBTagHandle assets = package.GetContainer(k.assets);
  asset.EnsureContainer();
  assets.EnsureContainer();
  assets->AddChild(KUIDToString(kuid), asset);
  // Stored back, so that like every key set here it moves to the end, which
  // fixes the order of the package's keys on disk. A container read from a
  // file stays where it is: it is a view of that file, and storing it into
  // the file it came from would make the file hold itself.
  if (dynamic_cast<TDBContainerTag*>(assets.Get())) package.SetContainer(k.assets, assets);

  KUIDList contents, dependencies, obsoletes;
  ForEachChild(assets, [&](const PString&, const TDBTagHandle& entry) {
    if (entry->GetType() != kSoupTypeContainer) return;
    const KUID entryKUID = entry.GetKUID(k.kuid, kNullKUID);
    KUIDListAppend(contents, entryKUID);
    CollectCDPDependencies(entry, entryKUID, dependencies);
    CollectCDPObsoletes(entry, entryKUID, obsoletes);
  });
  // The dependency list holds each KUID once, so this drops every asset the
  // package carries itself.
  contents.ForEach([&](const KUID& contained) { EraseAll(dependencies, contained); });
  ReplaceTable(package, k.contentsTable, contents);
  ReplaceTable(package, k.kuidTable, dependencies);
  ReplaceTable(package, k.obsoleteTable, obsoletes);
  package.SetString(k.kind, k.archive);
  package.SetInt(k.packageVersion, kCDPPackageVersion);
  return PString();
}

uint32_t GetCDPAssetsTable(const TDBTagHandle& package) { return package.GetContainer(Keys().assets).CountTags(); }

TDBTagHandle GetCDPAssetEntry(const TDBTagHandle& package, uint32_t index) {
  const TDBTagHandle assets = package.GetContainer(Keys().assets);
  if (index >= assets.CountTags()) return TDBTagHandle();
  return assets.GetContainerAt(static_cast<int32_t>(index));
}

uint32_t FindCDPAssetEntry(const TDBTagHandle& package, const KUID& kuid) {
  const TDBTagHandle assets = package.GetContainer(Keys().assets);
  const uint32_t n = assets.CountTags();
  for (uint32_t i = 0; i < n; ++i) {
    const TDBTagHandle entry = assets.GetContainerAt(static_cast<int32_t>(i));
    if (!entry.IsNone() && KUIDEquals(entry.GetKUID(Keys().kuid, kNullKUID), kuid)) return i;
  }
  return kCDPEntryNotFound;
}

TDBTagHandle GetCDPFilesTable(const TDBTagHandle& entry) { return entry.GetContainer(Keys().files); }

Zun::PString GetCDPCompression(const TDBTagHandle& entry) { return entry.GetString(Keys().compression); }

Zun::PString GetCDPEntryCompression(const TDBTagHandle& package, const TDBTagHandle& entry) {
  if (entry.HasTag(Keys().compression)) return GetCDPCompression(entry);
  return GetCDPCompression(package);
}

void InitCDPFileEntryLZSS(TDBTagHandle& entry) { entry.SetString(Keys().compression, Keys().lzss); }

void StripCDPEntryToAssetConfig(const TDBTagHandle& entry, bool& changed, TDBTagHandle& out) {
  const CDPKeys& k = Keys();
  out.Release();
  out.CopySoupFrom(entry);
  // Every copy of a package key goes: a second "files" must not end up in
  // the configuration.
  for (const PString* key : {&k.files, &k.dsid, &k.compression, &k.folderIcon}) RemoveEvery(out, *key);

  if (out.HasTag(k.kind)) {
    const PString kind = out.GetString(k.kind);
    const PString lower = kind.ToLower();
    if (lower != kind) {
      out.SetString(k.kind, lower);
      changed = true;
    }
  }
  if (RemoveEvery(out, k.cache)) changed = true;

  KUIDList dependencies;
  CollectCDPDependencies(entry, entry.GetKUID(k.kuid, kNullKUID), dependencies);
  TDBTagHandle table = out.GetContainer(k.kuidTable);
  if (table.CountTags() == 0) {
    if (KUIDListCount(dependencies) == 0) return;
    KUIDListToSoup(table, dependencies);
    out.SetContainer(k.kuidTable, table);
    changed = true;
    return;
  }
  KUIDList present;
  CollectKUIDChildren(table, present);
  int64_t highest = -1;
  ForEachChild(table, [&](const PString& name, const TDBTagHandle&) {
    const int64_t number = NameNumber(name);
    if (number > highest) highest = number;
  });
  dependencies.ForEach([&](const KUID& kuid) {
    if (!KUIDListFind(present, kuid).AtEnd()) return;
    PString name;
    name.Setf("%lld", static_cast<long long>(++highest));
    table.SetKUID(name, kuid);
    changed = true;
  });
}

void CollectCDPDependencies(const TDBTagHandle& entry, const KUID& kuid, KUIDList& list) {
  const CDPKeys& k = Keys();
  KUIDList found;
  CollectSoupKUIDs(entry, found);
  CollectKUIDChildren(entry.GetContainer(k.kuidTable), found);
  for (const PString& key : k.dependencyKeys) KUIDListInsertUnique(found, entry.GetKUID(key, kNullKUID));
  if (entry.GetString(k.kind).EqualsIgnoreCase(k.traincar) && entry.GetInt(k.engine, -1) == 1 &&
      entry.GetKUID(k.interior, kNullKUID).IsNull()) {
    KUIDListInsertUnique(found, kDefaultInterior);
  }

  KUIDList excluded;
  CollectKUIDChildren(entry.GetContainer(k.obsoleteTable), excluded);
  // An asset never depends on what it replaces.
  KUIDListInsertUnique(excluded, entry.GetKUID(k.obsoletesKuid, kNullKUID));
  KUIDListAppend(excluded, kuid);
  excluded.ForEach([&](const KUID& gone) { EraseAll(found, gone); });
  found.ForEach([&](const KUID& dependency) { KUIDListInsertUnique(list, dependency); });
}

void CollectCDPObsoletes(const TDBTagHandle& entry, const KUID& kuid, KUIDList& list) {
  const CDPKeys& k = Keys();
  CollectKUIDChildren(entry.GetContainer(k.obsoleteTable), list);
  KUIDListInsertUnique(list, entry.GetKUID(k.obsoletesKuid, kNullKUID));
  const auto self = KUIDListFind(list, kuid);
  if (!self.AtEnd()) KUIDListEraseSwapLast(list, self);
}

void CDPDataSetHasher::Add(const uint8_t* data, size_t size) {
  uint32_t h = m_hash;
  // Walked by pointer, so each word is one load rather than four byte loads
  // (a 32-bit index might wrap, which keeps the compiler from joining them).
  for (const uint8_t *p = data, *end = data + (size & ~size_t{3}); p != end; p += 4) {
    h += LoadU32LE(p);
    // Bit 31 is dropped on each turn: the stored identifiers depend on it.
    h = (h << 1) | (h >> 30);
  }
  m_hash = h;
}

CDPDataSetID CDPDataSetHasher::Finish(uint32_t total) const {
  CDPDataSetID pair;
  if (total < 5) return pair;
  pair.size = total & ~3u;
  pair.hash = m_hash == 0 ? 1 : m_hash;
  return pair;
}

CDPDataSetID ComputeDSIDOfBytes(const uint8_t* data, uint32_t size) {
  if (!data || size < 5) return CDPDataSetID();
  CDPDataSetHasher hasher;
  hasher.Add(data, size);
  return hasher.Finish(size);
}

void AddDSID(CDPDataSetID& total, const CDPDataSetID& part) { AddPair(total, part); }

CDPDataSetID ComputeDSID(const TDBTagHandle& container) {
  CDPDataSetID total;
  ForEachChild(container, [&](const PString&, const TDBTagHandle& child) {
    switch (child->GetType()) {
      case kSoupTypeContainer:
        AddPair(total, ComputeDSID(child));
        break;
      case kSoupTypeBinary:
        AddPair(total, ComputeDSIDOfBytes(child->DataPointer(), child->DataSize()));
        break;
      default:
        break;
    }
  });
  return total;
}

Zun::PString DSIDToString(const CDPDataSetID& dsid) {
  PString text;
  text.Setf("%d:%d", static_cast<int32_t>(dsid.size), static_cast<int32_t>(dsid.hash));
  return text;
}

bool CDPEntryMatchesDSID(const TDBTagHandle& entry) {
  return entry.GetString(Keys().dsid) == DSIDToString(ComputeDSID(GetCDPFilesTable(entry)));
}

bool CDPEntryCarriesDSID(const TDBTagHandle& entry) { return !entry.GetString(Keys().dsid).IsEmpty(); }

std::string CDPDSIDMismatch(const KUID& kuid) {
  return std::string("The files of ") + KUIDToString(kuid).c_str() + " do not match their dsid.";
}

void SetCDPEntryDSID(TDBTagHandle& entry) { SetCDPEntryDSID(entry, ComputeDSID(GetCDPFilesTable(entry))); }

void SetCDPEntryDSID(TDBTagHandle& entry, const CDPDataSetID& dsid) { entry.SetString(Keys().dsid, DSIDToString(dsid)); }

bool ReadBinarySoupFromStreamUnchecked(TStream& stream, TDBTagHandle& out) {
  ReadBinarySoupFromStream(out, stream);
  return true;
}

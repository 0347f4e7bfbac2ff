/*
 * Keeps one shared, reference-counted spec per KUID, built from the configuration in the asset's
 * folder. LoadAssetSpec resolves the requested KUID through the daemon, looks in the cache, and
 * otherwise has CreateSpecFromFolder pick a factory by kind, insert the new spec and load it. A
 * spec is indexed by KUID and listed as live until it proves invalid or is destroyed. The cache's
 * lock guards these lists and is taken again by a thread already holding it, so it must allow
 * that. Dropping the last reference deletes nothing; ReportLeakedSpecs, run as the cache is
 * destroyed, does that.
 */
#include "assetdb/KADSpecCache.h"

#include <strings.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "assetdb/AssetConfigKeys.h"
#include "assetdb/KADAssetConfig.h"
#include "assetdb/KADAssetInfo.h"
#include "assetdb/KADRequests.h"
#include "foundation/files/LogMessage.h"
#include "platform/zun/standard/AnsiString.h"
#include "platform/zun/standard/SingleLock.h"
#include "soup/KUIDForms.h"
#include "soup/TDBTagHandle.h"

namespace {

std::atomic<KADSpecCache*> g_cache{nullptr};
std::atomic<KADSpecLabeller> g_labeller{nullptr};

// Compares pointers, not KUIDs, and does nothing when the spec is not in the list; Unlink relies
// on both.
void Erase(std::vector<PellorquinSpec*>& list, PellorquinSpec* spec) {
  list.erase(std::remove(list.begin(), list.end(), spec), list.end());
}

// Orders by user, then content, then version, so two versions of one asset keep separate entries
// in the map.
struct KUIDLess {
  bool operator()(const KUID& a, const KUID& b) const {
    if (a.user != b.user) return a.user < b.user;
    if (a.content != b.content) return a.content < b.content;
    return a.version < b.version;
  }
};

// Requested KUID -> the KUID the daemon answered for it.
struct Resolutions {
  std::mutex lock;
  std::map<KUID, KUID, KUIDLess> map;
};

// Made on first use and not freed, so that a cache destroyed while the program exits can still
// clear it.
Resolutions& GetResolutions() {
  static Resolutions* resolutions = new Resolutions;
  return *resolutions;
}

bool NeverHasSpec(const KUID& kuid) { return kuid.IsNull() || KUIDEquals(kuid, KUID(-1, -2, 127)); }

// A build value times 100, truncated toward zero, multiplied in single
// precision: 3.49 gives 348, which is what the stored builds have always
// been compared by.
int32_t BuildTimes100(float build) {
  const float product = build * 100.0f;
  return static_cast<int32_t>(product);
}

}  // namespace

PellorquinSpec::PellorquinSpec(const KUID& kuid, const Zun::String& folder, const Zun::String& second)
    : m_kuid(kuid), m_folder(folder), m_second(second) {
  // A spec with the null KUID is special from the start: MarkSpecLoaded puts it among the invalid
  // ones whatever IsValid says.
  m_state.store(kuid.IsNull() ? kSpecial : 0);
}

// Takes the spec out of every list of the current cache, so no list is left with a dangling
// pointer. Once the cache has withdrawn itself there is nothing to unlink from, and a spec that
// outlived it can still be deleted.
PellorquinSpec::~PellorquinSpec() {
  if (KADSpecCache* cache = KADSpecCache::Instance()) {
    Zun::SingleLock lock(&cache->m_lock, true);
    cache->Unlink(this);
  }
}

KorvexBaseSpec::KorvexBaseSpec(const KUID& kuid, const Zun::String& folder, const CachedArchiveHandle& archive,
                               const TDBTagHandle& config)
    : PellorquinSpec(kuid, folder, Zun::String()) {
  SetArchive(archive);
  const AssetConfigKeys& keys = GetAssetConfigKeys();
  m_kind = config.GetString(keys.kind);
  m_build = config.GetFloat(keys.korvexBuild, 1.3f);
  const Zun::PString script = config.GetString(keys.script);
  const char* file = script.c_str();
  // One leading slash is dropped: "/main" becomes "main".
  if (*file == '/') ++file;
  m_scriptFile = Zun::String(file);
  m_scriptClass = config.GetString(keys.className);
  m_scriptBaseClass = config.GetString(keys.scriptClass);
  m_categoryClass = Zun::String(config.GetString(keys.categoryClass).c_str());
  static const Zun::PString kIncludeTable("script-include-table");
  const TDBTagHandle includes = config.GetContainer(kIncludeTable);
  // The KUIDs are the values of the table's tags, kept in tag order; a tag that yields no KUID is
  // skipped.
  for (uint32_t i = 0; i < includes.CountTags(); ++i) {
    const KUID kuid = includes.GetKUID(includes.GetTagName(static_cast<int32_t>(i)), kNullKUID);
    if (!kuid.IsNull()) m_includeTable.push_back(kuid);
  }
  // Only builds below 2.5 get an asset file name. A configuration without a build counts as 1.3,
  // giving 130, and gets one, "default" if it names none; 2.5 gives 250 and leaves the name empty.
  if (BuildTimes100(m_build) < 250) {
    Zun::AnsiString name(config.HasTag(keys.assetFilename) ? config.GetString(keys.assetFilename).c_str() : "default");
    name.ToLower();
    m_assetFileName = Zun::String(name.c_str());
  }
}

bool KorvexBaseSpec::SupportsBuildVersion(float version) const {
  // Both sides are truncated the same way, so whole hundredths are compared: a 2.5 asset supports
  // 2.4, as 250 is at least 240.
  return BuildTimes100(m_build) >= BuildTimes100(version);
}

KorvexBaseSpec::~KorvexBaseSpec() = default;

// A factory deleted on its own leaves both the list and the default slot, so FindFactory cannot
// hand out a freed one.
PQSpecFactory::~PQSpecFactory() {
  if (KADSpecCache* cache = KADSpecCache::Instance()) {
    Zun::SingleLock lock(&cache->m_lock, true);
    cache->m_factories.erase(std::remove(cache->m_factories.begin(), cache->m_factories.end(), this),
                             cache->m_factories.end());
    if (cache->m_defaultFactory == this) cache->m_defaultFactory = nullptr;
  }
}

KADScript_KorvexBaseSpecFactory::KADScript_KorvexBaseSpecFactory()
    : PQSpecFactory(Zun::PString("--KADScript_KorvexBaseSpecFactory--")) {}

PellorquinSpec* KADScript_KorvexBaseSpecFactory::Create(const KUID& kuid, const Zun::String& folder,
                                                        const CachedArchiveHandle& archive,
                                                        const TDBTagHandle& config) {
  return new KorvexBaseSpec(kuid, folder, archive, config);
}

KADSpecCache::KADSpecCache() {
  KADSpecCache* expected = nullptr;
  // The first cache made becomes the shared instance; one made while it exists does not replace
  // it.
  g_cache.compare_exchange_strong(expected, this);
}

KADSpecCache::~KADSpecCache() {
  // Must run while this cache is still the instance: the destructors of the specs and factories it
  // deletes find the cache through Instance to take themselves out of its lists.
  ReportLeakedSpecs(this);
  Zun::SingleLock lock(&m_lock, true);
  KADSpecCache* self = this;
  g_cache.compare_exchange_strong(self, nullptr);
  // What is still held is reported and left alone: its holders may still
  // read it, and it no longer belongs to any cache.
  m_live.clear();
  m_index.clear();
  // From here on Insert refuses every spec.
  m_closed = true;
  KADResetSpecResolutions();
}

KADSpecCache* KADSpecCache::Instance() { return g_cache.load(); }

uint32_t KADSpecCache::Bucket(const KUID& kuid) {
  const uint32_t hash = (static_cast<uint32_t>(kuid.content) << 5) ^ static_cast<uint32_t>(kuid.version) ^
                        static_cast<uint32_t>(kuid.user);
  return hash % kBuckets;
}

// Takes no reference. A caller that goes on to use the spec must hold the lock from before this
// call until it has raised the count, as AcquireSpec does.
PellorquinSpec* KADSpecCache::Find(const KUID& kuid) {
  Zun::SingleLock lock(&m_lock, true);
  if (m_index.empty()) return nullptr;
  for (PellorquinSpec* spec : m_index[Bucket(kuid)])
    if (KUIDEquals(spec->m_kuid, kuid)) return spec;
  return nullptr;
}

// On false the spec still belongs to the caller, who has to delete it; the cause is either a
// closed cache or a spec already present for that KUID.
bool KADSpecCache::Insert(PellorquinSpec* spec) {
  Zun::SingleLock lock(&m_lock, true);
  if (m_closed || Find(spec->m_kuid)) return false;
  // The buckets are made with the first spec: most commands cache none.
  if (m_index.empty()) m_index.resize(kBuckets);
  m_live.push_back(spec);
  m_index[Bucket(spec->m_kuid)].push_back(spec);
  return true;
}

// Affects lookup only: the spec stays in the live list.
void KADSpecCache::Remove(PellorquinSpec* spec) {
  Zun::SingleLock lock(&m_lock, true);
  if (!m_index.empty()) Erase(m_index[Bucket(spec->m_kuid)], spec);
}

// The caller holds the lock, since the first two erasures take none themselves.
void KADSpecCache::Unlink(PellorquinSpec* spec) {
  Erase(m_invalid, spec);
  Erase(m_live, spec);
  Remove(spec);
}

// The spec can no longer be found, so a later load of the same KUID may insert a fresh one. It
// stays in the invalid list, entered once, until it is destroyed. Called with the lock held.
void KADSpecCache::MakeInvalid(PellorquinSpec* spec) {
  Remove(spec);
  Erase(m_live, spec);
  if (std::find(m_invalid.begin(), m_invalid.end(), spec) == m_invalid.end()) m_invalid.push_back(spec);
}

// The cache owns the factory from here on: ReportLeakedSpecs deletes it, so it has to come from
// new. A factory given only to SetDefaultFactory is forgotten there, not deleted.
void KADSpecCache::RegisterFactory(PQSpecFactory* factory) {
  Zun::SingleLock lock(&m_lock, true);
  m_factories.push_back(factory);
}

// Case is ignored and the first registered match wins. A factory with an empty name is never
// matched by kind, but can still serve as the default.
PQSpecFactory* KADSpecCache::FindFactory(const Zun::PString& kind) {
  Zun::SingleLock lock(&m_lock, true);
  for (PQSpecFactory* factory : m_factories)
    if (!factory->Name().IsEmpty() && strcasecmp(factory->Name().c_str(), kind.c_str()) == 0) return factory;
  return m_defaultFactory;
}

PQSpecFactory* KADSpecCache::SetDefaultFactory(PQSpecFactory* factory) {
  Zun::SingleLock lock(&m_lock, true);
  PQSpecFactory* previous = m_defaultFactory;
  m_defaultFactory = factory;
  return previous;
}

uint32_t KADSpecCache::CountLive() {
  Zun::SingleLock lock(&m_lock, true);
  return static_cast<uint32_t>(m_live.size());
}

uint32_t KADSpecCache::CountInvalid() {
  Zun::SingleLock lock(&m_lock, true);
  return static_cast<uint32_t>(m_invalid.size());
}

bool KADSpecCache::PurgePass() {
  bool deleted = false;
  // A copy, because each deletion edits m_live through the spec's destructor.
  const std::vector<PellorquinSpec*> live = m_live;
  for (PellorquinSpec* spec : live) {
    // An earlier deletion of this pass may have taken it already.
    if (std::find(m_live.begin(), m_live.end(), spec) == m_live.end()) continue;
    if (spec->m_references.load() != 0) continue;
    delete spec;
    deleted = true;
  }
  return deleted;
}

PellorquinSpec* AcquireSpec(const KUID& kuid) {
  if (NeverHasSpec(kuid)) return nullptr;
  KADSpecCache* cache = KADSpecCache::Instance();
  if (!cache) return nullptr;
  // One lock covers both the lookup and the count, so a purge cannot delete the spec between them.
  Zun::SingleLock lock(&cache->Lock(), true);
  PellorquinSpec* spec = cache->Find(kuid);
  if (spec) spec->m_references.fetch_add(1);
  return spec;
}

void ReleaseSpec(PellorquinSpec* spec) {
  if (!spec) return;
  // A release without an acquire must not wrap the count and pin the spec.
  uint32_t count = spec->m_references.load();
  // A failed exchange reloads count, so the loop tries again with the current value and stops at
  // zero.
  while (count != 0 && !spec->m_references.compare_exchange_weak(count, count - 1)) {
  }
}

// Only the first caller loads the spec; a later one returns at once, without waiting for Load to
// finish. Load and OnLoaded run outside the lock taken here, which covers just the verdict and the
// move to the invalid list.
void MarkSpecLoaded(PellorquinSpec* spec) {
  uint8_t expected = 0;
  if (!spec->m_loadStarted.compare_exchange_strong(expected, 1)) return;
  spec->Load();
  KADSpecCache* cache = KADSpecCache::Instance();
  if (!cache) return;
  bool valid;
  {
    Zun::SingleLock guard(&cache->m_lock, true);
    valid = !spec->IsSpecial() && spec->IsValid();
    if (valid)
      spec->m_state.fetch_or(PellorquinSpec::kValid);
    else
      cache->MakeInvalid(spec);
  }
  if (valid) spec->OnLoaded();
}

PellorquinSpec* CreateSpecFromFolder(const KUID& kuid, const Zun::PString& contentSet, const Zun::FilePath& folder) {
  KADSpecCache* cache = KADSpecCache::Instance();
  if (!cache || NeverHasSpec(kuid)) return nullptr;
  TDBTagHandle config;
  if (!LoadAssetConfigSoup(contentSet, folder, config)) return nullptr;
  const CachedArchiveHandle archive = GetContentSetArchivePath(contentSet);
  const Zun::String path(folder.c_str());
  PQSpecFactory* factory = cache->FindFactory(config.GetString(GetAssetConfigKeys().kind));
  PellorquinSpec* spec =
      factory ? factory->Create(kuid, path, archive, config) : new KorvexBaseSpec(kuid, path, archive, config);
  if (!spec) return nullptr;
  {
    Zun::SingleLock lock(&cache->Lock(), true);
    // One spec per KUID: a second one made meanwhile is dropped, and the
    // caller gets the one already there.
    if (!cache->Insert(spec)) {
      PellorquinSpec* present = cache->Find(kuid);
      // The destructor takes the lock again and erases by pointer, so the spec already present for
      // this KUID keeps its place.
      delete spec;
      // Nothing present means that Insert refused because the cache is closed, not because of a
      // duplicate.
      if (!present) return nullptr;
      present->m_references.fetch_add(1);
      spec = present;
    } else {
      spec->m_references.fetch_add(1);
    }
  }
  MarkSpecLoaded(spec);
  return spec;
}

KADSpecLabeller KADSetSpecLabeller(KADSpecLabeller labeller) { return g_labeller.exchange(labeller); }

void ReportLeakedSpecs(KADSpecCache* cache) {
  if (!cache) return;
  Zun::SingleLock lock(&cache->m_lock, true);
  const std::vector<PellorquinSpec*> invalid = cache->m_invalid;
  for (PellorquinSpec* spec : invalid) delete spec;
  cache->m_invalid.clear();
  // Repeated until a pass deletes nothing, since deleting one spec may release another. If B comes
  // before A in the list and A holds B, the first pass skips B and deletes A, and the second
  // deletes B.
  while (cache->PurgePass()) {
  }
  if (!cache->m_live.empty()) {
    LogMessage("Leaked specs:");
    const KADSpecLabeller labeller = g_labeller.load();
    for (PellorquinSpec* spec : cache->m_live) {
      const Zun::String label = labeller ? labeller(*spec) : FormatAssetLabel(*spec);
      LogMessage("  (%4d) - %s", static_cast<int>(spec->ReferenceCount()), label.c_str());
    }
  }
  // Copied for the same reason as the specs: each factory's destructor erases it from m_factories.
  const std::vector<PQSpecFactory*> factories = cache->m_factories;
  for (PQSpecFactory* factory : factories) delete factory;
  cache->m_factories.clear();
  cache->m_defaultFactory = nullptr;
}

void KADResetSpecResolutions() {
  Resolutions& r = GetResolutions();
  std::lock_guard<std::mutex> guard(r.lock);
  r.map.clear();
}

PellorquinSpec* LoadAssetSpec(const KUID& kuid, KADSpecFilter filter) {
  if (kuid.IsNull()) return nullptr;
  Resolutions& r = GetResolutions();
  KUID resolved;
  bool known = false;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    const auto it = r.map.find(kuid);
    if (it != r.map.end()) {
      resolved = it->second;
      known = true;
    }
  }
  // Asked without holding the resolutions' lock, so other threads are not kept waiting on the
  // daemon.
  if (!known) resolved = KADResolveKUID(kuid);

  if (PellorquinSpec* spec = AcquireSpec(resolved)) {
    if (filter && !filter(spec)) {
      ReleaseSpec(spec);
      std::lock_guard<std::mutex> guard(r.lock);
      r.map.erase(kuid);
      return nullptr;
    }
    MarkSpecLoaded(spec);
    // The reference AcquireSpec took is the caller's.
    if (spec->IsMarkedValid() && !spec->IsSpecial()) return spec;
    // A cached spec not marked valid is given back, and the load goes on from the asset's folder.
    ReleaseSpec(spec);
  }

  Zun::PString name;
  Zun::FilePath folder;
  if (!KADGetAssetFolder(resolved, 0, name, folder) || folder.IsEmpty()) return nullptr;
  PellorquinSpec* spec = CreateSpecFromFolder(resolved, Zun::PString(), folder);
  if (!spec) return nullptr;
  std::lock_guard<std::mutex> guard(r.lock);
  // Remembered only once a spec exists, so a KUID that failed to load is resolved afresh next
  // time.
  r.map[kuid] = resolved;
  return spec;
}

KorvexBaseSpec* AcquireBaseSpecForKUID(const KUID& kuid) {
  return static_cast<KorvexBaseSpec*>(
      LoadAssetSpec(kuid, [](PellorquinSpec* spec) { return dynamic_cast<KorvexBaseSpec*>(spec) != nullptr; }));
}

Zun::FilePath GetSpecFilePath(const PellorquinSpec& spec, const char* fileName) {
  Zun::FilePath path(spec.Folder().c_str());
  if (fileName && *fileName) {
    Zun::String lower(fileName);
    lower.ToLower();
    path.AddPath(lower.c_str());
  }
  return path;
}

TDBTagHandle GetSpecConfigSoup(const PellorquinSpec& spec) { return KADGetAssetConfigSoup(spec.Kuid()); }

Zun::String FormatAssetLabel(const PellorquinSpec& spec) {
  KADAssetInfo info;
  // The answer is not checked: when the request fails the label still begins with the KUID.
  KADGetAssetInfo(spec.Kuid(), info, kKADAssetInfoName);
  Zun::String label(KUIDToString(spec.Kuid()).c_str());
  label += " \"";
  label += info.name;
  label += "\"";
  return label;
}

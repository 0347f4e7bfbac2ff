#pragma once
// Asset specs: the client-side object that stands for one installed asset
// while code works with it. One spec per KUID lives in the process-wide
// spec cache (created when the database opens, deleted when it closes),
// handed out with counted references. Specs are made by a factory chosen
// by the asset's kind; nothing deletes a spec during the run: at shut-down
// the cache deletes what nobody holds and reports the rest as leaked.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/containers/KUID.h"
#include "platform/zun/standard/CriticalSection.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"
#include "soup/ArchiveCache.h"

class TDBTagHandle;

class PellorquinSpec {
 public:
  PellorquinSpec(const KUID& kuid, const Zun::String& folder, const Zun::String& second);
  // Leaves the cache's lists and index (when a cache exists).
  virtual ~PellorquinSpec();
  PellorquinSpec(const PellorquinSpec&) = delete;
  PellorquinSpec& operator=(const PellorquinSpec&) = delete;

  // The base only marks the spec loaded.
  virtual void Load() { m_loaded.store(1); }
  virtual bool IsValid() { return true; }
  virtual void OnLoaded() {}

  const KUID& Kuid() const { return m_kuid; }
  // The asset's folder.
  const Zun::String& Folder() const { return m_folder; }
  // The spec stands for the empty KUID.
  bool IsSpecial() const { return (m_state.load() & kSpecial) != 0; }
  bool IsMarkedValid() const { return (m_state.load() & kValid) != 0; }
  bool IsLoaded() const { return m_loaded.load() != 0; }
  uint32_t ReferenceCount() const { return m_references.load(); }

  void SetArchive(const CachedArchiveHandle& archive) { m_archive = archive; }

 private:
  friend class KADSpecCache;
  friend void MarkSpecLoaded(PellorquinSpec* spec);
  friend PellorquinSpec* AcquireSpec(const KUID& kuid);
  friend void ReleaseSpec(PellorquinSpec* spec);
  friend PellorquinSpec* CreateSpecFromFolder(const KUID& kuid, const Zun::PString& contentSet,
                                              const Zun::FilePath& folder);

  enum : uint8_t { kSpecial = 1, kValid = 2, kCleared = 4 };

  KUID m_kuid;
  std::atomic<uint8_t> m_state{0};
  Zun::String m_folder;
  Zun::String m_second;
  Zun::String m_third;
  CachedArchiveHandle m_archive;
  std::atomic<uint32_t> m_references{0};
  std::atomic<uint8_t> m_loadStarted{0};
  std::atomic<uint8_t> m_loaded{0};
  Zun::PString m_name;
};

// What the script layer keeps on a spec (its cached scripts and class).
class KorvexSpecScriptState {
 public:
  virtual ~KorvexSpecScriptState() = default;
};

// The spec of an asset with scripts: its kind, build number and script
// fields, read from its configuration.
class KorvexBaseSpec : public PellorquinSpec {
 public:
  // archive may be null. The build number is 1.3 when the configuration has none.
  KorvexBaseSpec(const KUID& kuid, const Zun::String& folder, const CachedArchiveHandle& archive,
                 const TDBTagHandle& config);
  ~KorvexBaseSpec() override;

  // Keeps the compiled scripts of the asset; the script layer fills it in.
  virtual void CacheScripts() {}

  const Zun::PString& Kind() const { return m_kind; }
  float Build() const { return m_build; }
  // The script file relative to the asset folder (no leading "/"), empty
  // when the asset has none.
  const Zun::String& ScriptFile() const { return m_scriptFile; }
  const Zun::PString& ScriptClass() const { return m_scriptClass; }
  // The configuration's "scriptclass": the script base class of an object
  // of the asset that carries its own script text; empty when none.
  const Zun::PString& ScriptBaseClass() const { return m_scriptBaseClass; }
  // The "script-include-table" KUIDs, in child order.
  const std::vector<KUID>& ScriptIncludeTable() const { return m_includeTable; }
  // The configuration's "category-class" codes.
  const Zun::String& CategoryClass() const { return m_categoryClass; }
  // Lower-cased "asset-filename" ("default" when absent); read only for
  // builds below 2.5.
  const Zun::String& AssetFileName() const { return m_assetFileName; }
  // True when trunc(build * 100) >= trunc(version * 100), in single
  // precision as the stored builds are compared everywhere.
  bool SupportsBuildVersion(float version) const;
  std::unique_ptr<KorvexSpecScriptState>& ScriptState() { return m_scriptState; }

 private:
  Zun::PString m_kind;
  Zun::PString m_scriptClass;
  Zun::PString m_scriptBaseClass;
  Zun::String m_scriptFile;
  Zun::String m_categoryClass;
  Zun::String m_assetFileName;
  std::vector<KUID> m_includeTable;
  float m_build = 1.3f;
  std::unique_ptr<KorvexSpecScriptState> m_scriptState;
};

// Makes specs of one asset kind (its name, compared without regard to case).
class PQSpecFactory {
 public:
  explicit PQSpecFactory(const Zun::PString& name) : m_name(name) {}
  // Leaves the cache's factory list.
  virtual ~PQSpecFactory();
  PQSpecFactory(const PQSpecFactory&) = delete;
  PQSpecFactory& operator=(const PQSpecFactory&) = delete;

  virtual PellorquinSpec* Create(const KUID& kuid, const Zun::String& folder, const CachedArchiveHandle& archive,
                                 const TDBTagHandle& config) = 0;
  const Zun::PString& Name() const { return m_name; }

 private:
  Zun::PString m_name;
};

class KADScript_KorvexBaseSpecFactory : public PQSpecFactory {
 public:
  KADScript_KorvexBaseSpecFactory();
  PellorquinSpec* Create(const KUID& kuid, const Zun::String& folder, const CachedArchiveHandle& archive,
                         const TDBTagHandle& config) override;
};

class KADSpecCache {
 public:
  static constexpr uint32_t kBuckets = 4093;

  // Becomes the process-wide cache.
  KADSpecCache();
  // Reports leaked specs, deletes the rest and the factories, and clears
  // the process-wide pointer.
  ~KADSpecCache();
  KADSpecCache(const KADSpecCache&) = delete;
  KADSpecCache& operator=(const KADSpecCache&) = delete;

  static KADSpecCache* Instance();
  static uint32_t Bucket(const KUID& kuid);

  // Under the spec lock; all three words must match.
  PellorquinSpec* Find(const KUID& kuid);
  // Into the live list and the index (a KUID already present is refused).
  bool Insert(PellorquinSpec* spec);
  void Remove(PellorquinSpec* spec);

  // Takes ownership; the cache deletes its factories at shut-down.
  void RegisterFactory(PQSpecFactory* factory);
  PQSpecFactory* FindFactory(const Zun::PString& kind);
  // The factory for kinds no factory names (null: none); returns the previous one.
  PQSpecFactory* SetDefaultFactory(PQSpecFactory* factory);

  uint32_t CountLive();
  uint32_t CountInvalid();
  Zun::CriticalSection& Lock() { return m_lock; }

 private:
  friend class PellorquinSpec;
  friend class PQSpecFactory;
  friend void MarkSpecLoaded(PellorquinSpec* spec);
  friend void ReportLeakedSpecs(KADSpecCache* cache);

  void Unlink(PellorquinSpec* spec);
  void MakeInvalid(PellorquinSpec* spec);
  bool PurgePass();

  Zun::CriticalSection m_lock;
  std::vector<PellorquinSpec*> m_live;
  std::vector<PellorquinSpec*> m_invalid;
  std::vector<PQSpecFactory*> m_factories;
  // kBuckets lists once a spec was inserted, else empty.
  std::vector<std::vector<PellorquinSpec*>> m_index;
  PQSpecFactory* m_defaultFactory = nullptr;
  // Set by the destructor: no spec is inserted after it.
  bool m_closed = false;
};

// A spec with its count raised by one, or null (no cache, not cached, or
// the empty KUID and {-1, -2, 127}, which never have specs).
PellorquinSpec* AcquireSpec(const KUID& kuid);
void ReleaseSpec(PellorquinSpec* spec);

// Loads the spec once, then decides its validity under the spec lock: a
// valid spec hears OnLoaded, an invalid one moves to the invalid list.
void MarkSpecLoaded(PellorquinSpec* spec);

// Makes the spec of kuid from its folder: the configuration, the factory of
// its kind (else the default factory, else a plain KorvexBaseSpec), then
// inserted and loaded. Returns it with one reference for the caller; null
// when there is no cache, the configuration cannot be read, the factory
// makes nothing, or a spec for kuid exists already.
PellorquinSpec* CreateSpecFromFolder(const KUID& kuid, const Zun::PString& contentSet, const Zun::FilePath& folder);

// Whether a caller can use a spec it found in the cache.
using KADSpecFilter = bool (*)(PellorquinSpec* spec);

// The spec of an installed asset, with one reference for the caller; null
// for the empty KUID, a spec the filter (null: any) refuses, an asset the
// daemon has no folder for, or one whose configuration cannot be read. The
// KUID the daemon answers for kuid is remembered, so a spec found again
// costs no request.
PellorquinSpec* LoadAssetSpec(const KUID& kuid, KADSpecFilter filter);
// LoadAssetSpec accepting only script-capable specs.
KorvexBaseSpec* AcquireBaseSpecForKUID(const KUID& kuid);
// Forgets every remembered resolution (also done when the cache goes).
void KADResetSpecResolutions();

// The spec's folder joined with fileName lower-cased (null or empty: the
// folder alone).
Zun::FilePath GetSpecFilePath(const PellorquinSpec& spec, const char* fileName);
// The configuration of the spec's asset, from the daemon.
TDBTagHandle GetSpecConfigSoup(const PellorquinSpec& spec);
// The KUID text, a blank and the asset's name in double quotes.
Zun::String FormatAssetLabel(const PellorquinSpec& spec);

// How a leaked spec is named in the report (null: FormatAssetLabel).
using KADSpecLabeller = Zun::String (*)(const PellorquinSpec& spec);
KADSpecLabeller KADSetSpecLabeller(KADSpecLabeller labeller);

// Deletes invalid specs and every spec nobody holds; logs those still held
// ("Leaked specs:", then "  (%4d) - %s" each) and deletes the factories.
void ReportLeakedSpecs(KADSpecCache* cache);

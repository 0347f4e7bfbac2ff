/*
 * Keeps open content-set archives in one locked table and hands them out as counted handles.
 * GetContentSetArchivePath turns a name into a folder and calls Open, which finds or makes the
 * entry and counts a use; the handle built from the result gives that use back when it is
 * destroyed or reset. A count that drops to zero closes nothing: the archive stays ready for the
 * next Open until an eviction. The hooks run with the table's lock held, so a slow open or close
 * holds up other cache calls.
 */
#include "soup/ArchiveCache.h"

#include "foundation/files/LocationResolver.h"
#include "platform/zun/standard/CriticalSection.h"
#include "platform/zun/standard/FilePath.h"

namespace {

struct Entry {
  Zun::PString key;
  KorvexResourceDatabase* archive = nullptr;
  // Zero marks an entry that may be evicted; its archive is still open and can be found again.
  uint32_t uses = 0;
};

// A fixed table: the used entries are the first `count` slots.
struct Table {
  Zun::CriticalSection lock;
  Entry entries[ArchiveCache::kCapacity];
  uint32_t count = 0;
  ArchiveCacheHooks hooks;
};

Table& TheTable() {
  static Table* table = new Table();  // lives for the process: archives may be released at exit
  return *table;
}

class Locked {
 public:
  explicit Locked(Table& table) : m_table(table) { m_table.lock.Enter(); }
  ~Locked() { m_table.lock.Leave(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Table& m_table;
};

// The caller must hold the lock for as long as it uses the returned pointer, since an eviction
// moves entries between slots.
Entry* FindArchive(Table& table, const KorvexResourceDatabase* archive) {
  if (!archive) return nullptr;
  for (uint32_t i = 0; i < table.count; ++i)
    if (table.entries[i].archive == archive) return &table.entries[i];
  return nullptr;
}

// Closes unused archives and fills each gap with the last entry, so the used slots stay contiguous
// but lose their order. With uses {1, 0, 0}, slot 1 is closed and slot 2 moves into it, then slot
// 1 is examined again and closed, leaving a count of 1.
void EvictLocked(Table& table) {
  uint32_t i = 0;
  while (i < table.count) {
    Entry& entry = table.entries[i];
    if (!entry.archive || entry.uses != 0) {
      ++i;
      continue;
    }
    if (table.hooks.close) table.hooks.close(entry.archive);
    --table.count;
    Entry& last = table.entries[table.count];
    if (&last != &entry) entry = last;  // the moved entry is examined next
    else entry = Entry();
    // The vacated slot lies past the count now; clearing it drops its hold on the key.
    last.key.Reset();
    last.archive = nullptr;
    last.uses = 0;
  }
}

}  // namespace

KorvexResourceDatabase* ArchiveCache::Open(const Zun::PString& key, const char* folder) {
  Table& table = TheTable();
  Locked lock(table);
  for (uint32_t i = 0; i < table.count; ++i) {
    if (table.entries[i].key == key) {
      // On a hit the folder argument is ignored: the folder given at the first open stands.
      ++table.entries[i].uses;
      return table.entries[i].archive;
    }
  }
  if (table.count == kCapacity) EvictLocked(table);
  if (table.count == kCapacity || !table.hooks.open) return nullptr;
  KorvexResourceDatabase* archive = table.hooks.open(key, folder ? folder : "");
  // A failed open leaves no entry behind, so the next call with this key tries again.
  if (!archive) return nullptr;
  Entry& entry = table.entries[table.count++];
  entry.key = key;
  entry.archive = archive;
  entry.uses = 1;
  return archive;
}

void ArchiveCache::AddRef(KorvexResourceDatabase* archive) {
  Table& table = TheTable();
  Locked lock(table);
  if (Entry* entry = FindArchive(table, archive)) ++entry->uses;
}

void ArchiveCache::Release(KorvexResourceDatabase* archive) {
  Table& table = TheTable();
  Locked lock(table);
  Entry* entry = FindArchive(table, archive);
  if (entry && entry->uses > 0) --entry->uses;
}

void ArchiveCache::EvictUnreferenced() {
  Table& table = TheTable();
  Locked lock(table);
  EvictLocked(table);
}

void ArchiveCache::Shutdown() { EvictUnreferenced(); }

ArchiveCacheHooks ArchiveCache::SetHooks(const ArchiveCacheHooks& hooks) {
  Table& table = TheTable();
  Locked lock(table);
  const ArchiveCacheHooks previous = table.hooks;
  // Archives already in the table stay there and will be closed through the new close hook.
  table.hooks = hooks;
  return previous;
}

uint32_t ArchiveCache::Count() {
  Table& table = TheTable();
  Locked lock(table);
  return table.count;
}

uint32_t ArchiveCache::UseCount(const KorvexResourceDatabase* archive) {
  Table& table = TheTable();
  Locked lock(table);
  const Entry* entry = FindArchive(table, archive);
  // An archive that is cached but unused also gives 0, so 0 does not prove it absent.
  return entry ? entry->uses : 0;
}

CachedArchiveHandle::CachedArchiveHandle(const CachedArchiveHandle& other)
    : m_archive(other.m_archive), m_ok(other.m_ok) {
  ArchiveCache::AddRef(m_archive);
}

CachedArchiveHandle& CachedArchiveHandle::operator=(const CachedArchiveHandle& other) {
  // The new use is counted before the old one is given back, so assigning a
  // handle to itself never lets the archive go.
  ArchiveCache::AddRef(other.m_archive);
  ArchiveCache::Release(m_archive);
  m_archive = other.m_archive;
  m_ok = other.m_ok;
  return *this;
}

CachedArchiveHandle::~CachedArchiveHandle() { ArchiveCache::Release(m_archive); }

void CachedArchiveHandle::Reset() {
  ArchiveCache::Release(m_archive);
  m_archive = nullptr;
  m_ok = false;
}

CachedArchiveHandle GetContentSetArchivePath(const Zun::PString& name) {
  if (name.IsEmpty()) return CachedArchiveHandle(nullptr, true);
  Zun::FilePath folder;
  const auto* installation = dynamic_cast<const InstallationLocationResolver*>(GetLocationResolver());
  static const Zun::PString* base = new Zun::PString("base");
  static const Zun::PString* data = new Zun::PString("data");
  if (installation && name != *base && name != *data) {
    // Where the installation keeps that set: the user-data sets below
    // "UserData", opened here first when no file was looked for in them yet.
    folder = installation->GetDataFolderPath(name);
    // With no folder known for the set, its name serves as a relative path.
    if (folder.IsEmpty()) folder = name.c_str();
  } else {
    if (installation) folder = installation->InstallationRoot();
    const char* part = name == *base ? "Base" : name == *data ? "Data" : name.c_str();
    if (folder.IsEmpty())
      folder = part;
    else
      folder.AddPath(part);
  }
  KorvexResourceDatabase* archive = ArchiveCache::Open(name, folder.c_str());
  // Open has already counted this handle's use, and the constructor adds none, so the destructor's
  // Release balances it.
  return CachedArchiveHandle(archive, archive != nullptr);
}

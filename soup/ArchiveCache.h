#pragma once
// The program-wide cache of open content-set archives. Opening a content set
// is costly, so each is opened once per key, its users are counted, and
// archives nobody uses are closed when room is needed and at program end.
//
// The archives themselves (KorvexResourceDatabase) belong to the resource
// layer above this library, which installs the hooks that open and close
// them; with no hooks installed nothing can be opened.

#include <cstdint>

#include "platform/zun/standard/PString.h"

class KorvexResourceDatabase;

struct ArchiveCacheHooks {
  // A new archive for the content set, or null when it cannot be made.
  KorvexResourceDatabase* (*open)(const Zun::PString& name, const char* folder) = nullptr;
  void (*close)(KorvexResourceDatabase* archive) = nullptr;
};

class ArchiveCache {
 public:
  static constexpr uint32_t kCapacity = 256;

  // Keys compare by identity of the interned string. A hit adds a use; a
  // miss opens the archive with one use. Null when the archive cannot be
  // opened, or when all slots stay in use after an eviction.
  static KorvexResourceDatabase* Open(const Zun::PString& key, const char* folder);
  // Null and unknown archives are ignored, and so is a Release of an
  // archive that has no use left (its count would wrap and keep it open).
  static void AddRef(KorvexResourceDatabase* archive);
  static void Release(KorvexResourceDatabase* archive);
  // Closes every archive without users; entries with users stay open.
  static void EvictUnreferenced();
  static void Shutdown();

  // Returns the hooks that were installed before.
  static ArchiveCacheHooks SetHooks(const ArchiveCacheHooks& hooks);
  // Probes for tests: used slots, and an archive's use count (0 when absent).
  static uint32_t Count();
  static uint32_t UseCount(const KorvexResourceDatabase* archive);
};

// A held archive of the cache (null allowed) and whether getting it went well.
class CachedArchiveHandle {
 public:
  CachedArchiveHandle() = default;
  CachedArchiveHandle(KorvexResourceDatabase* archive, bool ok) : m_archive(archive), m_ok(ok) {}
  CachedArchiveHandle(const CachedArchiveHandle& other);
  CachedArchiveHandle& operator=(const CachedArchiveHandle& other);
  ~CachedArchiveHandle();

  // Gives the archive back; the handle becomes {null, false}.
  void Reset();
  KorvexResourceDatabase* Archive() const { return m_archive; }
  bool Ok() const { return m_ok; }

 private:
  KorvexResourceDatabase* m_archive = nullptr;
  bool m_ok = false;
};

// The archive of a content set below the installation root: "base" is the
// folder "Base", "data" is "Data", any other name its own folder. No name
// gives {null, ok}.
CachedArchiveHandle GetContentSetArchivePath(const Zun::PString& name);

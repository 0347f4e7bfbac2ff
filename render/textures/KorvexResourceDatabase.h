#pragma once
// The resource database of one content folder: while it lives, its name is a
// location word (Zun::File::Subst) for the folder, or for the packed archive
// beside it (the folder's path with ".ja" appended) when that exists. The
// choice is made once, when the database is made.
//
// Paths are taken with '/' or '\'; the mount always uses '/'. A folder
// mount ends with a separator.

#include <cstdint>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

class KorvexResourceDatabase {
 public:
  KorvexResourceDatabase(const Zun::PString& name, const char* folder);
  virtual ~KorvexResourceDatabase();
  KorvexResourceDatabase(const KorvexResourceDatabase&) = delete;
  KorvexResourceDatabase& operator=(const KorvexResourceDatabase&) = delete;

  const Zun::PString& GetName() const { return m_name; }
  // 1 when the archive was mounted, 0 for the plain folder.
  uint32_t GetArchiveFlag() const { return m_archive; }
  const Zun::FilePath& GetMountPath() const { return m_mount; }

  // Has the archive cache open and close content sets as databases.
  static void InstallArchiveCacheHooks();

 private:
  Zun::PString m_name;
  uint32_t m_archive = 0;
  Zun::FilePath m_mount;
};

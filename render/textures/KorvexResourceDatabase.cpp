/*
 * Registers a name for a mount path in the constructor and removes it in the destructor, while the
 * installed hooks let the archive cache create and delete these objects on the heap.
 */
#include "render/textures/KorvexResourceDatabase.h"

#include "platform/zun/standard/File.h"
#include "soup/ArchiveCache.h"

KorvexResourceDatabase::KorvexResourceDatabase(const Zun::PString& name, const char* folder) : m_name(name) {
  Zun::FilePath path(folder ? folder : "");
  path.ReplaceBackSlashes();
  Zun::FilePath archive(path);
  // Tested before any slash is added: for a\b this looks for a/b.ja, and failing that the mount
  // becomes a/b/.
  archive.Add(".ja");
  m_archive = Zun::File::Exists(archive) ? 1 : 0;
  if (m_archive) {
    m_mount = archive;
  } else {
    m_mount = path;
    m_mount.AddSlash();
  }
  Zun::File::Subst(m_name.c_str(), m_mount, true);
}

KorvexResourceDatabase::~KorvexResourceDatabase() { Zun::File::Unsubst(m_name.c_str()); }

void KorvexResourceDatabase::InstallArchiveCacheHooks() {
  ArchiveCacheHooks hooks;
  hooks.open = [](const Zun::PString& name, const char* folder) -> KorvexResourceDatabase* {
    return new KorvexResourceDatabase(name, folder);
  };
  hooks.close = [](KorvexResourceDatabase* archive) { delete archive; };
  ArchiveCache::SetHooks(hooks);
}

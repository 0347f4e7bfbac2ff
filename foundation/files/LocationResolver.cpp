/*
 * Maps a location word and a relative path to a full path through one process-wide resolver, kept
 * in an atomic pointer it does not own. ResolveLocationPath asks that resolver for the word's
 * folder and joins the path to it; with none installed, the engine's own substitutions answer.
 * InstallationLocationResolver builds its folders from a root fixed at construction.
 */
#include "foundation/files/LocationResolver.h"

#include <atomic>
#include <cstring>

#include "foundation/files/PathUtilities.h"
#include "platform/zun/standard/File.h"

namespace {

std::atomic<LocationResolver*> g_resolver{nullptr};

// The folder itself or anything below it, on whole components, in exact
// case: a folder whose name differs only in case is another folder here.
bool IsInside(const Zun::FilePath& folder, const Zun::FilePath& path) {
  if (folder.IsEmpty() || path.IsEmpty()) return false;
  const Zun::FilePath f = NormalisePathKeepingCase(folder);
  const Zun::FilePath p = NormalisePathKeepingCase(path);
  const size_t n = f.Length();
  if (p.Length() < n || std::strncmp(p.c_str(), f.c_str(), n) != 0) return false;
  // A shared prefix is not enough: for folder "/a/b" the path "/a/bc" matches 4 characters, but a
  // 'c' follows, so it is outside. A folder ending in a separator, such as "/", has already
  // matched one.
  return p.Length() == n || p.c_str()[n] == Zun::FilePath::kSeparator || f.c_str()[n - 1] == Zun::FilePath::kSeparator;
}

}  // namespace

InstallationLocationResolver::InstallationLocationResolver(const Zun::FilePath& installationRoot)
    : m_root(installationRoot) {
  if (!m_root.IsEmpty()) {
    m_userData = m_root;
    m_userData.AddPath("UserData");
  }
}

Zun::FilePath InstallationLocationResolver::GetDataFolderPath(const Zun::PString& word) const {
  static const char* const kUserDataWords[] = {"local", "original", "backups", "editing", "cache", "settings"};
  if (m_root.IsEmpty() || word.IsEmpty()) return Zun::FilePath();
  Zun::FilePath folder(m_root);
  for (const char* w : kUserDataWords) {
    if (std::strcmp(word.c_str(), w) == 0) {
      folder = m_userData;
      break;
    }
  }
  // The word itself is added in both cases: with root "/k", "cache" gives "/k/UserData/cache" and
  // "scripts" gives "/k/scripts".
  folder.AddPath(word.c_str());
  return folder;
}

bool InstallationLocationResolver::IsDeletablePath(const Zun::FilePath& path) const {
  if (m_root.IsEmpty()) return false;
  Zun::FilePath libraries(m_root);
  libraries.AddPath("libraries");
  return IsInside(m_userData, path) || IsInside(libraries, path);
}

LocationResolver* SetLocationResolver(LocationResolver* resolver) {
  return g_resolver.exchange(resolver, std::memory_order_acq_rel);
}

LocationResolver* GetLocationResolver() { return g_resolver.load(std::memory_order_acquire); }

bool ResolveLocationPath(const Zun::PString& location, const Zun::FilePath& path, Zun::FilePath& out) {
  if (location.IsEmpty()) {
    out = path;
    return true;
  }
  const LocationResolver* resolver = GetLocationResolver();
  if (!resolver) return Zun::File::ResolveLocation(location, path, out);
  Zun::FilePath folder = resolver->GetDataFolderPath(location);
  if (folder.IsEmpty()) return false;
  out = folder;
  out.AddPath(path);
  return true;
}

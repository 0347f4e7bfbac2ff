#pragma once
// Location words: file operations name a folder by an interned word
// ("local", "cache", "scripts", ...) plus a path relative to it. The folders
// belong to the installation layer above this library, which installs a
// LocationResolver at start-up. Every location-word operation of this
// library goes through ResolveLocationPath, so a word means one folder
// everywhere. With no resolver installed, words resolve through the
// engine's path substitutions (Zun::File::Subst).

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

class LocationResolver {
 public:
  virtual ~LocationResolver() = default;
  // The folder of a location word; empty when it has none.
  virtual Zun::FilePath GetDataFolderPath(const Zun::PString& word) const = 0;
  // Whether an absolute path may be deleted without a location word.
  virtual bool IsDeletablePath(const Zun::FilePath& path) const = 0;
};

// The installation's rule: "local", "original", "backups", "editing",
// "cache" and "settings" are folders of the user-data root (root +
// "UserData"); any other word is a folder of the installation root. Paths
// inside the user-data root or root + "libraries" may be deleted. An empty
// root answers every question with an empty path and false.
class InstallationLocationResolver : public LocationResolver {
 public:
  explicit InstallationLocationResolver(const Zun::FilePath& installationRoot);

  const Zun::FilePath& InstallationRoot() const { return m_root; }
  const Zun::FilePath& UserDataRoot() const { return m_userData; }

  Zun::FilePath GetDataFolderPath(const Zun::PString& word) const override;
  bool IsDeletablePath(const Zun::FilePath& path) const override;

 private:
  Zun::FilePath m_root;
  Zun::FilePath m_userData;
};

// Installs the process-wide resolver (null: none); returns the previous
// one. The caller keeps ownership and must reinstall the previous resolver
// (or null) before destroying it.
LocationResolver* SetLocationResolver(LocationResolver* resolver);
LocationResolver* GetLocationResolver();

// location's folder joined with path; path itself for a null or empty
// location. False when the word has no folder.
bool ResolveLocationPath(const Zun::PString& location, const Zun::FilePath& path, Zun::FilePath& out);

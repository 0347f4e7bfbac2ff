#pragma once
// A resource database (Zun::ResourceDatabase): a content location known by
// its name. The name is a location word of the file system (Zun::File::Subst)
// while the database lives, so a resource of the database is the file of
// that name below the location.

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

namespace Zun {

class ResourceDatabase {
 public:
  explicit ResourceDatabase(const PString& name) : m_name(name) {}
  virtual ~ResourceDatabase() = default;
  ResourceDatabase(const ResourceDatabase&) = delete;
  ResourceDatabase& operator=(const ResourceDatabase&) = delete;

  const PString& GetName() const { return m_name; }
  // The file a resource of this database is read from; false when the
  // database's name is not a known location.
  virtual bool GetFileName(const PString& resource, FilePath& out) const;

 private:
  PString m_name;
};

}  // namespace Zun

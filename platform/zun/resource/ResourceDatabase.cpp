/*
 * Turns a resource name into a file path below the location m_name stands for.
 */
#include "platform/zun/resource/ResourceDatabase.h"

#include "platform/zun/standard/File.h"

namespace Zun {

bool ResourceDatabase::GetFileName(const PString& resource, FilePath& out) const {
  return File::ResolveLocation(m_name, FilePath(resource.c_str()), out);
}

}  // namespace Zun

/*
 * Builds, walks, copies and empties intrusive lists of include folders, one of which is shared by
 * the whole program.
 */
#include "script/compiler/CompileFileList.h"

#include <new>

namespace GSCompiler {

CompileFileEntry* NextCompileFileEntry(const Utils::DoubleLinkList& list, const CompileFileEntry* entry) {
  Utils::IDoubleLinkListNode* node = entry ? DoubleLinkListNext(*entry) : DoubleLinkListFirst(list);
  // The cast relies on these lists holding nothing but CompileFileEntry nodes.
  return static_cast<CompileFileEntry*>(node);
}

}  // namespace GSCompiler

using GSCompiler::CompileFileEntry;

Utils::DoubleLinkList& GetCompileFileList() {
  // Never destroyed: entries left in it at exit stay reachable.
  static auto* list = new Utils::DoubleLinkList;
  return *list;
}

CompileFileEntry* MakeCompileFileEntry(const Zun::FilePath& path, const Zun::PString& location) {
  // Gives null when memory runs out, which AppendCompileFileEntry turns into false.
  return new (std::nothrow) CompileFileEntry(path, location);
}

bool AppendCompileFileEntry(Utils::DoubleLinkList& list, CompileFileEntry* entry) {
  if (!entry) return false;
  DoubleLinkListAppend(list, *entry);
  return true;
}

void ClearCompileFileList(Utils::DoubleLinkList& list) {
  // Each entry takes itself off the list as it goes.
  while (Utils::IDoubleLinkListNode* node = DoubleLinkListFirst(list)) delete static_cast<CompileFileEntry*>(node);
}

// The two lists must differ, or the walk would keep meeting the copies it appends. On false, the
// entries copied so far stay in the target for the caller to clear.
bool CopyCompileFileList(Utils::DoubleLinkList& to, const Utils::DoubleLinkList& from) {
  for (const CompileFileEntry* e = GSCompiler::NextCompileFileEntry(from, nullptr); e;
       e = GSCompiler::NextCompileFileEntry(from, e)) {
    if (!AppendCompileFileEntry(to, MakeCompileFileEntry(e->path, e->location))) return false;
  }
  return true;
}

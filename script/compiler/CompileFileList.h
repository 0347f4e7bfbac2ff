#pragma once
// The include-folder list: the folders a compile searches for its sources, in
// order. Each entry is a folder path, optionally relative to a location word
// (LocationResolver.h; null for folders given on the command line).
//
// One list is program-wide: CompileScriptFile rebuilds it for every compile,
// while CompileScriptToFile uses it as its caller filled it.

#include "foundation/containers/IntrusiveLists.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

namespace GSCompiler {

class CompileFileEntry : public Utils::IDoubleLinkListNode {
 public:
  CompileFileEntry(const Zun::FilePath& folder, const Zun::PString& locationName)
      : path(folder), location(locationName) {}

  Zun::FilePath path;
  Zun::PString location;  // null: the path is used as it is
};

// The next entry after `entry` (the first with null); null at the end.
CompileFileEntry* NextCompileFileEntry(const Utils::DoubleLinkList& list, const CompileFileEntry* entry);

}  // namespace GSCompiler

// The program-wide include-folder list.
Utils::DoubleLinkList& GetCompileFileList();

// A new entry (the caller owns it until it is appended).
GSCompiler::CompileFileEntry* MakeCompileFileEntry(const Zun::FilePath& path, const Zun::PString& location);
// Appends at the tail; the list then owns the entry. False for a null entry.
bool AppendCompileFileEntry(Utils::DoubleLinkList& list, GSCompiler::CompileFileEntry* entry);
// Frees every entry and leaves the list empty.
void ClearCompileFileList(Utils::DoubleLinkList& list);
// Appends a copy of every entry of `from` to `to`, in order.
bool CopyCompileFileList(Utils::DoubleLinkList& to, const Utils::DoubleLinkList& from);

#pragma once
// Script-system start-up: registers the installation's compiled libraries
// with the script machine, binds every native method of the tool's script
// classes, and finds the script class each native wrapper instantiates.

#include <cstddef>
#include <span>
#include <string>

namespace GSRuntime {
class GSClass;
}

// The native script classes whose script class start-up looks up, each with
// one program-wide slot.
enum class NativeScriptClass {
  kGameObject,
  kKUID,
  kSoup,
  kHTMLBuffer,
  kKUIDList,
  kStringTable,
  kAsset,
  kKorvexGameObject,
  kOnlineAccess,
  kOnlineGroup,
  kImage,
  kLibrary,
  kSecurityToken,
  kConstructorsBase,
  kCount
};

// The linked script class of the slot; null until start-up found it.
GSRuntime::GSClass* GetNativeScriptClass(NativeScriptClass which);

// Where start-up finds one class.
struct NativeScriptClassLibrary {
  NativeScriptClass slot;
  const char* libraryFileName;
  const char* className;
};
// In the order start-up looks them up (GameObject first, then the rest after
// the builders ran).
std::span<const NativeScriptClassLibrary> NativeScriptClassLibraries();

// Clears the slot, then finds the class in the library of that file name
// (loaded and linked on first use). False when the library is not
// registered or holds no such class.
bool LoadNativeScriptClass(const char* libraryFileName, const char* className, NativeScriptClass slot);

// Once per process when it succeeds. A start-up that failed answers false
// (never leaving a caller with empty class slots) and is tried again at the
// next call, so a library made again since is found.
bool InitScriptSystem();
// After a failed start-up: a line naming the shipped library it could not
// use, why, and how to make it again; empty otherwise.
const std::string& ScriptSystemFailure();

// Forgets the start-up and empties the class slots (the machine is the
// caller's to shut down). For tests.
void ResetScriptSystem();

#include "script/api/KorvexScriptSystem.h"

#include <array>
#include <optional>
#include <string>

#include "assetdb/KADInstallationPaths.h"
#include "script/api/KorvexNativeRegistry.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"

namespace {

std::array<GSRuntime::GSClass*, static_cast<size_t>(NativeScriptClass::kCount)> g_classSlots{};
// Empty until the first start-up; then its answer.
std::optional<bool> g_startup;
// The builders bind their natives once: a start-up tried again after a
// failure finds them bound.
bool g_builtNatives = false;
bool g_running = false;
// What the failed start-up met first.
std::string g_failure;

// One word as a POSIX shell reads it back whole: in single quotes, a quote
// itself closed, escaped and opened again.
std::string ShellWord(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

// A shipped library start-up cannot use: which, why, and how to make it
// again from the source the root ships beside it.
void NoteUnusableLibrary(const char* libraryFileName, const std::string& why) {
  if (!g_failure.empty()) return;
  std::string source = libraryFileName;
  const size_t dot = source.rfind('.');
  if (dot != std::string::npos) source.erase(dot);
  source += ".gs";
  // Without installation paths (a test's runtime) the folders are named by
  // their place in the root.
  const Zun::FilePath libraries = GetLibrariesFolderPath();
  const Zun::FilePath scripts = GetScriptsFolderPath();
  const std::string librariesFolder = libraries.IsEmpty() ? "<root>/libraries/" : libraries.c_str();
  const std::string scriptsFolder = scripts.IsEmpty() ? "<root>/scripts/" : scripts.c_str();
  g_failure = std::string("The script library '") + libraryFileName +
              "' of the root's libraries folder cannot be used (" + why +
              "); compile it again from the source the root ships: KorvexUtil compile " +
              ShellWord("-p" + librariesFolder) + " " + ShellWord(scriptsFolder + source);
}

constexpr NativeScriptClassLibrary kClassLibraries[] = {
    {NativeScriptClass::kGameObject, "gs.gsl", "GameObject"},
    {NativeScriptClass::kKUID, "kuid.gsl", "KUID"},
    {NativeScriptClass::kSoup, "Soup.gsl", "Soup"},
    {NativeScriptClass::kHTMLBuffer, "HTMLBuffer.gsl", "HTMLBuffer"},
    {NativeScriptClass::kKUIDList, "KUIDList.gsl", "KUIDList"},
    {NativeScriptClass::kStringTable, "StringTable.gsl", "StringTable"},
    {NativeScriptClass::kAsset, "asset.gsl", "Asset"},
    {NativeScriptClass::kKorvexGameObject, "KorvexGameObject.gsl", "KorvexGameObject"},
    {NativeScriptClass::kOnlineAccess, "OnlineAccess.gsl", "OnlineAccess"},
    {NativeScriptClass::kOnlineGroup, "OnlineGroup.gsl", "OnlineGroup"},
    {NativeScriptClass::kImage, "Image.gsl", "Image"},
    {NativeScriptClass::kLibrary, "Library.gsl", "Library"},
    {NativeScriptClass::kSecurityToken, "SecurityToken.gsl", "SecurityToken"},
    {NativeScriptClass::kConstructorsBase, "Constructors.gsl", "ConstructorsBase"},
};

GSRuntime::GSClass*& Slot(NativeScriptClass which) { return g_classSlots[static_cast<size_t>(which)]; }

bool RunStartup() {
  GSRuntime::GetGSMachine().AddLibraryFolder(Zun::PString("libraries"));
  const auto libraries = NativeScriptClassLibraries();
  const NativeScriptClassLibrary& core = libraries.front();
  if (!LoadNativeScriptClass(core.libraryFileName, core.className, core.slot)) return false;
  if (!g_builtNatives) {
    for (const NativeClassBuilder& builder : NativeClassBuilders()) builder.build();
    g_builtNatives = true;
  }
  for (const NativeScriptClassLibrary& entry : libraries.subspan(1))
    if (!LoadNativeScriptClass(entry.libraryFileName, entry.className, entry.slot)) return false;
  return true;
}

}  // namespace

GSRuntime::GSClass* GetNativeScriptClass(NativeScriptClass which) {
  return which < NativeScriptClass::kCount ? Slot(which) : nullptr;
}

std::span<const NativeScriptClassLibrary> NativeScriptClassLibraries() { return kClassLibraries; }

bool LoadNativeScriptClass(const char* libraryFileName, const char* className, NativeScriptClass slot) {
  if (slot >= NativeScriptClass::kCount) return false;
  GSRuntime::GSClass*& target = Slot(slot);
  target = nullptr;
  GSRuntime::GSLibrary* library = GSRuntime::GetGSMachine().GetLibraryByName(libraryFileName);
  if (!library) {
    const GSRuntime::GSMachine& machine = GSRuntime::GetGSMachine();
    const std::string& failed = machine.LastFailedLibrary();
    NoteUnusableLibrary(failed.empty() ? libraryFileName : failed.c_str(), machine.LastLoadFailure());
    return false;
  }
  target = library->FindClass(className);
  if (!target) NoteUnusableLibrary(libraryFileName, std::string("it holds no class '") + className + "'");
  return target != nullptr;
}

const std::string& ScriptSystemFailure() { return g_failure; }

bool InitScriptSystem() {
  if (g_startup && *g_startup) return true;
  // A failed start-up is tried again at the next call: a library made again
  // since (as the failure told) is read afresh, the machine having kept
  // none that failed, and what linked before stays linked.
  if (g_startup) {
    if (g_running) return false;  // a start-up that re-enters finds it under way
    g_failure.clear();
  }
  g_startup = false;
  g_running = true;
  g_startup = RunStartup();
  g_running = false;
  return *g_startup;
}

void ResetScriptSystem() {
  g_startup.reset();
  g_builtNatives = false;
  g_running = false;
  g_failure.clear();
  g_classSlots.fill(nullptr);
  ClearRegisteredApiNatives();
}

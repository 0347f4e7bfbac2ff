/*
 * Compiles an asset folder's script sources into a library cache, registers the results with the
 * script machine and finds the script class a spec names. LinkCompiledScriptClass runs the whole
 * path: CacheScripts reuses or compiles each library and notes the primary one's id in state held
 * by the spec, GetGSClass looks the class up through that id, and the class is then checked
 * against the asset's categories. Compiles read a process-wide include list, filled for the
 * lifetime of a ScriptIncludeListScope. The folder and category sources are replaceable globals.
 */
#include "script/api/KorvexSpecScripts.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "assetdb/CategoryClass.h"
#include "assetdb/KADInstallationPaths.h"
#include "assetdb/KADSpecCache.h"
#include "commandline/ResultsLog.h"
#include "foundation/files/LogMessage.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/FileFind.h"
#include "script/compiler/CompileFileList.h"
#include "script/compiler/CompilerDriver.h"
#include "script/compiler/CompilerMessageList.h"
#include "script/compiler/GSScriptFile.h"
#include "script/compiler/ScriptFileNames.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSLibraryImage.h"
#include "script/runtime/GSMachine.h"
#include "soup/KorvexProperty.h"
#include "soup/TDBTagHandle.h"

namespace {

struct SpecScriptState final : KorvexSpecScriptState {
  // Set before the lookup starts, so a null result is remembered as well as a found class.
  bool classLookedUp = false;
  bool scriptsCached = false;
  // primaryId means something only once this is true.
  bool havePrimary = false;
  GSRuntime::LibraryId primaryId;
  GSRuntime::GSClass* cls = nullptr;
};

// The cast gives null both for a spec with no state yet and for a state of another type; either
// way a fresh one replaces it. The spec owns the state, so the reference lasts only as long as the
// spec keeps it.
SpecScriptState& StateOf(KorvexBaseSpec& spec) {
  std::unique_ptr<KorvexSpecScriptState>& held = spec.ScriptState();
  auto* state = dynamic_cast<SpecScriptState*>(held.get());
  if (!state) {
    held = std::make_unique<SpecScriptState>();
    state = static_cast<SpecScriptState*>(held.get());
  }
  return *state;
}

Zun::FilePath DefaultCacheFolder(const KUID& kuid) { return GetLibraryCacheFolderPath(kuid); }
Zun::FilePath DefaultScriptsFolder() { return GetScriptsFolderPath(); }

ScriptCacheFolders g_folders = DefaultScriptCacheFolders();
uint32_t g_compileCount = 0;

std::string ConfiguredCategories(const KorvexBaseSpec& spec) { return spec.CategoryClass().c_str(); }
AssetCategorySource g_categorySource = ConfiguredCategories;

void PostError(ResultsLog& log, const KorvexBaseSpec& spec, const Zun::String& text,
               const TDBTagHandle& parameters = TDBTagHandle()) {
  const PropertyHandle property = PropertyHandle::Wrap(new KorvexPropertyAssetID(Zun::PString("AssetID"), spec.Kuid()));
  PostResultMessage(&log, kResultError, property, text, parameters);
}

// Fills one %s. The first snprintf only measures, without the terminator; the second gets size + 1
// because a std::string has room for the terminator past its last character. A failed measurement
// (negative) ends as an empty text.
Zun::String Format(const char* format, const char* argument) {
  const int n = std::snprintf(nullptr, 0, format, argument);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::snprintf(text.data(), text.size() + 1, format, argument);
  return Zun::String(text.c_str());
}

// Only the last extension counts and case does not: "Main.GS" and "a.b.gse" pass, "main.gsl" does
// not.
bool IsScriptSourceName(const char* name) {
  const char* dot = std::strrchr(name, '.');
  return dot && (strcasecmp(dot, ".gs") == 0 || strcasecmp(dot, ".gse") == 0);
}

// Compiles the source into the cache file. False, with the compiler's
// messages logged and posted, when the compile had errors.
// The compiler names the source by the path it was given; the user knows
// it by its name in the asset's folder, as every other finding names it.
std::string NamedInFolder(const char* text, const Zun::FilePath& source, const Zun::FilePath& folder) {
  // With folder "/a/b" and source "/a/b/main.gs", the text "/a/b/main.gs: error" becomes "main.gs:
  // error". A source outside the folder leaves the text as it was.
  std::string named(text);
  std::string prefix = folder.c_str();
  // The slash keeps folder "/a/b" from matching a source in "/a/bc".
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  const std::string full = source.c_str();
  if (full.size() <= prefix.size() || full.compare(0, prefix.size(), prefix) != 0) return named;
  const std::string relative = full.substr(prefix.size());
  // The search resumes behind the inserted name, so replaced text is not scanned again.
  for (size_t at = named.find(full); at != std::string::npos; at = named.find(full, at + relative.size()))
    named.replace(at, full.size(), relative);
  return named;
}

bool CompileToCache(KorvexBaseSpec& spec, const Zun::FilePath& source, const Zun::FilePath& folder,
                    const Zun::FilePath& target, ResultsLog& log) {
  GSCompiler::CompilerMessageList messages;
  // Counted before the result is known, so failed compiles count too.
  ++g_compileCount;
  // Zero means the compile succeeded; anything else sends the collected messages to the log and
  // the findings.
  if (CompileScriptToFile(source.c_str(), target.c_str(), &messages) == 0) return true;
  const Zun::String label = FormatAssetLabel(spec);
  LogMessage("KorvexBaseSpec::CacheScripts> Syntax error in script of asset '%s'", label.c_str());
  // Each message is a finding of its own, as a compile shows it: what the
  // validation counts is what it shows.
  PostError(log, spec, Format("KorvexBaseSpec::CacheScripts> Syntax error in script of asset '%s'", label.c_str()));
  // Each call takes one message until null. The log keeps the full path, while the finding gets
  // the name relative to the folder.
  while (const char* text = GSCompiler::TakeCompilerMessage(messages)) {
    LogMessage("KorvexBaseSpec::CacheScripts> ** GSC> %s", text);
    PostError(log, spec, Zun::String(NamedInFolder(text, source, folder).c_str()));
  }
  return false;
}

// A script source of the asset folder, read once: its id, or unreadable.
struct FolderScript {
  std::string name;
  Zun::FilePath path;
  // Stays false when the text could not be loaded; id is then not filled in, and CacheScripts
  // reports the file instead of passing over it.
  bool read = false;
  GSLibraryId id;
};

// The ".gs" and ".gse" files of the folder, in name order.
std::vector<FolderScript> ReadFolderScripts(const Zun::FilePath& sourceFolder) {
  std::vector<FolderScript> scripts;
  Zun::FilePath pattern = sourceFolder;
  if (!pattern.IsEmpty()) pattern.AddSlash();
  pattern.AddPath("*.*");
  Zun::FileFind find;
  if (!find.Open(pattern)) return scripts;
  while (find.Next()) {
    if (find.IsDirectory() || !IsScriptSourceName(find.Name())) continue;
    FolderScript& script = scripts.emplace_back();
    script.name = find.Name();
    script.path = find.Folder();
    script.path.AddPath(find.Name());
    GSScriptFile file;
    const uint8_t* text = file.Load(script.path) ? file.GetText() : nullptr;
    if (!text) continue;
    // The id covers only the text behind the prefix, so the prefix bytes have no influence on the
    // source CRC or the cache name.
    const uint32_t prefix = file.PrefixLength();
    script.id = MakeScriptLibraryId(text + prefix, file.GetLength() - prefix, find.Name());
    script.read = true;
  }
  return scripts;
}

// The current source CRC of each script of the folder, by the CRC of its
// ".gs" name. A name found twice keeps its first (".gs" sorts before
// ".gse"), the file the compiler's include search takes.
using SourceCrcByName = std::unordered_map<uint32_t, uint32_t>;

SourceCrcByName CurrentSourceCrcs(const std::vector<FolderScript>& scripts) {
  SourceCrcByName current;
  for (const FolderScript& script : scripts)
    if (script.read) current.emplace(script.id.nameCrc, script.id.sourceCrc);
  return current;
}

// Whether the cached library was built against another text of a script of
// the asset folder than the one there now: an edited include leaves the
// including script's own text, and so its cache name, unchanged. A library
// that cannot be read is out of date too.
bool BuiltFromOtherSources(const Zun::FilePath& cached, const SourceCrcByName& current) {
  Zun::File file;
  if (!file.Open(cached, Zun::File::kRead)) return true;
  const int64_t length = file.Length();
  // The image must fit a signed 32-bit length; a larger file, or a failed length query, counts as
  // out of date.
  if (length < 0 || length > int64_t{0x7FFFFFFF}) return true;
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (file.Read(bytes.data(), bytes.size()) != bytes.size()) return true;
  file.Close();
  GSRuntime::LibraryImage image;
  std::string problem;
  if (GSRuntime::LoadLibraryImage(std::move(bytes), image, problem) != 0) return true;
  for (const GSRuntime::ImageDependency& dependency : image.dependencies) {
    // A dependency's high word is its name CRC and its low word its source CRC. If the library was
    // built against source 0x11 of an include and the folder now holds 0x22 under that name, it
    // must be rebuilt. Dependencies not found in the asset folder, such as those from other
    // include folders, are not compared.
    const auto found = current.find(dependency.idHigh);
    if (found != current.end() && found->second != dependency.idLow) return true;
  }
  return false;
}

Zun::FilePath WithExtension(const Zun::String& file, const char* extension) {
  std::string text = file.c_str();
  // Searching for separators as well as the dot keeps a dot in a folder name from being cut:
  // "main.gse" becomes "main.gs", but "a.b/main" becomes "a.b/main.gs".
  const size_t dot = text.find_last_of("./\\");
  if (dot != std::string::npos && text[dot] == '.') text.erase(dot);
  return Zun::FilePath((text + extension).c_str());
}

}  // namespace

// Adds the folders in a fixed order: the first folder, those of the spec's include table, the
// source folder, then the shared scripts folder. The list is global and is cleared at both ends
// instead of restored, so scopes must not nest: an inner one would leave the outer with an empty
// list. A null spec just skips the include table.
ScriptIncludeListScope::ScriptIncludeListScope(const KorvexBaseSpec* spec, const Zun::FilePath& sourceFolder,
                                               const Zun::FilePath& firstFolder) {
  ClearCompileFileList(GetCompileFileList());
  Add(firstFolder);
  if (spec) {
    for (const KUID& kuid : spec->ScriptIncludeTable()) {
      PellorquinSpec* included = AcquireSpec(kuid);
      // An include asset that cannot be acquired is skipped; one that was acquired is released
      // again once its folder is added.
      if (!included) continue;
      Add(Zun::FilePath(included->Folder().c_str()));
      ReleaseSpec(included);
    }
  }
  Add(sourceFolder);
  Add(g_folders.scriptsFolder());
}

ScriptIncludeListScope::~ScriptIncludeListScope() { ClearCompileFileList(GetCompileFileList()); }

void ScriptIncludeListScope::Add(const Zun::FilePath& folder) {
  if (folder.IsEmpty()) return;
  AppendCompileFileEntry(GetCompileFileList(), MakeCompileFileEntry(folder, Zun::PString()));
}

std::string ScriptCacheFileName(uint32_t sourceCrc, uint32_t nameCrc) {
  char name[32];
  // Source CRC first, then name CRC, eight hex digits each: 0x1A2B and 0xFF give
  // "00001a2b000000ff.gsl". The padding keeps every name at 20 characters, well inside the buffer.
  std::snprintf(name, sizeof name, "%08x%08x.gsl", sourceCrc, nameCrc);
  return name;
}

// Matches the names CacheScripts uses only if the text starts behind the file's prefix, as
// ReadFolderScripts passes it.
std::string ScriptCacheFileNameFor(const void* text, size_t length, const char* fileName) {
  const GSLibraryId id = MakeScriptLibraryId(text, length, fileName);
  return ScriptCacheFileName(id.sourceCrc, id.nameCrc);
}

ScriptCacheFolders DefaultScriptCacheFolders() { return {DefaultCacheFolder, DefaultScriptsFolder}; }

// Both functions are called without a null check, so both must be set.
ScriptCacheFolders SetScriptCacheFolders(const ScriptCacheFolders& folders) {
  const ScriptCacheFolders previous = g_folders;
  g_folders = folders;
  return previous;
}

uint32_t ScriptCacheCompileCount() { return g_compileCount; }

AssetCategorySource SetAssetCategorySource(AssetCategorySource source) {
  const AssetCategorySource previous = g_categorySource;
  // Null puts the configured categories back.
  g_categorySource = source ? source : ConfiguredCategories;
  return previous;
}

// True only when every script of the folder is registered and the primary script is among them. A
// script that fails does not stop the loop, so one call reports the findings of all of them.
bool CacheScripts(KorvexBaseSpec& spec, const Zun::FilePath& sourceFolder, const Zun::FilePath& primaryScript,
                  ResultsLog& log) {
  SpecScriptState& state = StateOf(spec);
  Zun::FilePath cache = g_folders.cacheFolder(spec.Kuid());
  if (cache.IsEmpty()) {
    // Without installation paths there is nowhere to cache to; never the
    // working folder.
    LogMessage("KorvexBaseSpec::CacheScripts> no script cache folder for '%s'", FormatAssetLabel(spec).c_str());
    return false;
  }
  cache.AddSlash();
  Zun::File::Md(cache);
  // Must stay alive across the whole loop, as each compile needs the list; every return clears it.
  const ScriptIncludeListScope includes(&spec, sourceFolder);
  const Zun::String primaryName = ScriptLibraryFileName(primaryScript.c_str());
  bool failed = false;
  bool primaryFound = false;

  const std::vector<FolderScript> scripts = ReadFolderScripts(sourceFolder);
  const SourceCrcByName current = CurrentSourceCrcs(scripts);
  for (const FolderScript& script : scripts) {
    const Zun::FilePath& source = script.path;
    if (!script.read) {
      PostError(log, spec, Format("Unable to read script source file '%s'", source.c_str()));
      failed = true;
      continue;
    }
    const GSLibraryId& id = script.id;
    const std::string cacheName = ScriptCacheFileName(id.sourceCrc, id.nameCrc);
    Zun::FilePath target = cache;
    target.AddPath(cacheName.c_str());

    bool registered = false;
    // Two tries at most. The first reuses a cached library that is still current, or compiles one;
    // if that file will not register under the expected id, it is deleted, so the second try finds
    // nothing cached and compiles afresh.
    for (int attempt = 0; attempt < 2 && !registered; ++attempt) {
      const bool cached = Zun::File::Exists(target);
      const bool outOfDate = !cached || (attempt == 0 && BuiltFromOtherSources(target, current));
      // No further try after a compile error: the same text would fail again, and its messages are
      // already posted.
      if (outOfDate && !CompileToCache(spec, source, sourceFolder, target, log)) break;
      GSRuntime::LibraryId found;
      // The machine must report the very id computed from the source, because GetGSClass later
      // asks for the primary library by that id.
      registered =
          GSRuntime::GetGSMachine().AddLibraryFile(Zun::PString(), cache.c_str(), cacheName.c_str(), &found) &&
          found.low == id.sourceCrc && found.high == id.nameCrc;
      if (registered) break;
      if (attempt == 0) {
        Zun::File::Unlink(target);
      } else {
        PostError(log, spec,
                  Format("CRC Mismatch on '%s' after recompile. Do you have both .gs and .gse present?",
                         script.name.c_str()));
      }
    }
    if (!registered) {
      failed = true;
      continue;
    }
    // Only a script that registered gets here, so the stored id always names a library the machine
    // accepted.
    if (strcasecmp(ScriptLibraryFileName(script.name.c_str()).c_str(), primaryName.c_str()) == 0) {
      primaryFound = true;
      state.havePrimary = true;
      state.primaryId = {id.sourceCrc, id.nameCrc};
    }
  }
  // Reported only when nothing else failed, since the failed script may be the primary one itself.
  // A folder without any script ends here too.
  if (!failed && !primaryFound) {
    TDBTagHandle parameters;
    parameters.EnsureContainer();
    parameters.SetString(Zun::PString("filename"), Zun::PString(primaryScript.c_str()));
    PostError(log, spec, Zun::String("Unable to locate primary script source file '$(FILENAME)'"), parameters);
    return false;
  }
  return !failed;
}

// The first call decides the answer for the life of the spec's state: later calls return the
// stored class, or null after a failure, without trying again.
GSRuntime::GSClass* GetGSClass(KorvexBaseSpec& spec) {
  SpecScriptState& state = StateOf(spec);
  if (state.classLookedUp) return state.cls;
  state.classLookedUp = true;
  if (spec.ScriptClass().IsNull() || spec.ScriptClass().c_str()[0] == '\0') return nullptr;
  const Zun::FilePath primary = WithExtension(spec.ScriptFile(), ".gs");
  if (!state.scriptsCached) {
    // This caller has no results log, so the findings go to a local one that ends with this block.
    ResultsLog own;
    state.scriptsCached = CacheScripts(spec, Zun::FilePath(spec.Folder().c_str()), primary, own);
  }
  // Depends on havePrimary and not on scriptsCached: the primary library may have registered even
  // though another script of the folder failed.
  GSRuntime::GSLibrary* library = state.havePrimary ? GSRuntime::GetGSMachine().GetLibrary(state.primaryId) : nullptr;
  const Zun::String label = FormatAssetLabel(spec);
  const Zun::FilePath libraryName = WithExtension(spec.ScriptFile(), ".gsl");
  if (!library) {
    LogMessage("KorvexBaseSpec::GetGSClass> Could not load Korvex library %s for '%s'", libraryName.c_str(),
               label.c_str());
    return nullptr;
  }
  state.cls = library->FindClass(spec.ScriptClass().c_str());
  if (!state.cls)
    LogMessage("KorvexBaseSpec::GetGSClass> Could not load Korvex class %s from library %s for %s",
               spec.ScriptClass().c_str(), libraryName.c_str(), label.c_str());
  return state.cls;
}

bool LinkCompiledScriptClass(KorvexBaseSpec& spec, ResultsLog& log) {
  // An asset without a script file has nothing to link and passes.
  if (spec.ScriptFile().IsEmpty()) return true;
  SpecScriptState& state = StateOf(spec);
  if (!CacheScripts(spec, Zun::FilePath(spec.Folder().c_str()), WithExtension(spec.ScriptFile(), ".gs"), log))
    return false;
  // Keeps GetGSClass from caching the folder a second time with its own log; the caller's log
  // already has the findings.
  state.scriptsCached = true;
  GSRuntime::GSClass* cls = GetGSClass(spec);
  if (!cls) {
    PostError(log, spec, Zun::String("Unable to link compiled script class."));
    return false;
  }
  const std::string categories = g_categorySource(spec);
  const bool vehicle = MatchCategoryClassExpression("TR;TV", categories.c_str());
  const bool signal = MatchCategoryClassExpression("?WA", categories.c_str());
  // Vehicles and signals count as trackside too, so their classes must derive from "Trackside" as
  // well as from their own base.
  const bool trackside = vehicle || signal || MatchCategoryClassExpression("TO", categories.c_str());
  struct KindCheck {
    const char* base;
    bool expected;
    const char* message;
  };
  const KindCheck checks[] = {
      {"Vehicle", vehicle, "Script class does not match asset kind (vehicle)."},
      {"Trackside", trackside, "Script class does not match asset kind (trackside)."},
      {"Signal", signal, "Script class does not match asset kind (signal)."},
  };
  for (const KindCheck& check : checks) {
    // Checked both ways: a missing base fails, and so does one the categories do not call for. For
    // a signal asset whose class derives from "Trackside" alone, the first two checks agree and
    // the third fails. An asset matching none of the expressions must derive from none of the
    // three. The first mismatch ends the check.
    if (cls->IsDerivedFrom(check.base) != check.expected) {
      PostError(log, spec, Zun::String(check.message));
      return false;
    }
  }
  return true;
}

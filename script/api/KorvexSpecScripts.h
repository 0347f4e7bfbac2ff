#pragma once
// The script side of an asset's spec: every script of the asset folder is
// compiled once into the script cache under "%08x%08x.gsl" (the CRC-32 of
// its source text and of its lower-cased ".gs" name, which is the id the
// compiler writes into the library), registered with the script machine,
// and the asset's primary class is found and checked against its kind.

#include <cstdint>
#include <string>

#include "platform/zun/standard/FilePath.h"

class KorvexBaseSpec;
class ResultsLog;
struct KUID;

namespace GSRuntime {
class GSClass;
}

// The cache file name of a script: source CRC, then name CRC.
std::string ScriptCacheFileName(uint32_t sourceCrc, uint32_t nameCrc);
// The cache file name of a script's text under its file name (".gse" and
// ".gs" names give the same second number).
std::string ScriptCacheFileNameFor(const void* text, size_t length, const char* fileName);

// Where the cache and the shared script sources are; the defaults are the
// asset's folder under the installation's libraries cache and the
// installation's "scripts" folder. Tests point both elsewhere.
struct ScriptCacheFolders {
  Zun::FilePath (*cacheFolder)(const KUID& kuid);
  Zun::FilePath (*scriptsFolder)();
};
ScriptCacheFolders SetScriptCacheFolders(const ScriptCacheFolders& folders);
ScriptCacheFolders DefaultScriptCacheFolders();

// The compiler's include list for one compile: the first folder (when
// given), the folders of the spec's include-table assets, the source folder
// and the shared scripts folder. Emptied again however the compile ends, so
// that the next one starts from nothing stale.
class ScriptIncludeListScope {
 public:
  ScriptIncludeListScope(const KorvexBaseSpec* spec, const Zun::FilePath& sourceFolder,
                         const Zun::FilePath& firstFolder = Zun::FilePath());
  ~ScriptIncludeListScope();
  ScriptIncludeListScope(const ScriptIncludeListScope&) = delete;
  ScriptIncludeListScope& operator=(const ScriptIncludeListScope&) = delete;

 private:
  static void Add(const Zun::FilePath& folder);
};

// Scripts compiled into the cache since the process started (for tests).
uint32_t ScriptCacheCompileCount();

// Compiles into the cache what is not there yet, registers every cached
// library and looks for the primary script among them. Messages go to log;
// false when any script failed or the primary script was not found.
bool CacheScripts(KorvexBaseSpec& spec, const Zun::FilePath& sourceFolder, const Zun::FilePath& primaryScript,
                  ResultsLog& log);

// The spec's linked script class, looked up once; null when there is none.
GSRuntime::GSClass* GetGSClass(KorvexBaseSpec& spec);

// True when the asset has no script to link or its class matches its kind.
bool LinkCompiledScriptClass(KorvexBaseSpec& spec, ResultsLog& log);

// The spec's category codes the kind check matches; by default the
// configuration's own "category-class" (a compile runs on folders the
// database may not hold yet).
using AssetCategorySource = std::string (*)(const KorvexBaseSpec& spec);
AssetCategorySource SetAssetCategorySource(AssetCategorySource source);

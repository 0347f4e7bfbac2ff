#include "assetdb/KADCompileAsset.h"

#include <atomic>

#include "assetdb/AssetConfigKeys.h"
#include "assetdb/KADAssetConfig.h"
#include "assetdb/KADSpecCache.h"
#include "commandline/ResultsLog.h"
#include "soup/TDBTagHandle.h"

namespace {

std::atomic<KADScriptServices*> g_services{nullptr};

bool Fail(ResultsLog& log, const char* text) {
  PostResultMessage(&log, kResultError, PropertyHandle(), Zun::String(text));
  return false;
}

// A spec made for compiling: any kind gets a script-capable spec unless a
// factory of its own kind is registered.
PellorquinSpec* CreateSpecForCompile(const KUID& kuid, const Zun::PString& contentSet, const Zun::FilePath& folder) {
  KADSpecCache* cache = KADSpecCache::Instance();
  if (!cache) return nullptr;
  KADScript_KorvexBaseSpecFactory factory;
  PQSpecFactory* previous = cache->SetDefaultFactory(&factory);
  PellorquinSpec* spec = CreateSpecFromFolder(kuid, contentSet, folder);
  cache->SetDefaultFactory(previous);
  return spec;
}

}  // namespace

KADScriptServices* KADSetScriptServices(KADScriptServices* services) { return g_services.exchange(services); }

bool KADCompileAsset(const Zun::PString& contentSet, const Zun::FilePath& folder, ResultsLog& log) {
  KADScriptServices* services = g_services.load();
  if (!services || !services->InitScriptSystem()) {
    Fail(log, "KADCompileAsset unable to initialise script system");
    const std::string why = services ? services->StartupFailure() : std::string();
    if (!why.empty()) Fail(log, why.c_str());
    return false;
  }
  // A complete folder is read as it is: its content set's word would be
  // joined in front of it a second time.
  const Zun::PString location = folder.IsAbsolute() ? Zun::PString() : contentSet;
  TDBTagHandle config;
  if (!LoadAssetConfigSoup(location, folder, config)) return Fail(log, "KADCompileAsset unable to load asset config");
  const KUID kuid = config.GetKUID(GetAssetConfigKeys().kuid, kNullKUID);
  if (kuid.IsNull()) return Fail(log, "KADCompileAsset unable to determine asset KUID");

  PellorquinSpec* spec = AcquireSpec(kuid);
  if (!spec) {
    spec = CreateSpecForCompile(kuid, location, folder);
    if (!spec) return Fail(log, "Failed to load asset for compilation");
  }
  auto* base = dynamic_cast<KorvexBaseSpec*>(spec);
  if (!base) {
    ReleaseSpec(spec);
    return Fail(log, "Asset of wrong spec type for compilation");
  }
  const uint32_t errorsBefore = log.GetErrorCount();
  const bool linked = services->LinkCompiledScriptClass(*base, log);
  if (!linked && log.GetErrorCount() == errorsBefore) Fail(log, "Failed to compile asset");
  ReleaseSpec(spec);
  return linked;
}

#pragma once
// The script class "Asset": one installed asset as scripts see it, one
// object per script context and KUID. What it knows comes from the asset
// database on first use and is kept; the object lives until its context
// releases its assets, whatever the scripts hold.
//
// Also the two plain-function classes of the same script library:
// "LinkedList" (sorting and adding on arrays of keyed items) and the
// "ConstructorsBase" factories.

#include "assetdb/KADAssetInfo.h"
#include "foundation/containers/KUID.h"
#include "script/runtime/GSObject.h"
#include "soup/TDBTagHandle.h"

namespace GSRuntime {
class GSStack;
}
class GSOStringTable;
class KorvexBaseSpec;

class GSOAsset final : public GSRuntime::GSObject {
 public:
  GSOAsset(GSRuntime::GSContext* context, const KUID& kuid);
  ~GSOAsset() override;

  const KUID& Kuid() const { return m_kuid; }
  uint64_t LastUse() const { return m_lastUse; }
  void MarkUsed(uint64_t now) { m_lastUse = now; }
  // Acquired on first use and kept; null when the asset has none.
  KorvexBaseSpec* GetAssetSpec();

  void GetKUID(GSRuntime::GSStack& stack);
  void GetLocalisedName(GSRuntime::GSStack& stack);
  void GetLocalisedDescription(GSRuntime::GSStack& stack);
  void GetCreatorName(GSRuntime::GSStack& stack);
  void LookupKUIDTable(GSRuntime::GSStack& stack);
  void FindAsset(GSRuntime::GSStack& stack);
  void GetStringTable(GSRuntime::GSStack& stack);
  void GetConfigSoup(GSRuntime::GSStack& stack);
  void GetDependencyList(GSRuntime::GSStack& stack);
  void SupportsKorvexBuildVersion(GSRuntime::GSStack& stack);
  void LoadImage(GSRuntime::GSStack& stack);
  void IsLocallyModified(GSRuntime::GSStack& stack);
  void GetInfoURL(GSRuntime::GSStack& stack);
  void GetIsFavorite(GSRuntime::GSStack& stack);
  void SetIsFavorite(GSRuntime::GSStack& stack);
  void GetParent(GSRuntime::GSStack& stack);
  void GetCategoryEra(GSRuntime::GSStack& stack);
  void GetCategoryRegion(GSRuntime::GSStack& stack);
  void GetSessionRuleData(GSRuntime::GSStack& stack);
  void IsBuiltIn(GSRuntime::GSStack& stack);
  void IsOnTheVelstrade(GSRuntime::GSStack& stack);

 private:
  const KADAssetInfo& Info();
  const TDBTagHandle& Config();
  // The KUID named in the configuration's "kuid-table"; the null KUID, with
  // the names that do exist reported as a script error, when absent.
  bool LookupTable(GSRuntime::GSStack& stack, const char* method, KUID& out);

  GSRuntime::GSContext* m_owner;
  KorvexBaseSpec* m_spec = nullptr;
  bool m_specAsked = false;
  KUID m_kuid;
  bool m_infoLoaded = false;
  KADAssetInfo m_info;
  uint64_t m_lastUse = 0;
  TDBTagHandle m_config;
  GSOStringTable* m_stringTable = nullptr;
};

// The database questions an Asset object asks beyond its own requests (a
// seam tests replace).
struct ScriptAssetDatabase {
  KUID (*resolve)(const KUID& kuid);
};
ScriptAssetDatabase SetScriptAssetDatabase(const ScriptAssetDatabase& database);

// The context's object for the KUID (as the database resolves it) with one
// reference added for the caller; null for the null KUID, a KUID the
// database does not resolve, or when no object could be bound.
GSOAsset* GetAssetObject(GSRuntime::GSContext* context, const KUID& kuid);
// Deletes every Asset object of the context (instances scripts still hold
// live on without them) and forgets every resolution.
void ReleaseContextAssets(GSRuntime::GSContext* context);

// trunc(build * 100) >= trunc(version * 100), both in single precision.
bool BuildSupportsVersion(float build, float version);

void AddAssetNatives();
void AddLinkedListNatives();

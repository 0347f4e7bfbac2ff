/*
 * Gives scripts their Asset objects and implements the native methods of the Asset and LinkedList
 * classes. GetAssetObject resolves a KUID and hands out the object its context keeps for the
 * answer, making it on first demand; ReleaseContextAssets deletes a context's objects. An object
 * fetches its information record, config, spec and string table when first needed and keeps them
 * for later calls. Native methods read their parameters from the script stack and push their
 * result there, and the two Add functions at the ends of their sections tie them to script
 * signatures.
 */
#include "script/api/GSOAsset.h"

#include <chrono>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "assetdb/AssetConfigKeys.h"
#include "assetdb/KADRequests.h"
#include "assetdb/KADSpecCache.h"
#include "foundation/containers/ChunkListFamilies.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/PathUtilities.h"
#include "script/api/GSOImage.h"
#include "script/api/GSOKUID.h"
#include "script/api/GSOKUIDList.h"
#include "script/api/GSOSoup.h"
#include "script/api/GSOStringTable.h"
#include "script/api/KorvexNativeRegistry.h"
#include "script/api/KorvexScriptContext.h"
#include "script/api/ScriptObjectSupport.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSArray.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSString.h"
#include "soup/InterfaceTextDB.h"

namespace {

using KUIDKey = std::tuple<int32_t, int32_t, int32_t>;
// The tuple gives std::map an ordering over all three fields, so two versions of the same content
// are separate keys.
KUIDKey KeyOf(const KUID& kuid) { return {kuid.user, kuid.content, kuid.version}; }

// The objects of each context. Each entry holds one reference to its
// object's instance, so scripts dropping theirs never delete an asset.
std::map<GSRuntime::GSContext*, std::map<KUIDKey, GSOAsset*>>& Objects() {
  // Built at the first call, so it does not depend on the order in which other files' statics are
  // set up.
  static std::map<GSRuntime::GSContext*, std::map<KUIDKey, GSOAsset*>> objects;
  return objects;
}

// Requested KUID -> the KUID the database answered, only where they differ.
std::map<KUIDKey, KUID>& Resolutions() {
  static std::map<KUIDKey, KUID> resolutions;
  return resolutions;
}

// Asks the asset database unless SetScriptAssetDatabase has put another resolver in its place.
ScriptAssetDatabase g_database{KADResolveKUID};

// The steady clock is not moved by changes to the wall clock, so last-use times stay in order.
uint64_t SteadyMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The context's object for a KUID already resolved, with a reference added
// for the caller; null when the context holds none.
GSOAsset* HandOut(GSRuntime::GSContext* context, const KUID& kuid) {
  // The index operator makes an empty map for a context seen for the first time;
  // ReleaseContextAssets erases it.
  auto& objects = Objects()[context];
  auto it = objects.find(KeyOf(kuid));
  if (it == objects.end()) return nullptr;
  GSRuntime::GSScriptInstance* instance = it->second->ScriptInstance();
  if (!instance) return nullptr;
  ++instance->refs;
  it->second->MarkUsed(SteadyMs());
  return it->second;
}

void PushString(GSRuntime::GSObject& object, GSRuntime::GSStack& stack, const Zun::String& text) {
  PushScriptString(object.ScriptContext(), stack, text.c_str());
}

}  // namespace

// Returns the previous database so that the caller can put it back. Answers already stored in
// Resolutions stay until ReleaseContextAssets clears them.
ScriptAssetDatabase SetScriptAssetDatabase(const ScriptAssetDatabase& database) {
  return std::exchange(g_database, database);
}

// Both values are cut to whole hundredths and compared as integers: a build of 3.5 becomes 350,
// which meets version 3.5 (350) but not 3.75 (375).
bool BuildSupportsVersion(float build, float version) {
  // Single precision on purpose: 3.49 * 100 is 348.99..., so an asset of
  // build 3.49 does not support version 3.49 unless its build was stored
  // a little higher, as the database does.
  return static_cast<int32_t>(build * 100.0f) >= static_cast<int32_t>(version * 100.0f);
}

// Returns the object with a reference already counted for the caller, or null. A stored resolution
// is applied first, then the context's objects are searched, and the database is asked only when
// that search misses. Requests for A and B that both resolve to B therefore share one object per
// context.
GSOAsset* GetAssetObject(GSRuntime::GSContext* context, const KUID& requested) {
  if (requested.IsNull()) return nullptr;
  KUID kuid = requested;
  if (auto it = Resolutions().find(KeyOf(kuid)); it != Resolutions().end()) {
    kuid = it->second;
    if (kuid.IsNull()) return nullptr;
  }
  if (GSOAsset* found = HandOut(context, kuid)) return found;
  const KUID resolved = g_database.resolve(kuid);
  if (!(resolved == kuid)) {
    // A null answer is stored as well, so an unknown KUID is refused by the lookup at the top next
    // time, without asking the database again.
    Resolutions()[KeyOf(kuid)] = resolved;
    if (resolved.IsNull()) return nullptr;
    kuid = resolved;
    // The answer may name an asset that already has an object, so the map is searched again before
    // a second one could be made.
    if (GSOAsset* found = HandOut(context, kuid)) return found;
  }
  // The tool's context asks its host, which here lets every asset be opened.
  if (auto* korvex = dynamic_cast<KorvexScriptContext*>(context); korvex && !korvex->MayOpenAsset(kuid)) return nullptr;
  auto* asset = new GSOAsset(context, kuid);
  GSRuntime::GSScriptInstance* instance = asset->ScriptInstance();
  if (!instance) {
    // The constructor enters an object in the map only when binding succeeded, so an unbound one
    // has no other owner and is deleted here.
    delete asset;
    return nullptr;
  }
  ++instance->refs;  // the first one is the cache's
  return asset;
}

void ReleaseContextAssets(GSRuntime::GSContext* context) {
  auto found = Objects().find(context);
  if (found != Objects().end()) {
    std::vector<GSOAsset*> assets;
    // The pointers are copied first because each destructor erases its own entry, and the
    // context's whole map with the last one, which would invalidate a loop running over it.
    for (const auto& entry : found->second) assets.push_back(entry.second);
    for (GSOAsset* asset : assets) delete asset;  // each leaves the map itself
    Objects().erase(context);
  }
  // Resolutions are not kept per context, so the remaining contexts ask the database again too.
  Resolutions().clear();
}

GSOAsset::GSOAsset(GSRuntime::GSContext* context, const KUID& kuid) : m_owner(context), m_kuid(kuid), m_lastUse(SteadyMs()) {
  // Only a bound object is registered; from then on the instance's first reference counts as the
  // map's.
  if (BindToNativeScriptClass(*this, NativeScriptClass::kAsset, context)) Objects()[context][KeyOf(kuid)] = this;
}

GSOAsset::~GSOAsset() {
  auto found = Objects().find(m_owner);
  if (found != Objects().end()) {
    auto it = found->second.find(KeyOf(m_kuid));
    // The pointer is compared as well as the key, so an object that was never registered cannot
    // remove another one with the same KUID.
    if (it != found->second.end() && it->second == this) found->second.erase(it);
    if (found->second.empty()) Objects().erase(found);
  }
  // While the context is being swept the table's instance goes by itself
  // (and may be gone already); otherwise ours is the reference to drop.
  if (m_stringTable && ScriptContext() && m_stringTable->ScriptInstance())
    GSRuntime::ReleaseReference(GSRuntime::ReferenceTo(m_stringTable->GetScriptInstance()));
  // Gives back what GetAssetSpec acquired; an object never asked for its spec holds none.
  if (m_spec) ReleaseSpec(m_spec);
  // The cache's reference to our own instance goes with the base.
}

// m_specAsked records the attempt rather than the success, so a null answer is kept and the spec
// is not requested again.
KorvexBaseSpec* GSOAsset::GetAssetSpec() {
  if (!m_specAsked) {
    m_specAsked = true;
    m_spec = AcquireBaseSpecForKUID(m_kuid);
  }
  return m_spec;
}

// The flag is set whatever the database found, so the record is fetched once and then reused until
// SetIsFavorite clears the flag. The reference returned is to the member, whose contents a later
// reload replaces.
const KADAssetInfo& GSOAsset::Info() {
  if (!m_infoLoaded) {
    m_info = KADAssetInfo();
    KADGetAssetInfo(m_kuid, m_info, kKADAssetInfoAll);
    m_infoLoaded = true;
  }
  return m_info;
}

const TDBTagHandle& GSOAsset::Config() {
  // Unlike Info, this keeps only a container: after any other answer the next call asks again. The
  // null test must come first, as GetType is called through the handle.
  if (m_config.IsNull() || m_config->GetType() != kSoupTypeContainer) m_config = KADGetAssetConfigSoup(m_kuid);
  return m_config;
}

void GSOAsset::GetKUID(GSRuntime::GSStack& stack) { PushScriptKUID(ScriptContext(), stack, m_kuid); }

void GSOAsset::GetLocalisedName(GSRuntime::GSStack& stack) { PushString(*this, stack, Info().name); }

void GSOAsset::GetLocalisedDescription(GSRuntime::GSStack& stack) {
  PushString(*this, stack, KADGetAssetDescription(m_kuid));
}

void GSOAsset::GetCreatorName(GSRuntime::GSStack& stack) {
  // The information record carries no creator; the database names the
  // creator of the KUID's user number.
  uint32_t number = 0;
  Zun::PString name;
  if (!KADLookupCreator(static_cast<uint32_t>(m_kuid.user), number, name)) name = Zun::PString("");
  PushScriptString(ScriptContext(), stack, name.IsNull() ? "" : name.c_str());
}

// Shared by LookupKUIDTable and FindAsset; method only goes into the error text. When this returns
// false the callers push no result. A name missing from the table is reported as a native error
// that lists the names the table does hold, while an unreadable parameter ends the call before the
// table is fetched.
bool GSOAsset::LookupTable(GSRuntime::GSStack& stack, const char* method, KUID& out) {
  Zun::PString name;
  if (!GSRuntime::GetNativeParamPString(stack, 1, name, false)) return false;
  name = name.ToLower();
  const TDBTagHandle table = Config().GetContainer(GetAssetConfigKeys().kuidTable);
  out = table.GetKUID(name, kNullKUID);
  if (!out.IsNull()) return true;
  std::string text = std::string("Asset.") + method + "> unable to find '" + name.c_str() + "' in kuid-table\n";
  text += "Available kuids are: ";
  for (int32_t i = 0, n = static_cast<int32_t>(table.CountTags()); i < n; ++i) {
    const Zun::PString child = table.GetTagName(i);
    text += std::string("\"") + (child.IsNull() ? "" : child.c_str()) + "\" ";
  }
  ReportNativeError(stack, text.c_str());
  return false;
}

void GSOAsset::LookupKUIDTable(GSRuntime::GSStack& stack) {
  KUID kuid;
  if (LookupTable(stack, "LookupKUIDTable", kuid)) PushScriptKUID(ScriptContext(), stack, kuid);
}

void GSOAsset::FindAsset(GSRuntime::GSStack& stack) {
  KUID kuid;
  // The reference GetAssetObject counted is the one that goes to the script. A KUID present in the
  // table may still have no object to give, in which case null is passed on.
  if (LookupTable(stack, "FindKUID", kuid)) PushScriptObject(stack, GetAssetObject(ScriptContext(), kuid));
}

void GSOAsset::GetStringTable(GSRuntime::GSStack& stack) {
  KorvexBaseSpec* spec = GetAssetSpec();
  if (!spec) return;
  if (!m_stringTable) {
    const TDBTagHandle config = GetSpecConfigSoup(*spec);
    const AssetConfigKeys& keys = GetAssetConfigKeys();
    const TDBTagHandle fallback = config.GetContainer(keys.stringTable);
    // The tool's language names the table of its own language.
    const Zun::PString mainKey =
        InterfaceTextDB::Instance().GetString(Zun::PString(AssetTextKeys::kMainStringTableLanguage), false);
    // Stays a null handle when the interface text names no table or names the default one, which
    // would otherwise serve as both main and fallback.
    TDBTagHandle main;
    if (!mainKey.IsNull() && !mainKey.IsEmpty() && !(mainKey.ToLower() == keys.stringTable))
      main = config.GetContainer(mainKey.ToLower());
    // Built once and kept for later calls. If binding fails the member stays null, and the next
    // call tries again.
    m_stringTable = KeepIfBound(new GSOStringTable(ScriptContext(), main, fallback));
    if (!m_stringTable) return;
  }
  // The first reference stays with this object, whose destructor drops it; this one is for the
  // script.
  ++m_stringTable->ScriptInstance()->refs;
  PushScriptObject(stack, m_stringTable);
}

void GSOAsset::GetConfigSoup(GSRuntime::GSStack& stack) {
  PushScriptObject(stack, NewScriptSoup(ScriptContext(), Config(), true));
}

void GSOAsset::GetDependencyList(GSRuntime::GSStack& stack) {
  KUIDList dependencies;
  KADGetAssetDependencies(m_kuid, dependencies);
  PushScriptObject(stack, KeepIfBound(new GSOKUIDList(ScriptContext(), dependencies)));
}

void GSOAsset::SupportsKorvexBuildVersion(GSRuntime::GSStack& stack) {
  const KADAssetInfo& info = Info();
  // A record without a build (or no record at all) supports nothing.
  stack.PushInt(info.build > 0.0f && BuildSupportsVersion(info.build, stack.Param(1).F32()) ? 1 : 0);
}

void GSOAsset::LoadImage(GSRuntime::GSStack& stack) {
  Zun::PString name;
  if (!GSRuntime::GetNativeParamPString(stack, 1, name, false)) return;
  // The name comes from a script: it may only reach files of the asset.
  if (!StaysInFolder(name.c_str())) {
    LogMessage("Asset.LoadImage> '%s' is not a file of the asset's folder", name.c_str());
    return;
  }
  std::unique_ptr<KADOpenAssetHandle> handle = KADOpenAsset(m_kuid, false);
  if (!handle) return;
  Zun::PString openName;
  Zun::FilePath folder;
  const bool known = KADGetOpenAssetPath(*handle, openName, folder);
  // The asset is open only long enough to learn its folder. Closing before known is tested means
  // the early return does not leave it open.
  KADCloseAsset(*handle);
  handle.reset();
  if (!known) return;
  folder.AddPath(name.ToLower().c_str());
  PushScriptObject(stack, LoadScriptImage(ScriptContext(), folder));
}

void GSOAsset::IsLocallyModified(GSRuntime::GSStack& stack) {
  stack.PushInt(KADIsAssetLocallyModified(m_kuid) ? 1 : 0);
}

void GSOAsset::GetInfoURL(GSRuntime::GSStack& stack) {
  static const Zun::PString kInfoURL("info-url");
  // Reads the config from the database on each call instead of using the copy that Config keeps.
  const Zun::PString url = KADGetAssetConfigSoup(m_kuid).GetString(kInfoURL);
  PushScriptString(ScriptContext(), stack, url.IsNull() ? "" : url.c_str());
}

void GSOAsset::GetIsFavorite(GSRuntime::GSStack& stack) {
  const uint8_t flag = Info().smallValue;
  // Both 4 and 5 count as set, though SetIsFavorite writes only 4 or 0.
  stack.PushInt(flag == 4 || flag == 5 ? 1 : 0);
}

void GSOAsset::SetIsFavorite(GSRuntime::GSStack& stack) {
  KADSetAssetUserFlag(m_kuid, stack.Param(1).I32() ? 4 : 0);
  // The kept record still has the old flag value; clearing this makes the next Info call fetch it
  // anew, so GetIsFavorite sees the change.
  m_infoLoaded = false;
}

void GSOAsset::GetParent(GSRuntime::GSStack& stack) {
  // GetAssetObject answers a null KUID with null, so a record without a second KUID leads to a
  // null object here.
  PushScriptObject(stack, GetAssetObject(ScriptContext(), Info().secondKuid));
}

void GSOAsset::GetCategoryEra(GSRuntime::GSStack& stack) { PushString(*this, stack, Info().groupAText); }

void GSOAsset::GetCategoryRegion(GSRuntime::GSStack& stack) { PushString(*this, stack, Info().categoryRegion); }

void GSOAsset::GetSessionRuleData(GSRuntime::GSStack& stack) {
  Zun::PString name;
  if (!GSRuntime::GetNativeParamPString(stack, 1, name, false)) return;
  static const Zun::PString kRuleData("rule-data");
  const TDBTagHandle rules = Config().GetContainer(kRuleData);
  const TDBTagHandle data = rules.GetContainer(name.ToLower());
  if (data.IsNull()) {
    // An unknown rule name gives the script a null reference instead of an error, unlike a name
    // missing from the kuid-table.
    stack.PushRef(0);
    return;
  }
  PushScriptObject(stack, NewScriptSoup(ScriptContext(), data, true));
}

void GSOAsset::IsBuiltIn(GSRuntime::GSStack& stack) { stack.PushInt(KADIsAssetBuiltIn(m_kuid) ? 1 : 0); }

void GSOAsset::IsOnTheVelstrade(GSRuntime::GSStack& stack) {
  stack.PushInt(Info().GetFlag(kKADAssetOnDownloadService) ? 1 : 0);
}

// Each signature states the script-side result, class, method and parameter types. It has to agree
// with how the method reads the stack: the first declared parameter is Param(1).
void AddAssetNatives() {
  using Node = GSRuntime::GSCPPNativeFunction<GSOAsset>;
  constexpr const char* kClass = "Asset";
  BindApiNative<Node>(kClass, "$KUID@Asset::GetKUID()", &GSOAsset::GetKUID);
  BindApiNative<Node>(kClass, "$string@Asset::GetLocalisedName()", &GSOAsset::GetLocalisedName);
  BindApiNative<Node>(kClass, "$string@Asset::GetLocalisedDescription()", &GSOAsset::GetLocalisedDescription);
  BindApiNative<Node>(kClass, "$string@Asset::GetCreatorName()", &GSOAsset::GetCreatorName);
  BindApiNative<Node>(kClass, "$KUID@Asset::LookupKUIDTable(string)", &GSOAsset::LookupKUIDTable);
  BindApiNative<Node>(kClass, "$Asset@Asset::FindAsset(string)", &GSOAsset::FindAsset);
  BindApiNative<Node>(kClass, "$StringTable@Asset::GetStringTable()", &GSOAsset::GetStringTable);
  BindApiNative<Node>(kClass, "$Soup@Asset::GetConfigSoup()", &GSOAsset::GetConfigSoup);
  BindApiNative<Node>(kClass, "$KUIDList@Asset::GetDependencyList()", &GSOAsset::GetDependencyList);
  BindApiNative<Node>(kClass, "$bool@Asset::SupportsKorvexBuildVersion(float)", &GSOAsset::SupportsKorvexBuildVersion);
  BindApiNative<Node>(kClass, "$Image@Asset::LoadImage(string)", &GSOAsset::LoadImage);
  BindApiNative<Node>(kClass, "$bool@Asset::IsLocallyModified()", &GSOAsset::IsLocallyModified);
  BindApiNative<Node>(kClass, "$string@Asset::GetInfoURL()", &GSOAsset::GetInfoURL);
  BindApiNative<Node>(kClass, "$bool@Asset::GetIsFavorite()", &GSOAsset::GetIsFavorite);
  BindApiNative<Node>(kClass, "$void@Asset::SetIsFavorite(bool)", &GSOAsset::SetIsFavorite);
  BindApiNative<Node>(kClass, "$Asset@Asset::GetParent()", &GSOAsset::GetParent);
  BindApiNative<Node>(kClass, "$string@Asset::GetCategoryEra()", &GSOAsset::GetCategoryEra);
  BindApiNative<Node>(kClass, "$string@Asset::GetCategoryRegion()", &GSOAsset::GetCategoryRegion);
  BindApiNative<Node>(kClass, "$Soup@Asset::GetSessionRuleData(string)", &GSOAsset::GetSessionRuleData);
  BindApiNative<Node>(kClass, "$bool@Asset::IsBuiltIn()", &GSOAsset::IsBuiltIn);
  BindApiNative<Node>(kClass, "$bool@Asset::IsOnTheVelstrade()", &GSOAsset::IsOnTheVelstrade);
}

// ---- LinkedList ---------------------------------------------------------------

namespace {

// The first three data members of a LinkedData: key, value, item.
constexpr uint32_t kFirstMember = 2;

// The defaults double as the answer for a null reference or an object of another class.
struct LinkedFields {
  std::string key;
  int32_t value = 0;
  uint64_t item = 0;
};

// Copies the fields out without counting any reference, so item serves for comparison only and
// must not be kept.
LinkedFields FieldsOf(uint64_t reference) {
  LinkedFields fields;
  if (!reference) return fields;
  const GSRuntime::GSScriptInstance* instance = GSRuntime::InstanceOf(reference);
  // Only a LinkedData has its words where they are read: an array handed in
  // by a library may hold objects of another class.
  if (!instance->cls || !instance->cls->IsDerivedFrom("LinkedData")) return fields;
  const GSRuntime::Slot* block = GSRuntime::BlockOf(reference);
  // The three members must lie inside the instance's data: a block starting at slot 4 needs 4 + 2
  // + 3 = 9 slots, and with 8 the defaults are returned.
  if (uint64_t(block - instance->data.data()) + kFirstMember + 3 > instance->data.size()) return fields;
  // A null key leaves the text empty, which sorts before every other key.
  if (const GSRuntime::GSString* key = GSRuntime::StringOf(block[kFirstMember].Ref())) fields.key = key->text;
  fields.value = block[kFirstMember + 1].I32();
  fields.item = block[kFirstMember + 2].Ref();
  return fields;
}

// Reports a null array to the script before returning null, so callers only have to stop.
GSRuntime::GSArray* ListParam(GSRuntime::GSStack& stack) {
  GSRuntime::GSArray* list = GSRuntime::ArrayOf(stack.Param(1).Ref());
  if (!list) GSRuntime::ReportParameterError(stack, "null object at parameter %d", 1);
  return list;
}

// "$void@LinkedList::SortInternal(LinkedData[])": the references move
// without being counted.
void SortInternal(GSRuntime::GSContext*, GSRuntime::GSStack& stack) {
  GSRuntime::GSArray* list = ListParam(stack);
  if (!list) return;
  GSRuntime::Slot* elements = list->Elements();
  const int32_t n = list->Count();
  // A selection sort by key, with at most one swap per position. Keys compare byte by byte, so "Z"
  // comes before "a". Equal keys may change their order: b1, b2, a becomes a, b2, b1, because the
  // first swap moves b1 to the end.
  for (int32_t i = 0; i + 1 < n; ++i) {
    int32_t smallest = i;
    std::string smallestKey = FieldsOf(elements[i].Ref()).key;
    for (int32_t j = i + 1; j < n; ++j) {
      std::string key = FieldsOf(elements[j].Ref()).key;
      if (key < smallestKey) {
        smallest = j;
        smallestKey = std::move(key);
      }
    }
    if (smallest != i) std::swap(elements[i], elements[smallest]);
  }
}

// "$void@LinkedList::AddInternal(LinkedData[],LinkedData,bool)"
void AddInternal(GSRuntime::GSContext*, GSRuntime::GSStack& stack) {
  GSRuntime::GSArray* list = ListParam(stack);
  const uint64_t item = stack.Param(2).Ref();
  // A null item is ignored silently, whereas a null list has already been reported by ListParam.
  if (!list || !item) return;
  // With the flag set, an entry equal in key, value and item keeps the new one out. Items are
  // compared by reference, so two separate objects with the same contents count as different.
  if (stack.Param(3).I32()) {
    const LinkedFields added = FieldsOf(item);
    for (int32_t i = 0; i < list->Count(); ++i) {
      const LinkedFields present = FieldsOf(list->Elements()[i].Ref());
      if (present.key == added.key && present.value == added.value && present.item == added.item) return;
    }
  }
  // Index Count() is one past the last element, so this appends: in a list of three the item goes
  // to index 3.
  list->StoreReference(list->Count(), item, true, nullptr);
}

}  // namespace

void AddLinkedListNatives() {
  // These are free functions taking the array as a parameter, so they are bound through
  // GSCNativeFunction instead of the member-function node used for Asset.
  BindApiNative<GSRuntime::GSCNativeFunction>("LinkedList", "$void@LinkedList::SortInternal(LinkedData[])",
                                              &SortInternal);
  BindApiNative<GSRuntime::GSCNativeFunction>("LinkedList", "$void@LinkedList::AddInternal(LinkedData[],LinkedData,bool)",
                                              &AddInternal);
}

/*
 * Provides the natives that scripts call on their context: time, libraries, asset searches, system
 * calls and logging. The clock, the asset search, the type categories and the library source are
 * reached through replaceable globals, so a host can swap them without touching the natives.
 * Searches build a filter group, run it through Search and turn the found KUIDs into a script
 * array. Libraries are created on first request, kept in m_libraries and handed out again from
 * there until the context is destroyed.
 */
#include "script/api/KorvexScriptContext.h"

#include "script/api/GSOLibrary.h"

#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "assetdb/CategoryClass.h"
#include "assetdb/KADFilterElement.h"
#include "assetdb/KADRequests.h"
#include "foundation/containers/ChunkListFamilies.h"
#include "foundation/files/LogMessage.h"
#include "foundation/threads/MainThread.h"
#include "script/api/GSOAsset.h"
#include "script/api/GSOKUID.h"
#include "script/api/GSOSoup.h"
#include "script/api/KorvexNativeRegistry.h"
#include "script/api/ScriptObjectSupport.h"
#include "script/runtime/GSArray.h"
#include "script/runtime/GSNativeFunction.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSScriptLog.h"
#include "script/runtime/GSString.h"
#include "soup/KUIDForms.h"
#include "soup/SoupFiles.h"

namespace {

LocalClockReading SystemClock() {
  LocalClockReading reading;
  timeval now{};
  gettimeofday(&now, nullptr);
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &reading.time);
  // Microseconds to whole milliseconds, 0 to 999.
  reading.milliseconds = static_cast<uint32_t>(now.tv_usec / 1000);
  return reading;
}
// Shared by all contexts, like the other replaceable functions below; a swap takes effect at the
// next call.
LocalClockFunction g_clock = SystemClock;

Zun::String KindCategory(const char* type) { return LookupKindCategoryCodes(Zun::PString(type), Zun::PString()); }
AssetTypeCategoryFunction g_typeCategory = KindCategory;

ScriptLibrarySource g_librarySource = GSOLibrarySource();

TTimeDate Now() {
  TTimeDate now;
  now.SetToNow();
  return now;
}

std::string Upper(std::string text) {
  // The unsigned char parameter matters: toupper is undefined for the negative values that a plain
  // char may hold for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return text;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// A field that the found assets must not have.
void Exclude(KADFilterElementGroup& root, uint32_t field) {
  // AddChildGroup is what sets an exclusion apart from the plain AddChild in AddBools; both pass
  // the same kind of element.
  root.AddChildGroup(std::make_unique<KADFilterElementBool>(field));
}

void AddBools(KADFilterElementGroup& root, std::initializer_list<uint32_t> fields) {
  for (uint32_t field : fields) root.AddChild(std::make_unique<KADFilterElementBool>(field));
}

// The found KUIDs as a script array of objects made by make (each with a
// reference handed to the array); KUIDs that give no object are skipped.
template <typename Make>
void PushObjectArray(GSRuntime::GSContext* context, GSRuntime::GSStack& stack, const KUIDList& found, Make make) {
  auto* array = new GSRuntime::GSArray(context, true);
  // The index moves on only after a successful store, so the array has no gaps: if the second of
  // three KUIDs gives no object, the others land at 0 and 1.
  int32_t n = 0;
  for (auto it = found.Begin(); !it.AtEnd(); found.Next(it)) {
    GSRuntime::GSObject* object = make(*it.item);
    GSRuntime::GSScriptInstance* instance = object ? object->ScriptInstance() : nullptr;
    if (!instance) continue;
    const uint64_t ref = GSRuntime::ReferenceTo(GSRuntime::GSScriptInstanceGetClassData(instance, instance->cls));
    if (array->StoreReference(n, ref, false, nullptr)) ++n;
  }
  // Pushed even when nothing was found, so the script gets an empty array and not null.
  stack.PushRef(array->Reference());
}

bool DaemonSearch(const KADFilterElementGroup& root, KUIDList& found) { return KADSearchAssets(root, found); }
AssetSearchFunction g_search = DaemonSearch;

bool Search(const KADFilterElementGroup& root, KUIDList& found) { return g_search(root, found); }

}  // namespace

// Packs the reading into the low 24 bits of two words and leaves the top byte of each as it was.
// In the time word seconds start at bit 7, minutes at 13 and hours at 19: 13:45:30 with 0
// milliseconds gives 6815744 + 368640 + 3840 = 7188224. In the date word the weekday starts at bit
// 0, the day at 3, the month at 8 and the year at 12.
void TTimeDate::SetToNow() {
  const LocalClockReading now = g_clock();
  const auto low24 = [](uint32_t word, uint32_t value) { return (word & 0xFF000000u) | (value & 0x00FFFFFFu); };
  const uint32_t time = (now.milliseconds & 0x7F) | uint32_t(now.time.tm_sec & 0x3F) << 7 |
                        uint32_t(now.time.tm_min & 0x3F) << 13 | uint32_t(now.time.tm_hour & 0x1F) << 19;
  // tm_mon counts from 0 and tm_year from 1900, so both are shifted to calendar values before
  // packing.
  const uint32_t date = uint32_t(now.time.tm_wday & 0x7) | uint32_t(now.time.tm_mday & 0x1F) << 3 |
                        uint32_t((now.time.tm_mon + 1) & 0xF) << 8 | uint32_t((now.time.tm_year + 1900) & 0xFFF) << 12;
  m_time = low24(m_time, time);
  m_date = low24(m_date, date);
}

// Returns the former function so that a caller can put it back; null restores the system clock.
// SetAssetSearch and SetAssetTypeCategory follow the same pattern.
LocalClockFunction SetLocalClock(LocalClockFunction clock) {
  const LocalClockFunction previous = g_clock;
  g_clock = clock ? clock : SystemClock;
  return previous;
}

// The day as a fraction that starts at noon: midnight gives 0.5, 06:00 gives 0.75 and 18:00 gives
// 0.75 + 0.5 = 1.25, wrapped to 0.25. Only values above 1 wrap, so noon itself gives 1.0 and the
// next second a value just above 0.
float NormalizedTimeOfDay(int hour, int minute, int second) {
  const float seconds = static_cast<float>(hour * 3600 + minute * 60 + second);
  const float fraction = seconds / 86400.0f;
  float t = fraction + 0.5f;
  if (t > 1.0f) t = t - 1.0f;
  return t;
}

// The source is taken as given, with no default to fall back on, so its acquireSpec, releaseSpec
// and create must all be usable.
ScriptLibrarySource SetScriptLibrarySource(const ScriptLibrarySource& source) {
  const ScriptLibrarySource previous = g_librarySource;
  g_librarySource = source;
  return previous;
}

AssetSearchFunction SetAssetSearch(AssetSearchFunction search) {
  const AssetSearchFunction previous = g_search;
  g_search = search ? search : DaemonSearch;
  return previous;
}

AssetTypeCategoryFunction SetAssetTypeCategory(AssetTypeCategoryFunction function) {
  const AssetTypeCategoryFunction previous = g_typeCategory;
  g_typeCategory = function ? function : KindCategory;
  return previous;
}

KorvexScriptContext::KorvexScriptContext() = default;

KorvexScriptContext::~KorvexScriptContext() {
  // The libraries go first, while the assets and KUIDs kept for this context are still there.
  m_libraries.Clear();
  m_nativeInterface = nullptr;
  ReleaseContextAssets(this);
  ReleaseContextKUIDs(this);
}

// Plain behaviour for a context with no user interface: icons and menus do nothing, any asset may
// be opened, and OpenURL answers false, which the script receives as its result.
void KorvexScriptContext::AddIcon(ScriptLibraryItem*, const KUID&, const char*, const char*, bool) {}
void KorvexScriptContext::BlinkIcon(ScriptLibraryItem*, int32_t) {}
void KorvexScriptContext::ShowMenu(ScriptLibraryItem*, GSRuntime::GSStack&) {}
bool KorvexScriptContext::MayOpenAsset(const KUID&) { return true; }

// Logs the request and answers with a null soup, which KorvexSystemCall turns into a Soup object
// with no container.
TDBTagHandle KorvexScriptContext::SystemCall(const char*, const TDBTagHandle& soup) {
  LogSoupText(soup);
  return TDBTagHandle();
}

bool KorvexScriptContext::OpenURL(const char*) { return false; }
void KorvexScriptContext::OnLibraryAdded(ScriptLibraryItem*) {}
KorvexScriptContext* KorvexScriptContext::GetFallbackContext() { return nullptr; }

// Finds or creates the library for a KUID. A null KUID gives null silently; the other failures log
// a line first. An existing library has InitLibrary called on each request, so that call has to
// bear repetition.
ScriptLibraryItem* KorvexScriptContext::GetScriptLibrary(const KUID& kuid) {
  if (kuid.IsNull()) return nullptr;
  const Zun::PString text = KUIDToString(kuid);
  KorvexBaseSpec* spec = g_librarySource.acquireSpec(kuid);
  if (!spec) {
    LogMessage("KorvexScriptContext::GetScriptLibrary> unable to find Library %s", text.c_str());
    return nullptr;
  }
  // Releases the spec on every way out, success included, so a library that keeps the spec needs a
  // hold of its own. The release goes through the global source, which therefore must not be
  // swapped during the call.
  struct SpecHold {
    KorvexBaseSpec* spec;
    ~SpecHold() { g_librarySource.releaseSpec(spec); }
  } hold{spec};
  for (uint32_t i = 0; i < m_libraries.SlotCount(); ++i) {
    // The cast gives null for an empty slot or an item of another class, and both are passed over.
    // A library counts as the same when it has the same spec object.
    auto* library = dynamic_cast<ScriptLibraryItem*>(m_libraries.GetItem(i));
    if (library && library->LibrarySpec() == spec) {
      library->InitLibrary();
      return library;
    }
  }
  // Tested only after the search, so libraries already in the list can still be fetched while it
  // is locked; only adding one is refused.
  if (libraryListLock) {
    LogMessage("KorvexScriptContext::GetScriptLibrary> attempted while list is locked");
    return nullptr;
  }
  ScriptLibraryItem* library = g_librarySource.create(this, spec);
  if (!library) {
    LogMessage("KorvexScriptContext::GetScriptLibrary> unable to create instance of Library %s", text.c_str());
    return nullptr;
  }
  // Listed before InitLibrary runs: if the library's script asks for the same library during its
  // start, the search above finds this one and no second is created.
  m_libraries.AddItem(library);
  OnLibraryAdded(library);
  library->InitLibrary();
  if (library->ScriptFailed()) {
    LogMessage("KorvexScriptContext::GetScriptLibrary> script failure on Library %s", text.c_str());
    // Out of the list nothing owns it: it goes here, its instance with it
    // unless a script still holds that.
    m_libraries.RemoveItem(library);
    delete library;
    return nullptr;
  }
  return library;
}

void KorvexScriptContext::GetSeconds(GSRuntime::GSStack& stack) { stack.PushFloat(GetApplicationTime()); }

void KorvexScriptContext::GetNormalizedSystemTime(GSRuntime::GSStack& stack) {
  const TTimeDate now = Now();
  // Hour, minute and second come from one reading, so they belong together.
  stack.PushFloat(NormalizedTimeOfDay(now.Hour(), now.Minute(), now.Second()));
}

// Each of these natives reads the clock anew. A script that asks for the minute and then the
// second may get them from either side of a minute change.
void KorvexScriptContext::GetSystemYear(GSRuntime::GSStack& stack) { stack.PushInt(Now().Year()); }
void KorvexScriptContext::GetSystemMonth(GSRuntime::GSStack& stack) { stack.PushInt(Now().Month()); }
void KorvexScriptContext::GetSystemDate(GSRuntime::GSStack& stack) { stack.PushInt(Now().Day()); }
void KorvexScriptContext::GetSystemHour(GSRuntime::GSStack& stack) { stack.PushInt(Now().Hour()); }
void KorvexScriptContext::GetSystemMinute(GSRuntime::GSStack& stack) { stack.PushInt(Now().Minute()); }
void KorvexScriptContext::GetSystemSecond(GSRuntime::GSStack& stack) { stack.PushInt(Now().Second()); }

void KorvexScriptContext::GetLibrary(GSRuntime::GSStack& stack) {
  GSOKUID* kuid = nullptr;
  if (!GSRuntime::GetNativeParamObject(stack, 1, kuid, false)) return;
  ScriptLibraryItem* library = GetScriptLibrary(kuid->Kuid());
  GSRuntime::GSObject* object = library ? &library->LibraryObject() : nullptr;
  GSRuntime::GSScriptInstance* instance = object ? object->ScriptInstance() : nullptr;
  // The reference must point to the instance's data for the Library class, the type the script
  // signature promises, and not to that of a derived class.
  GSRuntime::Slot* block =
      instance ? GSRuntime::GSScriptInstanceGetClassData(instance, GetNativeScriptClass(NativeScriptClass::kLibrary))
               : nullptr;
  const uint64_t ref = GSRuntime::ReferenceTo(block);
  // The context goes on holding the library, so the script is given a count of its own.
  GSRuntime::AddReference(ref);
  stack.PushRef(ref);
}

void KorvexScriptContext::FindAsset(GSRuntime::GSStack& stack) {
  GSOKUID* kuid = nullptr;
  if (!GSRuntime::GetNativeParamObject(stack, 1, kuid, false)) return;
  PushScriptObject(stack, GetAssetObject(this, kuid->Kuid()));
}

void KorvexScriptContext::GetAssetListOfType(GSRuntime::GSStack& stack) { GetAssetList(stack, false); }
void KorvexScriptContext::GetAssetListFiltered(GSRuntime::GSStack& stack) { GetAssetList(stack, true); }

void KorvexScriptContext::GetAssetList(GSRuntime::GSStack& stack, bool filtered) {
  std::string type;
  std::string filter;
  if (!GSRuntime::GetNativeParamString(stack, 1, type, false)) return;
  if (filtered && !GSRuntime::GetNativeParamString(stack, 2, filter, false)) return;
  // The type is lowered for the category look-up and the filter raised for the category list, so
  // scripts may write either in any case.
  type = Lower(type);
  filter = Upper(filter);
  const Zun::String category = g_typeCategory(type.c_str());
  KUIDList found;
  // A type without a category is not searched for at all. It ends like a search with no result: a
  // warning and an empty array.
  if (!category.IsEmpty()) {
    KADFilterElementGroup root;
    AddBools(root, {kKADFilterLocal, kKADFilterLocallyAvailable, kKADFilterLocallyEnabled, kKADFilterListingPrivilege});
    Exclude(root, kKADFilterObsolete);
    Exclude(root, kKADFilterFaulty);
    root.AddChild(std::make_unique<KADFilterElementString>(kKADFilterCategoryList, Zun::PString(category.c_str())));
    // The filter only narrows the type's assets: an element of its own, so
    // that its alternatives ("|") stay inside it.
    if (!filter.empty())
      root.AddChild(std::make_unique<KADFilterElementString>(kKADFilterCategoryList, Zun::PString(filter.c_str())));
    // A failed search may have left some KUIDs behind; they are dropped so that the script never
    // gets a partial list.
    if (!Search(root, found)) found.Clear();
  }
  if (found.Count() == 0) LogMessage("World.GetAssetList> warning: found zero assets of type '%s'", type.c_str());
  PushObjectArray(this, stack, found, [&](const KUID& kuid) { return GetAssetObject(this, kuid); });
}

// Gives KUIDs and not asset objects. Without localOnly the three local conditions are left out, so
// the search may reach beyond installed assets. Faulty assets are not excluded here, unlike in
// GetAssetList.
void KorvexScriptContext::SearchAssets(GSRuntime::GSStack& stack) {
  std::string text;
  if (!GSRuntime::GetNativeParamString(stack, 1, text, false)) return;
  const bool localOnly = stack.Param(2).I32() != 0;
  KADFilterElementGroup root;
  if (localOnly) AddBools(root, {kKADFilterLocal, kKADFilterLocallyAvailable, kKADFilterLocallyEnabled});
  AddBools(root, {kKADFilterListingPrivilege});
  Exclude(root, kKADFilterObsolete);
  root.AddChild(std::make_unique<KADFilterElementString>(kKADFilterCategoryList, Zun::PString(Upper(text).c_str())));
  KUIDList found;
  if (!Search(root, found)) found.Clear();
  PushObjectArray(this, stack, found, [&](const KUID& kuid) { return GetScriptKUID(this, kuid); });
}

// Searches for the local assets that are not up to date, then returns the asset of the newest KUID
// for each, so the array holds the updates and not the outdated assets found.
void KorvexScriptContext::FindUpdatedAssets(GSRuntime::GSStack& stack) {
  KADFilterElementGroup root;
  AddBools(root, {kKADFilterLocal});
  Exclude(root, kKADFilterObsolete);
  Exclude(root, kKADFilterUpToDate);
  KUIDList found;
  if (!Search(root, found)) found.Clear();
  PushObjectArray(this, stack, found,
                  [&](const KUID& kuid) { return GetAssetObject(this, KADResolveNewestKUID(kuid)); });
}

void KorvexScriptContext::KorvexSystemCall(GSRuntime::GSStack& stack) {
  std::string name;
  GSOSoup* soup = nullptr;
  if (!GSRuntime::GetNativeParamString(stack, 1, name, false) || !GSRuntime::GetNativeParamObject(stack, 2, soup, false))
    return;
  const TDBTagHandle answer = SystemCall(name.c_str(), soup->Soup());
  // The script gets a Soup object even for a null answer, so it can query the result without a
  // null test.
  PushScriptObject(stack, KeepIfBound(new GSOSoup(this, answer, false)));
}

void KorvexScriptContext::OpenURLNative(GSRuntime::GSStack& stack) {
  std::string url;
  if (!GSRuntime::GetNativeParamString(stack, 1, url, false)) return;
  stack.PushInt(OpenURL(url.c_str()) ? 1 : 0);
}

void KorvexScriptContext::Log(GSRuntime::GSStack& stack) {
  std::string text;
  // The result is not tested, so the call still logs a line, if an empty one, when no text was
  // read.
  GSRuntime::GetNativeParamString(stack, 1, text, true);
  // The text goes in as an argument and not as the format, so a "%" in a script's message is
  // printed as it stands.
  if (GSRuntime::ScriptLogCallback) GSRuntime::ScriptLogCallback("%s", text.c_str());
}

void KorvexScriptContext::GetKorvexVersion(GSRuntime::GSStack& stack) { stack.PushFloat(3.4f); }
void KorvexScriptContext::GetKorvexBuild(GSRuntime::GSStack& stack) { stack.PushInt(45607); }

void KorvexScriptContext::CloneKUID(GSRuntime::GSStack& stack) {
  GSOKUID* kuid = nullptr;
  if (!GSRuntime::GetNativeParamObject(stack, 1, kuid, false)) return;
  PushScriptKUID(this, stack, kuid->Kuid());
}

void AddKorvexScriptBaseNatives() {
  using Node = GSRuntime::GSCPPContextNativeFunction<KorvexScriptContext>;
  using C = KorvexScriptContext;
  // The context form of the native node is used because these methods belong to the context and
  // not to a script object. GetAssetList has two signatures, each tied to its own method, which
  // then meet in the shared one with its filtered flag. The table's literals also meet the
  // registry's need for strings that stay alive.
  const char* const kClass = "KorvexScriptBase";
  struct Entry {
    const char* signature;
    void (C::*method)(GSRuntime::GSStack&);
  };
  static constexpr Entry kNatives[] = {
      {"$float@KorvexScriptBase::GetSeconds()", &C::GetSeconds},
      {"$float@KorvexScriptBase::GetNormalizedSystemTime()", &C::GetNormalizedSystemTime},
      {"$int@KorvexScriptBase::GetSystemYear()", &C::GetSystemYear},
      {"$int@KorvexScriptBase::GetSystemMonth()", &C::GetSystemMonth},
      {"$int@KorvexScriptBase::GetSystemDate()", &C::GetSystemDate},
      {"$int@KorvexScriptBase::GetSystemHour()", &C::GetSystemHour},
      {"$int@KorvexScriptBase::GetSystemMinute()", &C::GetSystemMinute},
      {"$int@KorvexScriptBase::GetSystemSecond()", &C::GetSystemSecond},
      {"$Library@KorvexScriptBase::GetLibrary(KUID)", &C::GetLibrary},
      {"$Asset@KorvexScriptBase::FindAsset(KUID)", &C::FindAsset},
      {"$Asset[]@KorvexScriptBase::GetAssetList(string)", &C::GetAssetListOfType},
      {"$Asset[]@KorvexScriptBase::GetAssetList(string,string)", &C::GetAssetListFiltered},
      {"$KUID[]@KorvexScriptBase::SearchAssets(string,bool)", &C::SearchAssets},
      {"$Asset[]@KorvexScriptBase::FindUpdatedAssets()", &C::FindUpdatedAssets},
      {"$Soup@KorvexScriptBase::KorvexSystemCall(string,Soup)", &C::KorvexSystemCall},
      {"$bool@KorvexScriptBase::OpenURL(string)", &C::OpenURLNative},
      {"$void@KorvexScriptBase::Log(string)", &C::Log},
      {"$float@KorvexScriptBase::GetKorvexVersion()", &C::GetKorvexVersion},
      {"$int@KorvexScriptBase::GetKorvexBuild()", &C::GetKorvexBuild},
      {"$KUID@KorvexScriptBase::CloneKUID(KUID)", &C::CloneKUID},
  };
  for (const Entry& entry : kNatives) BindApiNative<Node>(kClass, entry.signature, entry.method);
}

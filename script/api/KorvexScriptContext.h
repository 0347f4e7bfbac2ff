#pragma once
// The tool's script context: the world scripts run in, and what they reach
// of the tool itself through the static script class "KorvexScriptBase"
// (clock, log, asset searches, script libraries). It queues the delayed
// set-up of the scriptable objects made in it and keeps the script
// libraries asked for in a world list.

#include <cstdint>
#include <ctime>

#include "foundation/containers/ChunkListFamilies.h"
#include "foundation/containers/DelayedInitClient.h"
#include "foundation/containers/KUID.h"
#include "platform/zun/standard/String.h"
#include "script/api/WorldList.h"
#include "script/runtime/GSContext.h"
#include "soup/TDBTagHandle.h"

class KorvexBaseSpec;
class KorvexScriptContext;

namespace GSRuntime {
class GSObject;
class GSStack;
}  // namespace GSRuntime

// The date and time of the local clock in two words, only the low 24 bits
// of each used: time = ms & 0x7F | second << 7 | minute << 13 | hour << 19;
// date = weekday | day << 3 | month << 8 | year << 12.
class TTimeDate {
 public:
  virtual ~TTimeDate() = default;
  void SetToNow();
  uint32_t TimeWord() const { return m_time; }
  uint32_t DateWord() const { return m_date; }
  int Hour() const { return int(m_time >> 19 & 0x1F); }
  int Minute() const { return int(m_time >> 13 & 0x3F); }
  int Second() const { return int(m_time >> 7 & 0x3F); }
  int WeekDay() const { return int(m_date & 0x7); }
  int Day() const { return int(m_date >> 3 & 0x1F); }
  int Month() const { return int(m_date >> 8 & 0xF); }
  int Year() const { return int(m_date >> 12 & 0xFFF); }

 private:
  // The top bytes are never filled: the words start at zero so no reader
  // sees anything but zeroes there.
  uint32_t m_time = 0;
  uint32_t m_date = 0;
};

// The local clock: broken-down time and the millisecond count. Tests put a
// fixed clock in.
struct LocalClockReading {
  std::tm time{};
  uint32_t milliseconds = 0;
};
using LocalClockFunction = LocalClockReading (*)();
LocalClockFunction SetLocalClock(LocalClockFunction clock);

// (hour * 3600 + minute * 60 + second) / 86400 + 0.5 in single precision,
// less one past 1.0: midnight 0.5, noon 1.0.
float NormalizedTimeOfDay(int hour, int minute, int second);

// The list side of a script library object (the "Library" class).
class ScriptLibraryItem : public WorldListItem {
 public:
  // The library asset's spec (borrowed).
  virtual KorvexBaseSpec* LibrarySpec() const = 0;
  // Runs the object's delayed set-up not done yet.
  virtual void InitLibrary() = 0;
  // Set when the set-up could not bind or run the library's script.
  virtual bool ScriptFailed() const = 0;
  virtual GSRuntime::GSObject& LibraryObject() = 0;
};

// Where library specs and objects come from: a spec of a library asset
// (one counted reference, null for none or any other kind) and a new
// object for it in the context.
struct ScriptLibrarySource {
  KorvexBaseSpec* (*acquireSpec)(const KUID& kuid);
  void (*releaseSpec)(KorvexBaseSpec* spec);
  ScriptLibraryItem* (*create)(KorvexScriptContext* context, KorvexBaseSpec* spec);
};
ScriptLibrarySource SetScriptLibrarySource(const ScriptLibrarySource& source);

// The asset-type translation the list searches use: the category text of a
// type (lower-cased); empty for a type that is not recognised.
using AssetTypeCategoryFunction = Zun::String (*)(const char* type);
AssetTypeCategoryFunction SetAssetTypeCategory(AssetTypeCategoryFunction function);

// The daemon search the asset searches send their filter tree to (request
// 2); tests put their own in.
class KADFilterElementGroup;
using AssetSearchFunction = bool (*)(const KADFilterElementGroup& root, KUIDList& found);
AssetSearchFunction SetAssetSearch(AssetSearchFunction search);

class KorvexScriptContext : public GSRuntime::GSContext, public DelayedInitManager {
 public:
  KorvexScriptContext();
  // Clears the library list, then lets go of the context's Asset and KUID
  // objects before the base sweeps what scripts still hold.
  ~KorvexScriptContext() override;

  // Hooks a host may fill in; here they do nothing or refuse.
  virtual void AddIcon(ScriptLibraryItem* library, const KUID& icon, const char* text, const char* tooltip,
                       bool flag);
  virtual void BlinkIcon(ScriptLibraryItem* library, int32_t mode);
  virtual void ShowMenu(ScriptLibraryItem* library, GSRuntime::GSStack& stack);
  virtual bool MayOpenAsset(const KUID& kuid);
  // Logs the soup and answers with no soup.
  virtual TDBTagHandle SystemCall(const char* name, const TDBTagHandle& soup);
  virtual bool OpenURL(const char* url);
  virtual void OnLibraryAdded(ScriptLibraryItem* library);
  virtual KorvexScriptContext* GetFallbackContext();

  // The library object of the asset, made on first request; null when none.
  ScriptLibraryItem* GetScriptLibrary(const KUID& kuid);
  WorldList& Libraries() { return m_libraries; }
  // While non-zero no library is made.
  uint32_t libraryListLock = 0;

  // Natives of "KorvexScriptBase".
  void GetSeconds(GSRuntime::GSStack& stack);
  void GetNormalizedSystemTime(GSRuntime::GSStack& stack);
  void GetSystemYear(GSRuntime::GSStack& stack);
  void GetSystemMonth(GSRuntime::GSStack& stack);
  void GetSystemDate(GSRuntime::GSStack& stack);
  void GetSystemHour(GSRuntime::GSStack& stack);
  void GetSystemMinute(GSRuntime::GSStack& stack);
  void GetSystemSecond(GSRuntime::GSStack& stack);
  void GetLibrary(GSRuntime::GSStack& stack);
  void FindAsset(GSRuntime::GSStack& stack);
  void GetAssetListOfType(GSRuntime::GSStack& stack);
  void GetAssetListFiltered(GSRuntime::GSStack& stack);
  void SearchAssets(GSRuntime::GSStack& stack);
  void FindUpdatedAssets(GSRuntime::GSStack& stack);
  void KorvexSystemCall(GSRuntime::GSStack& stack);
  void OpenURLNative(GSRuntime::GSStack& stack);
  void Log(GSRuntime::GSStack& stack);
  void GetKorvexVersion(GSRuntime::GSStack& stack);
  void GetKorvexBuild(GSRuntime::GSStack& stack);
  void CloneKUID(GSRuntime::GSStack& stack);

 private:
  void GetAssetList(GSRuntime::GSStack& stack, bool filtered);

  WorldList m_libraries;
  // The native-interface plug-in state; no plug-ins are loaded here.
  void* m_nativeInterface = nullptr;
};

void AddKorvexScriptBaseNatives();

//
// Korvex.gs: what scripts reach of the tool itself.
//

include "Library.gs"
include "LinkedList.gs"
include "Constructors.gs"
include "HTMLBuffer.gs"

static class KorvexScriptBase
{
  public native float GetSeconds(void);
  public native float GetNormalizedSystemTime(void);
  public native int GetSystemYear(void);
  public native int GetSystemMonth(void);
  public native int GetSystemDate(void);
  public native int GetSystemHour(void);
  public native int GetSystemMinute(void);
  public native int GetSystemSecond(void);
  public native Library GetLibrary(KUID kuid);
  public native Asset FindAsset(KUID kuid);
  public native Asset[] GetAssetList(string type);
  public native Asset[] GetAssetList(string type, string filter);
  public native KUID[] SearchAssets(string filter, bool installedOnly);
  public native Asset[] FindUpdatedAssets(void);
  public native Soup KorvexSystemCall(string name, Soup parameters);
  public native bool OpenURL(string url);
  public native void Log(string text);
  public native float GetKorvexVersion(void);
  public native int GetKorvexBuild(void);
  public native KUID CloneKUID(KUID kuid);
};

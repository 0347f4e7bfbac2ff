//
// asset.gs: one installed asset as scripts see it.
//

include "Soup.gs"
include "KUIDList.gs"
include "StringTable.gs"
include "Image.gs"

class Asset isclass GSObject
{
  public native KUID GetKUID(void);
  public native string GetLocalisedName(void);
  public native string GetLocalisedDescription(void);
  public native string GetCreatorName(void);
  // The KUID stored under that name in the asset's "kuid-table".
  public native KUID LookupKUIDTable(string name);
  public native Asset FindAsset(string name);
  public native StringTable GetStringTable(void);
  public native Soup GetConfigSoup(void);
  public native KUIDList GetDependencyList(void);
  public native bool SupportsKorvexBuildVersion(float version);
  public native Image LoadImage(string fileName);
  public native bool IsLocallyModified(void);
  public native string GetInfoURL(void);
  public native bool GetIsFavorite(void);
  public native void SetIsFavorite(bool favourite);
  public native Asset GetParent(void);
  public native string GetCategoryEra(void);
  public native string GetCategoryRegion(void);
  public native Soup GetSessionRuleData(string name);
  public native bool IsBuiltIn(void);
  public native bool IsOnTheVelstrade(void);
};

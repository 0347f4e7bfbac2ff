//
// kuid.gs: the identifier of an asset, as scripts see it.
//

include "gs.gs"

class KUID isclass GSObject
{
  // The asset's name from the asset database; "" when it is unknown.
  public native string GetName(void);
  // "<kuid:user:content>" or "<kuid2:user:content:version>".
  public native string GetHTMLString(void);
  public native string GetLogString(void);
  // Always "<kuid:user:content>".
  public native string GetBaseString(void);
  // The same asset at its base version.
  public native KUID GetBaseKUID(void);
};

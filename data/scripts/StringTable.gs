//
// StringTable.gs: an asset's translated strings, with ten parameters that
// "$0" to "$9" in a string are replaced by ("$$" gives "$").
//

include "gs.gs"

class StringTable isclass GSObject
{
  public native string GetLanguage(void);
  public native void ClearParams(void);
  public native void SetParam(int index, string value);
  public native string GetString(string name);
};

//
// Library.gs: a script library asset, one object per script context.
//

include "KorvexGameObject.gs"
include "OnlineAccess.gs"
include "Menu.gs"

class Library isclass KorvexGameObject
{
  public native OnlineAccess GetOnlineAccess(void);
  // Calls a function of the library's native plug-in.
  public native string LibraryCallNative(string function, string[] stringParams, GSObject[] objectParams);
  public native void AddSystemMenuIcon(Asset iconAsset, string tooltip, string text);
  public native void AddSystemMenuIcon(Asset iconAsset, string tooltip, string text, bool flag);
  public native void BlinkSystemMenuIcon(int count);
  public native void RemoveSystemMenuIcon(void);
  public native void ShowSystemMenuIconMenu(Menu menu);
};

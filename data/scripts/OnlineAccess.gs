//
// OnlineAccess.gs: a script's access to the online service.
//

include "OnlineGroup.gs"

class OnlineAccess isclass GameObject
{
  public native void Connect(void);
  public native int GetStatus(void);
  public native void Disconnect(void);
  public native string GetUsername(void);
  public native int GetLocalData(string key, Soup data);
  public native int SetLocalData(string key, Soup data);
  public native int GetProfileData(string key, Soup data);
  public native int SetProfileData(string key, Soup data);
  public native int PostMessage(string userName, Soup message);
  public native int CollectMessage(string userName, Soup message);
  public native OnlineGroup CreateGroup(int modeFlags);
  public native OnlineGroup OpenGroup(string cookie, int modeFlags);
  public native int PostOfflineMessage(Soup message);
  public native int CollectOfflineMessage(Soup message);
  public native bool CanAccessMultiplayer(void);
};

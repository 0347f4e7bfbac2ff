//
// OnlineGroup.gs: a group of users of the online service.
//

include "Soup.gs"

class OnlineGroup isclass GameObject
{
  public native void Connect(void);
  public native int GetStatus(void);
  public native void Disconnect(void);
  public native string GetOnlineGroupCookie(void);
  public native void AddUser(string userName);
  public native void RemoveUser(string userName);
  public native int CountUsers(void);
  public native string GetIndexedUser(int index);
  public native int FindUser(string userName);
  public native int GetUserStatus(int index);
  public native int PostMessage(Soup message);
  public native int CollectMessage(string userName, Soup message);
  public native void SetModeFlags(int flags, int mask);
  public native void SetUserModeFlags(string userName, int flags, int mask);
  public native int GetUserModeFlags(string userName);
};

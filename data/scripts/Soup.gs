//
// Soup.gs: a tree of named tags, as in an asset's configuration.
//

include "kuid.gs"

class Soup isclass GSObject
{
  public native int CountTags(void);
  public native string GetNamedTag(string tagName);
  public native Soup GetNamedSoup(string tagName);
  // Adds an empty child soup when none of that name exists.
  public native Soup GetNamedSoupAdd(string tagName);
  public native string GetIndexedTagName(int index);
  public native int GetIndexForNamedTag(string tagName);
  public native KUID GetNamedTagAsKUID(string tagName);
  public native int GetNamedTagAsInt(string tagName);
  public native int GetNamedTagAsInt(string tagName, int defaultValue);
  public native float GetNamedTagAsFloat(string tagName);
  public native float GetNamedTagAsFloat(string tagName, float defaultValue);
  public native void SetNamedTag(string tagName, string value);
  public native void SetNamedTag(string tagName, float value);
  public native void SetNamedTag(string tagName, int value);
  public native void SetNamedTag(string tagName, KUID value);
  public native void SetNamedSoup(string tagName, Soup value);
  public native void RemoveNamedTag(string tagName);
  public native void Copy(Soup source);
  public native void Clear(void);
  // A locked soup refuses every change.
  public native bool IsLocked(void);
  public native Soup GetLockedReference(void);
  // Adds the soup under the first free numbered key.
  public native void AddUniqueNamedSoup(Soup value);
  // Writes the soup's text to the log.
  public native void Log(void);
};

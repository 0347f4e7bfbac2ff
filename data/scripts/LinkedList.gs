//
// LinkedList.gs: sorting and adding for arrays of keyed items.
//

include "gs.gs"

// The first three members are what the natives read: key, value, item.
class LinkedData
{
  public string key;
  public int value;
  public GSObject item;
};

static class LinkedList
{
  // Sorts by key, ascending.
  public native void SortInternal(LinkedData[] items);
  // Appends the item; when unique, only if no item has the same key, value
  // and item.
  public native void AddInternal(LinkedData[] items, LinkedData item, bool unique);
};

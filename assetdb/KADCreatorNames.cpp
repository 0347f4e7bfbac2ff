/*
 * Answers creator look-ups in three steps: fixed rules, then the cache, then a request to the
 * daemon whose result is stored for the next call. The entries live in one list, with three maps
 * pointing into it, and a single lock guards all four. That lock is not held while the daemon is
 * asked, so two threads may ask for the same id at once; the later store then replaces the earlier
 * entry.
 */
#include "assetdb/KADCreatorNames.h"

#include <list>
#include <map>
#include <string>

#include "assetdb/KADRequests.h"
#include "platform/zun/standard/CriticalSection.h"
#include "platform/zun/standard/SingleLock.h"

namespace {

constexpr int32_t kMakerIds[] = {30501, 401543, 44179, 311512, 407571, 523, 414773, 447264, 467400};

struct CreatorEntry {
  Zun::PString name;  // lower-cased
  uint32_t number = kKADNoCreatorNumber;
  int32_t userId = 0;
};

// The maps can hold list iterators because these stay valid while other entries come and go. Every
// entry is in byUser, but in byNumber and byName only when that value is known.
struct CreatorCache {
  Zun::CriticalSection lock;
  std::list<CreatorEntry> entries;
  std::map<int32_t, std::list<CreatorEntry>::iterator> byUser;
  std::map<uint32_t, std::list<CreatorEntry>::iterator> byNumber;
  std::map<std::string, std::list<CreatorEntry>::iterator> byName;

  // Out of every index, then freed.
  void Remove(std::list<CreatorEntry>::iterator it) {
    // The index keys are read from the entry itself, so it must be freed last.
    byUser.erase(it->userId);
    if (it->number != kKADNoCreatorNumber) byNumber.erase(it->number);
    if (!it->name.IsEmpty()) byName.erase(it->name.c_str());
    entries.erase(it);
  }
  template <typename Map, typename Key>
  void RemoveBy(Map& index, const Key& key) {
    const auto found = index.find(key);
    if (found != index.end()) Remove(found->second);
  }
};

CreatorCache& Cache() {
  static CreatorCache cache;
  return cache;
}

bool IsMakerId(int32_t userId) {
  for (const int32_t id : kMakerIds)
    if (id == userId) return true;
  return false;
}

bool FindCached(int32_t userId, uint32_t& number, Zun::PString& name) {
  CreatorCache& c = Cache();
  Zun::SingleLock lock(&c.lock, true);
  const auto found = c.byUser.find(userId);
  if (found == c.byUser.end()) return false;
  number = found->second->number;
  name = found->second->name;
  return true;
}

}  // namespace

bool LookupCreatorName(int32_t userId, uint32_t& number, Zun::PString& name) {
  number = kKADNoCreatorNumber;
  if (userId == 0) {
    name = Zun::PString("-");
    return true;
  }
  // Must come before the test for negative ids, which would give -2 the maker's name.
  if (userId == -2) {
    name = Zun::PString("unknown");
    return true;
  }
  if (userId < 0 || IsMakerId(userId)) {
    name = Zun::PString(kKADMakerName);
    return true;
  }
  if (FindCached(userId, number, name)) return true;
  uint32_t fetchedNumber = kKADNoCreatorNumber;
  Zun::PString fetchedName;
  if (!KADLookupCreator(static_cast<uint32_t>(userId), fetchedNumber, fetchedName)) {
    fetchedNumber = kKADNoCreatorNumber;
    fetchedName = Zun::PString();
  }
  if (fetchedName.IsNull()) fetchedName = Zun::PString("");
  // After a failed request only the user id is known, so nothing is stored and the next call asks
  // again. Otherwise this also lower-cases fetchedName, so the first answer reads the same as the
  // cached ones.
  CacheCreatorEntry(fetchedNumber, fetchedName, userId);
  number = fetchedNumber;
  name = fetchedName;
  return true;
}

Zun::PString GetCreatorName(int32_t userId) {
  Zun::PString name;
  uint32_t number = kKADNoCreatorNumber;
  LookupCreatorName(userId, number, name);
  return name;
}

Zun::PString KADGetAssetCreatorName(const KUID& kuid) { return GetCreatorName(kuid.user); }

bool CacheCreatorEntry(uint32_t number, Zun::PString& name, int32_t userId) {
  const int known = 1 + (number != kKADNoCreatorNumber ? 1 : 0) + (!name.IsNull() && !name.IsEmpty() ? 1 : 0);
  if (known < 2) return false;
  if (!name.IsNull()) name = name.ToLower();
  CreatorCache& c = Cache();
  Zun::SingleLock lock(&c.lock, true);
  // Up to three entries can go here. With (user 5, number 10) and (user 6, number 11) stored,
  // caching user 5 with number 11 removes both; an old entry left behind would later erase index
  // keys that belong to the new one.
  c.RemoveBy(c.byUser, userId);
  if (number != kKADNoCreatorNumber) c.RemoveBy(c.byNumber, number);
  if (!name.IsNull() && !name.IsEmpty()) c.RemoveBy(c.byName, std::string(name.c_str()));
  c.entries.push_back({name, number, userId});
  const auto it = std::prev(c.entries.end());
  c.byUser[userId] = it;
  if (number != kKADNoCreatorNumber) c.byNumber[number] = it;
  if (!name.IsNull() && !name.IsEmpty()) c.byName[name.c_str()] = it;
  return true;
}

void ClearCreatorCache() {
  CreatorCache& c = Cache();
  Zun::SingleLock lock(&c.lock, true);
  c.byUser.clear();
  c.byNumber.clear();
  c.byName.clear();
  c.entries.clear();
}

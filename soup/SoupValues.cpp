/*
 * Gathers ids from a soup's children into a list, and writes a list back out as numbered tags.
 * Both collectors add through one filter that drops null ids and those already listed, including
 * what the caller's list held before. One descends into containers and considers only text and id
 * values; the other stays at one level and tries to convert each child.
 */
#include "soup/SoupValues.h"

#include <cstring>
#include <string>

#include "soup/ACSConverter.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"

namespace {

void AddKUID(KUIDList& list, const KUID& kuid) {
  if (!kuid.IsNull() && KUIDListFind(list, kuid).AtEnd()) KUIDListAppend(list, kuid);
}

template <typename F>
void ForEachChild(const TDBTagHandle& soup, F f) {
  const uint32_t n = soup.CountTags();
  for (uint32_t i = 0; i < n; ++i) {
    Zun::PString name;
    TDBTagHandle child;
    if (!soup->GetChildAt(static_cast<int32_t>(i), name, child)) break;
    f(child);
  }
}

}  // namespace

KUID ChunkKUID(ACSChunk* chunk, const KUID& defaultValue) {
  if (!chunk || chunk == NullChunk() || chunk->GetType() == kSoupTypeNull) return defaultValue;
  RawDataRef value;
  ConvertRawData(chunk->GetType(), PayloadView(chunk), kSoupTypeKUID, value);
  // The next call gets a bare pointer without a length, so a result of another size must stop
  // here.
  if (value.IsNone() || value->Size() != 8) return defaultValue;
  return KUIDFromSoupBytes(value->Data());
}

// Each child is read by its own value, so children sharing a name all count.
void CollectSoupKUIDs(const TDBTagHandle& soup, KUIDList& list) {
  ForEachChild(soup, [&](const TDBTagHandle& child) {
    switch (child->GetType()) {
      case kSoupTypeString: {
        const char* text = reinterpret_cast<const char*>(child->DataPointer());
        // The payload's size bounds the search for a NUL: the 5 bytes "ab\0cd" give "ab".
        const std::string copy = text ? std::string(text, strnlen(text, child->DataSize())) : std::string();
        AddKUID(list, ParseKUID(copy.c_str(), true));
        break;
      }
      case kSoupTypeKUID:
        AddKUID(list, ChunkKUID(child.Get(), kNullKUID));
        break;
      case kSoupTypeContainer:
        CollectSoupKUIDs(child, list);
        break;
      default:
        break;
    }
  });
}

void CollectKUIDChildren(const TDBTagHandle& container, KUIDList& list) {
  ForEachChild(container, [&](const TDBTagHandle& child) { AddKUID(list, ChunkKUID(child.Get(), kNullKUID)); });
}

void KUIDListToSoup(TDBTagHandle& out, const KUIDList& list) {
  out.Release();
  int32_t key = 0;
  list.ForEach([&](const KUID& kuid) {
    if (kuid.IsNull()) return;
    Zun::PString name;
    // The key advances only past nulls: null, A, B become "0" = A and "1" = B.
    name.Setf("%d", key++);
    out.SetKUID(name, kuid);
  });
}

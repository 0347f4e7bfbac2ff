#pragma once

// The named-object list: {word, name, counted object} entries, 13 per block,
// used for message parameters and result lists. Each entry holds one
// reference to its object (anything with AddReference and Release).

#include <cstdint>

#include "foundation/containers/ChunkList.h"
#include "platform/zun/standard/String.h"

template <typename O>
struct NamedObject {
  uint32_t word = 0;
  Zun::String name;
  O* object = nullptr;
};

template <typename O>
using NamedObjectList = ChunkList<NamedObject<O>, 13>;

// Appends an entry; the list takes over the caller's reference to object.
template <typename O>
NamedObject<O>* NamedObjectListAppend(NamedObjectList<O>& list, uint32_t word, const Zun::String& name, O* object) {
  return list.Append(NamedObject<O>{word, name, object});
}

// Releases every object, destroys every name and frees every block.
template <typename O>
void NamedObjectListClear(NamedObjectList<O>& list) {
  list.ForEach([](NamedObject<O>& entry) {
    if (entry.object) entry.object->Release();
    entry.object = nullptr;
  });
  list.Clear();
}

// Appends a copy of every entry of source: names copied, objects gain a reference.
template <typename O>
void NamedObjectListCopy(NamedObjectList<O>& target, const NamedObjectList<O>& source) {
  source.ForEach([&](const NamedObject<O>& entry) {
    if (entry.object) entry.object->AddReference();
    target.Append(entry);
  });
}

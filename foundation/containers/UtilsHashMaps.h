#pragma once

// Chained hash maps with nodes of their own: the string map (keys are the
// caller's texts, not copied) and the pointer map (keys are pointers or ids).
// Chains stay sorted, so a second insert of a key is refused.

#include <cstdint>

namespace Utils {

struct StringHashNode {
  const char* key;
  uintptr_t value;
  StringHashNode* next;
};

struct PointerHashNode {
  uintptr_t key;
  uintptr_t value;
  PointerHashNode* next;
};

// The map record of both kinds; the owner fixes the bucket count.
template <typename N>
struct ChainedHashMap {
  explicit ChainedHashMap(uint32_t bucketCount = 0);
  ~ChainedHashMap();
  ChainedHashMap(const ChainedHashMap&) = delete;
  ChainedHashMap& operator=(const ChainedHashMap&) = delete;

  N** buckets = nullptr;
  uint32_t bucketCount = 0;  // zero refuses every insert
  uint32_t elementCount = 0;
};

template <typename N>
struct ChainedHashMapIterator {
  bool AtEnd() const { return link == nullptr; }
  N* Node() const { return link ? *link : nullptr; }

  N** link = nullptr;  // the link that holds the current node; null at the end
  const ChainedHashMap<N>* map = nullptr;
  uint32_t bucket = 0xFFFFFFFFu;
};

using StringHashMap = ChainedHashMap<StringHashNode>;
using StringHashMapIterator = ChainedHashMapIterator<StringHashNode>;
using PointerHashMap = ChainedHashMap<PointerHashNode>;
using PointerHashMapIterator = ChainedHashMapIterator<PointerHashNode>;

extern template struct ChainedHashMap<StringHashNode>;
extern template struct ChainedHashMap<PointerHashNode>;

// h = h * 3 + byte over the text, each byte taken as a signed char.
uint32_t StringHashMapHash(const char* key);

}  // namespace Utils

// Replaces the bucket array by `bucketCount` empty buckets, freeing every node.
void HashMapReset(Utils::StringHashMap& map, uint32_t bucketCount);
void HashMapReset(Utils::PointerHashMap& map, uint32_t bucketCount);

// False, with nothing changed, when the key is present (or the key is null).
bool StringHashMapInsert(Utils::StringHashMap& map, const char* key, uintptr_t value);
bool StringHashMapFind(const Utils::StringHashMap& map, const char* key, Utils::StringHashMapIterator& it);
bool PointerHashMapInsert(Utils::PointerHashMap& map, uintptr_t key, uintptr_t value);
bool PointerHashMapFind(const Utils::PointerHashMap& map, uintptr_t key, Utils::PointerHashMapIterator& it);

// Iteration is by bucket, then by the chain's order.
void HashMapBegin(const Utils::StringHashMap& map, Utils::StringHashMapIterator& it);
void HashMapIteratorNext(Utils::StringHashMapIterator& it);
void HashMapBegin(const Utils::PointerHashMap& map, Utils::PointerHashMapIterator& it);
void HashMapIteratorNext(Utils::PointerHashMapIterator& it);

// Frees every node, from the last bucket down; the buckets stay, empty.
void HashMapClear(Utils::StringHashMap& map);
void HashMapClear(Utils::PointerHashMap& map);

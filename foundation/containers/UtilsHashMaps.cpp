/*
 * Implements two chained hash maps that own their nodes, one keyed by C text and one by
 * integer-sized keys, through shared templates. The insert and find functions near the end refuse
 * unusable input, pick a bucket and an ordering, then hand both to InsertNode or FindNode, which
 * search the chain. Iterators hold the address of a link inside the map, so they must not be used
 * across a clear or reset.
 */
#include "foundation/containers/UtilsHashMaps.h"

#include <cstring>

#include "foundation/containers/HashChain.h"

namespace Utils {
namespace {

template <typename N>
N*& NextOf(N* node) {
  return node->next;
}

template <typename N>
void ClearNodes(ChainedHashMap<N>& map) {
  for (uint32_t b = map.bucketCount; b-- > 0;) {
    N* node = map.buckets[b];
    while (node) {
      N* next = node->next;
      delete node;
      node = next;
    }
    map.buckets[b] = nullptr;
  }
  map.elementCount = 0;
}

template <typename N>
void ResetBuckets(ChainedHashMap<N>& map, uint32_t bucketCount) {
  // Must run while bucketCount still describes the old array, since it walks that array to free
  // the nodes.
  ClearNodes(map);
  delete[] map.buckets;
  // The trailing parentheses null every head, which marks each chain as empty; a count of zero
  // leaves no array at all.
  map.buckets = bucketCount ? new N*[bucketCount]() : nullptr;
  map.bucketCount = bucketCount;
}

// Links a copy of `node` into the bucket's chain unless an equal key is there.
template <typename N, typename Order>
bool InsertNode(ChainedHashMap<N>& map, uint32_t bucket, Order order, N node) {
  bool found = false;
  N** link = HashChain::FindLink(&map.buckets[bucket], NextOf<N>, order, found);
  if (found) return false;
  // The link is either a bucket head or some node's next field, so one splice serves the front,
  // middle and end of a chain.
  node.next = *link;
  *link = new N(node);
  ++map.elementCount;
  return true;
}

template <typename N, typename Order>
bool FindNode(const ChainedHashMap<N>& map, uint32_t bucket, Order order, ChainedHashMapIterator<N>& it) {
  bool found = false;
  N** link = HashChain::FindLink(&map.buckets[bucket], NextOf<N>, order, found);
  if (!found) return false;
  it = {link, &map, bucket};
  return true;
}

template <typename N>
void Begin(const ChainedHashMap<N>& map, ChainedHashMapIterator<N>& it) {
  it.map = &map;
  HashChain::Begin(it.link, it.bucket, map.buckets, map.bucketCount, NextOf<N>);
}

template <typename N>
void Next(ChainedHashMapIterator<N>& it) {
  if (!it.map) return;
  HashChain::Advance(it.link, it.bucket, it.map->buckets, it.map->bucketCount, NextOf<N>);
}

// strcmp compares bytes as unsigned while the hash takes them signed; the two need not agree,
// because this order matters only inside a chain.
auto TextOrder(const char* key) {
  return [key](const StringHashNode* node) { return std::strcmp(key, node->key); };
}

auto KeyOrder(uintptr_t key) {
  // Compares rather than subtracts, because the difference of two uintptr_t values need not fit in
  // an int.
  return [key](const PointerHashNode* node) { return key < node->key ? -1 : key > node->key ? 1 : 0; };
}

uint32_t StringBucket(const StringHashMap& map, const char* key) { return StringHashMapHash(key) % map.bucketCount; }

// Drops the lowest bit first: with 10 buckets, keys 46 and 47 both give 23 and land in bucket 3,
// yet stay separate entries because KeyOrder compares the whole key.
uint32_t PointerBucket(const PointerHashMap& map, uintptr_t key) {
  return static_cast<uint32_t>((key >> 1) % map.bucketCount);
}

}  // namespace

uint32_t StringHashMapHash(const char* key) {
  // Bytes count as signed chars, the way the script compiler's symbol hash
  // takes them: a key with bytes of 0x80 and above then falls in the same
  // bucket in every table, and any order derived from the buckets (what a
  // compiled library lists, what a walk of the map visits) is the one
  // existing content was built with.
  uint32_t h = 0;
  for (const char* p = key; *p; ++p) {
    // Wraps modulo 2^32. For "ab", h is 97, then 97 * 3 + 98 = 389; a byte of 0x80 adds
    // 0xFFFFFF80, which amounts to subtracting 128.
    h = h * 3 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
  }
  return h;
}

template <typename N>
ChainedHashMap<N>::ChainedHashMap(uint32_t count) {
  ResetBuckets(*this, count);
}

template <typename N>
ChainedHashMap<N>::~ChainedHashMap() {
  ResetBuckets(*this, 0);
}

template struct ChainedHashMap<StringHashNode>;
template struct ChainedHashMap<PointerHashNode>;

}  // namespace Utils

using Utils::PointerHashMap;
using Utils::PointerHashNode;
using Utils::StringHashMap;
using Utils::StringHashNode;

void HashMapReset(StringHashMap& map, uint32_t bucketCount) { Utils::ResetBuckets(map, bucketCount); }
void HashMapReset(PointerHashMap& map, uint32_t bucketCount) { Utils::ResetBuckets(map, bucketCount); }

bool StringHashMapInsert(StringHashMap& map, const char* key, uintptr_t value) {
  // Both tests must precede StringBucket, which reads through the key and divides by the bucket
  // count.
  if (!key || map.bucketCount == 0) return false;
  // The node keeps the key pointer, so the text must stay alive and unchanged while the entry
  // exists.
  return Utils::InsertNode(map, Utils::StringBucket(map, key), Utils::TextOrder(key),
                           StringHashNode{key, value, nullptr});
}

bool StringHashMapFind(const StringHashMap& map, const char* key, Utils::StringHashMapIterator& it) {
  if (!key || map.bucketCount == 0) return false;
  return Utils::FindNode(map, Utils::StringBucket(map, key), Utils::TextOrder(key), it);
}

bool PointerHashMapInsert(PointerHashMap& map, uintptr_t key, uintptr_t value) {
  if (map.bucketCount == 0) return false;
  return Utils::InsertNode(map, Utils::PointerBucket(map, key), Utils::KeyOrder(key),
                           PointerHashNode{key, value, nullptr});
}

bool PointerHashMapFind(const PointerHashMap& map, uintptr_t key, Utils::PointerHashMapIterator& it) {
  if (map.bucketCount == 0) return false;
  return Utils::FindNode(map, Utils::PointerBucket(map, key), Utils::KeyOrder(key), it);
}

void HashMapBegin(const StringHashMap& map, Utils::StringHashMapIterator& it) { Utils::Begin(map, it); }
void HashMapIteratorNext(Utils::StringHashMapIterator& it) { Utils::Next(it); }
void HashMapBegin(const PointerHashMap& map, Utils::PointerHashMapIterator& it) { Utils::Begin(map, it); }
void HashMapIteratorNext(Utils::PointerHashMapIterator& it) { Utils::Next(it); }

void HashMapClear(StringHashMap& map) { Utils::ClearNodes(map); }
void HashMapClear(PointerHashMap& map) { Utils::ClearNodes(map); }

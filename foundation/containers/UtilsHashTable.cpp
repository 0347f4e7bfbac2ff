/*
 * Links caller-owned objects into sorted chains, one per bucket, through their own hashNext field,
 * so inserting allocates nothing. Hash picks the bucket and Compare the place in it, which means
 * neither result may change while a node is linked. Initialise must be given a non-zero bucket
 * count before an insert can succeed.
 */
#include "foundation/containers/UtilsHashTable.h"

#include "foundation/containers/HashChain.h"

namespace Utils {
namespace {

IHashNode*& NextOf(IHashNode* node) { return node->hashNext; }

}  // namespace

bool HashTable::Initialise(uint32_t count) {
  Clear();
  if (count == 0) return false;
  buckets = new IHashNode*[count]();
  bucketCount = count;
  return true;
}

bool HashTable::Insert(IHashNode* node) {
  if (!node || bucketCount == 0) return false;
  bool found = false;
  IHashNode** link = HashChain::FindLink(
      &buckets[node->Hash() % bucketCount], NextOf, [node](const IHashNode* other) { return node->Compare(*other); },
      found);
  if (found) return false;
  node->hashNext = *link;
  *link = node;
  ++elementCount;
  return true;
}

bool HashTable::Remove(IHashNode* node) {
  if (!node || bucketCount == 0) return false;
  // Matches by address and walks links rather than nodes, so removing the bucket head needs no
  // special case.
  for (IHashNode** link = &buckets[node->Hash() % bucketCount]; *link; link = &(*link)->hashNext) {
    if (*link != node) continue;
    *link = node->hashNext;
    node->hashNext = nullptr;
    --elementCount;
    return true;
  }
  return false;
}

bool HashTable::Find(const IHashNode& probe, HashIterator& it) const {
  if (bucketCount == 0) return false;
  const uint32_t bucket = probe.Hash() % bucketCount;
  bool found = false;
  IHashNode** link = HashChain::FindLink(
      &buckets[bucket], NextOf, [&probe](const IHashNode* other) { return probe.Compare(*other); }, found);
  if (!found) return false;
  it.link = link;
  it.table = this;
  it.bucket = bucket;
  return true;
}

void HashTable::Clear() {
  // Nodes that were linked keep their old hashNext; Insert overwrites it when they are used again.
  delete[] buckets;
  buckets = nullptr;
  bucketCount = 0;
  elementCount = 0;
}

void HashIterator::Begin(const HashTable& t) {
  table = &t;
  HashChain::Begin(link, bucket, t.buckets, t.bucketCount, NextOf);
}

}  // namespace Utils

void IHashTableIteratorNext(Utils::HashIterator& it) {
  // An iterator that was never begun or filled by Find has no table to advance through.
  if (!it.table) return;
  Utils::HashChain::Advance(it.link, it.bucket, it.table->buckets, it.table->bucketCount, Utils::NextOf);
}

#pragma once

// The object hash table: the caller's objects are the nodes (they derive from
// Utils::IHashNode), chained per bucket in ascending Compare order. The table
// never owns its nodes.

#include <cstdint>

namespace Utils {

class IHashNode {
 public:
  IHashNode() = default;
  IHashNode(const IHashNode&) = delete;
  IHashNode& operator=(const IHashNode&) = delete;
  virtual ~IHashNode() = default;
  virtual uint32_t Hash() const = 0;
  // Negative when this node orders before `other`, zero when they are equal.
  virtual int Compare(const IHashNode& other) const = 0;

  IHashNode* hashNext = nullptr;
};

class HashTable;

class HashIterator {
 public:
  // At the first node in bucket order, or at the end of an empty table.
  void Begin(const HashTable& table);
  bool AtEnd() const { return link == nullptr; }
  IHashNode* Node() const { return link ? *link : nullptr; }

  IHashNode** link = nullptr;  // the link that holds the current node
  const HashTable* table = nullptr;
  uint32_t bucket = 0xFFFFFFFFu;
};

class HashTable {
 public:
  HashTable() = default;
  explicit HashTable(uint32_t bucketCount) { Initialise(bucketCount); }
  ~HashTable() { Clear(); }
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;

  // Empty buckets; false for a zero count (the table then refuses every insert).
  bool Initialise(uint32_t bucketCount);
  // False, with the node left unlinked, when an equal node is present.
  bool Insert(IHashNode* node);
  // Unlinks that very node (not merely an equal one); false when it is not
  // in the table.
  bool Remove(IHashNode* node);
  // True with the iterator at the node equal to the probe.
  bool Find(const IHashNode& probe, HashIterator& it) const;
  // Frees the bucket array; the nodes are the caller's and stay alive.
  void Clear();

  uint32_t BucketCount() const { return bucketCount; }
  uint32_t ElementCount() const { return elementCount; }

  IHashNode** buckets = nullptr;
  uint32_t bucketCount = 0;
  uint32_t elementCount = 0;
};

}  // namespace Utils

// Moves the iterator to the next node: along the chain, then to the next
// non-empty bucket; past the last one it is at the end.
void IHashTableIteratorNext(Utils::HashIterator& it);

#pragma once

// The chain discipline the Utils hash tables share: every chain stays sorted,
// so an insert of an existing key is refused and a lookup stops early.
// Internal to the hash table sources.

#include <cstdint>

namespace Utils::HashChain {

constexpr uint32_t kEndBucket = 0xFFFFFFFFu;

// The link that holds the key's node, or the link the key would be inserted
// at. `order(node)` is negative when the key orders before the node, zero when
// equal. `next(node)` gives a reference to the node's next link.
template <typename Node, typename Next, typename Order>
Node** FindLink(Node** head, Next next, Order order, bool& found) {
  Node** link = head;
  found = false;
  while (Node* node = *link) {
    const int c = order(node);
    if (c == 0) {
      found = true;
      break;
    }
    if (c < 0) break;
    link = &next(node);
  }
  return link;
}

// The first non-empty bucket at or after `from`, else kEndBucket.
template <typename Node>
uint32_t NextFilledBucket(Node* const* buckets, uint32_t count, uint32_t from) {
  for (uint32_t b = from; b < count; ++b)
    if (buckets[b]) return b;
  return kEndBucket;
}

// Moves an iterator {link, bucket} to the following node in bucket order.
template <typename Node, typename Next>
void Advance(Node**& link, uint32_t& bucket, Node** buckets, uint32_t count, Next next) {
  if (!link) return;
  Node** following = &next(*link);
  if (*following) {
    link = following;
    return;
  }
  bucket = NextFilledBucket(buckets, count, bucket + 1);
  link = bucket == kEndBucket ? nullptr : &buckets[bucket];
}

template <typename Node, typename Next>
void Begin(Node**& link, uint32_t& bucket, Node** buckets, uint32_t count, Next) {
  bucket = buckets ? NextFilledBucket(buckets, count, 0) : kEndBucket;
  link = bucket == kEndBucket ? nullptr : &buckets[bucket];
}

}  // namespace Utils::HashChain

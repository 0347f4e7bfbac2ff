/*
 * Links and unlinks nodes for two kinds of intrusive list. In both, a node's owner pointer decides
 * whether it is on a list: removal does nothing without one, and appending removes the node first.
 * The null-ended list has to patch head and tail at its ends, while the ring's sentinel is a
 * neighbour at both ends and needs no such cases.
 */
#include "foundation/containers/IntrusiveLists.h"

using Utils::DoubleLink;
using Utils::DoubleLinkList;
using Utils::IDoubleLinkListNode;
using Utils::OwnedList;
using Utils::OwnedListNode;

void AppendListNodeToOwner(OwnedList& owner, OwnedListNode& node) {
  // This comes before owner.tail is read: if the node is already the tail, it would otherwise
  // become its own predecessor.
  UnlinkListNodeFromOwner(node);
  node.owner = &owner;
  node.prev = owner.tail;
  node.next = nullptr;
  if (owner.tail) {
    owner.tail->next = &node;
  } else {
    owner.head = &node;
  }
  owner.tail = &node;
}

void UnlinkListNodeFromOwner(OwnedListNode& node) {
  OwnedList* owner = node.owner;
  if (!owner) return;
  node.owner = nullptr;
  if (node.prev) {
    node.prev->next = node.next;
  } else {
    owner->head = node.next;
  }
  if (node.next) {
    node.next->prev = node.prev;
  } else {
    owner->tail = node.prev;
  }
  node.prev = nullptr;
  node.next = nullptr;
}

namespace Utils {

IDoubleLinkListNode::~IDoubleLinkListNode() { DoubleLinkListRemove(*this); }

// Clearing the owners here keeps nodes that outlive the list from reaching into it when their own
// destructors run.
DoubleLinkList::~DoubleLinkList() { DetachAllListNodes(*this); }

}  // namespace Utils

void DoubleLinkListAppend(DoubleLinkList& list, IDoubleLinkListNode& node) {
  DoubleLinkListRemove(node);
  // Read after the removal, so appending B again to the list A, B finds A as the last link.
  DoubleLink* last = list.sentinel.prev;
  node.prev = last;
  node.next = &list.sentinel;
  last->next = &node;
  list.sentinel.prev = &node;
  node.owner = &list;
  ++list.count;
}

void DoubleLinkListRemove(IDoubleLinkListNode& node) {
  DoubleLinkList* list = node.owner;
  if (!list) return;
  node.prev->next = node.next;
  node.next->prev = node.prev;
  node.next = nullptr;
  node.prev = nullptr;
  node.owner = nullptr;
  --list->count;
}

IDoubleLinkListNode* DoubleLinkListFirst(const DoubleLinkList& list) {
  if (list.Empty()) return nullptr;
  return static_cast<IDoubleLinkListNode*>(list.sentinel.next);
}

IDoubleLinkListNode* DoubleLinkListNext(const IDoubleLinkListNode& node) {
  if (!node.owner || node.next == &node.owner->sentinel) return nullptr;
  return static_cast<IDoubleLinkListNode*>(node.next);
}

void DoubleLinkListReset(DoubleLinkList& list) {
  DoubleLink* link = list.sentinel.next;
  while (link != &list.sentinel) {
    auto* node = static_cast<IDoubleLinkListNode*>(link);
    // Step on before the node's links are cleared, or the walk would lose its way.
    link = link->next;
    node->next = nullptr;
    node->prev = nullptr;
    node->owner = nullptr;
  }
  list.sentinel.next = list.sentinel.prev = &list.sentinel;
  list.count = 0;
}

void DetachAllListNodes(DoubleLinkList& list) {
  while (!list.Empty()) {
    auto* node = static_cast<IDoubleLinkListNode*>(list.sentinel.next);
    DoubleLinkListRemove(*node);
    // The self-links are set after the removal, which nulls them. With no owner, the node still
    // counts as unlisted, and a later append overwrites them.
    node->next = node;
    node->prev = node;
  }
}

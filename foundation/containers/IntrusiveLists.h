#pragma once

// Intrusive doubly linked lists: the objects carry the links, and the lists
// never own (or free) them.
//
// - OwnedList: a {head, tail} list whose nodes know their owner, null-ended.
// - DoubleLinkList: a ring around a sentinel, with a count; its nodes
//   (IDoubleLinkListNode) take themselves off their list when destroyed.

#include <cstdint>

namespace Utils {

struct OwnedList;

struct OwnedListNode {
  OwnedListNode* prev = nullptr;
  OwnedListNode* next = nullptr;
  OwnedList* owner = nullptr;
};

struct OwnedList {
  OwnedListNode* head = nullptr;
  OwnedListNode* tail = nullptr;
};

struct DoubleLink {
  DoubleLink* next;
  DoubleLink* prev;
};

class DoubleLinkList;

class IDoubleLinkListNode : public DoubleLink {
 public:
  IDoubleLinkListNode() : DoubleLink{nullptr, nullptr} {}
  IDoubleLinkListNode(const IDoubleLinkListNode&) = delete;
  IDoubleLinkListNode& operator=(const IDoubleLinkListNode&) = delete;
  virtual ~IDoubleLinkListNode();

  DoubleLinkList* owner = nullptr;
};

class DoubleLinkList {
 public:
  DoubleLinkList() : sentinel{&sentinel, &sentinel} {}
  DoubleLinkList(const DoubleLinkList&) = delete;
  DoubleLinkList& operator=(const DoubleLinkList&) = delete;
  // Nodes still on the list are detached, not destroyed.
  ~DoubleLinkList();

  bool Empty() const { return sentinel.next == &sentinel; }

  DoubleLink sentinel;  // self-linked when the list is empty
  uint32_t count = 0;
};

}  // namespace Utils

// Links the node at the owner's tail; a node on another list leaves it first.
void AppendListNodeToOwner(Utils::OwnedList& owner, Utils::OwnedListNode& node);
// Takes the node off its owner's list and clears its links; nothing when it has no owner.
void UnlinkListNodeFromOwner(Utils::OwnedListNode& node);

// Links the node at the end; a node on another list leaves it first.
void DoubleLinkListAppend(Utils::DoubleLinkList& list, Utils::IDoubleLinkListNode& node);
// Takes the node off its list and clears its links; nothing when it is on none.
void DoubleLinkListRemove(Utils::IDoubleLinkListNode& node);
// The first node, or null when the list is empty.
Utils::IDoubleLinkListNode* DoubleLinkListFirst(const Utils::DoubleLinkList& list);
// The node after `node` on its list, or null at the end.
Utils::IDoubleLinkListNode* DoubleLinkListNext(const Utils::IDoubleLinkListNode& node);
// Empties the list: every node's links and owner are cleared, nothing is freed.
void DoubleLinkListReset(Utils::DoubleLinkList& list);
// Empties the list: every node loses its owner and is left linked to itself.
void DetachAllListNodes(Utils::DoubleLinkList& list);

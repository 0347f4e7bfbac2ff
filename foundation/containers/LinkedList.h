#pragma once

// An intrusive list of objects of one type: each object holds a
// LinkedListNode that knows its list. A dying node takes itself off the list;
// a dying head lets its nodes go without destroying them.

#include "foundation/containers/IntrusiveLists.h"

template <typename T>
class LinkedListHead;

template <typename T>
class LinkedListNode : private Utils::OwnedListNode {
 public:
  explicit LinkedListNode(T* object) : m_object(object) {}
  LinkedListNode(const LinkedListNode&) = delete;
  LinkedListNode& operator=(const LinkedListNode&) = delete;
  virtual ~LinkedListNode() {
    if (LinkedListHead<T>* head = Head()) head->RemoveNode(this);
  }

  T* Object() const { return m_object; }
  LinkedListHead<T>* Head() const { return static_cast<LinkedListHead<T>*>(owner); }
  LinkedListNode* Next() const { return static_cast<LinkedListNode*>(next); }
  LinkedListNode* Previous() const { return static_cast<LinkedListNode*>(prev); }

 private:
  friend class LinkedListHead<T>;

  T* m_object;
};

template <typename T>
class LinkedListHead : private Utils::OwnedList {
 public:
  LinkedListHead() = default;
  LinkedListHead(const LinkedListHead&) = delete;
  LinkedListHead& operator=(const LinkedListHead&) = delete;
  virtual ~LinkedListHead() { DetachAll(); }

  // Links the node at the end, taking it off any other list first.
  void AddNode(LinkedListNode<T>* node) {
    if (LinkedListHead* old = node->Head()) old->RemoveNode(node);
    AppendListNodeToOwner(*this, *node);
  }
  // Unlinks the node and clears its links and owner; nothing when the node
  // belongs to another list or none.
  virtual void RemoveNode(LinkedListNode<T>* node) {
    if (node->Head() == this) UnlinkListNodeFromOwner(*node);
  }
  // Lets every node go (links and owner cleared); the nodes are not destroyed.
  void DetachAll() {
    while (head) UnlinkListNodeFromOwner(*head);
  }

  LinkedListNode<T>* First() const { return static_cast<LinkedListNode<T>*>(head); }
  LinkedListNode<T>* Last() const { return static_cast<LinkedListNode<T>*>(tail); }
  bool Empty() const { return head == nullptr; }

 private:
  friend class LinkedListNode<T>;
};

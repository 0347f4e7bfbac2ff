#pragma once

// A resource that sits on an owner's list so that everything still alive can
// be let go together; a resource that dies first takes itself off the list.

#include "foundation/containers/LinkedList.h"

class AutoReleasingResource {
 public:
  AutoReleasingResource() : m_node(this) {}
  AutoReleasingResource(const AutoReleasingResource&) = delete;
  AutoReleasingResource& operator=(const AutoReleasingResource&) = delete;
  virtual ~AutoReleasingResource() = default;  // the node unlinks itself

  virtual void Release() = 0;

  LinkedListNode<AutoReleasingResource>& Node() { return m_node; }
  const LinkedListNode<AutoReleasingResource>& Node() const { return m_node; }

 private:
  LinkedListNode<AutoReleasingResource> m_node;
};

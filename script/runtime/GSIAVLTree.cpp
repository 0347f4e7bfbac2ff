/*
 * Keeps caller-owned nodes sorted by their own Compare, in a tree where the two subtrees of a node
 * differ in height by at most one level. Insert and Remove recurse to the place and return each
 * subtree's new top for the level above to link, while a flag passed by reference tells that level
 * whether the height changed. Rotations repair a node that leans too far. The iterator walks in
 * order with its own stack instead of recursion.
 */
#include "script/runtime/GSIAVLTree.h"

namespace Utils {
namespace {

using Node = GSIAVLNode;
constexpr int32_t kL = GSIAVLNode::kLeftHigh;
constexpr int32_t kB = GSIAVLNode::kBalanced;
constexpr int32_t kR = GSIAVLNode::kRightHigh;

// Double rotations leave the grandchild on top, balanced; the two nodes it
// came between take their balance from the side the grandchild leaned to.
void SetFromGrandchild(const Node* g, Node* leftNode, Node* rightNode) {
  // A right-high g hands its shorter left subtree to leftNode, which ends left-high, while
  // rightNode gets the taller one and is balanced. A balanced g leaves both balanced.
  leftNode->balance = g->balance == kR ? kL : kB;
  rightNode->balance = g->balance == kL ? kR : kB;
}

// Moves links only; the caller sets both balances, since they differ between insertion and
// removal.
Node* RotateRight(Node* n) {  // n's left child rises
  Node* l = n->left;
  n->left = l->right;
  l->right = n;
  return l;
}

Node* RotateLeft(Node* n) {  // n's right child rises
  Node* r = n->right;
  n->right = r->left;
  r->left = n;
  return r;
}

Node* RotateLeftRight(Node* n) {
  Node* l = n->left;
  Node* g = l->right;
  l->right = g->left;
  n->left = g->right;
  g->left = l;
  g->right = n;
  SetFromGrandchild(g, l, n);
  // Must come after SetFromGrandchild, which reads g's old lean.
  g->balance = kB;
  return g;
}

Node* RotateRightLeft(Node* n) {
  Node* r = n->right;
  Node* g = r->left;
  r->left = g->right;
  n->right = g->left;
  g->right = r;
  g->left = n;
  SetFromGrandchild(g, n, r);
  g->balance = kB;
  return g;
}

// grow: 1 the subtree got higher, 0 not, -1 an equal node was there.
Node* InsertAt(Node* sub, Node* node, int& grow) {
  if (!sub) {
    node->left = node->right = nullptr;
    node->balance = kB;
    grow = 1;
    return node;
  }
  const int c = node->Compare(*sub);
  if (c == 0) {
    grow = -1;
    return sub;
  }
  if (c < 0) {
    sub->left = InsertAt(sub->left, node, grow);
    if (grow != 1) return sub;
    if (sub->balance == kR) {
      sub->balance = kB;
      grow = 0;
    } else if (sub->balance == kB) {
      sub->balance = kL;
    } else {
      // The rotation restores the height from before the insertion, so no ancestor has to adjust.
      // Inserting 30, 20, 10 leaves 20 left-high and one rotation lifts it; 30, 10, 20 leaves 10
      // right-high, so 20 must rise through the double rotation.
      grow = 0;
      if (sub->left->balance == kL) {
        Node* top = RotateRight(sub);
        top->balance = sub->balance = kB;
        return top;
      }
      return RotateLeftRight(sub);
    }
    return sub;
  }
  sub->right = InsertAt(sub->right, node, grow);
  if (grow != 1) return sub;
  if (sub->balance == kL) {
    sub->balance = kB;
    grow = 0;
  } else if (sub->balance == kB) {
    sub->balance = kR;
  } else {
    grow = 0;
    if (sub->right->balance == kR) {
      Node* top = RotateLeft(sub);
      top->balance = sub->balance = kB;
      return top;
    }
    return RotateRightLeft(sub);
  }
  return sub;
}

// After the left subtree of sub got one level lower; shrink stays 1 while
// sub's own height dropped too.
Node* LeftShrunk(Node* sub, int& shrink) {
  if (sub->balance == kL) {
    sub->balance = kB;
    return sub;
  }
  if (sub->balance == kB) {
    sub->balance = kR;
    shrink = 0;
    return sub;
  }
  Node* r = sub->right;
  if (r->balance == kR) {
    Node* top = RotateLeft(sub);
    top->balance = sub->balance = kB;
    return top;
  }
  // Arises on removal only. With no left subtree and r holding two leaves, the height is 3 before
  // and after the rotation, so shrinking stops here.
  if (r->balance == kB) {
    Node* top = RotateLeft(sub);
    sub->balance = kR;
    top->balance = kL;
    shrink = 0;
    return top;
  }
  return RotateRightLeft(sub);
}

Node* RightShrunk(Node* sub, int& shrink) {
  if (sub->balance == kR) {
    sub->balance = kB;
    return sub;
  }
  if (sub->balance == kB) {
    sub->balance = kL;
    shrink = 0;
    return sub;
  }
  Node* l = sub->left;
  if (l->balance == kL) {
    Node* top = RotateRight(sub);
    top->balance = sub->balance = kB;
    return top;
  }
  if (l->balance == kB) {
    Node* top = RotateRight(sub);
    sub->balance = kL;
    top->balance = kR;
    shrink = 0;
    return top;
  }
  return RotateLeftRight(sub);
}

// The taken node keeps its old links and balance; RemoveAt overwrites them when it puts the node
// in its new place.
Node* TakeRightmost(Node* sub, Node*& taken, int& shrink) {
  if (!sub->right) {
    taken = sub;
    shrink = 1;
    return sub->left;
  }
  sub->right = TakeRightmost(sub->right, taken, shrink);
  return shrink ? RightShrunk(sub, shrink) : sub;
}

Node* TakeLeftmost(Node* sub, Node*& taken, int& shrink) {
  if (!sub->left) {
    taken = sub;
    shrink = 1;
    return sub->right;
  }
  sub->left = TakeLeftmost(sub->left, taken, shrink);
  return shrink ? LeftShrunk(sub, shrink) : sub;
}

Node* RemoveAt(Node* sub, const Node& key, Node*& removed, int& shrink) {
  if (!sub) {
    shrink = 0;
    return nullptr;
  }
  const int c = key.Compare(*sub);
  if (c < 0) {
    sub->left = RemoveAt(sub->left, key, removed, shrink);
    return shrink ? LeftShrunk(sub, shrink) : sub;
  }
  if (c > 0) {
    sub->right = RemoveAt(sub->right, key, removed, shrink);
    return shrink ? RightShrunk(sub, shrink) : sub;
  }
  // The nearest smaller node, or without a left subtree the nearest larger one, takes over this
  // place and its balance. That balance still describes the heights from before the node was
  // taken, which is what LeftShrunk and RightShrunk expect.
  removed = sub;
  Node* replacement = nullptr;
  if (sub->left) {
    Node* rest = TakeRightmost(sub->left, replacement, shrink);
    replacement->left = rest;
    replacement->right = sub->right;
    replacement->balance = sub->balance;
    sub->left = sub->right = nullptr;
    return shrink ? LeftShrunk(replacement, shrink) : replacement;
  }
  if (sub->right) {
    Node* rest = TakeLeftmost(sub->right, replacement, shrink);
    replacement->left = nullptr;
    replacement->right = rest;
    replacement->balance = sub->balance;
    sub->right = nullptr;
    return shrink ? RightShrunk(replacement, shrink) : replacement;
  }
  shrink = 1;
  return nullptr;
}

}  // namespace

GSIAVLNode::~GSIAVLNode() = default;
GSIAVLTree::~GSIAVLTree() = default;

// False for null as well as for a duplicate. The node must not be linked in another tree, because
// its links are overwritten.
bool GSIAVLTree::Insert(GSIAVLNode* node) {
  if (!node) return false;
  int grow = 0;
  m_root = InsertAt(m_root, node, grow);
  if (grow == -1) return false;
  ++m_count;
  return true;
}

GSIAVLNode* GSIAVLTree::Remove(const GSIAVLNode& key) {
  GSIAVLNode* removed = nullptr;
  int shrink = 0;
  m_root = RemoveAt(m_root, key, removed, shrink);
  if (removed) --m_count;
  return removed;
}

GSIAVLNode* GSIAVLTree::Find(const GSIAVLNode& key) const {
  GSIAVLNode* node = m_root;
  while (node) {
    const int c = node->Compare(key);
    if (c == 0) return node;
    // Here the node is compared with the key, the reverse of RemoveAt, so a negative result leads
    // right.
    node = c < 0 ? node->right : node->left;
  }
  return nullptr;
}

GSIAVLTree::Iterator::Iterator(const GSIAVLTree& tree) {
  if (tree.m_root) Push(tree.m_root, 0);
  Advance();
}

void GSIAVLTree::Iterator::Next() { Advance(); }

void GSIAVLTree::Iterator::Push(GSIAVLNode* node, int state) {
  // A balanced tree never gets this deep; one that did would end the walk
  // early rather than write past the stack.
  if (m_count < kDepth) m_stack[m_count++] = Entry{node, state};
}

void GSIAVLTree::Iterator::PushLeftSpine(GSIAVLNode* node) {
  for (; node; node = node->left) Push(node, 1);
}

// States: 0 subtree not entered, 1 left side done, 2 node delivered, 3 right side under way. For
// 20 with children 10 and 30, the walk delivers 10, 20, 30. A delivered node's right link is read
// only on the next call, so the tree must not change between steps.
void GSIAVLTree::Iterator::Advance() {
  m_current = nullptr;
  while (m_count > 0) {
    const Entry e = m_stack[--m_count];
    switch (e.state) {
      case 0:
        PushLeftSpine(e.node);
        break;
      case 1:
        Push(e.node, 2);
        m_current = e.node;
        return;
      case 2:
        Push(e.node, 3);
        PushLeftSpine(e.node->right);
        break;
      default:
        break;
    }
  }
}

}  // namespace Utils

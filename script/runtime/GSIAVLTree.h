#pragma once
// An intrusive height-balanced search tree ordered by its nodes' own
// compare. The tree never allocates: callers own the nodes, and the
// in-order iterator walks with a fixed stack of 32 entries, enough for any
// tree that fits in memory.

#include <cstddef>
#include <cstdint>

namespace Utils {

class GSIAVLNode {
 public:
  static constexpr int32_t kLeftHigh = 0;
  static constexpr int32_t kBalanced = 1;
  static constexpr int32_t kRightHigh = 2;

  GSIAVLNode() = default;
  virtual ~GSIAVLNode();
  GSIAVLNode(const GSIAVLNode&) = delete;
  GSIAVLNode& operator=(const GSIAVLNode&) = delete;

  // Negative when this node orders before the other, 0 when equal,
  // positive after.
  virtual int Compare(const GSIAVLNode& other) const = 0;

  int32_t balance = kBalanced;
  GSIAVLNode* left = nullptr;
  GSIAVLNode* right = nullptr;
};

class GSIAVLTree {
 public:
  GSIAVLTree() = default;
  virtual ~GSIAVLTree();
  GSIAVLTree(const GSIAVLTree&) = delete;
  GSIAVLTree& operator=(const GSIAVLTree&) = delete;

  // False, changing nothing, when an equal node is already in the tree.
  bool Insert(GSIAVLNode* node);
  // The node equal to the key, taken out of the tree; null when none.
  GSIAVLNode* Remove(const GSIAVLNode& key);
  GSIAVLNode* Find(const GSIAVLNode& key) const;

  GSIAVLNode* Root() const { return m_root; }
  size_t Count() const { return m_count; }

  class Iterator {
   public:
    static constexpr int kDepth = 32;
    explicit Iterator(const GSIAVLTree& tree);
    // The current node; null at the end.
    GSIAVLNode* operator*() const { return m_current; }
    void Next();

   private:
    struct Entry {
      GSIAVLNode* node;
      int state;
    };
    void Push(GSIAVLNode* node, int state);
    void PushLeftSpine(GSIAVLNode* node);
    void Advance();

    Entry m_stack[kDepth] = {};
    int m_count = 0;
    GSIAVLNode* m_current = nullptr;
  };

 private:
  GSIAVLNode* m_root = nullptr;
  size_t m_count = 0;
};

}  // namespace Utils

#pragma once
// A counted array of counted pointers (SharedReferenceArray): the geometry
// chunks or the materials of a mesh, shared by its definition and by every
// instance showing it. A handle copy is one more use of the same block; the
// last handle dropped releases one reference of every element and frees
// the block. Whoever wants to change an element first takes a fresh block
// of its own (Unshared), so siblings never see the change.
//
// Counts are size_t here; nothing of the block is ever stored or sent.
// Handles belong to the scene thread, like the instances holding them.

#include <cstddef>
#include <utility>
#include <vector>

namespace Zun {

template <typename T>
class SharedReferenceArray {
 public:
  SharedReferenceArray() = default;
  // A new block with room for capacity elements, use count 1, no elements.
  explicit SharedReferenceArray(size_t capacity) { Reset(capacity); }
  SharedReferenceArray(const SharedReferenceArray& other) : m_block(other.m_block) {
    if (m_block) ++m_block->uses;
  }
  SharedReferenceArray(SharedReferenceArray&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
  SharedReferenceArray& operator=(const SharedReferenceArray& other) {
    if (m_block != other.m_block) {
      Drop();
      m_block = other.m_block;
      if (m_block) ++m_block->uses;
    }
    return *this;
  }
  SharedReferenceArray& operator=(SharedReferenceArray&& other) noexcept {
    if (this != &other) {
      Drop();
      m_block = std::exchange(other.m_block, nullptr);
    }
    return *this;
  }
  ~SharedReferenceArray() { Drop(); }

  // Drops this handle and starts a new block.
  void Reset(size_t capacity) {
    Drop();
    m_block = new Block;
    m_block->elements.reserve(capacity);
  }
  // Lets go of the block (the last handle releases the elements).
  void Drop() {
    if (!m_block) return;
    if (--m_block->uses == 0) {
      for (T* element : m_block->elements)
        if (element) element->ReleaseReference();
      delete m_block;
    }
    m_block = nullptr;
  }

  bool IsNull() const { return m_block == nullptr; }
  size_t Count() const { return m_block ? m_block->elements.size() : 0; }
  size_t UseCount() const { return m_block ? m_block->uses : 0; }
  // Null for an index beyond the elements.
  T* operator[](size_t i) const { return m_block && i < m_block->elements.size() ? m_block->elements[i] : nullptr; }
  bool SameBlock(const SharedReferenceArray& other) const { return m_block == other.m_block; }

  // Stores element at the end with one more reference (null only grows the count).
  void Append(T* element) {
    if (!m_block) Reset(1);
    if (element) element->AddReference();
    m_block->elements.push_back(element);
  }
  // Puts element (whose one reference the array takes) in place of element
  // i, releasing the old one. Only for a block no other handle uses.
  void Replace(size_t i, T* element) {
    if (!m_block || i >= m_block->elements.size()) {
      if (element) element->ReleaseReference();
      return;
    }
    std::swap(m_block->elements[i], element);
    if (element) element->ReleaseReference();
  }
  // A fresh block (use count 1) holding the same elements, each with one
  // more reference; this handle then drops the old block.
  void Unshare() {
    if (!m_block) return;
    SharedReferenceArray fresh(m_block->elements.size());
    for (T* element : m_block->elements) fresh.Append(element);
    *this = std::move(fresh);
  }

 private:
  struct Block {
    size_t uses = 1;
    std::vector<T*> elements;
  };
  Block* m_block = nullptr;
};

}  // namespace Zun

#pragma once
// A one-pointer handle that owns one count of its target (or of nothing):
// any class with AddReference and ReleaseReference, as a rule a
// ReferenceCountMP. Copying takes a count, destruction and Release give it back.

#include <utility>

#include "soup/ReferenceCountMP.h"

// The one shared null chunk, as an identity to compare against (no count taken).
const ReferenceCountMP* NullChunkIdentity();

template <typename T>
class CountedRef {
 public:
  CountedRef() noexcept = default;
  CountedRef(const CountedRef& other) : m_ptr(other.m_ptr) {
    if (m_ptr) m_ptr->AddReference();
  }
  CountedRef(CountedRef&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
  ~CountedRef() {
    if (m_ptr) m_ptr->ReleaseReference();
  }
  // Takes the new target's count before giving up the old one, so assigning
  // a handle to itself keeps the target alive.
  CountedRef& operator=(const CountedRef& other) {
    Assign(other.m_ptr);
    return *this;
  }
  CountedRef& operator=(CountedRef&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(m_ptr, std::exchange(other.m_ptr, nullptr));
      if (old) old->ReleaseReference();
    }
    return *this;
  }

  // Takes over a count the caller already holds (a creator's first count).
  static CountedRef Adopt(T* target) noexcept {
    CountedRef ref;
    ref.m_ptr = target;
    return ref;
  }
  // Takes a new count.
  static CountedRef Share(T* target) {
    if (target) target->AddReference();
    return Adopt(target);
  }

  void Assign(T* target) {
    if (target) target->AddReference();
    T* old = std::exchange(m_ptr, target);
    if (old) old->ReleaseReference();
  }
  // Clears the pointer, then gives its count back.
  void Release() {
    T* old = std::exchange(m_ptr, nullptr);
    if (old) old->ReleaseReference();
  }
  // Hands the count to the caller and leaves the handle none.
  T* Detach() noexcept { return std::exchange(m_ptr, nullptr); }

  T* Get() const { return m_ptr; }
  T* operator->() const { return m_ptr; }
  bool IsNone() const { return m_ptr == nullptr; }
  bool IsNullChunk() const { return static_cast<const void*>(m_ptr) == NullChunkIdentity(); }
  bool IsNull() const { return !m_ptr || IsNullChunk(); }

 protected:
  T* m_ptr = nullptr;
};

#pragma once
// The engine's intrusive reference count: a new object holds one count, which
// belongs to its creator; the release that reaches zero deletes the object
// through DeleteThis.

#include <cstdint>

#include "platform/zun/standard/ProtectedLong.h"

namespace Zun {

class ReferenceCount {
 public:
  ReferenceCount() : m_count(1) {}
  ReferenceCount(const ReferenceCount&) = delete;
  ReferenceCount& operator=(const ReferenceCount&) = delete;
  virtual ~ReferenceCount() = default;

  void AddRef() { m_count.Increment(); }
  void Release() {
    if (m_count.Decrement() == 0) DeleteThis();
  }
  int32_t GetRefCount() const { return m_count.Get(); }

 protected:
  virtual void DeleteThis() { delete this; }

 private:
  ProtectedLong m_count;
};

}  // namespace Zun

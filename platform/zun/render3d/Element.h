#pragma once
// The root of every scene object (Zun::Element): a flags word. Bit 1 hides
// an element (with its children) from culling and drawing.

#include <cstdint>

namespace Zun {

class Element {
 public:
  enum Flag : uint32_t { kFlagHidden = 1u << 1 };

  Element() = default;
  virtual ~Element() = default;
  Element(const Element&) = default;
  Element& operator=(const Element&) = default;

  uint32_t GetFlags() const { return m_flags; }
  void SetFlags(uint32_t flags) { m_flags = flags; }
  void SetFlag(uint32_t bits, bool on) { m_flags = on ? (m_flags | bits) : (m_flags & ~bits); }
  bool HasFlag(uint32_t bits) const { return (m_flags & bits) == bits; }

 private:
  uint32_t m_flags = 0;
};

}  // namespace Zun

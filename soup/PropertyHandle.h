#pragma once
// A counted reference to a property (null allowed).

#include "platform/zun/standard/PString.h"
#include "soup/CountedRef.h"
#include "soup/KorvexProperty.h"

class PropertyHandle : public CountedRef<KorvexProperty> {
 public:
  PropertyHandle() noexcept = default;
  // Takes a new reference to property (none for null).
  explicit PropertyHandle(KorvexProperty* property) : CountedRef(CountedRef::Share(property)) {}
  PropertyHandle(CountedRef<KorvexProperty>&& other) noexcept : CountedRef(std::move(other)) {}  // NOLINT

  // Wraps property, taking over the caller's reference.
  static PropertyHandle Wrap(KorvexProperty* property) noexcept { return CountedRef::Adopt(property); }

  bool IsNull() const { return IsNone(); }

  // The target's text, or the empty string for a null handle.
  Zun::PString GetValueText() const {
    Zun::PString text;
    if (m_ptr) m_ptr->GetText(text);
    return text;
  }
};

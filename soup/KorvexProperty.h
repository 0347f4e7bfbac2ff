#pragma once
// Named values that print themselves as text and can be set from text. The
// program makes one kind, the KUID-valued asset id that travels with result
// messages; the adapters in KorvexPropertyAdapters.h bind a property to a
// variable of another type.

#include <cstdint>

#include "foundation/containers/KUID.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/ReferenceCount.h"

class IdentifiableType {
 public:
  virtual ~IdentifiableType() = default;
};

// Type codes as stored with a property.
inline constexpr uint32_t kPropertyTypeAssetID = 8;

class KorvexProperty : public IdentifiableType {
 public:
  KorvexProperty(const Zun::PString& name, uint32_t typeCode) : m_name(name), m_typeCode(typeCode) {}
  KorvexProperty(const KorvexProperty&) = delete;
  KorvexProperty& operator=(const KorvexProperty&) = delete;

  virtual void SetFromText(const Zun::PString& text);
  // The empty interned string unless a subclass has a value to print.
  virtual void GetText(Zun::PString& out) const;
  virtual void Hook() {}
  virtual void AddReference() = 0;
  virtual void ReleaseReference() {}

  const Zun::PString& Name() const { return m_name; }
  uint32_t TypeCode() const { return m_typeCode; }

 private:
  Zun::PString m_name;
  uint32_t m_typeCode;
};

// A property owned through its reference count (1 at creation, deleted at 0).
class KorvexPropertyRefCounted : public KorvexProperty, public Zun::ReferenceCount {
 public:
  using KorvexProperty::KorvexProperty;

  void AddReference() override { Zun::ReferenceCount::AddReference(); }
  void ReleaseReference() override { Zun::ReferenceCount::ReleaseReference(); }
};

class KorvexPropertyAssetID final : public KorvexPropertyRefCounted {
 public:
  KorvexPropertyAssetID(const Zun::PString& name, const KUID& value)
      : KorvexPropertyRefCounted(name, kPropertyTypeAssetID), m_value(value) {}

  // Lenient KUID parse; an absent text gives the null KUID.
  void SetFromText(const Zun::PString& text) override;
  void GetText(Zun::PString& out) const override;

  const KUID& Value() const { return m_value; }
  void SetValue(const KUID& value) { m_value = value; }

 private:
  KUID m_value;
};

#pragma once
// Properties bound to a variable the caller owns: they read and write it as
// text. They are not counted; whoever made one keeps it alive.

#include <cstdint>

#include "platform/zun/standard/PString.h"
#include "soup/KorvexProperty.h"

class KorvexPropertyAdapter : public KorvexProperty {
 public:
  using KorvexProperty::KorvexProperty;
  void AddReference() override {}
};

// A four-character code: its bytes printed highest first; set from the text
// padded with blanks to four characters, first character highest.
class KorvexPropertyFourCC final : public KorvexPropertyAdapter {
 public:
  KorvexPropertyFourCC(const Zun::PString& name, uint32_t typeCode, uint32_t* value)
      : KorvexPropertyAdapter(name, typeCode), m_value(value) {}
  void SetFromText(const Zun::PString& text) override;
  void GetText(Zun::PString& out) const override;

 private:
  uint32_t* m_value;
};

class KorvexPropertyInt final : public KorvexPropertyAdapter {
 public:
  KorvexPropertyInt(const Zun::PString& name, uint32_t typeCode, int32_t* value)
      : KorvexPropertyAdapter(name, typeCode), m_value(value) {}
  void SetFromText(const Zun::PString& text) override;
  void GetText(Zun::PString& out) const override;

 private:
  int32_t* m_value;
};

class KorvexPropertyFloat final : public KorvexPropertyAdapter {
 public:
  KorvexPropertyFloat(const Zun::PString& name, uint32_t typeCode, float* value)
      : KorvexPropertyAdapter(name, typeCode), m_value(value) {}
  void SetFromText(const Zun::PString& text) override;
  void GetText(Zun::PString& out) const override;

 private:
  float* m_value;
};

// Bits of a word: "true", "1" or "t" (any case) set the mask, anything else
// clears it. It has no text of its own.
class KorvexPropertyFlag final : public KorvexPropertyAdapter {
 public:
  KorvexPropertyFlag(const Zun::PString& name, uint32_t typeCode, uint32_t* value, uint32_t mask)
      : KorvexPropertyAdapter(name, typeCode), m_value(value), m_mask(mask) {}
  void SetFromText(const Zun::PString& text) override;

 private:
  uint32_t* m_value;
  uint32_t m_mask;
};

// A one-byte boolean printed "true" or "false"; set as the flag is.
class KorvexPropertyBool final : public KorvexPropertyAdapter {
 public:
  KorvexPropertyBool(const Zun::PString& name, uint32_t typeCode, uint8_t* value)
      : KorvexPropertyAdapter(name, typeCode), m_value(value) {}
  void SetFromText(const Zun::PString& text) override;
  void GetText(Zun::PString& out) const override;

 private:
  uint8_t* m_value;
};

class KorvexPropertyString final : public KorvexPropertyAdapter {
 public:
  KorvexPropertyString(const Zun::PString& name, uint32_t typeCode, Zun::PString* value)
      : KorvexPropertyAdapter(name, typeCode), m_value(value) {}
  void SetFromText(const Zun::PString& text) override;
  void GetText(Zun::PString& out) const override;

 private:
  Zun::PString* m_value;
};

/*
 * Converts between text and the variables that properties point at. Each setter writes straight
 * through its pointer, so the variable must still exist whenever the property is used. The flag
 * and the boolean share one truth test.
 */
#include "soup/KorvexPropertyAdapters.h"

#include "platform/zun/standard/TextFormat.h"
#include "soup/CNumberText.h"

namespace {

bool IsTrueText(const Zun::PString& text) {
  const char* t = text.c_str();
  return Zun::CompareNoCase(t, "true") == 0 || Zun::CompareNoCase(t, "1") == 0 || Zun::CompareNoCase(t, "t") == 0;
}

}  // namespace

void KorvexPropertyFourCC::SetFromText(const Zun::PString& text) {
  const char* t = text.c_str();
  uint32_t value = 0;
  bool ended = false;
  for (int i = 0; i < 4; ++i) {
    // Once the terminator is met, ended stays true and later characters are not read: "AB" gives
    // 0x41422020.
    ended = ended || t[i] == '\0';
    value = value << 8 | static_cast<uint8_t>(ended ? ' ' : t[i]);
  }
  *m_value = value;
}

void KorvexPropertyFourCC::GetText(Zun::PString& out) const {
  const uint32_t v = *m_value;
  out.Setf("%c%c%c%c", static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
           static_cast<char>(v));
}

void KorvexPropertyInt::SetFromText(const Zun::PString& text) {
  const char* p = text.c_str();
  int32_t value = 0;
  bool fits = true;
  *m_value = ScanDecimalInt(p, value, fits) ? value : 0;
}

void KorvexPropertyInt::GetText(Zun::PString& out) const { out.Setf("%d", *m_value); }

void KorvexPropertyFloat::SetFromText(const Zun::PString& text) {
  *m_value = static_cast<float>(ParseDoubleC(text.c_str()));
}

// %g keeps six significant digits, so 0.1234567 prints as "0.123457" and setting from that text
// gives a slightly different value.
void KorvexPropertyFloat::GetText(Zun::PString& out) const { out.Setf("%g", static_cast<double>(*m_value)); }

void KorvexPropertyFlag::SetFromText(const Zun::PString& text) {
  // Bits outside the mask are kept: clearing mask 2 in a word of 10 leaves 8.
  if (IsTrueText(text))
    *m_value |= m_mask;
  else
    *m_value &= ~m_mask;
}

void KorvexPropertyBool::SetFromText(const Zun::PString& text) { *m_value = IsTrueText(text) ? 1 : 0; }

void KorvexPropertyBool::GetText(Zun::PString& out) const { out = Zun::PString(*m_value ? "true" : "false"); }

void KorvexPropertyString::SetFromText(const Zun::PString& text) { *m_value = text; }

void KorvexPropertyString::GetText(Zun::PString& out) const { out = *m_value; }

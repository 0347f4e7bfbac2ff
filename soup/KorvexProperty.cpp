/*
 * The base property ignores text and prints an empty string; the asset id converts its KUID
 * through the shared text functions.
 */
#include "soup/KorvexProperty.h"

#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"

void KorvexProperty::SetFromText(const Zun::PString&) {}

void KorvexProperty::GetText(Zun::PString& out) const { out = Zun::PString(""); }

void KorvexPropertyAssetID::SetFromText(const Zun::PString& text) {
  m_value = text.IsNull() ? kNullKUID : ParseKUID(text.c_str(), false);
}

void KorvexPropertyAssetID::GetText(Zun::PString& out) const { out = KUIDToString(m_value); }

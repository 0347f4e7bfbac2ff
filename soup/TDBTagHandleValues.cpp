// Named value access on a soup container: getters with defaults and
// conversions, setters that replace.

#include <cstring>
#include <utility>

#include "soup/ACSConverter.h"
#include "soup/FloatArray.h"
#include "soup/KUIDForms.h"
#include "soup/SoupBytes.h"
#include "soup/SoupValues.h"
#include "soup/TDBTagHandle.h"

namespace {

// The payload of the first child of that name converted to type; false when
// the handle, or the child, is absent or null.
bool ConvertedChild(const TDBTagHandle& soup, const Zun::PString& name, int32_t type, RawDataRef& out) {
  // Tested before the arrow call below, which needs a chunk to search.
  if (soup.IsNone()) return false;
  TDBTagHandle child;
  soup->FindChild(child, name);
  if (child.IsNull()) return false;
  // The true that follows means only that a child was found. A conversion that yields nothing
  // shows up as an empty out, so callers test value.IsNone() as well.
  ConvertRawData(child->GetType(), PayloadView(child.Get()), type, out);
  return true;
}

}  // namespace

bool TDBTagHandle::HasTag(const Zun::PString& name) const {
  if (!m_ptr) return false;
  TDBTagHandle child;
  m_ptr->FindChild(child, name);
  return !child.IsNull();
}

int32_t TDBTagHandle::GetInt(const Zun::PString& name, int32_t defaultValue) const {
  RawDataRef value;
  // The size test guards the four-byte load below: a converted payload of 12 bytes, say, gives the
  // default instead of its first number.
  if (!ConvertedChild(*this, name, kSoupTypeInt, value) || value.IsNone() || value->Size() != 4) return defaultValue;
  return static_cast<int32_t>(LoadU32LE(value->Data()));
}

bool TDBTagHandle::GetBool(const Zun::PString& name, bool defaultValue) const {
  // The default travels through GetInt as 1 or 0, so an absent child gives it back unchanged, and
  // a stored 5 reads as true.
  return GetInt(name, defaultValue ? 1 : 0) != 0;
}

float TDBTagHandle::GetFloat(const Zun::PString& name, float defaultValue) const {
  RawDataRef value;
  if (!ConvertedChild(*this, name, kSoupTypeFloat, value) || value.IsNone() || value->Size() != 4) return defaultValue;
  return LoadF32LE(value->Data());
}

KUID TDBTagHandle::GetKUID(const Zun::PString& name, const KUID& defaultValue) const {
  if (!m_ptr) return defaultValue;
  TDBTagHandle child;
  m_ptr->FindChild(child, name);
  // Unlike the other scalar getters this one skips ConvertedChild; child may point at nothing
  // here, and ChunkKUID chooses between its value and the default.
  return ChunkKUID(child.Get(), defaultValue);
}

Zun::PString TDBTagHandle::GetString(const Zun::PString& name) const {
  RawDataRef value;
  if (!ConvertedChild(*this, name, kSoupTypeString, value) || value.IsNone()) return {};
  return Zun::PString(reinterpret_cast<const char*>(value->Data()), value->Size());
}

bool TDBTagHandle::GetFloatList(const Zun::PString& name, FloatArray& out) const {
  // Cleared first, so a failed read leaves an empty list, not the caller's old floats.
  out.count = 0;
  RawDataRef value;
  if (!ConvertedChild(*this, name, kSoupTypeFloat, value) || value.IsNone()) return false;
  // Whole floats only: a payload of 10 bytes gives n = 2 and its last 2 bytes are ignored.
  const uint32_t n = value->Size() / 4;
  GrowFloatArray(out, n);
  for (uint32_t i = 0; i < n; ++i) out.data[i] = LoadF32LE(value->Data() + 4 * i);
  out.count = n;
  return n != 0;
}

TDBTagHandle TDBTagHandle::GetContainer(const Zun::PString& name) const {
  if (!m_ptr) return {};
  TDBTagHandle child;
  m_ptr->FindChild(child, name);
  if (child.IsNone() || child->GetType() != kSoupTypeContainer) return {};
  return child;
}

TDBTagHandle TDBTagHandle::GetContainerAt(int32_t i) const {
  if (!m_ptr) return {};
  Zun::PString name;
  TDBTagHandle child;
  // The index is not filtered by type, so data children use up positions too and come back as a
  // handle to nothing. The name is fetched only because the call asks for it.
  m_ptr->GetChildAt(i, name, child);
  if (child.IsNone() || child->GetType() != kSoupTypeContainer) return {};
  return child;
}

void TDBTagHandle::RemoveTag(const Zun::PString& name) {
  if (!m_ptr) return;
  TDBTagHandle child;
  m_ptr->FindChildByKey(child, name);
  m_ptr->RemoveChild(std::move(child));
}

void TDBTagHandle::AppendValue(const Zun::PString& name, int32_t type, const void* bytes, uint32_t size) {
  // Must come first: RemoveTag tolerates a handle to nothing, but CreateTag and AddChild below go
  // through m_ptr.
  EnsureContainer();
  RemoveTag(name);
  TDBTagHandle tag;
  m_ptr->CreateTag(tag, type, ACSRawDataCore::NewRawDataFromBytes(bytes, size));
  m_ptr->AddChild(name, std::move(tag));
}

void TDBTagHandle::SetInt(const Zun::PString& name, int32_t value) {
  uint8_t bytes[4];
  // Goes through the unsigned form and back in GetInt: -1 is stored as FF FF FF FF and reads as -1
  // again.
  StoreU32LE(bytes, static_cast<uint32_t>(value));
  AppendValue(name, kSoupTypeInt, bytes, sizeof bytes);
}

void TDBTagHandle::SetBool(const Zun::PString& name, bool value) { SetInt(name, value ? 1 : 0); }

// A single float is a list of one, giving the 4-byte payload GetFloat insists on.
void TDBTagHandle::SetFloat(const Zun::PString& name, float value) { SetFloatList(name, &value, 1); }

void TDBTagHandle::SetFloatList(const Zun::PString& name, const float* values, uint32_t n) {
  // A null pointer counts as an empty list: it still replaces the earlier child, and GetFloatList
  // then returns false.
  if (!values) n = 0;
  // A list too large for a 32-bit payload size is cut to what fits.
  if (n > 0x3FFFFFFFu) n = 0x3FFFFFFFu;
  // The spare byte keeps the buffer non-empty when n is 0.
  auto* bytes = new uint8_t[4 * static_cast<size_t>(n) + 1];
  for (uint32_t i = 0; i < n; ++i) StoreF32LE(bytes + 4 * i, values[i]);
  // At the largest n the size is 0xFFFFFFFC, which still fits 32 bits.
  AppendValue(name, kSoupTypeFloat, bytes, 4 * n);
  delete[] bytes;
}

void TDBTagHandle::SetKUID(const Zun::PString& name, const KUID& value) {
  uint8_t bytes[8];
  KUIDToSoupBytes(value, bytes);
  AppendValue(name, kSoupTypeKUID, bytes, sizeof bytes);
}

void TDBTagHandle::SetString(const Zun::PString& name, const Zun::PString& value) {
  if (value.IsNull())
    AppendValue(name, kSoupTypeString, nullptr, 0);
  else
    AppendValue(name, kSoupTypeString, value.c_str(), value.Length() + 1);
}

void TDBTagHandle::SetContainer(const Zun::PString& name, TDBTagHandle& child) {
  // Done before the add, so the caller's handle and the parent share one container and later
  // changes through child show up in the parent.
  child.EnsureContainer();
  EnsureContainer();
  RemoveTag(name);
  m_ptr->AddChild(name, child);
}

void TDBTagHandle::SetEmpty(const Zun::PString& name) { AppendValue(name, kSoupTypeNull, nullptr, 0); }

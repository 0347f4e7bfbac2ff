/*
 * Keeps one process-wide list of plug-in types behind a mutex and parses the text ids they are
 * found by. Lookup, registration and listing each take the lock, then seed the engine's own type
 * if the list is new or was reset, so that type comes first. The list owns one reference to each
 * entry.
 */
#include "platform/zun/standard/PluginType.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <vector>

namespace Zun {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads `digits` hex digits at text; false when any is missing.
bool ReadHex(const char*& text, int digits, uint64_t& out) {
  out = 0;
  for (int i = 0; i < digits; ++i) {
    // The terminator is no hex digit, so a short text stops here before anything past its end is
    // read.
    const int d = HexDigit(text[i]);
    if (d < 0) return false;
    out = out << 4 | static_cast<uint64_t>(d);
  }
  text += digits;
  return true;
}

bool ReadDash(const char*& text) { return *text++ == '-'; }

struct Registry {
  std::mutex lock;
  std::vector<PluginType*> types;
  bool seeded = false;

  ~Registry() {
    for (PluginType* t : types) t->Release();
  }
};

Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

// The engine's own types; called with the registry lock held.
void SeedLocked(Registry& r) {
  if (r.seeded) return;
  r.seeded = true;
  r.types.push_back(new PluginType(UId("4C414E80-BBDA-11d4-9AD7-0001025364B8"), "bmp"));
}

}  // namespace

// Fields are written only once the whole text has matched, so null or malformed input keeps their
// zero initialisers.
UId::UId(const char* text) {
  if (!text) return;
  const char* p = text;
  uint64_t a, b, c, d, e;
  if (!ReadHex(p, 8, a) || !ReadDash(p) || !ReadHex(p, 4, b) || !ReadDash(p) || !ReadHex(p, 4, c) ||
      !ReadDash(p) || !ReadHex(p, 4, d) || !ReadDash(p) || !ReadHex(p, 12, e) || *p != '\0')
    return;
  data1 = static_cast<uint32_t>(a);
  data2 = static_cast<uint16_t>(b);
  data3 = static_cast<uint16_t>(c);
  data4[0] = static_cast<uint8_t>(d >> 8);
  data4[1] = static_cast<uint8_t>(d);
  // Stores e from its top byte down: 0001025364B8 is shifted by 40 for the first byte, 00, and by
  // 0 for the last, B8.
  for (int i = 0; i < 6; ++i) data4[2 + i] = static_cast<uint8_t>(e >> (8 * (5 - i)));
}

bool UId::IsNull() const { return *this == UId(); }

bool UId::operator==(const UId& other) const {
  return data1 == other.data1 && data2 == other.data2 && data3 == other.data3 &&
         std::memcmp(data4, other.data4, sizeof data4) == 0;
}

PluginType::PluginType(const UId& uid, const char* name) : m_uid(uid), m_name(name ? name : "") {}

PluginType::~PluginType() = default;

void PluginType::AddRef() { m_refs.fetch_add(1); }

void PluginType::Release() {
  // fetch_sub returns the count before the step, so just the caller that takes it from 1 to 0
  // deletes.
  if (m_refs.fetch_sub(1) == 1) delete this;
}

int32_t PluginType::RefCount() const { return m_refs.load(); }

bool PluginBase::LookupPluginType(PluginType** type, const UId& uid, const char* name) {
  if (!type || !name) return false;
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  SeedLocked(r);
  for (PluginType* t : r.types) {
    if (t->GetUId() == uid && strcasecmp(t->GetName(), name) == 0) {
      // Taken under the lock, so a concurrent ResetRegistry cannot drop the last reference first.
      t->AddRef();
      *type = t;
      return true;
    }
  }
  return false;
}

bool PluginBase::RegisterPluginType(PluginType* type) {
  if (!type) return false;
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  SeedLocked(r);
  for (PluginType* t : r.types)
    if (t->GetUId() == type->GetUId() && strcasecmp(t->GetName(), type->GetName()) == 0) return false;
  // No AddRef: the caller's reference becomes the list's. On a false return the caller still owns
  // it.
  r.types.push_back(type);
  return true;
}

std::vector<PluginType*> PluginBase::GetPluginTypes() {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  SeedLocked(r);
  return r.types;
}

void PluginBase::ResetRegistry() {
  Registry& r = GetRegistry();
  std::vector<PluginType*> old;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    old.swap(r.types);
    r.seeded = false;
  }
  // Released outside the lock: a destructor that called back into the registry would deadlock on
  // this non-recursive mutex.
  for (PluginType* t : old) t->Release();
}

}  // namespace Zun

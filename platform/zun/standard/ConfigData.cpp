/*
 * Holds a configuration tree as names, text values and owned child items, and turns the text into
 * numbers and bools only when it is asked for. Lookups hand back references, falling back to one
 * shared null item or one shared empty string, so a chain of calls has an object to work on at
 * each step. The stream reads go through the indexed Get overloads and add a cursor and a sticky
 * failure mark.
 */
#include "platform/zun/standard/ConfigData.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/zun/standard/TextFormat.h"

namespace Zun {
namespace {

// Allocated once and not deleted, so a reference handed out stays good even while other statics
// are being destroyed at exit.
const String& EmptyText() {
  static const String* empty = new String;
  return *empty;
}

// from_chars stops at the first character it cannot use and still reports success, so "12px" would
// read as 12 without the check that the end was reached.
bool Whole(const char* first, const char* last, std::from_chars_result r) {
  return r.ec == std::errc() && r.ptr == last && first != last;
}

// A whole value as a number; an optional leading '+'.
template <typename T>
bool ParseSigned(const String& text, T& out) {
  // from_chars takes a leading '-' but not a '+', so the plus is stepped over here.
  const char* first = text.c_str();
  const char* last = first + text.Length();
  if (first != last && *first == '+') ++first;
  T value;
  if (!Whole(first, last, std::from_chars(first, last, value))) return false;
  out = value;
  return true;
}

}  // namespace

ConfigData::~ConfigData() = default;

const ConfigData& ConfigData::Null() {
  static const ConfigData* null = new ConfigData;
  return *null;
}

const ConfigData& ConfigData::Child(uint32_t i) const {
  return i < m_children.size() ? *m_children[i] : Null();
}

uint32_t ConfigData::Count(const char* name) const {
  uint32_t n = 0;
  for (const auto& child : m_children)
    if (CompareNoCase(child->m_name.c_str(), name ? name : "") == 0) ++n;
  return n;
}

const ConfigData& ConfigData::operator()(const char* name) const { return (*this)(name, 0); }

const ConfigData& ConfigData::operator()(const char* name, uint32_t index) const {
  for (const auto& child : m_children) {
    if (CompareNoCase(child->m_name.c_str(), name ? name : "") != 0) continue;
    // The index counts down over matching names only: index 2 passes two matches and returns the
    // third.
    if (index-- == 0) return *child;
  }
  return Null();
}

const String& ConfigData::Value(uint32_t i) const {
  return i < m_values.size() ? m_values[i] : EmptyText();
}

bool ConfigData::Get(uint32_t i, float& out) const {
  return i < m_values.size() && ParseSigned(m_values[i], out);
}

bool ConfigData::Get(uint32_t i, int32_t& out) const {
  return i < m_values.size() && ParseSigned(m_values[i], out);
}

bool ConfigData::Get(uint32_t i, uint32_t& out) const {
  if (i >= m_values.size()) return false;
  const char* first = m_values[i].c_str();
  const char* last = first + m_values[i].Length();
  int base = 10;
  // from_chars does not take the prefix itself, so "0x1F" is read as "1F" in base 16, giving 31. A
  // bare "0x" stays in base 10 and fails at the 'x'.
  if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
    first += 2;
    base = 16;
  }
  uint32_t value;
  if (!Whole(first, last, std::from_chars(first, last, value, base))) return false;
  out = value;
  return true;
}

bool ConfigData::Get(uint32_t i, bool& out) const {
  if (i >= m_values.size()) return false;
  static const char* const kTrue[] = {"true", "yes", "on", "1"};
  static const char* const kFalse[] = {"false", "no", "off", "0"};
  for (const char* word : kTrue)
    if (CompareNoCase(m_values[i].c_str(), word) == 0) return out = true, true;
  for (const char* word : kFalse)
    if (CompareNoCase(m_values[i].c_str(), word) == 0) return out = false, true;
  return false;
}

bool ConfigData::Get(uint32_t i, String& out) const {
  if (i >= m_values.size()) return false;
  out = m_values[i];
  return true;
}

bool ConfigData::Get(uint32_t i, PString& out) const {
  if (i >= m_values.size()) return false;
  out = PString(m_values[i].c_str());
  return true;
}

template <typename T>
const ConfigData& ConfigData::Next(T& out) const {
  if (IsNull()) return *this;  // shared by every thread: never touched
  // A failed read leaves the cursor where it is, so the next read tries the same value again; the
  // mark stays until Rewind.
  if (Get(m_cursor, out)) ++m_cursor;
  else m_failed = true;
  return *this;
}

// The reads in the header call Next from other source files, so each target type needs its
// instance here or linking fails.
template const ConfigData& ConfigData::Next(float&) const;
template const ConfigData& ConfigData::Next(int32_t&) const;
template const ConfigData& ConfigData::Next(uint32_t&) const;
template const ConfigData& ConfigData::Next(bool&) const;
template const ConfigData& ConfigData::Next(String&) const;
template const ConfigData& ConfigData::Next(PString&) const;

void ConfigData::Rewind() const {
  if (IsNull()) return;
  m_cursor = 0;
  m_failed = false;
}

ConfigData& ConfigData::New(const char* name) {
  // Children are held by pointer, so the returned reference survives later growth of the list.
  m_children.push_back(std::make_unique<ConfigData>(name ? name : ""));
  return *m_children.back();
}

ConfigData& ConfigData::operator<<(const char* text) {
  m_values.emplace_back(text ? text : "");
  return *this;
}

ConfigData& ConfigData::operator<<(float value) {
  // The shortest text that reads back as the same float.
  char buffer[64];
  // One byte is kept back for the terminator, which to_chars does not write.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer - 1, value);
  *r.ptr = '\0';
  return *this << buffer;
}

}  // namespace Zun

#pragma once
// One item of a parsed configuration text (Zun::ConfigData): a name, a list
// of values and child items, in the order written. The root item of a parse
// has an empty name. Names are matched without regard to ASCII case.
//
// Lookups that find nothing give the null item (IsNull), which has no
// values and no children, so chained lookups never need a check:
//   data("mesh", 2)("name") >> fileName;   // fileName unchanged when absent
//
// The stream reads (>>) take the item's values one after another; a value
// that is absent or does not read as the target's type leaves the target
// unchanged and marks the item Failed. A cursor is kept per item, so reading
// one item from two threads at once is not supported.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"

namespace Zun {

class ConfigData {
 public:
  ConfigData() = default;
  explicit ConfigData(const char* name) : m_name(name) {}
  ~ConfigData();
  ConfigData(const ConfigData&) = delete;
  ConfigData& operator=(const ConfigData&) = delete;

  // The shared item that stands for "not there".
  static const ConfigData& Null();
  bool IsNull() const { return this == &Null(); }

  const String& Name() const { return m_name; }

  // Children.
  uint32_t NumChildren() const { return static_cast<uint32_t>(m_children.size()); }
  const ConfigData& Child(uint32_t i) const;
  // How many children carry this name.
  uint32_t Count(const char* name) const;
  // The first / the index-th child of that name, or Null().
  const ConfigData& operator()(const char* name) const;
  const ConfigData& operator()(const char* name, uint32_t index) const;

  // Values, as written (quotes and escapes removed).
  uint32_t NumValues() const { return static_cast<uint32_t>(m_values.size()); }
  const String& Value(uint32_t i) const;

  // Typed reads of value i; false, target unchanged, when it is absent or
  // does not read as the type. Numbers use the "C" form whatever the locale;
  // unsigned values also take a 0x prefix; bools take true/false, yes/no,
  // on/off and 1/0 in any case.
  bool Get(uint32_t i, float& out) const;
  bool Get(uint32_t i, int32_t& out) const;
  bool Get(uint32_t i, uint32_t& out) const;
  bool Get(uint32_t i, bool& out) const;
  bool Get(uint32_t i, String& out) const;
  bool Get(uint32_t i, PString& out) const;

  // Stream reads: the next unread value.
  const ConfigData& operator>>(float& out) const { return Next(out); }
  const ConfigData& operator>>(int32_t& out) const { return Next(out); }
  const ConfigData& operator>>(uint32_t& out) const { return Next(out); }
  const ConfigData& operator>>(bool& out) const { return Next(out); }
  const ConfigData& operator>>(String& out) const { return Next(out); }
  const ConfigData& operator>>(PString& out) const { return Next(out); }
  // Back to the first value; clears Failed.
  void Rewind() const;
  // A stream read found no value or an unreadable one (always true for Null).
  bool Failed() const { return IsNull() || m_failed; }

  // Building.
  ConfigData& New(const char* name);
  ConfigData& operator<<(const char* text);
  ConfigData& operator<<(const String& text) { return *this << text.c_str(); }
  ConfigData& operator<<(float value);

 private:
  template <typename T>
  const ConfigData& Next(T& out) const;

  String m_name;
  std::vector<String> m_values;
  std::vector<std::unique_ptr<ConfigData>> m_children;
  mutable uint32_t m_cursor = 0;
  mutable bool m_failed = false;
};

}  // namespace Zun

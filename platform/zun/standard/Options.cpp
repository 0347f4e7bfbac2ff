/*
 * Splits option text into key and value pairs and keeps them in a vector that is searched
 * linearly, ignoring case. ProcessRaw feeds Set, which replaces the value of a known key or
 * appends a new option, so the vector keeps the order of first appearance. Each option carries its
 * own separator and cursor: Get rewinds the cursor and reads the first token, and GetNext goes on
 * from there. Numeric reads fetch a token as text and then parse it.
 */
#include "platform/zun/standard/Options.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "platform/zun/standard/TextFormat.h"

namespace Zun {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A whole number (or, for float, a decimal number) in the "C" form, blanks
// around it allowed; anything else fails.
template <typename T>
bool ParseNumber(const String& text, T& out) {
  const char* b = text.c_str();
  const char* e = b + text.Length();
  while (b < e && IsBlank(*b)) ++b;
  while (e > b && IsBlank(e[-1])) --e;
  // from_chars does not accept a leading plus sign, so it is stepped over here.
  if (b < e && *b == '+') ++b;
  T v{};
  const auto r = std::from_chars(b, e, v);
  // Requiring r.ptr to reach e rejects trailing text: " +7 " gives 7, while "7x" fails and leaves
  // out unchanged.
  if (r.ec != std::errc() || r.ptr != e || b == e) return false;
  out = v;
  return true;
}

}  // namespace

struct Options::Impl {
  struct Option {
    String key;
    String value;
    char separator = 0;
    size_t cursor = 0;  // byte offset of the next token in value
  };
  std::vector<Option> options;

  Option* Find(const char* key) {
    if (!key) return nullptr;
    if (*key == '-') ++key;
    for (Option& o : options)
      if (CompareNoCase(o.key.c_str(), key) == 0) return &o;
    return nullptr;
  }

  // Token at the option's cursor; the cursor moves past it.
  static bool NextToken(Option& o, String& out) {
    // A cursor equal to the length is still valid and yields an empty last token; one past the
    // length means the list is used up. With ',' the value "a," gives "a" (cursor 2), then an
    // empty token (cursor 3), then false.
    if (o.cursor > o.value.Length()) return false;
    if (!o.separator) {
      out = o.value;
      o.cursor = o.value.Length() + 1;
      return true;
    }
    const char* text = o.value.c_str() + o.cursor;
    const char* end = std::strchr(text, o.separator);
    const size_t length = end ? static_cast<size_t>(end - text) : std::strlen(text);
    out.Assign(text, length);
    o.cursor += length + 1;
    return true;
  }
};

Options::Options() : m_impl(new Impl) {}

Options::Options(const char* text) : m_impl(new Impl) { ProcessRaw(text); }

// The copy takes over separators and cursors too, so a half-read token list continues at the same
// token in both sets.
Options::Options(const Options& other) : m_impl(new Impl(*other.m_impl)) {}

Options& Options::operator=(const Options& other) {
  if (this != &other) *m_impl = *other.m_impl;
  return *this;
}

Options::~Options() { delete m_impl; }

void Options::ProcessRaw(const char* text) {
  if (!text) return;
  const char* p = text;
  while (*p) {
    while (IsBlank(*p)) ++p;
    if (!*p) break;
    if (*p == '-') ++p;
    const char* keyStart = p;
    while (*p && !IsBlank(*p) && *p != '=') ++p;
    const String key(keyStart, static_cast<size_t>(p - keyStart));
    String value;
    if (*p == '=') {
      ++p;
      if (*p == '"') {
        // Blanks are kept up to the closing quote; without one, the value runs to the end of the
        // text.
        const char* v = ++p;
        while (*p && *p != '"') ++p;
        value.Assign(v, static_cast<size_t>(p - v));
        if (*p == '"') ++p;
      } else {
        const char* v = p;
        while (*p && !IsBlank(*p)) ++p;
        value.Assign(v, static_cast<size_t>(p - v));
      }
    }
    // A word without a key, such as a lone dash or "=x", is dropped.
    if (!key.IsEmpty()) Set(key.c_str(), value.c_str());
  }
}

void Options::Set(const char* key, const char* value) {
  if (!key) return;
  if (Impl::Option* o = m_impl->Find(key)) {
    o->value = value;
    // The old offset may lie beyond the new value, so reading restarts. The separator stays as it
    // was set.
    o->cursor = 0;
    return;
  }
  Impl::Option o;
  o.key = *key == '-' ? key + 1 : key;
  o.value = value;
  m_impl->options.push_back(static_cast<Impl::Option&&>(o));
}

bool Options::Remove(const char* key) {
  Impl::Option* o = m_impl->Find(key);
  if (!o) return false;
  // Find returns a pointer into the vector's storage; its distance from data() is the index to
  // erase.
  m_impl->options.erase(m_impl->options.begin() + (o - m_impl->options.data()));
  return true;
}

void Options::Clear() { m_impl->options.clear(); }

size_t Options::Count() const { return m_impl->options.size(); }

bool Options::Get(const char* key) const { return m_impl->Find(key) != nullptr; }

bool Options::Get(const char* key, String& out) {
  Impl::Option* o = m_impl->Find(key);
  if (!o) return false;
  o->cursor = 0;
  return Impl::NextToken(*o, out);
}

bool Options::Get(const char* key, uint32_t& out) {
  String text;
  return Get(key, text) && ParseNumber(text, out);
}

bool Options::Get(const char* key, int32_t& out) {
  String text;
  return Get(key, text) && ParseNumber(text, out);
}

bool Options::Get(const char* key, float& out) {
  String text;
  return Get(key, text) && ParseNumber(text, out);
}

bool Options::GetNext(const char* key, String& out) {
  Impl::Option* o = m_impl->Find(key);
  return o && Impl::NextToken(*o, out);
}

bool Options::GetNext(const char* key, uint32_t& out) {
  String text;
  // The cursor has moved on even when the token is not a number, so the following call reads the
  // token after it.
  return GetNext(key, text) && ParseNumber(text, out);
}

void Options::SetSeparator(const char* key, char separator) {
  if (Impl::Option* o = m_impl->Find(key)) {
    o->separator = separator;
    // The old cursor was counted under the previous separator, so the list starts over.
    o->cursor = 0;
  }
}

const char* Options::KeyAt(size_t i) const {
  return i < m_impl->options.size() ? m_impl->options[i].key.c_str() : "";
}

const char* Options::ValueAt(size_t i) const {
  return i < m_impl->options.size() ? m_impl->options[i].value.c_str() : "";
}

}  // namespace Zun

/*
 * Implements an owned byte string whose buffer is either null, meaning empty with no allocation,
 * or holds m_length bytes and a terminator. Growth goes through Grow, which may move the buffer,
 * so pointers from c_str() or Data() do not survive it. Assign, Append, Insert and the formatting
 * methods therefore handle source text that lies inside the string itself.
 */
#include "platform/zun/standard/String.h"

#include <cstdlib>
#include <cstring>

#include "platform/zun/standard/Alloc.h"
#include "platform/zun/standard/TextFormat.h"

namespace Zun {

String::String(const char* text) { Assign(text); }

String::String(const char* text, size_t length) { Assign(text, length); }

String::String(const String& other) { Assign(other.c_str(), other.m_length); }

String::String(String&& other) noexcept
    : m_data(other.m_data), m_length(other.m_length), m_capacity(other.m_capacity) {
  // Null with zero length and capacity is the valid empty state, so the source stays usable and
  // its destructor cannot free the moved buffer.
  other.m_data = nullptr;
  other.m_length = other.m_capacity = 0;
}

String::~String() { Alloc::Delete(m_data); }

String& String::operator=(const String& other) {
  if (this != &other) Assign(other.c_str(), other.m_length);
  return *this;
}

String& String::operator=(String&& other) noexcept {
  if (this != &other) {
    Alloc::Delete(m_data);
    m_data = other.m_data;
    m_length = other.m_length;
    m_capacity = other.m_capacity;
    other.m_data = nullptr;
    other.m_length = other.m_capacity = 0;
  }
  return *this;
}

String& String::operator=(const char* text) { return Assign(text); }

void String::Grow(size_t needed) {
  // The m_data test makes even Grow(0) allocate, which lets Assign write a terminator for empty
  // text.
  if (needed <= m_capacity && m_data) return;
  // Capacities run 15, 31, 63 and so on: a need of 20 gives 31, allocated as 32 bytes with the
  // terminator.
  size_t capacity = m_capacity < 15 ? 15 : m_capacity;
  while (capacity < needed) capacity = capacity * 2 + 1;
  char* data = static_cast<char*>(Alloc::New(capacity + 1));
  if (m_data) std::memcpy(data, m_data, m_length + 1);
  else data[0] = '\0';
  Alloc::Delete(m_data);
  m_data = data;
  m_capacity = capacity;
}

void String::Clear() {
  m_length = 0;
  if (m_data) m_data[0] = '\0';
}

void String::Reserve(size_t capacity) { Grow(capacity); }

void String::Truncate(size_t length) {
  if (length < m_length) {
    m_length = length;
    m_data[length] = '\0';
  }
}

String& String::Assign(const char* text) { return Assign(text, text ? std::strlen(text) : 0); }

String& String::Assign(const char* text, size_t length) {
  if (!text) length = 0;
  // The source may lie inside this string.
  if (text && m_data && text >= m_data && text <= m_data + m_length) {
    // A range within the current text needs no more room than there is, so the buffer stays put;
    // memmove allows the overlap.
    std::memmove(m_data, text, length);
    m_length = length;
    m_data[length] = '\0';
    return *this;
  }
  // With the length at zero, Grow carries over just one byte instead of text about to be replaced.
  m_length = 0;
  Grow(length);
  if (length) std::memcpy(m_data, text, length);
  m_length = length;
  m_data[length] = '\0';
  return *this;
}

String& String::Append(const char* text) { return Append(text, text ? std::strlen(text) : 0); }

String& String::Append(const char* text, size_t length) {
  if (!text || length == 0) return *this;
  if (m_data && text >= m_data && text <= m_data + m_length) {
    // Grow could free the buffer that text points into. The copy lies outside it, so the nested
    // call takes the plain path.
    const String copy(text, length);
    return Append(copy.c_str(), length);
  }
  Grow(m_length + length);
  std::memcpy(m_data + m_length, text, length);
  m_length += length;
  m_data[m_length] = '\0';
  return *this;
}

String& String::Append(char c) { return Append(&c, 1); }

String& String::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
  return *this;
}

String& String::AppendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatV(format, args);
  va_end(args);
  return *this;
}

String& String::FormatV(const char* format, va_list args) {
  // Arguments may point into this string, so the old text stays alive
  // until the new one is complete.
  String result;
  result.AppendFormatV(format, args);
  *this = static_cast<String&&>(result);
  return *this;
}

String& String::AppendFormatV(const char* format, va_list args) {
  if (!format) return *this;
  // The text is formatted outside this string: an argument may point into
  // it, and writing here would overwrite its terminator or free it.
  char local[512];
  va_list copy;
  // Formatting uses up a va_list, so each of the two passes works on its own copy of args.
  va_copy(copy, args);
  const int n = FormatCLocaleV(local, sizeof local, format, copy);
  va_end(copy);
  if (n <= 0) return *this;
  const size_t need = static_cast<size_t>(n);
  // 511 bytes and the terminator just fit in local; from 512 on, the text is formatted again into
  // a heap buffer of the exact size.
  if (need < sizeof local) return Append(local, need);
  char* text = static_cast<char*>(Alloc::New(need + 1));
  va_copy(copy, args);
  FormatCLocaleV(text, need + 1, format, copy);
  va_end(copy);
  Append(text, need);
  Alloc::Delete(text);
  return *this;
}

int String::Find(const char* text, size_t start) const {
  // start may equal the length, where an empty text is still found; the char overload has nothing
  // to search there and returns -1.
  if (!text || start > m_length) return -1;
  const char* hit = std::strstr(c_str() + start, text);
  return hit ? static_cast<int>(hit - c_str()) : -1;
}

int String::Find(char c, size_t start) const {
  if (start >= m_length) return -1;
  const void* hit = std::memchr(m_data + start, c, m_length - start);
  return hit ? static_cast<int>(static_cast<const char*>(hit) - m_data) : -1;
}

int String::ReverseFind(char c) const {
  for (size_t i = m_length; i > 0; --i)
    if (m_data[i - 1] == c) return static_cast<int>(i - 1);
  return -1;
}

String String::Mid(size_t pos, size_t count) const {
  if (pos >= m_length) return String();
  // Comparing with the remaining length avoids pos + count, which could wrap. For length 5, pos 3
  // and count 10, n is 2.
  const size_t n = (count == npos || count > m_length - pos) ? m_length - pos : count;
  return String(m_data + pos, n);
}

void String::Insert(size_t pos, const char* text) {
  if (!text || !*text) return;
  if (pos >= m_length) {
    Append(text);
    return;
  }
  // Copied first because text may point into this string, which Grow can free and the move below
  // shifts.
  const String copy(text);
  Grow(m_length + copy.m_length);
  // The extra byte carries the terminator along. Inserting "cd" at 2 in "abef" moves 3 bytes from
  // 2 to 4.
  std::memmove(m_data + pos + copy.m_length, m_data + pos, m_length - pos + 1);
  std::memcpy(m_data + pos, copy.m_data, copy.m_length);
  m_length += copy.m_length;
}

void String::Erase(size_t pos, size_t count) {
  if (pos >= m_length) return;
  if (count == npos || count > m_length - pos) count = m_length - pos;
  // Erasing 2 bytes at 1 from "abcdef" moves 4 bytes, "def" and the terminator, giving "adef".
  std::memmove(m_data + pos, m_data + pos + count, m_length - pos - count + 1);
  m_length -= count;
}

void String::ToLower() {
  for (size_t i = 0; i < m_length; ++i) m_data[i] = LowerAscii(m_data[i]);
}

void String::ToUpper() {
  for (size_t i = 0; i < m_length; ++i) m_data[i] = UpperAscii(m_data[i]);
}

int String::CompareNoCase(const char* text) const { return Zun::CompareNoCase(c_str(), text ? text : ""); }

bool operator==(const String& a, const String& b) {
  // Lengths are compared first, so memcmp stays within both texts and bytes after an embedded NUL
  // count too.
  return a.m_length == b.m_length && std::memcmp(a.c_str(), b.c_str(), a.m_length) == 0;
}

bool operator==(const String& a, const char* b) { return std::strcmp(a.c_str(), b ? b : "") == 0; }

bool operator<(const String& a, const String& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; }

String operator+(const String& a, const char* b) {
  String r(a);
  r.Append(b);
  return r;
}

String operator+(const String& a, const String& b) {
  String r(a);
  r += b;
  return r;
}

}  // namespace Zun

#pragma once
// The engine's owned 8-bit text with printf-style formatting. Always
// NUL-terminated; c_str() never returns null. Formatting uses the "C" locale.

#include <cstdarg>
#include <cstddef>

namespace Zun {

class String {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  String() noexcept = default;
  String(const char* text);  // NOLINT: plain text converts implicitly
  String(const char* text, size_t length);
  String(const String& other);
  String(String&& other) noexcept;
  ~String();
  String& operator=(const String& other);
  String& operator=(String&& other) noexcept;
  String& operator=(const char* text);

  const char* c_str() const { return m_data ? m_data : ""; }
  size_t Length() const { return m_length; }
  bool IsEmpty() const { return m_length == 0; }
  char operator[](size_t i) const { return m_data[i]; }
  // Writable bytes; valid up to Length(). Null while nothing is allocated.
  char* Data() { return m_data; }

  void Clear();
  void Reserve(size_t capacity);
  // Cuts to at most length bytes.
  void Truncate(size_t length);

  String& Assign(const char* text);
  String& Assign(const char* text, size_t length);
  String& Append(const char* text);
  String& Append(const char* text, size_t length);
  String& Append(char c);
  String& operator+=(const char* text) { return Append(text); }
  String& operator+=(const String& text) { return Append(text.c_str(), text.Length()); }
  String& operator+=(char c) { return Append(c); }

  // Replaces the text with the formatted one / appends the formatted text.
  String& Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  String& AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  String& FormatV(const char* format, va_list args);
  String& AppendFormatV(const char* format, va_list args);

  // Byte position of text at or after start; -1 when absent.
  int Find(const char* text, size_t start = 0) const;
  int Find(char c, size_t start = 0) const;
  int ReverseFind(char c) const;
  // Copy of up to count bytes from pos.
  String Mid(size_t pos, size_t count = npos) const;
  // Inserts text before pos (pos past the end appends); erases up to count bytes at pos.
  void Insert(size_t pos, const char* text);
  void Erase(size_t pos, size_t count = npos);
  // ASCII case mapping in place.
  void ToLower();
  void ToUpper();
  int CompareNoCase(const char* text) const;

  friend bool operator==(const String& a, const String& b);
  friend bool operator==(const String& a, const char* b);
  friend bool operator<(const String& a, const String& b);
  friend String operator+(const String& a, const char* b);
  friend String operator+(const String& a, const String& b);

 private:
  void Grow(size_t needed);

  char* m_data = nullptr;
  size_t m_length = 0;
  size_t m_capacity = 0;  // bytes of text room, not counting the terminator
};

}  // namespace Zun

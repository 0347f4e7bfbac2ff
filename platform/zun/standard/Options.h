#pragma once
// An option set (Zun::Options) parsed from text such as
// "-render=OpenGL -hidewindow -LogStdOut": words separated by blanks, each
// "-key" or "-key=value" (a value may be enclosed in double quotes to hold
// blanks). Keys compare ignoring case; a later key replaces an earlier one.
// A key may be given a separator: its value is then a list of tokens read
// with Get (the first) and GetNext (each following one).

#include <cstddef>
#include <cstdint>

#include "platform/zun/standard/String.h"

namespace Zun {

class Options {
 public:
  Options();
  explicit Options(const char* text);
  Options(const Options& other);
  Options& operator=(const Options& other);
  ~Options();

  // Adds the options of text to the set.
  void ProcessRaw(const char* text);
  void Set(const char* key, const char* value = "");
  bool Remove(const char* key);
  void Clear();
  size_t Count() const;

  // Whether the key is present.
  bool Get(const char* key) const;
  // The key's value (its first token when it has a separator); the
  // following GetNext reads the second token. False, out unchanged, when the
  // key is absent or, for numbers, the text is not a whole number in range.
  bool Get(const char* key, String& out);
  bool Get(const char* key, uint32_t& out);
  bool Get(const char* key, int32_t& out);
  bool Get(const char* key, float& out);
  // The next token of the key's value; false when none is left.
  bool GetNext(const char* key, String& out);
  bool GetNext(const char* key, uint32_t& out);
  void SetSeparator(const char* key, char separator);

  // The i-th option in the order given (for listing).
  const char* KeyAt(size_t i) const;
  const char* ValueAt(size_t i) const;

 private:
  struct Impl;
  Impl* m_impl;
};

}  // namespace Zun

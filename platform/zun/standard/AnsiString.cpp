/*
 * Splits tokens off the front of a string, shortening it with each call.
 */
#include "platform/zun/standard/AnsiString.h"

#include <cstring>

namespace Zun {

bool AnsiString::Token(AnsiString& out, const char* separators) {
  if (!separators || !*separators) separators = kDefaultSeparators;
  out.Clear();
  const char* text = c_str();
  const size_t start = std::strspn(text, separators);
  if (start >= Length()) {
    Clear();
    return false;
  }
  const size_t length = std::strcspn(text + start, separators);
  out.Assign(text + start, length);
  size_t rest = start + length;
  // With "," as separator, "a,,b" gives "a" and keeps ",b"; the next call skips that comma and
  // gives "b".
  if (rest < Length()) ++rest;  // the separator that ended the token
  Erase(0, rest);
  return true;
}

}  // namespace Zun

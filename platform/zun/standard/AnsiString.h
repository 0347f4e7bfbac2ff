#pragma once
// The engine's owned 8-bit string (text in the system's ANSI code page, UTF-8),
// with the token splitting the script library and the validation use.

#include "platform/zun/standard/String.h"

namespace Zun {

class AnsiString : public String {
 public:
  using String::String;
  AnsiString() noexcept = default;
  AnsiString(const String& text) : String(text) {}  // NOLINT

  // Separators used when none (or an empty set) are given.
  static constexpr const char* kDefaultSeparators = " \t\r\n";

  // Takes the next token off the front of this string: separators before
  // it are skipped (so empty pieces between separators are not tokens), the
  // token goes to out, and the string keeps what follows the separator
  // after it. False (out empty) when no token is left.
  bool Token(AnsiString& out, const char* separators = nullptr);
};

}  // namespace Zun

#pragma once
// Finished message texts for the error handler, and the hand-over of its
// findings to a command's results log.
//
// A finding is an interface-text key ("$dav_..."): its text is looked up
// (the key itself when the table lacks it) and its printf-style placeholders
// are filled from the arguments in order. The texts come from files of the
// installation that anyone can edit, so a placeholder is never trusted to
// match its argument: each argument is printed by its own type (a number
// under "%s" prints as a number, text under "%d" prints as text), a
// placeholder without an argument stays as it is written, surplus arguments
// are ignored, and widths and precisions are capped.

#include <cstdint>
#include <initializer_list>

#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"

class ResultsLog;
class PropertyHandle;

namespace DAVLib {

class ErrorHandler;

// One argument of a message text.
class TextArgument {
 public:
  enum class Kind { kSigned, kUnsigned, kReal, kText };

  TextArgument(int value) : m_kind(Kind::kSigned), m_signed(value) {}  // NOLINT: arguments convert implicitly
  TextArgument(long value) : m_kind(Kind::kSigned), m_signed(value) {}  // NOLINT
  TextArgument(long long value) : m_kind(Kind::kSigned), m_signed(value) {}  // NOLINT
  TextArgument(unsigned value) : m_kind(Kind::kUnsigned), m_unsigned(value) {}  // NOLINT
  TextArgument(unsigned long value) : m_kind(Kind::kUnsigned), m_unsigned(value) {}  // NOLINT
  TextArgument(unsigned long long value) : m_kind(Kind::kUnsigned), m_unsigned(value) {}  // NOLINT
  TextArgument(double value) : m_kind(Kind::kReal), m_real(value) {}  // NOLINT
  TextArgument(const char* text) : m_kind(Kind::kText), m_text(text ? text : "") {}  // NOLINT
  TextArgument(const Zun::PString& text) : m_kind(Kind::kText), m_text(text.c_str()) {}  // NOLINT
  TextArgument(const Zun::String& text) : m_kind(Kind::kText), m_text(text.c_str()) {}  // NOLINT

  Kind GetKind() const { return m_kind; }
  long long Signed() const { return m_signed; }
  unsigned long long Unsigned() const { return m_unsigned; }
  double Real() const { return m_real; }
  const char* Text() const { return m_text; }

 private:
  Kind m_kind;
  long long m_signed = 0;
  unsigned long long m_unsigned = 0;
  double m_real = 0.0;
  const char* m_text = "";
};

// The largest width or precision a placeholder may ask for.
inline constexpr int kMaxPlaceholderWidth = 256;

// format with its placeholders filled, interned.
Zun::PString FillTextArguments(const char* format, std::initializer_list<TextArgument> arguments);

// The interface text of key, filled from arguments.
Zun::PString MakeMessageText(const char* key, std::initializer_list<TextArgument> arguments = {});

// Posts every error and warning of the handler's list, in order, with its
// own type, to log under property; plain messages stay behind. Returns the
// number posted.
uint32_t PostValidationMessages(const ErrorHandler& handler, ResultsLog* log, const PropertyHandle& property);

}  // namespace DAVLib

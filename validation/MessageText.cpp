/*
 * Builds message texts from a printf-style format and a list of typed arguments, and passes a
 * handler's findings on to a results log. FillTextArguments walks the format once;
 * ParsePlaceholder takes each placeholder apart, and AppendArgument prints the next argument
 * through a specification that SpecFor rebuilds. The written length modifier is dropped on the
 * way, so the C type passed always follows from the argument's kind and not from the text.
 * MakeMessageText only adds the look-up of the format by its key.
 */
#include "validation/MessageText.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "commandline/ResultsLog.h"
#include "foundation/files/TextUtilities.h"
#include "platform/zun/standard/TextFormat.h"
#include "soup/InterfaceTextDB.h"
#include "validation/ErrorHandler.h"

namespace DAVLib {

namespace {

// The format attribute makes the compiler check calls with literal formats; the specifications
// built at run time get no such check, so AppendArgument must pair them with the right type
// itself.
void AppendFormatted(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats into a stack buffer first and goes to the heap only for longer results. A result of 511
// characters still fits, one of 512 does not, as the terminator needs a place too.
void AppendFormatted(std::string& out, const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  const int needed = Zun::FormatCLocaleV(small, sizeof(small), format, args);
  va_end(args);
  // A negative count means the formatting failed; out is then left as it was.
  if (needed < 0) return;
  if (static_cast<size_t>(needed) < sizeof(small)) {
    out.append(small, static_cast<size_t>(needed));
    return;
  }
  // The first pass has used up the argument list, so it is started again for the second. The extra
  // character holds the terminator and is not appended.
  std::string big(static_cast<size_t>(needed) + 1, '\0');
  va_start(args, format);
  Zun::FormatCLocaleV(big.data(), big.size(), format, args);
  va_end(args);
  out.append(big.data(), static_cast<size_t>(needed));
}

// One placeholder as written, split into the parts we pass on.
struct Placeholder {
  std::string flags;
  // -1 stands for "not written", which keeps a missing precision apart from an explicit 0.
  int width = -1;
  int precision = -1;
  char conversion = 0;
  size_t length = 0;  // characters of the placeholder in the text
};

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Reads all the digits but stops adding them up once the value is past the cap, so a long number
// cannot overflow: "99999" grows to 999, the last two digits are skipped over, and 256 is
// returned.
int ReadNumber(const char* text, size_t& i) {
  int value = 0;
  while (text[i] >= '0' && text[i] <= '9') {
    if (value <= kMaxPlaceholderWidth) value = value * 10 + (text[i] - '0');
    ++i;
  }
  return value > kMaxPlaceholderWidth ? kMaxPlaceholderWidth : value;
}

// Parses the placeholder starting at text[0] == '%'; false when it is not
// one we fill (it is then copied as it stands).
bool ParsePlaceholder(const char* text, Placeholder& out) {
  // Nothing here accepts '*', so "%*d" fails at the conversion test and no argument is taken for a
  // width.
  size_t i = 1;
  while (IsFlag(text[i])) out.flags += text[i++];
  if (text[i] >= '0' && text[i] <= '9') out.width = ReadNumber(text, i);
  if (text[i] == '.') {
    ++i;
    // Without digits after the point this gives 0, which is what printf takes "%.f" to mean.
    out.precision = ReadNumber(text, i);
  }
  // Length modifiers say nothing here: the argument's own type decides.
  while (text[i] && std::string_view("hlLzjtqI").find(text[i]) != std::string_view::npos) {
    if (text[i++] == 'I') {
      while (text[i] >= '0' && text[i] <= '9') ++i;  // "I64", "I32"
    }
  }
  const char c = text[i];
  // Only conversions that print a number, a character or text pass; "%n" and "%p" are refused,
  // since both would need a pointer argument.
  if (!c || std::string_view("diouxXeEfFgGaAcs").find(c) == std::string_view::npos) return false;
  out.conversion = c;
  out.length = i + 1;
  return true;
}

// Puts flags, width and precision back together with the conversion given. With "lld", the
// placeholder "%-8.3I64d" becomes "%-8.3lld". At most 16 flags are kept, and width and precision
// have three digits at most, so the result fits well within the 64 characters.
std::string SpecFor(const Placeholder& p, const char* conversion) {
  char spec[64];
  int n = std::snprintf(spec, sizeof(spec), "%%%s", p.flags.substr(0, 16).c_str());
  if (p.width >= 0) n += std::snprintf(spec + n, sizeof(spec) - n, "%d", p.width);
  if (p.precision >= 0) n += std::snprintf(spec + n, sizeof(spec) - n, ".%d", p.precision);
  std::snprintf(spec + n, sizeof(spec) - n, "%s", conversion);
  return spec;
}

// The argument's kind picks the branch, and the written conversion is used only if it suits that
// kind. Otherwise the value is printed in its own plain form, without the placeholder's flags,
// width and precision.
void AppendArgument(std::string& out, const Placeholder& p, const TextArgument& arg) {
  const std::string_view integers = "diouxXc";
  const std::string_view reals = "eEfFgGaA";
  using Kind = TextArgument::Kind;
  const bool wantsInteger = integers.find(p.conversion) != std::string_view::npos;
  const bool wantsReal = reals.find(p.conversion) != std::string_view::npos;
  const std::string conv(1, p.conversion);
  switch (arg.GetKind()) {
    case Kind::kSigned:
    case Kind::kUnsigned: {
      const bool isSigned = arg.GetKind() == Kind::kSigned;
      if (wantsReal) {
        // Under a real conversion printf reads a double, so the integer has to be converted before
        // it is passed.
        const double value = isSigned ? static_cast<double>(arg.Signed()) : static_cast<double>(arg.Unsigned());
        AppendFormatted(out, SpecFor(p, conv.c_str()).c_str(), value);
      } else if (wantsInteger && p.conversion != 'c') {
        // The getters return long long types, so "ll" is put before the conversion whatever size
        // the text asked for.
        const char ll[] = {'l', 'l', p.conversion, 0};
        const std::string spec = SpecFor(p, ll);
        if (isSigned) {
          AppendFormatted(out, spec.c_str(), arg.Signed());
        } else {
          AppendFormatted(out, spec.c_str(), arg.Unsigned());
        }
      } else if (p.conversion == 'c') {
        const int value = static_cast<int>(isSigned ? arg.Signed() : static_cast<long long>(arg.Unsigned()));
        AppendFormatted(out, SpecFor(p, "c").c_str(), value & 0xFF);
      } else if (isSigned) {
        // An integer under "%s" ends here: 42 under "%5s" prints as "42", without padding.
        AppendFormatted(out, "%lld", arg.Signed());
      } else {
        AppendFormatted(out, "%llu", arg.Unsigned());
      }
      return;
    }
    case Kind::kReal:
      if (wantsReal) {
        AppendFormatted(out, SpecFor(p, conv.c_str()).c_str(), arg.Real());
      } else {
        // A real under "%d" or "%s" is printed with "%g", so 2.5 stays 2.5 instead of being cut to
        // an integer.
        AppendFormatted(out, "%g", arg.Real());
      }
      return;
    case Kind::kText: {
      // Names come from folders and configurations: a control character in
      // one would break the one-message-a-line output batch users read.
      const std::string text = EscapeControlCharacters(arg.Text());
      if (p.conversion == 's') {
        AppendFormatted(out, SpecFor(p, "s").c_str(), text.c_str());
      } else {
        out += text;
      }
      return;
    }
  }
}

}  // namespace

// The arguments only point at their text, so the strings behind them must live until this returns;
// temporaries within the braces of the call do. A null format gives an empty string.
Zun::PString FillTextArguments(const char* format, std::initializer_list<TextArgument> arguments) {
  if (!format) return Zun::PString();
  std::string out;
  auto next = arguments.begin();
  for (size_t i = 0; format[i];) {
    if (format[i] != '%') {
      out += format[i++];
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    Placeholder placeholder;
    // Only the '%' is copied here, and the characters after it follow as ordinary text. No
    // argument is used up by a placeholder that cannot be parsed. With "a" and 3, "%s: %d of %d"
    // becomes "a: 3 of %d".
    if (!ParsePlaceholder(format + i, placeholder) || next == arguments.end()) {
      out += format[i++];
      continue;
    }
    AppendArgument(out, placeholder, *next++);
    i += placeholder.length;
  }
  return Zun::PString(out.c_str());
}

Zun::PString MakeMessageText(const char* key, std::initializer_list<TextArgument> arguments) {
  const Zun::PString text = InterfaceTextDB::Instance().GetString(Zun::PString(key), true);
  return FillTextArguments(text.c_str(), arguments);
}

// Plain messages are not counted either, so 0 does not mean that the handler's list is empty.
uint32_t PostValidationMessages(const ErrorHandler& handler, ResultsLog* log, const PropertyHandle& property) {
  uint32_t posted = 0;
  for (const MessageRecord* record : handler.GetMessages()) {
    if (record->type == kMessagePlain) continue;
    PostResultMessage(log, record->type, property, Zun::String(record->text.c_str()));
    ++posted;
  }
  return posted;
}

}  // namespace DAVLib

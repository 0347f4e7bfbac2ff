#include "script/runtime/GSStrMath.h"

#include <bit>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include <locale.h>

#include "platform/zun/standard/AnsiString.h"
#include "script/runtime/GSArray.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSNativeFunction.h"
#include "script/runtime/GSString.h"

namespace GSRuntime {
namespace {

// Space, tab, carriage return, line feed, vertical tab.
constexpr const char* kDefaultSet = " \t\r\n\v";

int32_t g_mathRandomState = 1;

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

const char* SetOf(const GSString* set) { return set && !set->text.empty() ? set->text.c_str() : kDefaultSet; }

GSString* StringParam(GSStack& stack, int n) { return StringOf(stack.Param(n).Ref()); }

void PushNewString(GSContext* context, GSStack& stack, std::string text) {
  stack.PushRef((new GSString(context, std::move(text)))->Reference());
}

// "$void@Str::TrimLeft(string,string)"
void TrimLeft(GSContext*, GSStack& stack) {
  GSString* s = StringParam(stack, 1);
  if (!s || s->text.empty()) return;
  const size_t start = s->text.find_first_not_of(SetOf(StringParam(stack, 2)));
  s->text.erase(0, start == std::string::npos ? s->text.size() : start);
}

// "$void@Str::TrimRight(string,string)"
void TrimRight(GSContext*, GSStack& stack) {
  GSString* s = StringParam(stack, 1);
  if (!s || s->text.empty()) return;
  const size_t last = s->text.find_last_not_of(SetOf(StringParam(stack, 2)));
  s->text.erase(last == std::string::npos ? 0 : last + 1);
}

void ToInt(GSContext*, GSStack& stack) {
  const GSString* s = StringParam(stack, 1);
  stack.PushInt(s ? ScriptTextToInt(s->text.c_str()) : 0);
}

void ToFloat(GSContext*, GSStack& stack) {
  const GSString* s = StringParam(stack, 1);
  stack.PushFloat(s ? ScriptTextToFloat(s->text.c_str()) : 0.0f);
}

void ChangeCase(GSStack& stack, bool upper) {
  GSString* s = StringParam(stack, 1);
  if (!s) return;
  Zun::AnsiString text(s->text.c_str());
  if (upper) text.ToUpper();
  else text.ToLower();
  s->text = text.c_str();
}

void ToUpper(GSContext*, GSStack& stack) { ChangeCase(stack, true); }
void ToLower(GSContext*, GSStack& stack) { ChangeCase(stack, false); }

// "$string[]@Str::Tokens(string,string)"
void Tokens(GSContext* context, GSStack& stack) {
  auto* array = new GSArray(context, true);
  if (const GSString* s = StringParam(stack, 1)) {
    // The engine's token walk over the text up to its first NUL, moving
    // along it instead of taking each token off the front of the rest:
    // that moved the whole rest for every token, and a few megabytes of
    // short words took a minute.
    const char* const separators = SetOf(StringParam(stack, 2));
    const char* const text = s->text.c_str();
    const size_t length = std::strlen(text);
    size_t at = 0;
    for (int32_t i = 0;; ++i) {
      at += std::strspn(text + at, separators);
      if (at >= length) break;
      const size_t n = std::strcspn(text + at, separators);
      array->StoreReference(i, (new GSString(context, std::string(text + at, n)))->Reference(), false, nullptr);
      at += n;
      if (at < length) ++at;  // the separator that ended the token
    }
  }
  stack.PushRef(array->Reference());
}

// Takes the next token off the front of the argument; the separator that
// ended it stays. False for a null or empty argument.
bool Unpack(GSStack& stack, std::string& token) {
  GSString* s = StringParam(stack, 1);
  if (!s || s->text.empty()) return false;
  const size_t start = std::min(s->text.find_first_not_of(kDefaultSet), s->text.size());
  const size_t end = std::min(s->text.find_first_of(kDefaultSet, start), s->text.size());
  token = s->text.substr(start, end - start);
  s->text.erase(0, end);
  return true;
}

void UnpackInt(GSContext*, GSStack& stack) {
  std::string token;
  if (Unpack(stack, token)) stack.PushInt(ScriptTextToInt(token.c_str()));
}

void UnpackFloat(GSContext*, GSStack& stack) {
  std::string token;
  if (Unpack(stack, token)) stack.PushFloat(ScriptTextToFloat(token.c_str()));
}

void UnpackString(GSContext* context, GSStack& stack) {
  std::string token;
  if (Unpack(stack, token)) PushNewString(context, stack, std::move(token));
}

// "$int@Str::Find(string,string,int)"
void Find(GSContext*, GSStack& stack) {
  const GSString* s = StringParam(stack, 1);
  const GSString* sub = StringParam(stack, 2);
  const int32_t start = stack.Param(3).I32();
  if (!s || !sub || start < 0 || static_cast<size_t>(start) > s->text.size()) {
    stack.PushInt(-1);
    return;
  }
  const size_t at = s->text.find(sub->text, static_cast<size_t>(start));
  stack.PushInt(at == std::string::npos ? -1 : static_cast<int32_t>(at));
}

// 1/65535 as the single-precision constant the generator always used.
float RandomScale() { return std::bit_cast<float>(0x37800080u); }

int32_t NextRandomFraction() {
  const int64_t state = NextMathRandom();
  return static_cast<int32_t>((state < 0 ? -state : state) % 65535);
}

void RandFloat(GSContext*, GSStack& stack) {
  const float a = stack.Param(1).F32(), b = stack.Param(2).F32();
  const float r = static_cast<float>(NextRandomFraction()) * RandomScale();
  stack.PushFloat(a + (b - a) * r);
}

void RandInt(GSContext*, GSStack& stack) {
  const int32_t a = stack.Param(1).I32(), b = stack.Param(2).I32();
  // The span in 64 bits: b - a of two far-apart ints does not overflow.
  const float span = static_cast<float>(int64_t(b) - int64_t(a));
  const float scaled = static_cast<float>(NextRandomFraction()) * RandomScale() * span;
  int64_t value = int64_t(a) + static_cast<int64_t>(scaled);
  if (a < b && value >= b) value = int64_t(b) - 1;  // rounding may reach b for the widest spans
  value = std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  stack.PushInt(static_cast<int32_t>(value));
}

void Sqrt(GSContext*, GSStack& stack) {
  stack.PushFloat(static_cast<float>(std::sqrt(static_cast<double>(stack.Param(1).F32()))));
}

}  // namespace

int32_t ScriptTextToInt(const char* text) {
  if (!text) return 0;
  while (IsCSpace(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > int64_t(1) << 32) break;  // far enough to clamp either way
  }
  if (negative) value = -value;
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

float ScriptTextToFloat(const char* text) {
  if (!text) return 0.0f;
  // The C library's reading, in the "C" locale whatever the process runs
  // under; a value beyond float becomes infinite instead of undefined.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const double value = c ? strtod_l(text, nullptr, c) : std::strtod(text, nullptr);
  if (std::isfinite(value) && std::abs(value) > double(std::numeric_limits<float>::max()))
    return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(value > 0 ? 1 : -1));
  return static_cast<float>(value);
}

int32_t NextMathRandom() {
  // (state x 31415821 + 1) mod 10^8, each factor split at 10^4 so that no
  // product leaves 32 bits; remainders take the dividend's sign.
  constexpr int32_t q1 = 3141, q0 = 5821;
  const int32_t p1 = g_mathRandomState / 10000, p0 = g_mathRandomState % 10000;
  const int32_t product = (((p0 * q1 + p1 * q0) % 10000) * 10000 + p0 * q0) % 100000000;
  g_mathRandomState = (product + 1) % 100000000;
  return g_mathRandomState;
}

void SetMathRandomState(int32_t state) { g_mathRandomState = state; }
int32_t MathRandomState() { return g_mathRandomState; }

void AddStrNatives() {
  const struct {
    const char* signature;
    GSCNativeFunction::Function function;
  } natives[] = {
      {"$void@Str::TrimLeft(string,string)", &TrimLeft},   {"$void@Str::TrimRight(string,string)", &TrimRight},
      {"$int@Str::ToInt(string)", &ToInt},                 {"$float@Str::ToFloat(string)", &ToFloat},
      {"$void@Str::ToUpper(string)", &ToUpper},            {"$void@Str::ToLower(string)", &ToLower},
      {"$string[]@Str::Tokens(string,string)", &Tokens},  {"$int@Str::UnpackInt(string)", &UnpackInt},
      {"$float@Str::UnpackFloat(string)", &UnpackFloat},   {"$string@Str::UnpackString(string)", &UnpackString},
      {"$int@Str::Find(string,string,int)", &Find},
  };
  for (const auto& n : natives) BindNative<GSCNativeFunction>("Str", n.signature, n.function);
}

void AddMathNatives() {
  BindNative<GSCNativeFunction>("Math", "$float@Math::Rand(float,float)", &RandFloat);
  BindNative<GSCNativeFunction>("Math", "$int@Math::Rand(int,int)", &RandInt);
  BindNative<GSCNativeFunction>("Math", "$float@Math::Sqrt(float)", &Sqrt);
  SetMathRandomState(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)))));
}

void AddRuntimeNatives() {
  AddObjectNatives();
  AddGameObjectNatives();
  AddStrNatives();
  AddMathNatives();
}

}  // namespace GSRuntime

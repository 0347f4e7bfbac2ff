#pragma once
// The runtime's two static helper classes: "Str" (trimming, case, tokens,
// number conversion, search) and "Math" (random numbers, square root).

#include <cstdint>
#include <string>

namespace GSRuntime {

// Binds the natives of "Str".
void AddStrNatives();
// Binds the natives of "Math" and seeds its generator from the clock.
void AddMathNatives();
// Binds every native of the runtime's own classes, in order: GSObject,
// GameObject, Router, Str, Math.
void AddRuntimeNatives();

// The script random generator: state = (state x 31415821 + 1) mod 10^8.
int32_t NextMathRandom();
void SetMathRandomState(int32_t state);
int32_t MathRandomState();

// Number conversions as scripts see them: leading white space, a sign and
// the digits (or a C-locale floating-point text); out-of-range values clamp.
int32_t ScriptTextToInt(const char* text);
float ScriptTextToFloat(const char* text);

}  // namespace GSRuntime

#include "script/runtime/GSScriptLog.h"

#include <cstdarg>
#include <cstdio>

namespace GSRuntime {

ScriptLogFunction ScriptLogCallback = nullptr;
ScriptErrorHookFunction ScriptErrorHook = nullptr;

void ScriptLog(const char* format, ...) {
  ScriptLogFunction callback = ScriptLogCallback;
  if (!callback) return;
  // The callback is printf-style; hand it the finished text so that every
  // caller's arguments are formatted exactly once, here.
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  callback("%s", text);
}

}  // namespace GSRuntime

#include "script/runtime/GSScriptLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace GSRuntime {

ScriptLogFunction ScriptLogCallback = nullptr;
ScriptErrorHookFunction ScriptErrorHook = nullptr;

void ScriptLog(const char* format, ...) {
  ScriptLogFunction callback = ScriptLogCallback;
  if (!callback) return;
  // The callback is printf-style; hand it the finished text so that every
  // caller's arguments are formatted exactly once, here.
  // Long reports (a queue overflow lists a thousand messages) are not cut.
  char text[2048];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (needed >= static_cast<int>(sizeof text)) {
    std::string whole(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(whole.data(), whole.size(), format, again);
    whole.resize(static_cast<size_t>(needed));
    callback("%s", whole.c_str());
  } else {
    callback("%s", text);
  }
  va_end(again);
}

}  // namespace GSRuntime

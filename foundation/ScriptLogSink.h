#pragma once
// Where the script runtime writes its log lines: one program-wide
// printf-style function, set by the program's entry. Until it is set the
// lines go nowhere.

using ScriptLogFunction = void (*)(const char* format, ...);

void SetScriptLogSink(ScriptLogFunction sink);
ScriptLogFunction GetScriptLogSink();

#pragma once
// The runtime's two process-wide reporting points. Every runtime message goes
// through ScriptLogCallback and is dropped while it is null; ScriptErrorHook
// additionally sees every script error with the thread's stack and object.

namespace GSRuntime {

class GSStack;
class GSGameObject;

using ScriptLogFunction = void (*)(const char* format, ...);
using ScriptErrorHookFunction = void (*)(const char* text, GSStack* stack, GSGameObject* object);

extern ScriptLogFunction ScriptLogCallback;
extern ScriptErrorHookFunction ScriptErrorHook;

// Formats and hands the line to ScriptLogCallback, when one is set.
void ScriptLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace GSRuntime

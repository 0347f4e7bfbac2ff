/*
 * Calls C functions for script objects that have a context, hands new native nodes to the machine,
 * and reads string parameters, reporting a bad one as a script error on the stack's thread.
 */
#include "script/runtime/GSNativeFunction.h"

#include <cstdio>

#include "script/runtime/GSMachine.h"
#include "script/runtime/GSThread.h"

namespace GSRuntime {

GSNativeFunction::~GSNativeFunction() = default;

bool GSCNativeFunction::Call(GSObject* target, GSStack& stack) {
  if (!target || !target->ScriptContext()) return false;
  m_function(target->ScriptContext(), stack);
  return true;
}

void AddNativeNode(std::unique_ptr<GSNativeFunction> node) { GetGSMachine().AddNative(std::move(node)); }

// The format must hold exactly one int conversion, and text beyond 63 characters is cut. The
// result is false so that callers can return the report directly.
bool ReportParameterError(GSStack& stack, const char* format, int n) {
  char text[64];
  std::snprintf(text, sizeof text, format, n);
  if (stack.Thread()) stack.Thread()->ReportScriptError(text, false);
  return false;
}

bool GetNativeParamString(GSStack& stack, int n, std::string& out, bool emptyAllowed) {
  out.clear();
  const uint64_t ref = stack.Param(n).Ref();
  if (!ref || !g_referenceResolvers.string || !g_referenceResolvers.string(ref, out)) {
    // Clears what a resolver may have written before it failed. With emptyAllowed, a null or
    // unresolved reference then counts as an empty string and succeeds.
    out.clear();
    return emptyAllowed || ReportParameterError(stack, "null string at parameter %d", n);
  }
  if (out.empty() && !emptyAllowed) return ReportParameterError(stack, "empty string at parameter %d", n);
  return true;
}

bool GetNativeParamPString(GSStack& stack, int n, Zun::PString& out, bool emptyAllowed) {
  out = Zun::PString();
  std::string text;
  if (!GetNativeParamString(stack, n, text, emptyAllowed)) return false;
  out = Zun::PString(text.c_str());
  return true;
}

}  // namespace GSRuntime

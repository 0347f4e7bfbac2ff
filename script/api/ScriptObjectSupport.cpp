/*
 * Connects the native wrappers to the script machine: a wrapper is bound to its script class, and
 * its class block, a new string or an error then goes back through the script stack. Questions
 * about assets go through one process-wide table of functions, and replacing it changes what later
 * calls through GetScriptAssetQueries reach.
 */
#include "script/api/ScriptObjectSupport.h"

#include "assetdb/KADRequests.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"

namespace {

ScriptAssetQueries g_queries = DefaultScriptAssetQueries();

}  // namespace

bool BindToNativeScriptClass(GSRuntime::GSObject& object, NativeScriptClass which, GSRuntime::GSContext* context) {
  const GSRuntime::GSClass* cls = GetNativeScriptClass(which);
  return cls && object.BindScriptInstance(cls, context);
}

void PushScriptObject(GSRuntime::GSStack& stack, GSRuntime::GSObject* object) {
  GSRuntime::GSScriptInstance* instance = object ? object->ScriptInstance() : nullptr;
  GSRuntime::Slot* block = instance ? GSRuntime::GSScriptInstanceGetClassData(instance, instance->cls) : nullptr;
  stack.PushRef(GSRuntime::ReferenceTo(block));
}

void PushScriptString(GSRuntime::GSContext* context, GSRuntime::GSStack& stack, const char* text) {
  // Null text gives an empty string object rather than a null reference.
  stack.PushRef((new GSRuntime::GSString(context, text ? text : ""))->Reference());
}

void ReportNativeError(GSRuntime::GSStack& stack, const char* text) {
  // Without a thread on the stack the error is dropped.
  if (stack.Thread()) stack.Thread()->ReportScriptError(text, false);
}

ScriptAssetQueries DefaultScriptAssetQueries() { return {KADGetAssetName, KADIsAssetLocallyModified}; }

ScriptAssetQueries SetScriptAssetQueries(const ScriptAssetQueries& queries) {
  const ScriptAssetQueries previous = g_queries;
  g_queries = queries;
  return previous;
}

const ScriptAssetQueries& GetScriptAssetQueries() { return g_queries; }

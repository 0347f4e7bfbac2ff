#pragma once
// What every native wrapper of the tool shares: binding a new wrapper to its
// script class, pushing a wrapper's script instance, and the asset-database
// questions the wrappers ask (a seam tests replace).

#include "foundation/containers/KUID.h"
#include "platform/zun/standard/String.h"
#include "script/api/KorvexScriptSystem.h"

namespace GSRuntime {
class GSContext;
class GSObject;
class GSStack;
}  // namespace GSRuntime

// Binds the object to the class of the slot in the context; false (object
// left unbound) when start-up has not found that class.
bool BindToNativeScriptClass(GSRuntime::GSObject& object, NativeScriptClass which, GSRuntime::GSContext* context);

// A new wrapper that could not be bound is no object: it is deleted and
// null comes back.
template <typename T>
T* KeepIfBound(T* object) {
  if (object && object->ScriptInstance()) return object;
  delete object;
  return nullptr;
}

// Pushes the object's instance (as a reference to its class's block) with
// no reference added: the caller hands over a reference it holds. A null or
// unbound object pushes null.
void PushScriptObject(GSRuntime::GSStack& stack, GSRuntime::GSObject* object);

// Pushes a new script string of the text.
void PushScriptString(GSRuntime::GSContext* context, GSRuntime::GSStack& stack, const char* text);

// Reports a fatal script error on the stack's thread ("KUIDList.Clear> list
// is locked").
void ReportNativeError(GSRuntime::GSStack& stack, const char* text);

struct ScriptAssetQueries {
  // The asset's name; "" when the database cannot say.
  Zun::String (*name)(const KUID& kuid);
  bool (*locallyModified)(const KUID& kuid);
};
ScriptAssetQueries SetScriptAssetQueries(const ScriptAssetQueries& queries);
const ScriptAssetQueries& GetScriptAssetQueries();
ScriptAssetQueries DefaultScriptAssetQueries();

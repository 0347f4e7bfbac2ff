/*
 * Gives scripts an ordered set of KUIDs. The natives take their arguments from the script stack,
 * work on the one native list and push any answer back, and those that change the list pass a lock
 * check first. Whether a list is locked is settled by the constructor that made it.
 */
#include "script/api/GSOKUIDList.h"

#include <string>

#include "script/api/GSOKUID.h"
#include "script/api/KorvexNativeRegistry.h"
#include "script/api/ScriptObjectSupport.h"

GSOKUIDList::GSOKUIDList(GSRuntime::GSContext* context) {
  BindToNativeScriptClass(*this, NativeScriptClass::kKUIDList, context);
}

// The entries go straight into m_list, since the lock only stops the script methods. They are
// taken as they come, without the duplicate search that AddKUID makes.
GSOKUIDList::GSOKUIDList(GSRuntime::GSContext* context, const KUIDList& source) : m_locked(true) {
  source.ForEach([this](const KUID& kuid) { KUIDListAppend(m_list, kuid); });
  BindToNativeScriptClass(*this, NativeScriptClass::kKUIDList, context);
}

// True means the call was refused and the caller must return without touching the list. Callers
// that take an argument check it first, so a bad argument never gets as far as the lock report.
bool GSOKUIDList::RefuseWhenLocked(GSRuntime::GSStack& stack, const char* method) {
  if (!m_locked) return false;
  ReportNativeError(stack, (std::string("KUIDList.") + method + "> list is locked").c_str());
  return true;
}

void GSOKUIDList::CountKUIDs(GSRuntime::GSStack& stack) { stack.PushInt(static_cast<int32_t>(KUIDListCount(m_list))); }

void GSOKUIDList::AddKUID(GSRuntime::GSStack& stack) {
  GSOKUID* kuid = nullptr;
  if (!GSRuntime::GetNativeParamObject(stack, 1, kuid, false) || RefuseWhenLocked(stack, "AddKUID")) return;
  // Adding a KUID again keeps its first place: A, B plus A stays A, B.
  if (KUIDListFind(m_list, kuid->Kuid()).AtEnd()) KUIDListAppend(m_list, kuid->Kuid());
}

void GSOKUIDList::RemoveKUID(GSRuntime::GSStack& stack) {
  GSOKUID* kuid = nullptr;
  if (!GSRuntime::GetNativeParamObject(stack, 1, kuid, false) || RefuseWhenLocked(stack, "RemoveKUID")) return;
  const KUIDListIterator it = KUIDListFind(m_list, kuid->Kuid());
  if (!it.AtEnd()) KUIDListErase(m_list, it);
}

void GSOKUIDList::HasKUID(GSRuntime::GSStack& stack) {
  GSOKUID* kuid = nullptr;
  if (!GSRuntime::GetNativeParamObject(stack, 1, kuid, false)) return;
  stack.PushInt(KUIDListFind(m_list, kuid->Kuid()).AtEnd() ? 0 : 1);
}

void GSOKUIDList::GetIndexedKUID(GSRuntime::GSStack& stack) {
  // Read as unsigned, so an index of -1 becomes 4294967295 and the one comparison below refuses it
  // as well.
  const uint32_t index = stack.Param(1).U32();
  if (index >= KUIDListCount(m_list)) {
    ReportNativeError(stack, "KUIDList.GetIndexedKUID> index out of range");
    return;
  }
  PushScriptKUID(ScriptContext(), stack, *KUIDListAt(m_list, index));
}

void GSOKUIDList::Copy(GSRuntime::GSStack& stack) {
  GSOKUIDList* source = nullptr;
  if (!GSRuntime::GetNativeParamObject(stack, 1, source, false) || RefuseWhenLocked(stack, "Copy")) return;
  // A list copied onto itself must stop here: the clear below would empty the source before it is
  // read.
  if (source == this) return;
  KUIDListClear(m_list);
  source->m_list.ForEach([this](const KUID& kuid) { KUIDListAppend(m_list, kuid); });
}

void GSOKUIDList::Clear(GSRuntime::GSStack& stack) {
  if (RefuseWhenLocked(stack, "Clear")) return;
  KUIDListClear(m_list);
}

void GSOKUIDList::IsLocked(GSRuntime::GSStack& stack) { stack.PushInt(m_locked ? 1 : 0); }

void AddKUIDListNatives() {
  using Node = GSRuntime::GSCPPNativeFunction<GSOKUIDList>;
  BindApiNative<Node>("KUIDList", "$int@KUIDList::CountKUIDs()", &GSOKUIDList::CountKUIDs);
  BindApiNative<Node>("KUIDList", "$void@KUIDList::AddKUID(KUID)", &GSOKUIDList::AddKUID);
  BindApiNative<Node>("KUIDList", "$void@KUIDList::RemoveKUID(KUID)", &GSOKUIDList::RemoveKUID);
  BindApiNative<Node>("KUIDList", "$bool@KUIDList::HasKUID(KUID)", &GSOKUIDList::HasKUID);
  BindApiNative<Node>("KUIDList", "$KUID@KUIDList::GetIndexedKUID(int)", &GSOKUIDList::GetIndexedKUID);
  BindApiNative<Node>("KUIDList", "$void@KUIDList::Copy(KUIDList)", &GSOKUIDList::Copy);
  BindApiNative<Node>("KUIDList", "$void@KUIDList::Clear()", &GSOKUIDList::Clear);
  BindApiNative<Node>("KUIDList", "$bool@KUIDList::IsLocked()", &GSOKUIDList::IsLocked);
}

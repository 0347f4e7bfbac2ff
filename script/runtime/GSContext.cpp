#include "script/runtime/GSContext.h"

#include <algorithm>

#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSNativeFunction.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/GSScriptLog.h"
#include "script/runtime/GSString.h"

namespace GSRuntime {
namespace {

constexpr uint32_t kClassStatic = 4;

std::vector<GSContext*>& Registry() {
  static std::vector<GSContext*> contexts;
  return contexts;
}

uint64_t IdOf(const GSLibrary& library) { return uint64_t(library.IdHigh()) << 32 | library.IdLow(); }

GSClass* CoreClass(const char* name) {
  GSLibrary* core = GetGSMachine().GetLibraryByName("gs.gsl");
  return core ? core->FindClass(name) : nullptr;
}

// "$string@GSObject::GetGSClassName()"
void GetGSClassName(GSContext* context, GSStack& stack) {
  const uint64_t me = stack.Param(0).Ref();
  const GSScriptInstance* instance = me ? InstanceOf(me) : nullptr;
  const char* name = instance && instance->cls ? instance->cls->name : "void";
  stack.PushRef((new GSString(context, name))->Reference());
}

}  // namespace

GSContext::GSLibraryContext::GSLibraryContext(GSLibrary& owner)
    : library(&owner), statics(owner.Classes().size(), nullptr) {}

GSContext::GSLibraryContext::~GSLibraryContext() {
  for (size_t i = statics.size(); i-- > 0;) {
    GSObject* object = statics[i];
    statics[i] = nullptr;
    if (object && object->ScriptInstance()) ReleaseGSObjectReference(object->ScriptInstance());
    else delete object;
  }
}

GSContext::GSContext() : m_tracked(this) { Registry().push_back(this); }

GSContext::~GSContext() {
  m_libraries.clear();
  auto& contexts = Registry();
  contexts.erase(std::remove(contexts.begin(), contexts.end(), this), contexts.end());
  m_tracked.Sweep();
}

GSContext::GSLibraryContext& GSContext::GetLibraryContext(GSLibrary& library) {
  std::unique_ptr<GSLibraryContext>& entry = m_libraries[IdOf(library)];
  if (!entry) entry = std::make_unique<GSLibraryContext>(library);
  return *entry;
}

const std::vector<GSContext*>& LiveScriptContexts() { return Registry(); }

GSObject* GetStaticClassInstance(GSContext* context, const GSClass& cls) {
  if (!context || !(cls.record->flags & kClassStatic)) return nullptr;
  GSContext::GSLibraryContext& entry = context->GetLibraryContext(*cls.library);
  const auto& classes = cls.library->Classes();
  const auto at = std::find_if(classes.begin(), classes.end(), [&](const auto& c) { return c.get() == &cls; });
  const size_t index = static_cast<size_t>(at - classes.begin());
  if (index >= entry.statics.size()) return nullptr;
  if (entry.statics[index]) return entry.statics[index];
  auto* object = new GSObject;
  if (!object->BindScriptInstance(&cls, context)) {
    delete object;
    ScriptLog("Could not construct static class %s for context", cls.name);
    return nullptr;
  }
  entry.statics[index] = object;
  return object;
}

GSClass* GetGameObjectClass() { return CoreClass("GameObject"); }
GSClass* GetMessageClass() { return CoreClass("Message"); }

void AddObjectNatives() {
  BindNative<GSCNativeFunction>("GSObject", "$string@GSObject::GetGSClassName()", &GetGSClassName);
}

}  // namespace GSRuntime

#include "script/runtime/GSScriptInstance.h"

#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSObject.h"

namespace GSRuntime {

InitialiserRunner g_initialiserRunner = nullptr;

namespace {

void ReleaseSlots(const GSClass& cls, GSScriptInstance& instance, uint32_t blockOffset) {
  for (uint32_t slot : cls.record->referenceMembers) {
    const uint64_t index = uint64_t(blockOffset) + slot;
    if (index >= instance.data.size()) continue;
    const uint64_t ref = instance.data[index].Ref();
    instance.data[index] = Slot{};
    if (ref && g_referenceResolvers.release) g_referenceResolvers.release(ref);
  }
}

void ReleaseAll(const GSClass& cls, GSScriptInstance& instance) {
  for (size_t i = 0; i < cls.record->bases.size(); ++i)
    if (const GSClass* base = cls.Base(i)) ReleaseSlots(*base, instance, cls.record->bases[i].memberOffset);
  ReleaseSlots(cls, instance, 0);
}

bool RunInitialiser(const GSClass& cls, GSScriptInstance& instance, uint32_t blockOffset) {
  const GSFunction* initialiser = cls.Initialiser();
  if (!initialiser || initialiser->record->codeLength == 0) return true;
  if (!g_initialiserRunner) return false;
  return g_initialiserRunner(GetGSMachine().MachineThread(), *initialiser, instance, blockOffset);
}

}  // namespace

bool CreateScriptInstance(GSObject& object, const GSClass& cls, GSContext* context) {
  if (object.ScriptInstance()) return false;
  auto* instance = new GSScriptInstance;
  instance->owner = &object;
  instance->cls = &cls;
  instance->data.assign(cls.record->instanceWords, Slot{});
  for (const ImageLayoutEntry& e : cls.record->layout)  // slots checked against the size at load
    instance->data[e.slot] = Slot::Int(e.value);
  object.SetScriptInstance(instance);
  object.SetScriptContext(context);

  bool ok = true;
  for (size_t i = cls.record->bases.size(); ok && i-- > 0;) {
    const GSClass* base = cls.Base(i);
    ok = base && RunInitialiser(*base, *instance, cls.record->bases[i].memberOffset);
  }
  ok = ok && RunInitialiser(cls, *instance, 0);
  if (!ok) {
    object.SetScriptInstance(nullptr);
    object.SetScriptContext(nullptr);
    DestroyScriptInstance(cls, instance);
    return false;
  }
  return true;
}

Slot* GSScriptInstanceGetClassData(GSScriptInstance* instance, const GSClass* cls) {
  if (!instance || !cls || !instance->cls) return nullptr;
  if (cls->IsDerivedFrom("GameObject") && !instance->owner) return nullptr;
  if (cls == instance->cls) return instance->data.data();
  const int index = instance->cls->BaseIndex(cls);
  if (index < 0) return nullptr;
  return instance->data.data() + instance->cls->record->bases[static_cast<size_t>(index)].memberOffset;
}

bool DestroyScriptInstance(const GSClass& cls, GSScriptInstance* instance) {
  if (!instance || instance->cls != &cls) return false;
  ReleaseAll(cls, *instance);
  delete instance;
  return true;
}

}  // namespace GSRuntime

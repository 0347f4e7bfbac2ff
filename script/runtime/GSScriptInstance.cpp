/*
 * Creates script instances, counts references to them and tears them down. An instance keeps the
 * members of its class and bases in one slot array, each base at its own offset, and creation
 * binds it to a native object before the initialisers run. When the last reference goes, the owner
 * is deleted and takes the instance along, or the instance is destroyed directly if it has no
 * owner. The sweep functions do the same in separate phases for instances that may refer to each
 * other.
 */
#include "script/runtime/GSScriptInstance.h"

#include <unordered_map>

#include "script/runtime/GSArray.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSInterpreter.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSObject.h"

namespace GSRuntime {

InitialiserRunner g_initialiserRunner = RunInitialiserInInterpreter;

namespace {
size_t g_liveInstances = 0;
// Keyed by the class pointer alone, which is never followed: an instance may
// outlive its class's library only in a faulty tear-down, and must not then
// reach into it.
std::unordered_map<const GSClass*, size_t>& InstancesOfClass() {
  static std::unordered_map<const GSClass*, size_t> counts;
  return counts;
}
}  // namespace

GSScriptInstance::GSScriptInstance() { ++g_liveInstances; }
GSScriptInstance::~GSScriptInstance() {
  --g_liveInstances;
  // An instance is counted under its class only once the class is set, so one without a class has
  // nothing to take back.
  if (!cls) return;
  auto& counts = InstancesOfClass();
  const auto it = counts.find(cls);
  if (it != counts.end() && --it->second == 0) counts.erase(it);
}
size_t LiveScriptInstances() { return g_liveInstances; }
size_t LiveScriptInstancesOf(const GSClass& cls) {
  const auto it = InstancesOfClass().find(&cls);
  return it == InstancesOfClass().end() ? 0 : it->second;
}

GSInstanceData::~GSInstanceData() { Free(); }

// One extra slot in front of the data holds the instance's address, so a pointer to the data leads
// back to the instance. For 5 words 6 slots are made, and the data starts at the second.
void GSInstanceData::Allocate(GSScriptInstance* instance, uint32_t words) {
  Free();
  Slot* slots = new Slot[size_t(words) + 1]();
  slots[0].bits = reinterpret_cast<uintptr_t>(instance);
  m_slots = slots + 1;
  m_size = words;
  m_owned = true;
}

// The caller's array must have room for words + 1 slots and outlast its use here, since Free does
// not delete it.
void GSInstanceData::Attach(GSScriptInstance* instance, Slot* slots, uint32_t words) {
  Free();
  slots[0].bits = reinterpret_cast<uintptr_t>(instance);
  m_slots = slots + 1;
  m_size = words;
  m_owned = false;
}

void GSInstanceData::Free() {
  if (m_owned) delete[] (m_slots - 1);
  m_slots = nullptr;
  m_size = 0;
  m_owned = false;
}

namespace {

void ReleaseSlots(const GSClass& cls, GSScriptInstance& instance, uint32_t blockOffset) {
  for (uint32_t slot : cls.record->referenceMembers) {
    const uint64_t index = uint64_t(blockOffset) + slot;
    if (index >= instance.data.size()) continue;
    const uint64_t ref = instance.data[index].Ref();
    // The slot is emptied before its reference is released: the release can run other destructors
    // that lead back to this instance, and they must not release the same reference again.
    instance.data[index] = Slot{};
    if (ref && g_referenceResolvers.release) g_referenceResolvers.release(ref);
  }
}

bool RunInitialiser(GSThread& thread, const GSClass& cls, GSScriptInstance& instance, uint32_t blockOffset) {
  const GSFunction* initialiser = cls.Initialiser();
  if (!initialiser || initialiser->record->codeLength == 0) return true;
  if (!g_initialiserRunner) return false;
  return g_initialiserRunner(thread, *initialiser, instance, blockOffset);
}

bool IsEmbedded(const GSObjectReference* owner) {
  return owner && (owner->ReferenceType() == kReferenceArray || owner->ReferenceType() == kReferenceString);
}

}  // namespace

// Released slots are left null, so a second call on the same instance does nothing; the sweep
// relies on this.
void ReleaseInstanceMembers(GSScriptInstance& instance) {
  const GSClass* cls = instance.cls;
  if (!cls || instance.data.size() == 0) return;
  for (size_t i = 0; i < cls->record->bases.size(); ++i)
    if (const GSClass* base = cls->Base(i)) ReleaseSlots(*base, instance, cls->record->bases[i].memberOffset);
  ReleaseSlots(*cls, instance, 0);
}

void ReleaseGSObjectReference(GSScriptInstance* instance) {
  if (!instance || --instance->refs > 0) return;
  GSObjectReference* owner = instance->owner;
  if (!owner) {
    if (instance->cls) DestroyScriptInstance(*instance->cls, instance);
    return;
  }
  if (owner->ReferenceType() == kReferenceGameObject) {
    auto* game = static_cast<GSGameObject*>(owner);
    if (game->ThreadCount() > 0) {
      // Running threads still use the object, so it is only marked, and the router deletes it once
      // they have ended.
      game->deletePending = true;
      return;
    }
  }
  // For a plain or game object the destructor finds the count at 0 and destroys the instance too,
  // so the instance must not be touched after this.
  delete owner;
}

// The extra counts keep the instance from reaching zero while others in the sweep drop their
// references to it.
void GSScriptInstance::SweepHold() { refs += 2; }

void GSScriptInstance::SweepRelease() {
  if (IsEmbedded(owner)) {
    if (owner->ReferenceType() == kReferenceArray) static_cast<GSArray*>(owner)->ReleaseAll();
    return;
  }
  ++refs;
  ReleaseInstanceMembers(*this);
}

void GSScriptInstance::SweepDelete() {
  GSObjectReference* native = owner;
  owner = nullptr;
  if (IsEmbedded(native)) {
    delete native;  // the instance lives inside it
    return;
  }
  if (native) {
    auto* object = static_cast<GSObject*>(native);
    // Unbinding first makes the object's destructor return early; otherwise it would also destroy
    // this instance, which is deleted at the end of this function.
    object->SetScriptInstance(nullptr);
    object->SetScriptContext(nullptr);
    ++refs;
    ReleaseInstanceMembers(*this);
    delete native;
  }
  Forget();
  delete this;
}

bool CreateScriptInstance(GSObject& object, const GSClass& cls, GSContext* context, GSThread* thread) {
  if (object.ScriptInstance()) return false;
  auto* instance = new GSScriptInstance;
  instance->owner = &object;
  instance->cls = &cls;
  ++InstancesOfClass()[&cls];
  instance->data.Allocate(instance, cls.record->instanceWords);
  for (const ImageLayoutEntry& e : cls.record->layout)  // slots checked against the size at load
    instance->data[e.slot] = Slot::Int(e.value);
  if (context) context->Tracked().Register(*instance);
  object.SetScriptInstance(instance);
  object.SetScriptContext(context);

  GSThread& runner = thread ? *thread : GetGSMachine().MachineThread();
  bool ok = true;
  // Bases are initialised from the last index to the first, then the class itself: with three
  // bases the order is 2, 1, 0, class. The first failure stops the rest.
  for (size_t i = cls.record->bases.size(); ok && i-- > 0;) {
    const GSClass* base = cls.Base(i);
    ok = base && RunInitialiser(runner, *base, *instance, cls.record->bases[i].memberOffset);
  }
  ok = ok && RunInitialiser(runner, cls, *instance, 0);
  if (!ok) {
    // Both links are cut before the instance is destroyed, so a failed creation leaves the object
    // alive, unbound and still the caller's.
    object.SetScriptInstance(nullptr);
    object.SetScriptContext(nullptr);
    instance->owner = nullptr;
    DestroyScriptInstance(cls, instance);
    return false;
  }
  return true;
}

Slot* GSScriptInstanceGetClassData(GSScriptInstance* instance, const GSClass* cls) {
  if (!instance || !cls || !instance->cls) return nullptr;
  // Scripts may hold an instance after its native object has gone; for game object classes its
  // data is then no longer given out.
  if (cls->IsDerivedFrom("GameObject") && !instance->owner) return nullptr;
  if (cls == instance->cls) return instance->data.data();
  const int index = instance->cls->BaseIndex(cls);
  if (index < 0) return nullptr;
  return instance->data.data() + instance->cls->record->bases[static_cast<size_t>(index)].memberOffset;
}

// The class must be exactly the instance's own, not a base. The reference count is not looked at,
// so callers must have settled it beforehand.
bool DestroyScriptInstance(const GSClass& cls, GSScriptInstance* instance) {
  if (!instance || instance->cls != &cls) return false;
  ReleaseInstanceMembers(*instance);
  delete instance;
  return true;
}

}  // namespace GSRuntime

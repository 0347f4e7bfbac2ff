/*
 * Ties native objects to their script instances and supplies the default ways to find, read and
 * release what a reference points to. Object and instance point at each other, and either may go
 * first, so tear-down cuts both links before the count is dropped. Writes to a reference slot go
 * through one function, which checks the contexts and keeps the counts in step.
 */
#include "script/runtime/GSObject.h"

#include "script/runtime/GSContext.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"

namespace GSRuntime {

GSReferenceResolvers g_referenceResolvers;

namespace {
size_t g_liveReferences = 0;
}  // namespace

GSObjectReference::GSObjectReference(uint32_t type) : m_type(type) { ++g_liveReferences; }

GSObjectReference::~GSObjectReference() { --g_liveReferences; }

size_t LiveObjectReferences() { return g_liveReferences; }

GSObject::~GSObject() {
  GSScriptInstance* instance = m_instance;
  if (!instance) return;
  m_instance = nullptr;
  m_context = nullptr;
  // Below 2 the object's own reference is the last one, so the instance is destroyed here. At 2
  // the release further down leaves 1, and the remaining holder keeps an instance without an
  // owner.
  if (instance->refs < 2 && instance->cls) {
    if (instance->refs > 0) --instance->refs;
    instance->owner = nullptr;
    DestroyScriptInstance(*instance->cls, instance);
    return;
  }
  instance->owner = nullptr;
  ReleaseGSObjectReference(instance);
}

Slot* GSObject::GetScriptInstance() const { return m_instance ? m_instance->data.data() : nullptr; }

bool GSObject::BindScriptInstance(const GSClass* cls, GSContext* context) {
  if (!cls) {
    UnbindScriptInstance(*this);
    return false;
  }
  if (m_instance) return false;
  return CreateScriptInstance(*this, *cls, context);
}

void UnbindScriptInstance(GSObject& object) {
  GSScriptInstance* instance = object.ScriptInstance();
  if (!instance) return;
  // The release deletes the owner when the count reaches zero, so the link is cut first and the
  // object survives being unbound.
  instance->owner = nullptr;
  object.SetScriptInstance(nullptr);
  object.SetScriptContext(nullptr);
  ReleaseGSObjectReference(instance);
}

GSObject* DefaultReferenceOwner(uint64_t reference) {
  if (!reference) return nullptr;
  GSObjectReference* owner = InstanceOf(reference)->owner;
  return owner && owner->ReferenceType() >= kReferenceObject ? static_cast<GSObject*>(owner) : nullptr;
}

bool DefaultReferenceString(uint64_t reference, std::string& text) {
  const GSString* string = StringOf(reference);
  if (!string) return false;
  text = string->text;
  return true;
}

void DefaultReferenceRelease(uint64_t reference) { ReleaseReference(reference); }

bool AcceptsReference(const GSScriptInstance* storer, uint64_t value) {
  const GSContext* storing = storer ? storer->TrackingContext() : nullptr;
  if (!storing || !value) return true;
  const GSContext* from = InstanceOf(value)->TrackingContext();
  return !from || from == storing || from->acceptsForeignReferences;
}

void StoreReferenceSlot(const GSScriptInstance* storer, Slot& slot, uint64_t value, bool keep) {
  if (value && !AcceptsReference(storer, value)) {
    // A refused value is stored as null. Without keep the caller has handed its count over, so
    // that count is dropped here.
    if (!keep) ReleaseReference(value);
    value = 0;
  } else if (keep) {
    AddReference(value);
  }
  // The old value is released last: storing a slot's own value with keep at count 1 goes to 2 and
  // back to 1, never through zero.
  const uint64_t old = slot.Ref();
  slot = Slot::Ref(value);
  ReleaseReference(old);
}

}  // namespace GSRuntime

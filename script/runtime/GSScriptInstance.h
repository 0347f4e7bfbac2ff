#pragma once
// The script instance of a native object: its member data laid out by the
// class, and the constructors of every part run on creation.
//
// Member data is a run of 64-bit slots. Each part of the instance (the
// class's own block and one per ancestor) starts with a slot holding minus
// its offset, so the instance is found from any block; word 1 of a block
// holds the part's function-table offset as an integer, never an address.
// The slot just before the member data leads back to the instance, so a
// script reference (the address of a block) reaches its instance in two
// steps. Strings and arrays carry an instance of their own with a
// one-word block and no class.

#include <cstddef>
#include <cstdint>

#include "script/runtime/GSStack.h"
#include "script/runtime/GSTrackedObject.h"

namespace GSRuntime {

class GSClass;
class GSContext;
class GSObject;
class GSObjectReference;
class GSThread;
struct GSFunction;
struct GSScriptInstance;

// Member slots with the back link to their instance in front of them.
class GSInstanceData {
 public:
  GSInstanceData() = default;
  ~GSInstanceData();
  GSInstanceData(const GSInstanceData&) = delete;
  GSInstanceData& operator=(const GSInstanceData&) = delete;

  // Owned, zeroed slots.
  void Allocate(GSScriptInstance* instance, uint32_t words);
  // Slots of the owner's: `slots` has room for the link and `words` slots.
  void Attach(GSScriptInstance* instance, Slot* slots, uint32_t words);
  void Free();

  Slot* data() const { return m_slots; }
  size_t size() const { return m_size; }
  Slot& operator[](size_t i) const { return m_slots[i]; }

 private:
  Slot* m_slots = nullptr;
  uint32_t m_size = 0;
  bool m_owned = false;
};

struct GSScriptInstance : GSTrackedObject {
  GSScriptInstance();
  ~GSScriptInstance() override;
  int32_t refs = 1;
  GSObjectReference* owner = nullptr;
  const GSClass* cls = nullptr;
  GSInstanceData data;

  // Tear-down of the context: hold, release what it holds, then go.
  void SweepHold() override;
  void SweepRelease() override;
  void SweepDelete() override;
};

// Script instances alive in the process (for leak checks).
size_t LiveScriptInstances();
// Those made of this class (not counting instances of derived classes).
size_t LiveScriptInstancesOf(const GSClass& cls);

// A script reference is the address of a member block.
inline Slot* BlockOf(uint64_t reference) { return reinterpret_cast<Slot*>(static_cast<uintptr_t>(reference)); }
inline uint64_t ReferenceTo(const Slot* block) { return reinterpret_cast<uintptr_t>(block); }
inline GSScriptInstance* InstanceOf(uint64_t reference) {
  const Slot* block = BlockOf(reference);
  const Slot* start = block + block[0].I32();
  return reinterpret_cast<GSScriptInstance*>(static_cast<uintptr_t>(start[-1].bits));
}
inline void AddReference(uint64_t reference) {
  if (reference) ++InstanceOf(reference)->refs;
}
// Drops one reference; the last one deletes the owner (or defers a game
// object that still runs threads) or frees an ownerless instance.
void ReleaseGSObjectReference(GSScriptInstance* instance);
inline void ReleaseReference(uint64_t reference) {
  if (!reference) return;
  GSScriptInstance* instance = InstanceOf(reference);
  if (instance->refs > 1) --instance->refs;
  else ReleaseGSObjectReference(instance);
}

// Runs one class initialiser to its end on the thread with the member
// block at blockOffset as `me`; false when it errs or waits. The
// interpreter installs it; while none is installed, an initialiser with
// code cannot run and the instance is refused.
using InitialiserRunner = bool (*)(GSThread& thread, const GSFunction& initialiser, GSScriptInstance& instance,
                                   uint32_t blockOffset);
extern InitialiserRunner g_initialiserRunner;

// Gives the object a new instance of the class and runs its initialisers,
// every ancestor's from the last base-list entry to the first, then its
// own, on `thread` (the machine thread when null). The instance is a
// tracked object of the context when there is one. False when the object
// already has one or an initialiser fails (the instance is then released
// with every reference it holds).
bool CreateScriptInstance(GSObject& object, const GSClass& cls, GSContext* context, GSThread* thread = nullptr);

// The member block of cls inside the instance, or null.
Slot* GSScriptInstanceGetClassData(GSScriptInstance* instance, const GSClass* cls);

// Releases the references the instance holds and frees it; false when it
// is not of that class.
bool DestroyScriptInstance(const GSClass& cls, GSScriptInstance* instance);

// Releases the reference members of every part of the instance.
void ReleaseInstanceMembers(GSScriptInstance& instance);

}  // namespace GSRuntime

namespace GSRuntime {

// Whether a reference from the value's context may be stored in the
// storer's: refused only when both are registered in different contexts
// and the value's context takes no foreign references.
bool AcceptsReference(const GSScriptInstance* storer, uint64_t value);

// The typed member store into a reference slot of `storer`: a refused value
// is stored as null. With keep the caller keeps its reference and the slot
// gets one of its own; without, the caller's reference moves in (and is
// released when refused). The slot's old value is released afterwards.
void StoreReferenceSlot(const GSScriptInstance* storer, Slot& slot, uint64_t value, bool keep);

}  // namespace GSRuntime

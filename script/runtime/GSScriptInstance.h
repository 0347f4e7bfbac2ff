#pragma once
// The script instance of a native object: its member data laid out by the
// class, and the constructors of every part run on creation.
//
// Member data is a run of 64-bit slots. Each part of the instance (the
// class's own block and one per ancestor) starts with a slot holding minus
// its offset, so the instance is found from any block; word 1 of a block
// holds the part's function-table offset as an integer, never an address.

#include <cstdint>
#include <vector>

#include "script/runtime/GSStack.h"

namespace GSRuntime {

class GSClass;
class GSContext;
class GSObject;
class GSThread;
struct GSFunction;

struct GSScriptInstance {
  int32_t refs = 1;
  GSObject* owner = nullptr;
  const GSClass* cls = nullptr;
  std::vector<Slot> data;
};

// Runs one class initialiser to its end on the machine thread with the
// member block at blockOffset as `me`; false when it errs or waits. The
// interpreter installs it; while none is installed, an initialiser with
// code cannot run and the instance is refused.
using InitialiserRunner = bool (*)(GSThread& thread, const GSFunction& initialiser, GSScriptInstance& instance,
                                   uint32_t blockOffset);
extern InitialiserRunner g_initialiserRunner;

// Gives the object a new instance of the class and runs its initialisers,
// every ancestor's from the last base-list entry to the first, then its
// own. False when the object already has one or an initialiser fails (the
// instance is then released with every reference it holds).
bool CreateScriptInstance(GSObject& object, const GSClass& cls, GSContext* context);

// The member block of cls inside the instance, or null.
Slot* GSScriptInstanceGetClassData(GSScriptInstance* instance, const GSClass* cls);

// Releases the references the instance holds and frees it; false when it
// is not of that class.
bool DestroyScriptInstance(const GSClass& cls, GSScriptInstance* instance);

}  // namespace GSRuntime

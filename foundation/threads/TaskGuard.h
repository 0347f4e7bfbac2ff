#pragma once
// The guard around every thread task and chain step. While the program runs
// its command under the guarded entry, a task whose exception escapes ends
// the process at once with -100, as the entry itself does; without the guard
// (or under a debugger) the exception travels on.

#include <atomic>
#include <cstdint>

class TCXCallbackBase;

// Set to 1 by the guarded program entry before the command runs; 0 at start.
extern std::atomic<uint8_t> ExceptionGuardActive;

// The callback's Invoke with the argument, guarded as above.
int32_t CallTaskGuarded(TCXCallbackBase* callback, uintptr_t argument);

// A chain step: Invoke with the argument 0, guarded the same way.
int32_t CallStepGuarded(TCXCallbackBase* callback);

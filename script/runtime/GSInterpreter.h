#pragma once
// The bytecode interpreter: runs one script thread on the caller's OS thread
// until it finishes, blocks or fails. Runs nest (object creation runs the
// class initialisers), so every global below is saved and restored around a
// run.

#include <cstdint>
#include <span>

#include "script/runtime/GSStack.h"

namespace GSRuntime {

class GSContext;
class GSObject;
class GSThread;
struct GSFunction;
struct GSScriptInstance;

// While 0 every run returns ER_Blocked at once.
extern uint8_t ScriptExecutionEnabled;
extern GSThread* CurrentScriptThread;
// The context of the innermost frame whose `me` has one; new strings and
// arrays are made in it.
extern GSContext* CurrentScriptContext;
// Bytes run in every finished outermost run.
extern uint64_t TotalExecutedBytes;

// A run that has executed more than this many bytes stops with ER_Timeout.
inline constexpr uint64_t kRunawayLimit = 0x1000000;
// The limit in force: kRunawayLimit unless a host that runs long programs on
// purpose (a benchmark) raises it.
extern uint64_t RunawayLimit;

// Runs the thread: ER_Done (0) when its last frame returned, ER_Blocked (1)
// while it waits (run it again later), another exit code when it stopped
// with an error (logged as "Thread Exception: ..." with the stack dump).
int InterpretThread(GSThread& thread, float timeStep);
// Whether script code is running on this thread now (a native called from
// script, say): code of any loaded library may then be on a stack.
bool InterpreterRunning();
// Counts what a run makes (array elements, string bytes) toward its runaway
// limit as the bytes it runs are counted: one instruction may make millions,
// and a run that makes them without end must stop as an endless loop does.
// False once the run is past the limit: nothing more is then made, and the
// run ends with the runaway stop. Outside a run everything is allowed.
bool ChargeMadeToRun(uint64_t units);

// What a context's arrays and strings may hold at once, in bytes (array
// elements by their slots, strings by their text): a script that keeps what
// it makes from one run to the next (a thread that yields between bursts)
// is bounded as one run is. The limit in force; kLiveBytesLimit unless a
// test lowers it.
inline constexpr uint64_t kLiveBytesLimit = uint64_t{256} << 20;
extern uint64_t LiveBytesLimit;
// Whether the context may come to hold bytes more. Past the limit, inside a
// run, the run is put past its runaway limit (it ends with the runaway stop,
// the reason logged) and false is the answer; outside a run, or for no
// context, everything is allowed.
bool RoomForLiveBytes(GSContext* context, uint64_t bytes);

// The name of an exit code ("ER_DivideByZero"); "ER_Unknown" outside.
const char* ExitCodeName(int code);

// Runs the named function (its full signature, found in the object's class
// or its bases) with the arguments (one slot per parameter word; reference
// arguments are handed over) to its end. The value of a function that
// returns one goes to `result` (a reference with the caller's own count),
// or is dropped when `result` is null. False when the function is missing,
// the arguments do not fit it, or the run does not finish.
bool RunScriptFunction(GSObject& object, const char* name, std::span<const Slot> arguments, Slot* result);

// The initialiser runner the interpreter gives script instances.
bool RunInitialiserInInterpreter(GSThread& thread, const GSFunction& initialiser, GSScriptInstance& instance,
                                 uint32_t blockOffset);

}  // namespace GSRuntime

#include "script/runtime/GSInterpreter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "script/isa/GSInstructionSet.h"
#include "script/runtime/GSArray.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSFusedCode.h"
#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSLibraryVerifier.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSNativeFunction.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSScriptLog.h"
#include "script/runtime/GSStackFrames.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"

namespace GSRuntime {

using namespace GSInstructionSet;

uint8_t ScriptExecutionEnabled = 1;
GSThread* CurrentScriptThread = nullptr;
GSContext* CurrentScriptContext = nullptr;
uint64_t TotalExecutedBytes = 0;
uint64_t RunawayLimit = kRunawayLimit;
uint64_t LiveBytesLimit = kLiveBytesLimit;

namespace {

int g_interpreterDepth = 0;

// The current outermost run's count, kept as what is left of its limit, so
// that a taken jump, call or return subtracts and tests the sign instead of
// adding and comparing with the limit: the run has gone past its limit when
// less than nothing is left. A limit past the largest signed count is that
// count; what is made is charged at most 2^61 at a time, and no more once
// the count is 2^62 past its limit, so what is left cannot wrap.
int64_t g_runawayStart = 0;
int64_t g_runawayLeft = 0;
constexpr int64_t kLargestRunawayLimit = INT64_MAX;
constexpr uint64_t kLargestCharge = uint64_t{1} << 61;
constexpr int64_t kChargedPastLimit = int64_t{1} << 62;
inline void BeginRunawayCount() {
  g_runawayStart = RunawayLimit > uint64_t(kLargestRunawayLimit) ? kLargestRunawayLimit : int64_t(RunawayLimit);
  g_runawayLeft = g_runawayStart;
}
inline bool PastRunawayLimit() { return g_runawayLeft < 0; }
// Bytes counted in the current outermost run.
inline uint64_t RunawayCount() { return uint64_t(g_runawayStart - g_runawayLeft); }

// Marks the handler of an instruction whose own work (memory, text,
// natives, messages) or failure outweighs a register reloaded: GCC then
// keeps the registers for the handlers that run most, since the
// interpreter's variables outnumber the registers that calls preserve.
#if defined(__GNUC__) && !defined(__clang__)
#define COLD __attribute__((cold))
#else
#define COLD
#endif

// A string grows by a character store to at most this many bytes.
constexpr int32_t kMaxStringStoreIndex = 1 << 24;

inline uint16_t U16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline int16_t S16At(const uint8_t* p) { return static_cast<int16_t>(U16At(p)); }
inline uint32_t U32At(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline Slot U(uint32_t v) { return Slot{v}; }
inline Slot B(bool v) { return Slot{v ? 1u : 0u}; }

// Whether the instruction takes the top reference off the stack into a
// local, a member or the caller.
inline bool IsReferenceStore(uint8_t op) {
  switch (op) {
    case OP_StoreLocalRef: case OP_StoreLocalRefKeep: case OP_StoreMyMemberRef: case OP_StoreMyMemberRefKeep:
    case OP_StoreMemberRef: case OP_StoreMemberRefKeep: case OP_ReturnRef: case OP_ReturnValue: case OP_PopRef:
      return true;
    default:
      return false;
  }
}

// Ends an instruction whose container (an array or string reference the
// stack held) lies `depth` slots under the top: with keep the top value
// takes its place, else every operand goes; then the container is released.
inline Slot* DropContainer(Slot* top, int depth, bool keep) {
  const uint64_t held = top[-depth].Ref();
  if (keep) {
    top[-depth] = top[0];
    top -= depth;
  } else {
    top -= depth + 1;
  }
  ReleaseReference(held);
  return top;
}

// The container `depth` slots under the top gives way to the result.
inline Slot* ReplaceContainer(Slot* top, int depth, Slot result) {
  const uint64_t held = top[-depth].Ref();
  top -= depth;
  top[0] = result;
  ReleaseReference(held);
  return top;
}

// Ends a slice store (container, end, start, source): the source stays
// with keep, else it is released with the rest.
inline Slot* EndSliceStore(Slot* top, bool keep) {
  const uint64_t source = top[0].Ref();
  top = DropContainer(top, 3, keep);
  if (!keep) ReleaseReference(source);
  return top;
}

// Member m of the block a reference designates; null when it lies outside
// the instance, or when a counted load or a store takes it for what it does
// not hold (`reference`: a reference; else a plain value, never a block
// header). Code cannot always know the class of what it reaches: an element
// of an array whose element class the library does not record may be the
// block of any class, in a damaged library.
enum class Access : uint8_t { kLoad, kReference, kPlainStore };
inline Slot* MemberSlot(uint64_t reference, uint16_t m, Access access) {
  const GSScriptInstance* instance = InstanceOf(reference);
  Slot* block = BlockOf(reference);
  const uint64_t word = uint64_t(block - instance->data.data()) + m;
  if (word >= instance->data.size()) return nullptr;
  if (access == Access::kLoad) return block + m;
  const std::vector<uint8_t>& words = instance->cls->words;
  const uint8_t kind = word < words.size() ? words[size_t(word)] : uint8_t{GSClass::kWordHeader};
  const uint8_t wanted = access == Access::kReference ? GSClass::kWordReference : GSClass::kWordPlain;
  return kind == wanted ? block + m : nullptr;
}

template <uint8_t op>
inline Slot Apply(Slot n, Slot t) {
  if constexpr (op == Fused::kAdd) return U(n.U32() + t.U32());
  else if constexpr (op == Fused::kSub) return U(n.U32() - t.U32());
  else if constexpr (op == Fused::kMul) return U(n.U32() * t.U32());
  else if constexpr (op == Fused::kAnd) return U(n.U32() & t.U32());
  else if constexpr (op == Fused::kOr) return U(n.U32() | t.U32());
  else if constexpr (op == Fused::kXor) return U(n.U32() ^ t.U32());
  else if constexpr (op == Fused::kFAdd) return Slot::Float(n.F32() + t.F32());
  else if constexpr (op == Fused::kFSub) return Slot::Float(n.F32() - t.F32());
  else return Slot::Float(n.F32() * t.F32());
}

// The binary operation of a library opcode that cannot fail (an operation
// the fused forms take).
inline Slot ApplyOpcode(uint8_t op, Slot n, Slot t) {
  switch (op) {
    case OP_Add: return Apply<Fused::kAdd>(n, t);
    case OP_Sub: return Apply<Fused::kSub>(n, t);
    case OP_Mul: return Apply<Fused::kMul>(n, t);
    case OP_And: return Apply<Fused::kAnd>(n, t);
    case OP_Or: return Apply<Fused::kOr>(n, t);
    case OP_Xor: return Apply<Fused::kXor>(n, t);
    case OP_FAdd: return Apply<Fused::kFAdd>(n, t);
    case OP_FSub: return Apply<Fused::kFSub>(n, t);
    default: return Apply<Fused::kFMul>(n, t);
  }
}

// An element a fused form reads: the array from a local or from a member
// of `me` (the operand at +1), at the index a local holds (the operand at
// +4). True with the element in `value`; false when there is no array or
// no such element.
struct Element {
  Slot held, index, value;
  GSArray* array = nullptr;
};
inline bool LoadElement(const uint8_t* ip, const Slot* locals, bool fromLocal, Element& e) {
  const uint16_t from = U16At(ip + 1);
  e.held = fromLocal ? locals[from] : BlockOf(locals[0].Ref())[from];
  e.index = locals[U16At(ip + 4)];
  e.array = ArrayOf(e.held.Ref());
  return e.array && e.array->Load(e.index.I32(), e.value, false);
}

bool IsReferenceType(uint32_t type) { return type == 4 || type == 5 || (type >= 7 && type <= 11) || type == 13; }

GSContext* ContextOfReference(uint64_t reference) {
  if (!reference) return nullptr;
  GSObjectReference* owner = InstanceOf(reference)->owner;
  return owner && owner->ReferenceType() >= kReferenceObject ? static_cast<GSObject*>(owner)->ScriptContext()
                                                             : nullptr;
}

GSObject* NativeOf(const GSScriptInstance* instance) {
  GSObjectReference* owner = instance->owner;
  return owner && owner->ReferenceType() >= kReferenceObject ? static_cast<GSObject*>(owner) : nullptr;
}

// "a text compare where null equals the empty string", as -1, 0 or 1.
int32_t CompareStrings(const GSString* a, const GSString* b) {
  static const std::string empty;
  const int c = (a ? a->text : empty).compare(b ? b->text : empty);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The function entry f of the object's part of its class's table, and the
// object narrowed to the block of the class that defines it.
// The function table entry f of the block a reference designates, and the
// object narrowed to the block of the class that defines it; false when
// there is none, or when it is not of the shape the caller's call at
// `callOffset` was verified for.
bool ResolveCall(uint64_t object, uint16_t f, const GSFunction& caller, uint32_t callOffset,
                 const GSFunction*& function, Slot*& narrowed) {
  const Slot* block = BlockOf(object);
  GSScriptInstance* instance = InstanceOf(object);
  const GSClass* cls = instance->cls;
  if (!cls) return false;
  const uint64_t index = uint64_t(block[1].U32()) + f;
  if (index >= cls->functionTable.size()) return false;
  const GSFunctionTableEntry& entry = cls->functionTable[index];
  if (!entry.reference || !entry.reference->function) return false;
  if (entry.memberOffset != 0 && uint64_t(entry.memberOffset) + 2 > instance->data.size()) return false;
  const std::vector<const GSFunction*>& expected = caller.expectedCallees;
  if (callOffset >= expected.size() || !expected[callOffset] ||
      !SameCallShape(*expected[callOffset], *entry.reference->function))
    return false;
  function = entry.reference->function;
  narrowed = instance->data.data() + entry.memberOffset;
  return true;
}

// What a script call site called: for each of the last few classes it met
// (a site that calls through a base-class reference meets every class
// derived from it), the function and the narrowed block an object of that
// class, reached through the part whose function-table offset is `part`,
// resolves the site's slot to. Good while no library has come or gone
// since; a site is its instruction's address in the running code, which
// lives as long as its library.
struct CallTarget {
  const GSClass* cls = nullptr;
  uint32_t part = 0;
  uint32_t memberOffset = 0;
  uint64_t sizeNeeded = 0;  // of the instance data, as ResolveCall checks it
  const GSFunction* function = nullptr;
};
struct CallSite {
  static constexpr uint32_t kWays = 4;
  const uint8_t* ip = nullptr;
  uint64_t generation = 0;
  uint32_t next = 0;  // the way the next new class takes
  CallTarget ways[kWays];
};
constexpr size_t kCallSites = 512;
CallSite g_callSites[kCallSites];

// ResolveCall through the call site's cache.
inline bool ResolveCallAt(const uint8_t* ip, uint64_t object, uint16_t f, const GSFunction& caller, uint32_t callOffset,
                          const GSFunction*& function, Slot*& narrowed) {
  const Slot* block = BlockOf(object);
  GSScriptInstance* instance = InstanceOf(object);
  const uintptr_t at = reinterpret_cast<uintptr_t>(ip);
  CallSite& site = g_callSites[(at ^ (at >> 9)) % kCallSites];
  const GSClass* const cls = instance->cls;
  const uint32_t part = block[1].U32();
  if (site.ip == ip && site.generation == g_libraryGeneration) {
    for (const CallTarget& way : site.ways) {
      if (way.cls != cls || way.part != part) continue;
      if (way.sizeNeeded != 0 && way.sizeNeeded > instance->data.size()) break;
      function = way.function;
      narrowed = instance->data.data() + way.memberOffset;
      return true;
    }
  } else {
    site = CallSite{};
    site.ip = ip;
    site.generation = g_libraryGeneration;
  }
  if (!ResolveCall(object, f, caller, callOffset, function, narrowed)) return false;
  const uint32_t memberOffset = static_cast<uint32_t>(narrowed - instance->data.data());
  site.ways[site.next] = CallTarget{cls, part, memberOffset, memberOffset ? uint64_t(memberOffset) + 2 : 0, function};
  site.next = (site.next + 1) % CallSite::kWays;
  return true;
}

}  // namespace

bool InterpreterRunning() { return g_interpreterDepth > 0; }

bool ChargeMadeToRun(uint64_t units) {
  if (!InterpreterRunning()) return true;
  if (g_runawayLeft > -kChargedPastLimit) g_runawayLeft -= int64_t(std::min(units, kLargestCharge));
  return !PastRunawayLimit();
}

bool RoomForLiveBytes(GSContext* context, uint64_t bytes) {
  if (!context || !InterpreterRunning()) return true;
  const uint64_t held = context->liveBytes;
  if (held <= LiveBytesLimit && bytes <= LiveBytesLimit - held) return true;
  if (!PastRunawayLimit())
    ScriptLog("Script context holds %llu bytes of arrays and strings and asked for %llu more, past the %llu it may hold",
              static_cast<unsigned long long>(held), static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(LiveBytesLimit));
  g_runawayLeft = std::min<int64_t>(g_runawayLeft, -1);
  return false;
}

const char* ExitCodeName(int code) {
  static const char* const kNames[] = {
      "ER_Done",           "ER_Blocked",          "ER_IllegalInstruction", "ER_DivideByZero",
      "ER_NullArrayReference", "ER_ArrayOutOfBounds", "ER_ArrayRangeError",  "ER_NullStringReference",
      "ER_StringOutOfBounds",  "ER_NullReference",    "ER_ClassCreateError", "ER_NativeCallError",
      "ER_StackOverflow",  "ER_NoStackFrame",     "ER_ThreadError",        "ER_StackReturnError",
      "ER_Exception",      "ER_LinkError",        "ER_Timeout"};
  return code >= 0 && code < int(sizeof kNames / sizeof kNames[0]) ? kNames[code] : "ER_Unknown";
}

int InterpretThread(GSThread& thread, float timeStep) {
  if (!ScriptExecutionEnabled) return ER_Blocked;
  if (thread.state == GSThread::kBlocked) {
    if (thread.sleep == 0.0f) return ER_Blocked;
    thread.sleep -= timeStep;
    if (thread.sleep > 0.0f) return ER_Blocked;
    thread.sleep = 0.0f;
  }
  if (g_interpreterDepth++ == 0) BeginRunawayCount();
  if (!thread.waits.empty()) {
    if (GSGameObject* object = thread.Object())
      for (const GSThread::Block& b : thread.waits) object->Unsubscribe(b.majorType);
    thread.waits.clear();
  }

  GSThread* const savedThread = CurrentScriptThread;
  GSContext* const savedContext = CurrentScriptContext;
  CurrentScriptThread = &thread;
  CurrentScriptContext = thread.CurrentContext();
  thread.state = GSThread::kRunning;

  GSStack& stack = thread.Stack();
  Slot* const base = stack.Base();
  Slot* top = base + stack.Top();
  Slot* locals = nullptr;
  const GSFunction* fn = nullptr;
  const uint8_t* code = nullptr;
  const uint8_t* ip = nullptr;
  // The bytes run since the runaway count last took them are ip less this
  // (an address in the code running, or as far before it as a script call
  // or return carried in from the code it left).
  uintptr_t blockStart = 0;
  int exitCode = ER_Done;
  uint32_t callFlags = 0;
  // Where the current frame stands when a failure leaves it past the
  // instruction at ip (a native call done); else ip's own.
  uint32_t abandonAt = GSStack::kNoOffset;

#define FAIL(c)        \
  do {                 \
    exitCode = (c);    \
    goto error_exit;   \
  } while (0)
#define NEXT goto* kDispatch[*ip]
  // A string the process cannot find memory for stops the thread as any
  // failed instruction does; the statement runs before the instruction has
  // changed the stack, so the failure leaves it as the instruction found it.
#define OR_STRING_FAILS(statement)        \
  do {                                    \
    try {                                 \
      statement;                          \
    } catch (const std::bad_alloc&) {     \
      FAIL(ER_StringOutOfBounds);         \
    }                                     \
  } while (0)
  // The bytes a string instruction is about to make count toward the
  // runaway limit before they are made, as many as the array slots they
  // would fill, so `s = s + s` without end stops as an endless loop does
  // instead of taking all the process's memory, while a run that rebuilds a
  // display text each turn is charged about what the copying costs it.
#define OR_RUNAWAY_STRING(bytes)                                                   \
  do {                                                                             \
    if (!ChargeMadeToRun((uint64_t{bytes} + sizeof(Slot) - 1) / sizeof(Slot)) ||   \
        !RoomForLiveBytes(CurrentScriptContext, uint64_t{bytes}))                   \
      FAIL(ER_Timeout);                                                            \
  } while (0)
#define RUN_SINCE() (reinterpret_cast<uintptr_t>(ip) - blockStart)
#define BLOCK_AT(p) (blockStart = reinterpret_cast<uintptr_t>(p))
  // A taken jump or a native call: counts the bytes since the last count
  // (once: the failure counts from here on). A script call or return
  // carries them into the code it goes to instead, whose next count takes
  // them with its own: a run without a taken jump cannot go on for long
  // (every path back to the same code jumps, or returns and calls again
  // no deeper than the stack), and the carry keeps the count's store and
  // load off the way of each call.
#define COUNT_BLOCK()                                                   \
  do {                                                                  \
    g_runawayLeft -= int64_t(RUN_SINCE());                              \
    if (PastRunawayLimit()) {                                           \
      BLOCK_AT(ip);                                                     \
      FAIL(ER_Timeout);                                                 \
    }                                                                   \
  } while (0)
#define JUMP_TO(t)          \
  do {                      \
    COUNT_BLOCK();          \
    ip = code + (t);        \
    BLOCK_AT(ip);           \
    NEXT;                   \
  } while (0)
#define ENTER_FRAME()                                                 \
  do {                                                                \
    locals = base + stack.FrameLocalsBase(stack.CurrentFrame());      \
    top = base + stack.Top();                                         \
  } while (0)
  // Enters a script function called at ip with the instruction `size`
  // bytes long: through the frame shape the callee keeps when it fits
  // (GSFunction::Frame), else through the stack's own checks.
#define ENTER_SCRIPT(callee, size, flags)                                              \
  do {                                                                                 \
    const GSFunction::Frame& shape = (callee)->frame;                                  \
    const uintptr_t pending = RUN_SINCE();                                             \
    const int64_t at = top - base;                                                     \
    if (__builtin_expect(uint64_t(at - shape.fitLow) <= shape.fitSpan, 1)) {           \
      Slot* const record = top + shape.frameOffset;                                    \
      /* Most functions have no local past their parameters to clear. */               \
      if (__builtin_expect(shape.frameOffset > 1, 0))                                  \
        for (Slot* s = top + 1; s < record; ++s) *s = Slot{};                          \
      stack.LinkFrame(record, static_cast<int32_t>(at + shape.frameOffset),            \
                      static_cast<int32_t>(at + shape.localsOffset), *(callee),        \
                      (uint64_t(flags) << 32 | shape.link) + uint32_t(ip - code) + (size)); \
      locals = top + shape.localsOffset;                                               \
      top += shape.stackAdvance;                                                       \
      const uint8_t* const run = shape.run;                                            \
      code = ip = run;                                                                 \
    } else {                                                                           \
      stack.SetTop(static_cast<int32_t>(at));                                          \
      if (!stack.EnterFrame(*(callee), static_cast<uint32_t>(ip + (size) - code), (flags))) \
        FAIL(ER_StackOverflow);                                                        \
      ENTER_FRAME();                                                                   \
      code = ip = (callee)->RunCode();                                                 \
    }                                                                                  \
    blockStart = reinterpret_cast<uintptr_t>(ip) - pending;                            \
    fn = (callee);                                                                     \
  } while (0)

#define BINARY(expr) \
  do {               \
    top[-1] = (expr); \
    --top, ++ip;     \
    NEXT;            \
  } while (0)
  static const void* const kDispatch[] = {
      &&op_Add, &&op_Sub, &&op_Mul, &&op_Div, &&op_Mod, &&op_Neg, &&op_Inc, &&op_Dec, &&op_IntToFloat, &&op_Cmp,
      &&op_PushZero, &&op_PushOne, &&op_Not, &&op_And, &&op_Or, &&op_Xor, &&op_BitNot, &&op_Shl, &&op_Shr,
      &&op_FAdd, &&op_FSub, &&op_FMul, &&op_FDiv, &&op_FMod, &&op_FNeg, &&op_FInc, &&op_FDec, &&op_FloatToInt,
      &&op_FCmp, &&op_FNot, &&op_PushConst, &&op_LoadLocal, &&op_LoadLocalRef, &&op_StoreLocal,
      &&op_StoreLocalKeep, &&op_StoreLocalRef, &&op_StoreLocalRefKeep, &&op_Pop, &&op_PopRef, &&op_Dup,
      &&op_DupRef, &&op_Dup2Ref, &&op_Swap, &&op_Jump, &&op_JumpFalse, &&op_JumpTrue, &&op_JumpFalseKeep,
      &&op_JumpTrueKeep, &&op_JumpLT, &&op_JumpLE, &&op_JumpGT, &&op_JumpGE, &&op_SetLT, &&op_SetLE, &&op_SetGT,
      &&op_SetGE, &&op_NewArray, &&op_NewRefArray, &&op_ArraySize, &&op_ArrayCopy, &&op_ArrayLoad,
      &&op_ArrayStore, &&op_ArrayStoreKeep, &&op_ArrayLoadRef, &&op_ArrayStoreRef, &&op_ArrayStoreRefKeep,
      &&op_ArraySlice, &&op_ArraySetSlice, &&op_ArraySetSliceKeep, &&op_ArraySlice, &&op_ArraySetSlice,
      &&op_ArraySetSliceKeep, &&op_NewString, &&op_PushString, &&op_IntToString, &&op_BoolToString,
      &&op_FloatToString, &&op_StringCopy, &&op_StringSize, &&op_StringLoadChar, &&op_StringStoreChar,
      &&op_StringStoreCharKeep, &&op_StringSlice, &&op_StringSetSlice, &&op_StringSetSliceKeep, &&op_StringCmp,
      &&op_StringConcat, &&op_IsClass, &&op_New, &&op_PushStatic, &&op_Cast, &&op_RefCmp, &&op_RefNot,
      &&op_RefBool, &&op_Call, &&op_CallNative, &&op_StartThread, &&op_LoadMember, &&op_LoadMemberRef,
      &&op_StoreMember, &&op_StoreMemberKeep, &&op_StoreMemberRef, &&op_StoreMemberRefKeep, &&op_LoadMyMember,
      &&op_LoadMyMemberRef, &&op_StoreMyMember, &&op_StoreMyMemberRef, &&op_StoreMyMemberKeep,
      &&op_StoreMyMemberRefKeep, &&op_Return, &&op_ReturnValue, &&op_ReturnRef, &&op_Wait, &&op_Switch,
      &&op_CallInherited, &&op_Bool,
#define FUSED_TESTS(form)                                                                                  \
  &&fused_##form##_LT, &&fused_##form##_LE, &&fused_##form##_GT, &&fused_##form##_GE, &&fused_##form##_Zero, \
      &&fused_##form##_NonZero
#define FUSED_OPS(form)                                                                                        \
  &&fused_##form##_Add, &&fused_##form##_Sub, &&fused_##form##_Mul, &&fused_##form##_And, &&fused_##form##_Or, \
      &&fused_##form##_Xor, &&fused_##form##_FAdd, &&fused_##form##_FSub, &&fused_##form##_FMul
      // The fused opcodes, in the order of GSFusedCode.h.
      FUSED_TESTS(LocalConstBranch), FUSED_TESTS(LocalLocalBranch), FUSED_TESTS(ConstBranch), FUSED_TESTS(CmpBranch),
      &&fused_StepLocal, &&fused_StepLocalJump, &&fused_LocalSmallBranch, FUSED_TESTS(IncLocalLoop),
      FUSED_TESTS(DecLocalLoop), &&fused_ArrayStoreLocals,
      &&fused_ArrayLoadLocals, &&fused_LocalAddOne, &&fused_LocalSubOne, &&fused_LocalReturn, &&fused_MulAdd,
      &&fused_FMulAdd, &&fused_FMulSub, FUSED_OPS(LocalOp), FUSED_OPS(ConstOp), FUSED_OPS(OpStore), FUSED_OPS(LocalOpStore),
      FUSED_OPS(ConstOpStore), FUSED_OPS(LocalLocalOp), FUSED_OPS(LocalConstOp), FUSED_OPS(LocalLocalOpStore),
      FUSED_OPS(LocalConstOpStore),
#undef FUSED_TESTS
#undef FUSED_OPS
      &&fused_LoadLocalBorrowed, &&fused_CallBorrowed, &&fused_CallStatic, &&fused_CallFinal, &&fused_CallMine,
      &&fused_LoadMyMemberBorrowed, &&fused_ArrayLoadBorrowed, &&fused_ArrayStoreBorrowed,
      &&fused_ArrayLoadMyMemberLocal, &&fused_ArrayUpdateMember, &&fused_ArrayUpdateLocal,
      // 255
      &&op_Illegal,
  };
  static_assert(sizeof kDispatch / sizeof kDispatch[0] == 256);
  static_assert(Fused::kEnd == 255);

  if (stack.CurrentFrame() == GSStack::kNoFrame) FAIL(ER_NoStackFrame);
  fn = stack.FrameFunction(stack.CurrentFrame());
  code = fn->RunCode();
  locals = base + stack.FrameLocalsBase(stack.CurrentFrame());
  ip = code + thread.resumeOffset;
  BLOCK_AT(ip);
  if (thread.resumeOffset >= fn->record->codeLength) FAIL(ER_IllegalInstruction);
  if (!locals[0].Ref()) FAIL(ER_NullReference);
  NEXT;

  // No handler checks the operand stack or what a slot holds: the loader
  // guarantees it. The library verifier (GSLibraryVerifier.h) has proven at
  // link time that every instruction finds its operands above the frame
  // record, that no operand rises past the slots the frame asked for (which
  // the frame push found room for), that the depth is the same on every
  // path into an instruction, that a slot taken as a reference (to count,
  // release, call or reach a member through) holds one or null, and that
  // only a reference whose count the slot holds is released or counted.

  // Integer arithmetic wraps on the low 32 bits.
op_Add:
  BINARY(U(top[-1].U32() + top[0].U32()));
op_Sub:
  BINARY(U(top[-1].U32() - top[0].U32()));
op_Mul:
  BINARY(U(top[-1].U32() * top[0].U32()));
op_Div: {
  const int32_t d = top[0].I32(), n = top[-1].I32();
  if (d == 0) FAIL(ER_DivideByZero);
  top[-1] = d == -1 ? U(0u - uint32_t(n)) : Slot::Int(n / d);
  --top, ++ip;
  NEXT;
}
op_Mod: {
  const int32_t d = top[0].I32(), n = top[-1].I32();
  if (d == 0) FAIL(ER_DivideByZero);
  top[-1] = d == -1 ? U(0) : Slot::Int(n % d);
  --top, ++ip;
  NEXT;
}
op_Neg:
  top[0] = U(0u - top[0].U32());
  ++ip;
  NEXT;
op_Inc:
  top[0] = U(top[0].U32() + 1);
  ++ip;
  NEXT;
op_Dec:
  top[0] = U(top[0].U32() - 1);
  ++ip;
  NEXT;
op_IntToFloat:
  top[0] = Slot::Float(static_cast<float>(top[0].I32()));
  ++ip;
  NEXT;
op_Cmp: {
  const int32_t d = static_cast<int32_t>(top[-1].U32() - top[0].U32());
  top[-1] = Slot::Int(d);
  --top, ++ip;
  NEXT;
}
op_PushZero:
  *++top = U(0);
  ++ip;
  NEXT;
op_PushOne:
  *++top = U(1);
  ++ip;
  NEXT;
op_Not:
  top[0] = B(top[0].bits == 0);
  ++ip;
  NEXT;
op_And:
  top[-1] = U(top[-1].U32() & top[0].U32());
  --top, ++ip;
  NEXT;
op_Or:
  top[-1] = U(top[-1].U32() | top[0].U32());
  --top, ++ip;
  NEXT;
op_Xor:
  top[-1] = U(top[-1].U32() ^ top[0].U32());
  --top, ++ip;
  NEXT;
op_BitNot:
  top[0] = U(~top[0].U32());
  ++ip;
  NEXT;
op_Shl:
  top[-1] = U(top[-1].U32() << (top[0].U32() & 31));
  --top, ++ip;
  NEXT;
op_Shr:
  top[-1] = U(top[-1].U32() >> (top[0].U32() & 31));
  --top, ++ip;
  NEXT;

  // Floats.
op_FAdd:
  BINARY(Slot::Float(top[-1].F32() + top[0].F32()));
op_FSub:
  BINARY(Slot::Float(top[-1].F32() - top[0].F32()));
op_FMul:
  BINARY(Slot::Float(top[-1].F32() * top[0].F32()));
op_FDiv:
  if (top[0].U32() == 0) FAIL(ER_DivideByZero);
  top[-1] = Slot::Float(top[-1].F32() / top[0].F32());
  --top, ++ip;
  NEXT;
op_FMod:
  if (top[0].U32() == 0) FAIL(ER_DivideByZero);
  top[-1] = Slot::Float(std::fmod(top[-1].F32(), top[0].F32()));
  --top, ++ip;
  NEXT;
op_FNeg:
  top[0] = Slot::Float(-0.0f - top[0].F32());
  ++ip;
  NEXT;
op_FInc:
  top[0] = Slot::Float(top[0].F32() + 1.0f);
  ++ip;
  NEXT;
op_FDec:
  top[0] = Slot::Float(top[0].F32() - 1.0f);
  ++ip;
  NEXT;
op_FloatToInt: {
  // Out of range (and NaN) give what the hardware conversion gives.
  const float f = top[0].F32();
  top[0] = f >= -2147483648.0f && f < 2147483648.0f ? Slot::Int(static_cast<int32_t>(f)) : U(0x80000000u);
  ++ip;
  NEXT;
}
op_FCmp: {
  const float d = top[-1].F32() - top[0].F32();
  top[-1] = Slot::Int(d > 0.0f ? 1 : d < 0.0f ? -1 : 0);
  --top, ++ip;
  NEXT;
}
op_FNot:
  top[0] = B(top[0].U32() == 0);
  ++ip;
  NEXT;

  // Constants, locals and the operand stack.
op_PushConst:
  *++top = U(U32At(ip + 1));
  ip += 5;
  NEXT;
op_LoadLocal:
  *++top = locals[U16At(ip + 1)];
  ip += 3;
  NEXT;
op_LoadLocalRef:
  *++top = locals[U16At(ip + 1)];
  AddReference(top->Ref());
  ip += 3;
  NEXT;
op_StoreLocal:
  locals[U16At(ip + 1)] = *top--;
  ip += 3;
  NEXT;
op_StoreLocalKeep:
  locals[U16At(ip + 1)] = *top;
  ip += 3;
  NEXT;
op_StoreLocalRef: COLD; {
  Slot& local = locals[U16At(ip + 1)];
  const uint64_t old = local.Ref();
  local = *top--;
  ReleaseReference(old);
  ip += 3;
  NEXT;
}
op_StoreLocalRefKeep: COLD; {
  Slot& local = locals[U16At(ip + 1)];
  const uint64_t old = local.Ref();
  local = *top;
  AddReference(top->Ref());
  ReleaseReference(old);
  ip += 3;
  NEXT;
}
op_Pop:
  --top, ++ip;
  NEXT;
op_PopRef:
  ReleaseReference((top--)->Ref());
  ++ip;
  NEXT;
op_Dup:
  top[1] = top[0];
  ++top, ++ip;
  NEXT;
op_DupRef:
  top[1] = top[0];
  ++top, ++ip;
  AddReference(top->Ref());
  NEXT;
op_Dup2Ref:
  top[1] = top[-1];
  top[2] = top[0];
  top += 2, ++ip;
  AddReference(top[-1].Ref());
  NEXT;
op_Swap: {
  const Slot t = top[0];
  top[0] = top[-1];
  top[-1] = t;
  ++ip;
  NEXT;
}

  // Jumps: a test that fails only skips the operand.
op_Jump:
  JUMP_TO(U32At(ip + 1));
op_JumpFalse:
  if ((top--)->bits == 0) JUMP_TO(U32At(ip + 1));
  ip += 5;
  NEXT;
op_JumpTrue:
  if ((top--)->bits != 0) JUMP_TO(U32At(ip + 1));
  ip += 5;
  NEXT;
op_JumpFalseKeep:
  if (top->bits == 0) JUMP_TO(U32At(ip + 1));
  ip += 5;
  NEXT;
op_JumpTrueKeep:
  if (top->bits != 0) JUMP_TO(U32At(ip + 1));
  ip += 5;
  NEXT;
op_JumpLT:
  if ((top--)->I32() < 0) JUMP_TO(U32At(ip + 1));
  ip += 5;
  NEXT;
op_JumpLE:
  if ((top--)->I32() <= 0) JUMP_TO(U32At(ip + 1));
  ip += 5;
  NEXT;
op_JumpGT:
  if ((top--)->I32() > 0) JUMP_TO(U32At(ip + 1));
  ip += 5;
  NEXT;
op_JumpGE:
  if ((top--)->I32() >= 0) JUMP_TO(U32At(ip + 1));
  ip += 5;
  NEXT;
op_SetLT:
  top[0] = B(top[0].I32() < 0);
  ++ip;
  NEXT;
op_SetLE:
  top[0] = B(top[0].I32() <= 0);
  ++ip;
  NEXT;
op_SetGT:
  top[0] = B(top[0].I32() > 0);
  ++ip;
  NEXT;
op_SetGE:
  top[0] = B(top[0].I32() >= 0);
  ++ip;
  NEXT;

  // Arrays.
op_NewArray: COLD;
op_NewRefArray: COLD; {
  const int32_t n = top[0].I32();
  GSArray* array = nullptr;
  try {
    array = new GSArray(CurrentScriptContext, *ip == OP_NewRefArray);
    if (!array->SetSize(n)) {
      delete array;
      FAIL(ER_ArrayOutOfBounds);
    }
  } catch (const std::bad_alloc&) {
    delete array;
    FAIL(ER_ArrayOutOfBounds);
  }
  top[0] = Slot::Ref(array->Reference());
  ++ip;
  NEXT;
}
op_ArraySize: COLD; {
  const GSArray* array = ArrayOf(top[0].Ref());
  if (!array) FAIL(ER_NullArrayReference);
  top = ReplaceContainer(top, 0, Slot::Int(array->Count()));
  ++ip;
  NEXT;
}
op_ArrayCopy: COLD; {
  const GSArray* array = ArrayOf(top[0].Ref());
  if (!array) FAIL(ER_NullArrayReference);
  auto* copy = new GSArray(CurrentScriptContext, array->ReferenceElements());
  copy->CopyRange(*array, -1, -1);
  top = ReplaceContainer(top, 0, Slot::Ref(copy->Reference()));
  ++ip;
  NEXT;
}
  // An array a member of `me` holds may come lent (kLoadMyMemberBorrowed)
  // to the kArrayLoadBorrowed or kArrayStoreBorrowed that takes it a few
  // plain instructions later (nothing between can store into the member),
  // which then releases nothing. A failure leaves it on the stack, where
  // the stack's reset finds that no count of it is the slot's.
op_ArrayLoad:
op_ArrayLoadRef:
fused_ArrayLoadBorrowed: {
  const GSArray* array = ArrayOf(top[-1].Ref());
  if (!array) FAIL(ER_NullArrayReference);
  Slot value;
  if (!array->Load(top[0].I32(), value, *ip == OP_ArrayLoadRef)) FAIL(ER_ArrayOutOfBounds);
  if (*ip == Fused::kArrayLoadBorrowed) *--top = value;
  else top = ReplaceContainer(top, 1, value);
  ++ip;
  NEXT;
}
op_ArrayStore:
op_ArrayStoreKeep:
fused_ArrayStoreBorrowed: {
  GSArray* array = ArrayOf(top[-2].Ref());
  if (!array) FAIL(ER_NullArrayReference);
  bool stored = false;
  try {
    stored = array->Store(top[-1].I32(), top[0]);
  } catch (const std::bad_alloc&) {
  }
  if (!stored) FAIL(ER_ArrayOutOfBounds);
  if (*ip == Fused::kArrayStoreBorrowed) top -= 3;
  else top = DropContainer(top, 2, *ip == OP_ArrayStoreKeep);
  ++ip;
  NEXT;
}
op_ArrayStoreRef: COLD;
op_ArrayStoreRefKeep: COLD; {
  GSArray* array = ArrayOf(top[-2].Ref());
  if (!array) FAIL(ER_NullArrayReference);
  const bool keep = *ip == OP_ArrayStoreRefKeep;
  bool stored = false;
  try {
    stored = array->StoreReference(top[-1].I32(), top[0].Ref(), keep, nullptr);
  } catch (const std::bad_alloc&) {
    if (!keep) ReleaseReference(top[0].Ref());
  }
  if (!stored) {
    if (!keep) top[0] = Slot{};  // handed over and released by the refused store
    FAIL(ER_ArrayOutOfBounds);
  }
  top = DropContainer(top, 2, keep);
  ++ip;
  NEXT;
}
op_ArraySlice: COLD; {
  const GSArray* array = ArrayOf(top[-2].Ref());
  if (!array) FAIL(ER_NullArrayReference);
  auto* copy = new GSArray(CurrentScriptContext, array->ReferenceElements());
  if (!copy->CopyRange(*array, top[0].I32(), top[-1].I32())) {
    delete copy;
    FAIL(ER_ArrayOutOfBounds);
  }
  top = ReplaceContainer(top, 2, Slot::Ref(copy->Reference()));
  ++ip;
  NEXT;
}
op_ArraySetSlice: COLD;
op_ArraySetSliceKeep: COLD; {
  GSArray* array = ArrayOf(top[-3].Ref());
  if (!array) FAIL(ER_NullArrayReference);
  bool replaced = false;
  try {
    replaced = array->ReplaceRange(top[-1].I32(), top[-2].I32(), ArrayOf(top[0].Ref()));
  } catch (const std::bad_alloc&) {
  }
  if (!replaced) FAIL(ER_ArrayOutOfBounds);
  top = EndSliceStore(top, *ip == OP_ArraySetSliceKeep || *ip == OP_ArraySetSliceRefKeep);
  ++ip;
  NEXT;
}

  // Strings.
op_NewString: COLD;
  *++top = Slot::Ref((new GSString(CurrentScriptContext))->Reference());
  ++ip;
  NEXT;
op_PushString: COLD;
  *++top = Slot::Ref((new GSString(CurrentScriptContext, fn->library->String(U16At(ip + 1))))->Reference());
  ip += 3;
  NEXT;
op_IntToString: COLD; {
  char text[16];
  std::snprintf(text, sizeof text, "%d", top[0].I32());
  top[0] = Slot::Ref((new GSString(CurrentScriptContext, text))->Reference());
  ++ip;
  NEXT;
}
op_BoolToString: COLD;
  top[0] = Slot::Ref((new GSString(CurrentScriptContext, top[0].bits ? "true" : "false"))->Reference());
  ++ip;
  NEXT;
op_FloatToString: COLD; {
  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(top[0].F32()));
  top[0] = Slot::Ref((new GSString(CurrentScriptContext, text))->Reference());
  ++ip;
  NEXT;
}
op_StringCopy: COLD; {
  const uint64_t held = top[0].Ref();
  if (const GSString* s = StringOf(held)) {
    OR_RUNAWAY_STRING(s->text.size());
    GSString* copy = nullptr;
    OR_STRING_FAILS(copy = new GSString(CurrentScriptContext, s));
    top[0] = Slot::Ref(copy->Reference());
    ReleaseReference(held);
  }
  ++ip;
  NEXT;
}
op_StringSize: COLD; {
  const GSString* s = StringOf(top[0].Ref());
  if (!s) FAIL(ER_NullStringReference);
  top = ReplaceContainer(top, 0, Slot::Int(static_cast<int32_t>(s->text.size())));
  ++ip;
  NEXT;
}
op_StringLoadChar: COLD; {
  const GSString* s = StringOf(top[-1].Ref());
  if (!s) FAIL(ER_NullStringReference);
  const int32_t i = top[0].I32();
  if (i < 0 || size_t(i) >= s->text.size()) FAIL(ER_StringOutOfBounds);
  top = ReplaceContainer(top, 1, Slot::Int(static_cast<int8_t>(s->text[size_t(i)])));
  ++ip;
  NEXT;
}
op_StringStoreChar: COLD;
op_StringStoreCharKeep: COLD; {
  GSString* s = StringOf(top[-2].Ref());
  if (!s) FAIL(ER_NullStringReference);
  const int32_t i = top[-1].I32();
  if (i < 0 || i >= kMaxStringStoreIndex) FAIL(ER_StringOutOfBounds);
  const char c = static_cast<char>(top[0].U32());
  if (size_t(i) < s->text.size()) {
    s->text[size_t(i)] = c;
  } else {
    // Padding then an insertion at i: the byte lands at i with one space after it.
    // Room first, so the string is unchanged when there is none.
    OR_RUNAWAY_STRING(size_t(i) + 2 - s->text.size());
    OR_STRING_FAILS(s->text.reserve(size_t(i) + 2));
    s->text.append(size_t(i) - s->text.size() + 1, ' ');
    s->text.insert(size_t(i), 1, c);
    s->Account();
  }
  top = DropContainer(top, 2, *ip == OP_StringStoreCharKeep);
  ++ip;
  NEXT;
}
op_StringSlice: COLD; {
  const GSString* s = StringOf(top[-2].Ref());
  if (!s) FAIL(ER_NullStringReference);
  GSString* copy = nullptr;
  bool sliced = false;
  try {
    copy = new GSString(CurrentScriptContext);
    sliced = s->Slice(top[0].I32(), top[-1].I32(), copy);
    copy->Account();
  } catch (const std::bad_alloc&) {
    delete copy;
    FAIL(ER_StringOutOfBounds);
  }
  if (!sliced) {
    delete copy;
    FAIL(ER_ArrayOutOfBounds);
  }
  top = ReplaceContainer(top, 2, Slot::Ref(copy->Reference()));
  ++ip;
  NEXT;
}
op_StringSetSlice: COLD;
op_StringSetSliceKeep: COLD; {
  GSString* s = StringOf(top[-3].Ref());
  if (!s) FAIL(ER_NullStringReference);
  bool replaced = false;
  if (const GSString* t = StringOf(top[0].Ref())) OR_RUNAWAY_STRING(t->text.size());
  OR_STRING_FAILS(replaced = s->ReplaceSlice(top[-1].I32(), top[-2].I32(), StringOf(top[0].Ref())));
  s->Account();
  if (!replaced) FAIL(ER_ArrayOutOfBounds);
  top = EndSliceStore(top, *ip == OP_StringSetSliceKeep);
  ++ip;
  NEXT;
}
op_StringCmp: COLD; {
  const uint64_t a = top[-1].Ref(), b = top[0].Ref();
  top[-1] = Slot::Int(CompareStrings(StringOf(a), StringOf(b)));
  --top, ++ip;
  ReleaseReference(a);
  ReleaseReference(b);
  NEXT;
}
op_StringConcat: COLD; {
  const uint64_t a = top[-1].Ref(), b = top[0].Ref();
  GSString* sa = StringOf(a);
  const GSString* sb = StringOf(b);
  // The left string grows in place of a new joined one when only the stack
  // held it (a chain of joins then copies what it has built once), or when
  // besides the stack only the local the result is stored into next holds
  // it (s = s + (...), whatever the parentheses: a local's string is its
  // own, as an assignment copies, so the store would only drop it). It must
  // be a string of this context, as the joined one would have been. A
  // refused append leaves it as it was.
  const int32_t holders = sa && sb && a != b ? InstanceOf(a)->refs : 0;
  if ((holders == 1 || (holders == 2 && ip[1] == OP_StoreLocalRef && locals[U16At(ip + 2)].Ref() == a)) &&
      sa->Instance().TrackingContext() == CurrentScriptContext) {
    OR_RUNAWAY_STRING(sb->text.size());
    OR_STRING_FAILS(sa->text.append(sb->text));
    sa->Account();
    --top, ++ip;
    ReleaseReference(b);
  } else if (sa && sb) {
    OR_RUNAWAY_STRING(sa->text.size() + sb->text.size());
    GSString* joined = nullptr;
    try {
      joined = new GSString(CurrentScriptContext);
      const size_t needed = sa->text.size() + sb->text.size();
      // A join whose result is joined again (the next instruction does not
      // take it away) gets room to grow in place.
      const size_t room = IsReferenceStore(ip[1]) ? needed : needed + needed / 4 + 16;
      GSString::TakeSpareStorage(joined->text, needed);
      if (joined->text.capacity() < needed) {
        joined->text.reserve(room);
        GSString::CountJoinGivenNewStorage();
      }
      joined->text.append(sa->text).append(sb->text);
      joined->Account();
    } catch (const std::bad_alloc&) {
      delete joined;
      FAIL(ER_StringOutOfBounds);
    }
    --top, ++ip;
    top[0] = Slot::Ref(joined->Reference());
    ReleaseReference(a);
    ReleaseReference(b);
  } else if (sa || sb) {
    --top, ++ip;
    top[0] = Slot::Ref(sa ? a : b);
  } else {
    --top, ++ip;
    top[0] = Slot::Ref((new GSString(CurrentScriptContext))->Reference());
  }
  NEXT;
}

  // Objects.
op_IsClass: COLD; {
  const uint64_t r = top[0].Ref();
  if (!r) FAIL(ER_NullReference);
  const GSClass* cls = fn->library->ClassReferences()[U16At(ip + 1)].cls;
  const GSScriptInstance* instance = InstanceOf(r);
  const bool is = cls && instance->cls && (instance->cls == cls || instance->cls->BaseIndex(cls) >= 0);
  top[0] = B(is);
  ReleaseReference(r);
  ip += 3;
  NEXT;
}
op_New: COLD; {
  const GSClass* cls = fn->library->ClassReferences()[U16At(ip + 1)].cls;
  if (!cls) FAIL(ER_ClassCreateError);
  *++top = Slot{};
  stack.SetTop(static_cast<int32_t>(top - base));
  GSObject* object = cls->IsDerivedFrom("GameObject") ? new GSGameObject : new GSObject;
  GSContext* const context = CurrentScriptContext;
  const bool made = CreateScriptInstance(*object, *cls, context, &thread);
  CurrentScriptThread = &thread;
  CurrentScriptContext = context;
  top = base + stack.Top();
  if (!made) {
    delete object;
    FAIL(ER_ClassCreateError);
  }
  top[0] = Slot::Ref(ReferenceTo(object->GetScriptInstance()));
  // A new game object joins the router of the context it was made in.
  if (object->ReferenceType() == kReferenceGameObject && context && context->Router())
    context->Router()->AddNode(*static_cast<GSGameObject*>(object));
  ip += 3;
  NEXT;
}
op_PushStatic: {
  const GSClass* cls = fn->library->ClassReferences()[U16At(ip + 1)].cls;
  GSScriptInstance* instance = nullptr;
  const Slot* block = cls && CurrentScriptContext ? CurrentScriptContext->StaticClassBlock(*cls, instance) : nullptr;
  *++top = Slot::Ref(ReferenceTo(block));
  if (block) ++instance->refs;  // AddReference, with the instance at hand
  ip += 3;
  NEXT;
}
op_Cast: COLD; {
  const uint64_t r = top[0].Ref();
  if (r) {
    const GSClass* cls = fn->library->ClassReferences()[U16At(ip + 1)].cls;
    if (!cls) FAIL(ER_LinkError);
    const uint64_t cast = ReferenceTo(GSScriptInstanceGetClassData(InstanceOf(r), cls));
    top[0] = Slot::Ref(cast);
    if (!cast) ReleaseReference(r);
  }
  ip += 3;
  NEXT;
}
op_RefCmp: {
  const uint64_t a = top[-1].Ref(), b = top[0].Ref();
  const bool same = (!a && !b) || (a && b && InstanceOf(a) == InstanceOf(b));
  top[-1] = B(!same);
  --top, ++ip;
  ReleaseReference(a);
  ReleaseReference(b);
  NEXT;
}
op_RefNot:
op_RefBool: {
  const uint64_t r = top[0].Ref();
  top[0] = B((r != 0) == (*ip == OP_RefBool));
  ReleaseReference(r);
  ++ip;
  NEXT;
}

  // Calls. The loader guarantees that T[o] lies above the frame record and
  // holds a reference or null, and that the callee takes the slots the
  // caller pushed and leaves the value (or none) the caller was verified
  // against; an override keeps the shape of the function it replaces.
  // A call whose object a kLoadLocalBorrowed pushed: a local of the
  // caller's frame keeps the count for the whole call.
fused_CallBorrowed:
  callFlags = GSStack::kFrameBorrowsObject;
  goto call_script;
op_Call:
  callFlags = 0;
call_script: {
  Slot* object = top + S16At(ip + 1);
  if (object < base || !object->Ref()) FAIL(ER_NullReference);
  const GSFunction* callee = nullptr;
  Slot* narrowed = nullptr;
  if (!ResolveCallAt(ip, object->Ref(), U16At(ip + 3), *fn, uint32_t(ip - code), callee, narrowed)) FAIL(ER_IllegalInstruction);
  if (callee->IsNative()) FAIL(ER_NativeCallError);
  const uint64_t callerMe = locals[0].Ref();
  ENTER_SCRIPT(callee, 5, callFlags);
  locals[0] = Slot::Ref(ReferenceTo(narrowed));
  // A call on the caller's own block (the commonest: a method of its own
  // class) cannot change the context. One that does marks its frame, so
  // that only its return restores the caller's.
  if (locals[0].Ref() != callerMe && InstanceOf(locals[0].Ref()) != InstanceOf(callerMe))
    if (GSContext* context = ContextOfReference(locals[0].Ref()); context && context != CurrentScriptContext) {
      CurrentScriptContext = context;
      stack.AddFrameFlags(GSStack::kFrameSwitchedContext);
    }
  NEXT;
}
fused_LoadLocalBorrowed:
  *++top = locals[U16At(ip + 1)];
  ip += 3;
  NEXT;
  // A call whose callee was found when the code was translated. `me` of a
  // running frame is never null (a frame is entered or resumed only with
  // one, and nothing stores over it), so a call on it needs no test.
#define CALL_KNOWN(flags, onMe)                                                \
  {                                                                            \
    if (!(onMe) && !top[S16At(ip + 1)].Ref()) FAIL(ER_NullReference);          \
    const GSFunction* callee = fn->expectedCallees[size_t(ip - code)];         \
    ENTER_SCRIPT(callee, 5, flags);                                            \
    NEXT;                                                                      \
  }
  // A call on the static instance a PushStatic of this run pushed, made in
  // the current context: the block is the one the callee is defined for.
fused_CallStatic:
  CALL_KNOWN(0, false)
  // A call of a final function of the running class on `me`, which the
  // caller's frame holds (or of one nothing replaces: LibrariesChanged
  // turns it back when that may no longer hold): the block and the context
  // stay.
fused_CallMine:
fused_CallFinal:
  CALL_KNOWN(GSStack::kFrameBorrowsObject, true)
#undef CALL_KNOWN
op_CallInherited: COLD; {
  Slot* object = top + S16At(ip + 1);
  if (object < base || !object->Ref()) FAIL(ER_NullReference);
  const GSFunction* callee = fn->overridden;
  if (!callee) FAIL(ER_NullReference);
  if (callee->IsNative()) FAIL(ER_NativeCallError);
  Slot* narrowed = GSScriptInstanceGetClassData(InstanceOf(object->Ref()), callee->cls);
  if (!narrowed) FAIL(ER_NullReference);
  ENTER_SCRIPT(callee, 3, 0);
  locals[0] = Slot::Ref(ReferenceTo(narrowed));
  NEXT;
}
op_CallNative: COLD; {
  Slot* object = top + S16At(ip + 1);
  if (object < base || !object->Ref()) FAIL(ER_NullReference);
  const GSFunction* callee = nullptr;
  Slot* narrowed = nullptr;
  if (!ResolveCall(object->Ref(), U16At(ip + 3), *fn, uint32_t(ip - code), callee, narrowed)) FAIL(ER_IllegalInstruction);
  if (!callee->IsNative()) FAIL(ER_NativeCallError);
  COUNT_BLOCK();
  BLOCK_AT(ip);
  stack.SetTop(static_cast<int32_t>(top - base));
  if (!stack.PushFrame(*callee, 0)) FAIL(ER_StackOverflow);
  ENTER_FRAME();
  locals[0] = Slot::Ref(ReferenceTo(narrowed));
  if (!callee->native) FAIL(ER_NativeCallError);
  GSContext* const context = CurrentScriptContext;
  bool called = false;
  try {
    called = callee->native->Call(NativeOf(InstanceOf(locals[0].Ref())), stack);
  } catch (const std::bad_alloc&) {
    // A native that cannot get memory fails its call; the host goes on.
  }
  CurrentScriptThread = &thread;
  CurrentScriptContext = context;
  if (!called) {
    top = base + stack.Top();
    FAIL(ER_NativeCallError);
  }
  const bool popped = callee->record->returnType != 0 ? stack.ReturnValue(true) : stack.PopFrame();
  top = base + stack.Top();
  if (!popped) FAIL(ER_StackReturnError);
  locals = base + stack.FrameLocalsBase(stack.CurrentFrame());
  if (thread.state == GSThread::kStopped) {
    abandonAt = static_cast<uint32_t>(ip + 5 - code);
    FAIL(ER_Exception);
  }
  ip += 5;
  if (thread.state == GSThread::kBlocked) {
    thread.resumeOffset = static_cast<uint32_t>(ip - code);
    exitCode = ER_Blocked;
    goto normal_exit;
  }
  NEXT;
}
op_StartThread: COLD; {
  Slot* object = top + S16At(ip + 1);
  if (object < base || !object->Ref()) FAIL(ER_NullReference);
  const GSFunction* callee = nullptr;
  Slot* narrowed = nullptr;
  if (!ResolveCall(object->Ref(), U16At(ip + 3), *fn, uint32_t(ip - code), callee, narrowed)) FAIL(ER_IllegalInstruction);
  GSObjectReference* owner = InstanceOf(object->Ref())->owner;
  if (!owner || owner->ReferenceType() != kReferenceGameObject || callee->IsNative()) FAIL(ER_ThreadError);
  auto* game = dynamic_cast<GSGameObject*>(owner);
  if (!game || !game->InRouter()) FAIL(ER_ThreadError);
  COUNT_BLOCK();
  BLOCK_AT(ip);
  GSThread* started = CreateThread(*game);
  if (!started) FAIL(ER_ThreadError);
  GSStack& other = started->Stack();
  other.PushRef(ReferenceTo(narrowed));
  for (Slot* argument = object + 1; argument <= top; ++argument) other.Push(*argument);
  if (!other.PushFrame(*callee, 0)) {
    other.Reset();
    FAIL(ER_ThreadError);
  }
  top = object - 1;
  ip += 5;
  NEXT;
}

  // Members.
op_LoadMember:
op_LoadMemberRef: {
  const uint64_t r = top[0].Ref();
  if (!r) FAIL(ER_NullReference);
  const Slot* member = MemberSlot(r, U16At(ip + 1), *ip == OP_LoadMemberRef ? Access::kReference : Access::kLoad);
  if (!member) FAIL(ER_IllegalInstruction);
  if (*ip == OP_LoadMemberRef) AddReference(member->Ref());
  top = ReplaceContainer(top, 0, *member);
  ip += 3;
  NEXT;
}
op_StoreMember:
op_StoreMemberKeep:
op_StoreMemberRef:
op_StoreMemberRefKeep: {
  const uint64_t r = top[-1].Ref();
  if (!r) FAIL(ER_NullReference);
  const uint8_t op = *ip;
  Slot* member = MemberSlot(r, U16At(ip + 1),
                            op == OP_StoreMemberRef || op == OP_StoreMemberRefKeep ? Access::kReference
                                                                                   : Access::kPlainStore);
  if (!member) FAIL(ER_IllegalInstruction);
  if (op == OP_StoreMemberRef || op == OP_StoreMemberRefKeep)
    StoreReferenceSlot(InstanceOf(r), *member, top[0].Ref(), op == OP_StoreMemberRefKeep);
  else
    *member = top[0];
  top = DropContainer(top, 1, op == OP_StoreMemberKeep || op == OP_StoreMemberRefKeep);
  ip += 3;
  NEXT;
}
  // The loader guarantees that `me` is never stored over, so it is the
  // defining class's block, and that m is a word of that block.
op_LoadMyMember:
  *++top = BlockOf(locals[0].Ref())[U16At(ip + 1)];
  ip += 3;
  NEXT;
op_LoadMyMemberRef:
  *++top = BlockOf(locals[0].Ref())[U16At(ip + 1)];
  AddReference(top->Ref());
  ip += 3;
  NEXT;
op_StoreMyMember:
  BlockOf(locals[0].Ref())[U16At(ip + 1)] = *top--;
  ip += 3;
  NEXT;
op_StoreMyMemberKeep:
  BlockOf(locals[0].Ref())[U16At(ip + 1)] = *top;
  ip += 3;
  NEXT;
op_StoreMyMemberRef: COLD;
op_StoreMyMemberRefKeep: COLD; {
  const uint64_t me = locals[0].Ref();
  const bool keep = *ip == OP_StoreMyMemberRefKeep;
  StoreReferenceSlot(InstanceOf(me), BlockOf(me)[U16At(ip + 1)], top[0].Ref(), keep);
  if (!keep) --top;
  ip += 3;
  NEXT;
}

  // Returns. A frame one of these calls made that holds no count (no
  // reference local, a lent `me`) and did not change the context returns
  // to its caller through its record alone; any other leaves through the
  // stack's own checks. The verifier proved that nothing but the value
  // stands above the record here, and the caller's `me` is as the call
  // found it.
#define RETURN_PLAIN(value)                                                                \
  {                                                                                        \
    const Slot* const record = base + stack.CurrentFrame();                                \
    const uint64_t link = record[GSStack::kRecordReturnOffset].bits;                       \
    constexpr uint32_t kHoldsNothing = GSStack::kFrameBorrowsObject | GSStack::kFrameNoReferenceLocals; \
    uint32_t flags; /* the record's upper half, read alone (little-endian slots) */        \
    std::memcpy(&flags, reinterpret_cast<const char*>(record + GSStack::kRecordReturnOffset) + 4, 4); \
    if (__builtin_expect(flags != kHoldsNothing, 0)) {                                     \
      /* A frame whose one count is its `me` (a call on a static instance  */              \
      /* or an object pushed for the call) gives it back here, unless it   */              \
      /* is the last one or the stack's releases go elsewhere. */                          \
      if (flags != GSStack::kFrameNoReferenceLocals ||                                     \
          g_referenceResolvers.release != DefaultReferenceRelease)                         \
        goto return_general;                                                               \
      if (__builtin_expect(!locals[0].Ref(), 0)) goto return_general;                      \
      GSScriptInstance* const held = InstanceOf(locals[0].Ref());                          \
      if (held->refs <= 1) goto return_general;                                            \
      --held->refs;                                                                        \
    }                                                                                      \
    /* The value takes the place of `me`, the first of the frame's locals. */               \
    if (value) *locals = *top;                                                             \
    top = locals - !(value);                                                               \
    const int32_t caller = record[GSStack::kRecordPrevious].I32();                         \
    stack.UnlinkFrame(caller);                                                             \
    const uintptr_t pending = RUN_SINCE();                                                 \
    const Slot* const callerRecord = base + caller;                                        \
    fn = reinterpret_cast<const GSFunction*>(static_cast<uintptr_t>(callerRecord[GSStack::kRecordFunction].bits)); \
    code = fn->frame.run; /* made when the caller began to run */                          \
    ip = code + uint32_t(link);                                                            \
    blockStart = reinterpret_cast<uintptr_t>(ip) - pending;                                \
    locals = base + callerRecord[GSStack::kRecordLocalsBase].I32();                        \
    NEXT;                                                                                  \
  }
op_ReturnValue:
op_ReturnRef:
  RETURN_PLAIN(true)
op_Return:
  RETURN_PLAIN(false)
#undef RETURN_PLAIN
return_general: {
  const uintptr_t pending = RUN_SINCE();
  stack.SetTop(static_cast<int32_t>(top - base));
  const bool switched = stack.CurrentFrame() != GSStack::kNoFrame &&
                        (stack.FrameFlags(stack.CurrentFrame()) & GSStack::kFrameSwitchedContext);
  const bool popped = *ip == OP_Return ? stack.LeaveFrame() : stack.LeaveFrameWithValue(false);
  top = base + stack.Top();
  if (!popped) FAIL(ER_StackReturnError);
  if (stack.CurrentFrame() == GSStack::kNoFrame) {
    thread.state = GSThread::kStopped;
    exitCode = ER_Done;
    goto normal_exit;
  }
  fn = stack.FrameFunction(stack.CurrentFrame());
  code = fn->RunCode();
  ip = code + stack.ReturnOffset();
  blockStart = reinterpret_cast<uintptr_t>(ip) - pending;
  locals = base + stack.FrameLocalsBase(stack.CurrentFrame());
  if (!locals[0].Ref()) FAIL(ER_NullReference);
  if (switched) {
    if (GSContext* context = ContextOfReference(locals[0].Ref())) CurrentScriptContext = context;
    else CurrentScriptContext = thread.CurrentContext();
  }
  NEXT;
}

op_Wait: COLD; {
  GSGameObject* object = thread.Object();
  if (!object || (thread.flags & GSThread::kNoMessageWaits) || !object->InRouter()) FAIL(ER_ThreadError);
  const uint16_t n = U16At(ip + 1);
  thread.waits.resize(n);
  for (uint16_t i = 0; i < n; ++i) {
    GSThread::Block& wait = thread.waits[i];
    wait.majorType = object->InternMessageType(fn->library->String(U16At(ip + 3 + 4 * i)));
    wait.minorType = object->InternMessageType(fn->library->String(U16At(ip + 5 + 4 * i)));
    wait.targetOffset = U32At(ip + 3 + 4 * n + 4 * i);
    object->Subscribe(wait.majorType);
  }
  thread.state = GSThread::kBlocked;
  // A message resumes the thread at its handler; until then a reset finds
  // the frame standing at the wait.
  thread.resumeOffset = static_cast<uint32_t>(ip - code);
  stack.SetTop(static_cast<int32_t>(top - base));
  object->OfferQueuedMessages(thread);
  exitCode = ER_Blocked;
  goto normal_exit;
}

op_Switch: {
  const uint16_t n = U16At(ip + 1);
  const uint8_t* keys = ip + 3;
  const uint8_t* targets = keys + 4 * n;
  const int32_t value = (top--)->I32();
  int32_t lo = 0, hi = int32_t(n) - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) >> 1;
    const int32_t key = static_cast<int32_t>(U32At(keys + 4 * mid));
    if (value == key) JUMP_TO(U32At(targets + 4 * mid));
    if (value < key) hi = mid - 1;
    else lo = mid + 1;
  }
  JUMP_TO(U32At(targets + 4 * n));
}

op_Bool:
  top[0] = B(top[0].bits != 0);
  ++ip;
  NEXT;

  // Fused sequences (GSFusedCode.h): ip stays at the first instruction until
  // the sequence is done, or is moved to the instruction that jumps or fails,
  // so counts and error lines are those of the unfused code.
#define FUSED_TEST_HANDLERS(T, holds)                                   \
  fused_LocalConstBranch_##T : {                                        \
    const int32_t d = static_cast<int32_t>(locals[U16At(ip + 1)].U32() - U32At(ip + 4)); \
    if (!(holds)) {                                                     \
      ip += 10;                                                         \
      JUMP_TO(U32At(ip + 1));                                           \
    }                                                                   \
    ip += 15;                                                           \
    NEXT;                                                               \
  }                                                                     \
  fused_LocalLocalBranch_##T : {                                        \
    const int32_t d = static_cast<int32_t>(locals[U16At(ip + 1)].U32() - locals[U16At(ip + 4)].U32()); \
    if (!(holds)) {                                                     \
      ip += 8;                                                          \
      JUMP_TO(U32At(ip + 1));                                           \
    }                                                                   \
    ip += 13;                                                           \
    NEXT;                                                               \
  }                                                                     \
  fused_ConstBranch_##T : {                                             \
    const int32_t d = static_cast<int32_t>(top[0].U32() - U32At(ip + 1)); \
    --top;                                                              \
    if (!(holds)) {                                                     \
      ip += 7;                                                          \
      JUMP_TO(U32At(ip + 1));                                           \
    }                                                                   \
    ip += 12;                                                           \
    NEXT;                                                               \
  }                                                                     \
  fused_CmpBranch_##T : {                                               \
    const int32_t d = static_cast<int32_t>(top[-1].U32() - top[0].U32()); \
    top -= 2;                                                           \
    if (!(holds)) {                                                     \
      ip += 2;                                                          \
      JUMP_TO(U32At(ip + 1));                                           \
    }                                                                   \
    ip += 7;                                                            \
    NEXT;                                                               \
  }                                                                     \
  fused_IncLocalLoop_##T : {                                            \
    Slot& local = locals[U16At(ip + 1)];                                \
    local = U(local.U32() + 1);                                         \
    goto loop_##T;                                                      \
  }                                                                     \
  fused_DecLocalLoop_##T : {                                            \
    Slot& local = locals[U16At(ip + 1)];                                \
    local = U(local.U32() - 1);                                         \
  }                                                                     \
  loop_##T : {                                                          \
    ip += 9;                                                            \
    COUNT_BLOCK();                                                      \
    ip = code + U32At(ip + 1);                                          \
    BLOCK_AT(ip);                                                       \
    const int32_t d = static_cast<int32_t>(locals[U16At(ip + 1)].U32() - U32At(ip + 4)); \
    if (!(holds)) {                                                     \
      ip += 10;                                                         \
      JUMP_TO(U32At(ip + 1));                                           \
    }                                                                   \
    ip += 15;                                                           \
    NEXT;                                                               \
  }
  FUSED_TEST_HANDLERS(LT, d < 0)
  FUSED_TEST_HANDLERS(LE, d <= 0)
  FUSED_TEST_HANDLERS(GT, d > 0)
  FUSED_TEST_HANDLERS(GE, d >= 0)
  FUSED_TEST_HANDLERS(Zero, d == 0)
  FUSED_TEST_HANDLERS(NonZero, d != 0)
#undef FUSED_TEST_HANDLERS

fused_StepLocal:
fused_StepLocalJump: {
  const bool jump = *ip == Fused::kStepLocalJump;
  Slot& local = locals[U16At(ip + 1)];
  local = U(ip[4] == OP_Inc ? local.U32() + 1 : local.U32() - 1);
  ip += 9;
  if (jump) JUMP_TO(U32At(ip + 1));
  NEXT;
}
fused_LocalSmallBranch: {
  // Which of below, equal and above the test holds for, by its opcode.
  static constexpr auto kHoldsFor = [] {
    std::array<uint8_t, 256> holds{};
    holds[OP_SetLT] = 1, holds[OP_SetLE] = 3, holds[OP_SetGT] = 4, holds[OP_SetGE] = 6;
    holds[OP_Not] = 2, holds[OP_Bool] = 5;
    return holds;
  }();
  const int32_t d = static_cast<int32_t>(locals[U16At(ip + 1)].U32() - uint32_t{ip[3] == OP_PushOne});
  // The commonest test, a local equal to 0 or 1, needs no table.
  const bool holds = ip[5] == OP_Not ? d == 0 : (kHoldsFor[ip[5]] & (d < 0 ? 1 : d == 0 ? 2 : 4)) != 0;
  if (!holds) {
    ip += 6;
    JUMP_TO(U32At(ip + 1));
  }
  ip += 11;
  NEXT;
}
fused_ArrayStoreLocals: {
  const Slot held = locals[U16At(ip + 1)], index = locals[U16At(ip + 4)], value = locals[U16At(ip + 7)];
  GSArray* array = ArrayOf(held.Ref());
  bool stored = false;
  if (array) {
    try {
      stored = array->Store(index.I32(), value);
    } catch (const std::bad_alloc&) {
    }
  }
  if (!stored) {
    // Fails as the ArrayStore would, with its operands on the stack.
    AddReference(held.Ref());
    top[1] = held, top[2] = index, top[3] = value;
    top += 3, ip += 9;
    FAIL(array ? ER_ArrayOutOfBounds : ER_NullArrayReference);
  }
  ip += 10;
  NEXT;
}
  // The array from a local, or from a member of `me`.
#define ARRAY_LOAD(fromLocal)                                              \
  {                                                                        \
    Element e;                                                             \
    if (!LoadElement(ip, locals, fromLocal, e)) {                          \
      /* Fails as the ArrayLoad would, with its operands on the stack. */  \
      AddReference(e.held.Ref());                                          \
      top[1] = e.held, top[2] = e.index;                                   \
      top += 2, ip += 6;                                                   \
      FAIL(e.array ? ER_ArrayOutOfBounds : ER_NullArrayReference);         \
    }                                                                      \
    *++top = e.value;                                                      \
    ip += 7;                                                               \
    NEXT;                                                                  \
  }
fused_ArrayLoadLocals:
  ARRAY_LOAD(true)
fused_ArrayLoadMyMemberLocal:
  ARRAY_LOAD(false)
#undef ARRAY_LOAD
  // An array a member of `me` holds, lent to the element access that takes
  // it (see op_ArrayLoad).
fused_LoadMyMemberBorrowed:
  *++top = BlockOf(locals[0].Ref())[U16At(ip + 1)];
  ip += 3;
  NEXT;
fused_LocalAddOne:
  *++top = U(locals[U16At(ip + 1)].U32() + 1);
  ip += 5;
  NEXT;
fused_LocalSubOne:
  *++top = U(locals[U16At(ip + 1)].U32() - 1);
  ip += 5;
  NEXT;
fused_LocalReturn:
  *++top = locals[U16At(ip + 1)];
  ip += 3;
  goto op_ReturnValue;

#define FUSED_MUL_ADD(name, mul, add)                                                              \
  fused_##name : locals[U16At(ip + 16)] =                                                          \
      Apply<Fused::add>(Apply<Fused::mul>(locals[U16At(ip + 1)], U(U32At(ip + 4))), U(U32At(ip + 10))); \
  ip += 18;                                                                                        \
  NEXT;
  FUSED_MUL_ADD(FMulAdd, kFMul, kFAdd)
  FUSED_MUL_ADD(FMulSub, kFMul, kFSub)
#undef FUSED_MUL_ADD
fused_MulAdd: {
  const Slot product = Apply<Fused::kMul>(locals[U16At(ip + 1)], U(U32At(ip + 4)));
  const Slot c = U(U32At(ip + 10));
  locals[U16At(ip + 16)] = ip[14] == OP_Add ? Apply<Fused::kAdd>(product, c) : Apply<Fused::kSub>(product, c);
  ip += 18;
  NEXT;
}

  // An element changed in place (a[i] = a[i] op x), the array from a member
  // of `me` or from a reference local. A failure leaves the stack as the
  // instruction that fails finds it in the library's code: both pushes of
  // the array counted at the load, the first at the store.
#define ARRAY_UPDATE(fromLocal)                                                                          \
  {                                                                                                      \
    Element e;                                                                                           \
    if (!LoadElement(ip, locals, fromLocal, e)) {                                                        \
      AddReference(e.held.Ref());                                                                        \
      AddReference(e.held.Ref());                                                                        \
      top[1] = e.held, top[2] = e.index, top[3] = e.held, top[4] = e.index;                              \
      top += 4, ip += 12;                                                                                \
      FAIL(e.array ? ER_ArrayOutOfBounds : ER_NullArrayReference);                                       \
    }                                                                                                    \
    const bool operandLocal = ip[13] == OP_LoadLocal;                                                    \
    const uint8_t* const store = ip + (operandLocal ? 17 : 19);                                          \
    const Slot result = ApplyOpcode(store[-1], e.value, operandLocal ? locals[U16At(ip + 14)] : U(U32At(ip + 14))); \
    /* The element is there, so only an array of references refuses it. */                              \
    if (!e.array->Store(e.index.I32(), result)) {                                                        \
      AddReference(e.held.Ref());                                                                        \
      top[1] = e.held, top[2] = e.index, top[3] = result;                                                \
      top += 3, ip = store;                                                                              \
      FAIL(ER_ArrayOutOfBounds);                                                                         \
    }                                                                                                    \
    ip = store + 1;                                                                                      \
    NEXT;                                                                                                \
  }
fused_ArrayUpdateMember:
  ARRAY_UPDATE(false)
fused_ArrayUpdateLocal:
  ARRAY_UPDATE(true)
#undef ARRAY_UPDATE

#define FUSED_BINARY_HANDLERS(O)                                                            \
  fused_LocalOp_##O : top[0] = Apply<Fused::k##O>(top[0], locals[U16At(ip + 1)]);           \
  ip += 4;                                                                                  \
  NEXT;                                                                                     \
  fused_ConstOp_##O : top[0] = Apply<Fused::k##O>(top[0], U(U32At(ip + 1)));                \
  ip += 6;                                                                                  \
  NEXT;                                                                                     \
  fused_OpStore_##O : locals[U16At(ip + 2)] = Apply<Fused::k##O>(top[-1], top[0]);          \
  top -= 2, ip += 4;                                                                        \
  NEXT;                                                                                     \
  fused_LocalOpStore_##O : locals[U16At(ip + 5)] = Apply<Fused::k##O>(top[0], locals[U16At(ip + 1)]); \
  --top, ip += 7;                                                                           \
  NEXT;                                                                                     \
  fused_ConstOpStore_##O : locals[U16At(ip + 7)] = Apply<Fused::k##O>(top[0], U(U32At(ip + 1))); \
  --top, ip += 9;                                                                           \
  NEXT;                                                                                     \
  fused_LocalLocalOp_##O : *++top = Apply<Fused::k##O>(locals[U16At(ip + 1)], locals[U16At(ip + 4)]); \
  ip += 7;                                                                                  \
  NEXT;                                                                                     \
  fused_LocalConstOp_##O : *++top = Apply<Fused::k##O>(locals[U16At(ip + 1)], U(U32At(ip + 4))); \
  ip += 9;                                                                                  \
  NEXT;                                                                                     \
  fused_LocalLocalOpStore_##O : locals[U16At(ip + 8)] =                                     \
      Apply<Fused::k##O>(locals[U16At(ip + 1)], locals[U16At(ip + 4)]);                     \
  ip += 10;                                                                                 \
  NEXT;                                                                                     \
  fused_LocalConstOpStore_##O : locals[U16At(ip + 10)] = Apply<Fused::k##O>(locals[U16At(ip + 1)], U(U32At(ip + 4))); \
  ip += 12;                                                                                 \
  NEXT;
  FUSED_BINARY_HANDLERS(Add)
  FUSED_BINARY_HANDLERS(Sub)
  FUSED_BINARY_HANDLERS(Mul)
  FUSED_BINARY_HANDLERS(And)
  FUSED_BINARY_HANDLERS(Or)
  FUSED_BINARY_HANDLERS(Xor)
  FUSED_BINARY_HANDLERS(FAdd)
  FUSED_BINARY_HANDLERS(FSub)
  FUSED_BINARY_HANDLERS(FMul)
#undef FUSED_BINARY_HANDLERS

op_Illegal: COLD;
  FAIL(ER_IllegalInstruction);

error_exit: COLD; {
  g_runawayLeft -= int64_t(RUN_SINCE());
  // An array refused because the run's elements passed the limit is the
  // runaway stop, not a bad index.
  if (exitCode == ER_ArrayOutOfBounds && PastRunawayLimit()) exitCode = ER_Timeout;
  if (--g_interpreterDepth == 0) TotalExecutedBytes += RunawayCount();
  const bool framed = fn && stack.CurrentFrame() != GSStack::kNoFrame;
  const int32_t line = framed ? fn->LineOf(static_cast<uint32_t>(ip - code)) : -1;
  char text[512];
  std::snprintf(text, sizeof text, "Thread Exception: %s, line %d, file %s", ExitCodeName(exitCode), line,
                fn ? fn->library->Name().c_str() : "");
  ScriptLog("%s", text);
  if (ScriptErrorHook) {
    GSGameObject* object = thread.Object();
    if (!object && stack.CurrentFrame() != GSStack::kNoFrame)
      if (const uint64_t me = base[stack.FrameLocalsBase(stack.CurrentFrame())].Ref())
        object = dynamic_cast<GSGameObject*>(NativeOf(InstanceOf(me)));
    ScriptErrorHook(text, &stack, object);
  }
  thread.state = GSThread::kStopped;
  stack.SetTop(static_cast<int32_t>(top - base));
  ScriptLog("Stack Dump...");
  stack.DumpFrames();
  if (abandonAt == GSStack::kNoOffset && fn && code) abandonAt = static_cast<uint32_t>(ip - code);
  stack.Abandon(abandonAt);
  CurrentScriptThread = savedThread;
  CurrentScriptContext = savedContext;
  return exitCode;
}

normal_exit: COLD;
  g_runawayLeft -= int64_t(RUN_SINCE());
  if (--g_interpreterDepth == 0) TotalExecutedBytes += RunawayCount();
  CurrentScriptThread = savedThread;
  CurrentScriptContext = savedContext;
  return exitCode;

#undef FAIL
#undef NEXT
#undef OR_STRING_FAILS
#undef OR_RUNAWAY_STRING
#undef COUNT_BLOCK
#undef RUN_SINCE
#undef BLOCK_AT
#undef JUMP_TO
#undef ENTER_FRAME
#undef ENTER_SCRIPT
#undef BINARY
#undef COLD
}

bool RunInitialiserInInterpreter(GSThread& thread, const GSFunction& initialiser, GSScriptInstance& instance,
                                 uint32_t blockOffset) {
  GSThread::SavedState saved;
  thread.SaveState(saved);
  GSStack& stack = thread.Stack();
  const uint64_t block = ReferenceTo(instance.data.data() + blockOffset);
  AddReference(block);
  bool ok = stack.PushRef(block) && stack.PushFrame(initialiser, 0);
  if (!ok) {
    ReleaseReference(block);
  } else {
    thread.resumeOffset = 0;
    const int result = InterpretThread(thread, 0.0f);
    ok = result == ER_Done;
    if (result == ER_Blocked) stack.Reset();  // an initialiser may not wait
  }
  thread.RestoreState(saved);
  return ok;
}

bool RunScriptFunction(GSObject& object, const char* name, std::span<const Slot> arguments, Slot* result) {
  GSScriptInstance* instance = object.ScriptInstance();
  if (!instance || !instance->cls || !name) return false;
  const GSClass* foundIn = nullptr;
  uint32_t baseOffset = 0;
  int index = -1;
  if (!instance->cls->FindFunctionInClassOrBases(name, foundIn, baseOffset, index)) return false;
  const GSFunction& function = foundIn->functions[static_cast<size_t>(index)];
  if (function.IsNative() || function.record->paramSlots != arguments.size() + 1) return false;
  const bool threaded = function.record->flags & kFunctionThread;
  GSThread* thread = nullptr;
  if (threaded) {
    auto* game = object.ReferenceType() == kReferenceGameObject ? dynamic_cast<GSGameObject*>(&object) : nullptr;
    thread = game ? CreateThread(*game) : nullptr;
    if (!thread) return false;
  } else {
    thread = &GetGSMachine().MachineThread();
  }
  GSThread::SavedState saved;
  if (!threaded) thread->SaveState(saved);
  GSStack& stack = thread->Stack();
  const uint64_t block = ReferenceTo(instance->data.data() + baseOffset);
  AddReference(block);
  bool ok = stack.PushRef(block);
  for (const Slot& argument : arguments) ok = ok && stack.Push(argument);
  ok = ok && stack.PushFrame(function, 0);
  if (!ok) {
    while (stack.Top() > saved.top) ReleaseReference(stack.Pop().Ref());
    if (!threaded) thread->RestoreState(saved);
    return false;
  }
  thread->resumeOffset = 0;
  const int code = InterpretThread(*thread, 0.0f);
  if (code != ER_Done) {
    if (!threaded) {
      if (code == ER_Blocked) stack.Reset();
      thread->RestoreState(saved);
    }
    return false;
  }
  if (function.record->returnType != 0) {
    const Slot value = stack.At(stack.Top());
    if (result) *result = value;
    else if (IsReferenceType(function.record->returnType)) ReleaseReference(value.Ref());
  }
  if (!threaded) thread->RestoreState(saved);
  return true;
}

}  // namespace GSRuntime

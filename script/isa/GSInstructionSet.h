#pragma once
// The GS instruction set: the one table of every opcode that the code
// generator, the library disassembler and the interpreter all read.
//
// Header-only and free of any compiler or runtime type, so the runtime can
// include it without depending on the compiler library.
//
// Instruction layout: one opcode byte, then the operands, little-endian and
// unaligned:
//
//   +--------+---------------------------+
//   | opcode | operands (form below)     |
//   +--------+---------------------------+
//   u16  16-bit index (slot, member, class reference, string constant)
//   s16  signed 16-bit stack offset in slots
//   u32  32-bit immediate, float bits or absolute code offset
//
// Two instructions carry a table: OP_Wait  s16 n, n x (u16 major, u16 minor),
// n x u32 target; OP_Switch  u16 n, n x u32 key, n x u32 target, u32 default.
//
// Value slots are 32 bits on disk and in the instruction stream whatever the
// in-memory width of a slot; no instruction byte depends on a pointer width.
//
// `stack` is the change of the evaluation-stack depth that the code
// generator's model charges for the instruction. Calls (kCall) add on top
// (1 when the call has a value, else 0) minus the call's slot count.

#include <cstdint>

namespace GSInstructionSet {

enum class Operands : uint8_t {
  kNone,
  kU16,       // u16 index
  kS16,       // s16 stack offset
  kU32,       // u32 immediate or code offset
  kS16U16,    // s16 stack offset, u16 function slot
  kWait,      // s16 n, n x (u16, u16), n x u32
  kSwitch,    // u16 n, n x u32, n x u32, u32
};

enum Opcode : uint8_t {
  OP_Add, OP_Sub, OP_Mul, OP_Div, OP_Mod, OP_Neg, OP_Inc, OP_Dec, OP_IntToFloat, OP_Cmp,
  OP_PushZero, OP_PushOne, OP_Not, OP_And, OP_Or, OP_Xor, OP_BitNot, OP_Shl, OP_Shr,
  OP_FAdd, OP_FSub, OP_FMul, OP_FDiv, OP_FMod, OP_FNeg, OP_FInc, OP_FDec, OP_FloatToInt, OP_FCmp, OP_FNot,
  OP_PushConst, OP_LoadLocal, OP_LoadLocalRef, OP_StoreLocal, OP_StoreLocalKeep, OP_StoreLocalRef,
  OP_StoreLocalRefKeep, OP_Pop, OP_PopRef, OP_Dup, OP_DupRef, OP_Dup2Ref, OP_Swap,
  OP_Jump, OP_JumpFalse, OP_JumpTrue, OP_JumpFalseKeep, OP_JumpTrueKeep, OP_JumpLT, OP_JumpLE, OP_JumpGT,
  OP_JumpGE, OP_SetLT, OP_SetLE, OP_SetGT, OP_SetGE,
  OP_NewArray, OP_NewRefArray, OP_ArraySize, OP_ArrayCopy, OP_ArrayLoad, OP_ArrayStore, OP_ArrayStoreKeep,
  OP_ArrayLoadRef, OP_ArrayStoreRef, OP_ArrayStoreRefKeep, OP_ArraySlice, OP_ArraySetSlice, OP_ArraySetSliceKeep,
  OP_ArraySliceRef, OP_ArraySetSliceRef, OP_ArraySetSliceRefKeep,
  OP_NewString, OP_PushString, OP_IntToString, OP_BoolToString, OP_FloatToString, OP_StringCopy, OP_StringSize,
  OP_StringLoadChar, OP_StringStoreChar, OP_StringStoreCharKeep, OP_StringSlice, OP_StringSetSlice,
  OP_StringSetSliceKeep, OP_StringCmp, OP_StringConcat,
  OP_IsClass, OP_New, OP_PushStatic, OP_Cast, OP_RefCmp, OP_RefNot, OP_RefBool,
  OP_Call, OP_CallNative, OP_StartThread,
  OP_LoadMember, OP_LoadMemberRef, OP_StoreMember, OP_StoreMemberKeep, OP_StoreMemberRef, OP_StoreMemberRefKeep,
  OP_LoadMyMember, OP_LoadMyMemberRef, OP_StoreMyMember, OP_StoreMyMemberRef, OP_StoreMyMemberKeep,
  OP_StoreMyMemberRefKeep,
  OP_Return, OP_ReturnValue, OP_ReturnRef, OP_Wait, OP_Switch, OP_CallInherited, OP_Bool,
  kOpcodeCount  // 116: every byte from here up is no instruction
};

struct Instruction {
  const char* mnemonic;
  Operands operands;
  int8_t stack;
  bool call;
  const char* effect;
};

// Stack operands read from the deepest to the top: N under T.
inline constexpr Instruction kInstructions[kOpcodeCount] = {
    {"OP_Add", Operands::kNone, -1, false, "N,T -> N+T (int, wraps)"},
    {"OP_Sub", Operands::kNone, -1, false, "N,T -> N-T (int, wraps)"},
    {"OP_Mul", Operands::kNone, -1, false, "N,T -> N*T (int, low 32 bits)"},
    {"OP_Div", Operands::kNone, -1, false, "N,T -> N/T truncating; T = 0 exits ER_DivideByZero"},
    {"OP_Mod", Operands::kNone, -1, false, "N,T -> N%T sign of N; T = 0 exits ER_DivideByZero"},
    {"OP_Neg", Operands::kNone, 0, false, "T -> -T (int)"},
    {"OP_Inc", Operands::kNone, 0, false, "T -> T+1 (int)"},
    {"OP_Dec", Operands::kNone, 0, false, "T -> T-1 (int)"},
    {"OP_IntToFloat", Operands::kNone, 0, false, "T -> float(T)"},
    {"OP_Cmp", Operands::kNone, -1, false, "N,T -> N-T wrapping, tested by a set or not"},
    {"OP_PushZero", Operands::kNone, 1, false, "-> 0 (false, int 0, null)"},
    {"OP_PushOne", Operands::kNone, 1, false, "-> 1 (true, int 1)"},
    {"OP_Not", Operands::kNone, 0, false, "T -> (T = 0)"},
    {"OP_And", Operands::kNone, -1, false, "N,T -> N&T"},
    {"OP_Or", Operands::kNone, -1, false, "N,T -> N|T"},
    {"OP_Xor", Operands::kNone, -1, false, "N,T -> N^T"},
    {"OP_BitNot", Operands::kNone, 0, false, "T -> ~T"},
    {"OP_Shl", Operands::kNone, -1, false, "N,T -> N<<(T mod 32)"},
    {"OP_Shr", Operands::kNone, -1, false, "N,T -> N>>(T mod 32), logical"},
    {"OP_FAdd", Operands::kNone, -1, false, "N,T -> N+T (float)"},
    {"OP_FSub", Operands::kNone, -1, false, "N,T -> N-T (float)"},
    {"OP_FMul", Operands::kNone, -1, false, "N,T -> N*T (float)"},
    {"OP_FDiv", Operands::kNone, -1, false, "N,T -> N/T; T bits all zero exits ER_DivideByZero"},
    {"OP_FMod", Operands::kNone, -1, false, "N,T -> fmod(N,T); T bits all zero exits ER_DivideByZero"},
    {"OP_FNeg", Operands::kNone, 0, false, "T -> -0.0 - T"},
    {"OP_FInc", Operands::kNone, 0, false, "T -> T+1.0"},
    {"OP_FDec", Operands::kNone, 0, false, "T -> T-1.0"},
    {"OP_FloatToInt", Operands::kNone, 0, false, "T -> int(T) toward zero"},
    {"OP_FCmp", Operands::kNone, -1, false, "N,T -> 1/-1/0 by the sign of N-T (NaN: 0)"},
    {"OP_FNot", Operands::kNone, 0, false, "T -> (bits of T = 0)"},
    {"OP_PushConst", Operands::kU32, 1, false, "-> v (int or float bits)"},
    {"OP_LoadLocal", Operands::kU16, 1, false, "-> L[i]"},
    {"OP_LoadLocalRef", Operands::kU16, 1, false, "-> L[i], adds a reference"},
    {"OP_StoreLocal", Operands::kU16, -1, false, "T -> ; L[i] = T"},
    {"OP_StoreLocalKeep", Operands::kU16, 0, false, "T -> T; L[i] = T"},
    {"OP_StoreLocalRef", Operands::kU16, -1, false, "T -> ; releases L[i], the reference moves in"},
    {"OP_StoreLocalRefKeep", Operands::kU16, 0, false, "T -> T; releases L[i], L[i] = T with a reference"},
    {"OP_Pop", Operands::kNone, -1, false, "T ->"},
    {"OP_PopRef", Operands::kNone, -1, false, "T -> ; releases T"},
    {"OP_Dup", Operands::kNone, 1, false, "T -> T,T"},
    {"OP_DupRef", Operands::kNone, 1, false, "T -> T,T, adds a reference"},
    {"OP_Dup2Ref", Operands::kNone, 2, false, "N,T -> N,T,N,T, adds a reference to N"},
    {"OP_Swap", Operands::kNone, 0, false, "N,T -> T,N"},
    {"OP_Jump", Operands::kU32, 0, false, "jump to t"},
    {"OP_JumpFalse", Operands::kU32, -1, false, "T -> ; jump when T = 0"},
    {"OP_JumpTrue", Operands::kU32, -1, false, "T -> ; jump when T != 0"},
    {"OP_JumpFalseKeep", Operands::kU32, 0, false, "T -> T; jump when T = 0"},
    {"OP_JumpTrueKeep", Operands::kU32, 0, false, "T -> T; jump when T != 0"},
    {"OP_JumpLT", Operands::kU32, -1, false, "T -> ; jump when T < 0"},
    {"OP_JumpLE", Operands::kU32, -1, false, "T -> ; jump when T <= 0"},
    {"OP_JumpGT", Operands::kU32, -1, false, "T -> ; jump when T > 0"},
    {"OP_JumpGE", Operands::kU32, -1, false, "T -> ; jump when T >= 0"},
    {"OP_SetLT", Operands::kNone, 0, false, "T -> (T < 0)"},
    {"OP_SetLE", Operands::kNone, 0, false, "T -> (T <= 0)"},
    {"OP_SetGT", Operands::kNone, 0, false, "T -> (T > 0)"},
    {"OP_SetGE", Operands::kNone, 0, false, "T -> (T >= 0)"},
    {"OP_NewArray", Operands::kNone, 0, false, "n -> new plain array of n"},
    {"OP_NewRefArray", Operands::kNone, 0, false, "n -> new reference array of n"},
    {"OP_ArraySize", Operands::kNone, 0, false, "arr -> size; null exits ER_NullArrayReference"},
    {"OP_ArrayCopy", Operands::kNone, 0, false, "arr -> copy of arr"},
    {"OP_ArrayLoad", Operands::kNone, -1, false, "arr,i -> arr[i]"},
    {"OP_ArrayStore", Operands::kNone, -3, false, "arr,i,v -> ; arr[i] = v, grows"},
    {"OP_ArrayStoreKeep", Operands::kNone, -2, false, "arr,i,v -> v; arr[i] = v, grows"},
    {"OP_ArrayLoadRef", Operands::kNone, -1, false, "arr,i -> arr[i], adds a reference"},
    {"OP_ArrayStoreRef", Operands::kNone, -3, false, "arr,i,r -> ; reference moves into arr[i]"},
    {"OP_ArrayStoreRefKeep", Operands::kNone, -2, false, "arr,i,r -> r; arr[i] = r with a reference"},
    {"OP_ArraySlice", Operands::kNone, -2, false, "arr,b,a -> copy of elements a up to b"},
    {"OP_ArraySetSlice", Operands::kNone, -4, false, "arr,b,a,src -> ; elements a up to b become src"},
    {"OP_ArraySetSliceKeep", Operands::kNone, -3, false, "arr,b,a,src -> src; elements a up to b become src"},
    {"OP_ArraySliceRef", Operands::kNone, -2, false, "arr,b,a -> copy of reference elements a up to b"},
    {"OP_ArraySetSliceRef", Operands::kNone, -4, false, "arr,b,a,src -> ; reference elements a up to b become src"},
    {"OP_ArraySetSliceRefKeep", Operands::kNone, -3, false, "arr,b,a,src -> src; as the popping form"},
    {"OP_NewString", Operands::kNone, 1, false, "-> new empty string"},
    {"OP_PushString", Operands::kU16, 1, false, "-> new string of constant k"},
    {"OP_IntToString", Operands::kNone, 0, false, "T -> \"%d\" of T"},
    {"OP_BoolToString", Operands::kNone, 0, false, "T -> \"true\" or \"false\""},
    {"OP_FloatToString", Operands::kNone, 0, false, "T -> \"%f\" of T"},
    {"OP_StringCopy", Operands::kNone, 0, false, "s -> copy of s (null stays null)"},
    {"OP_StringSize", Operands::kNone, 0, false, "s -> length; null exits ER_NullStringReference"},
    {"OP_StringLoadChar", Operands::kNone, -1, false, "s,i -> byte i sign-extended"},
    {"OP_StringStoreChar", Operands::kNone, -3, false, "s,i,c -> ; byte i = c, pads with spaces past the end"},
    {"OP_StringStoreCharKeep", Operands::kNone, -2, false, "s,i,c -> c; as the popping form"},
    {"OP_StringSlice", Operands::kNone, -2, false, "s,b,a -> bytes a up to b"},
    {"OP_StringSetSlice", Operands::kNone, -4, false, "s,b,a,src -> ; bytes a up to b become src"},
    {"OP_StringSetSliceKeep", Operands::kNone, -3, false, "s,b,a,src -> src; as the popping form"},
    {"OP_StringCmp", Operands::kNone, -1, false, "a,b -> text compare (null equals \"\")"},
    {"OP_StringConcat", Operands::kNone, -1, false, "a,b -> a followed by b"},
    {"OP_IsClass", Operands::kU16, 0, false, "r -> r is of class c or derived"},
    {"OP_New", Operands::kU16, 1, false, "-> new instance of class c"},
    {"OP_PushStatic", Operands::kU16, 1, false, "-> the static instance of class c"},
    {"OP_Cast", Operands::kU16, 0, false, "r -> r as class c, or null"},
    {"OP_RefCmp", Operands::kNone, -1, false, "a,b -> 0 when the same instance, else 1"},
    {"OP_RefNot", Operands::kNone, 0, false, "r -> (r = null)"},
    {"OP_RefBool", Operands::kNone, 0, false, "r -> (r != null)"},
    {"OP_Call", Operands::kS16U16, 0, true, "calls script method f of the object at T[o]"},
    {"OP_CallNative", Operands::kS16U16, 0, true, "calls native method f of the object at T[o]"},
    {"OP_StartThread", Operands::kS16U16, 0, true, "starts thread method f of the object at T[o]"},
    {"OP_LoadMember", Operands::kU16, 0, false, "r -> member m of r"},
    {"OP_LoadMemberRef", Operands::kU16, 0, false, "r -> member m of r, adds a reference"},
    {"OP_StoreMember", Operands::kU16, -2, false, "r,v -> ; member m of r = v"},
    {"OP_StoreMemberKeep", Operands::kU16, -1, false, "r,v -> v; member m of r = v"},
    {"OP_StoreMemberRef", Operands::kU16, -2, false, "r,v -> ; reference moves into member m"},
    {"OP_StoreMemberRefKeep", Operands::kU16, -1, false, "r,v -> v; member m of r = v with a reference"},
    {"OP_LoadMyMember", Operands::kU16, 1, false, "-> member m of me"},
    {"OP_LoadMyMemberRef", Operands::kU16, 1, false, "-> member m of me, adds a reference"},
    {"OP_StoreMyMember", Operands::kU16, -1, false, "v -> ; member m of me = v"},
    {"OP_StoreMyMemberRef", Operands::kU16, -1, false, "v -> ; reference moves into member m of me"},
    {"OP_StoreMyMemberKeep", Operands::kU16, 0, false, "v -> v; member m of me = v"},
    {"OP_StoreMyMemberRefKeep", Operands::kU16, 0, false, "v -> v; member m of me = v with a reference"},
    {"OP_Return", Operands::kNone, 0, false, "returns without a value"},
    {"OP_ReturnValue", Operands::kNone, -1, false, "v -> ; returns a plain value"},
    {"OP_ReturnRef", Operands::kNone, -1, false, "r -> ; returns a reference"},
    {"OP_Wait", Operands::kWait, 0, false, "waits for one of n messages, jumps to its handler"},
    {"OP_Switch", Operands::kSwitch, -1, false, "T -> ; jumps to the target of key T, else the default"},
    {"OP_CallInherited", Operands::kS16, 0, true, "calls the overridden base implementation"},
    {"OP_Bool", Operands::kNone, 0, false, "T -> (T != 0)"},
};

// The instruction of an opcode byte; null for a byte that is none (116-255),
// which must never run or decode as an instruction.
constexpr const Instruction* Find(uint8_t opcode) {
  return opcode < kOpcodeCount ? &kInstructions[opcode] : nullptr;
}

// Bytes of the fixed part of an instruction, opcode included; for OP_Wait and
// OP_Switch the part before the table (the table size follows from n).
constexpr uint32_t FixedSize(Operands form) {
  switch (form) {
    case Operands::kNone: return 1;
    case Operands::kU16:
    case Operands::kS16: return 3;
    case Operands::kU32: return 5;
    case Operands::kS16U16: return 5;
    case Operands::kWait:
    case Operands::kSwitch: return 3;
  }
  return 1;
}

// Interpreter exit codes.
enum ExitCode : uint8_t {
  ER_Done, ER_Blocked, ER_IllegalInstruction, ER_DivideByZero, ER_NullArrayReference, ER_ArrayOutOfBounds,
  ER_ArrayRangeError, ER_NullStringReference, ER_StringOutOfBounds, ER_NullReference, ER_ClassCreateError,
  ER_NativeCallError, ER_StackOverflow, ER_NoStackFrame, ER_ThreadError, ER_StackReturnError, ER_Exception,
  ER_LinkError, ER_Timeout,
};

}  // namespace GSInstructionSet

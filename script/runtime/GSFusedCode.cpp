#include "script/runtime/GSFusedCode.h"

#include <algorithm>
#include <cstddef>

namespace GSRuntime::Fused {

using namespace GSInstructionSet;

namespace {

int BinaryOpOf(uint8_t op) {
  switch (op) {
    case OP_Add: return kAdd;
    case OP_Sub: return kSub;
    case OP_Mul: return kMul;
    case OP_And: return kAnd;
    case OP_Or: return kOr;
    case OP_Xor: return kXor;
    case OP_FAdd: return kFAdd;
    case OP_FSub: return kFSub;
    case OP_FMul: return kFMul;
    default: return -1;
  }
}

int TestOf(uint8_t op) {
  switch (op) {
    case OP_SetLT: return kLT;
    case OP_SetLE: return kLE;
    case OP_SetGT: return kGT;
    case OP_SetGE: return kGE;
    case OP_Not: return kZero;
    case OP_Bool: return kNonZero;
    default: return -1;
  }
}

uint16_t U16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32At(const uint8_t* p) { return U16At(p) | uint32_t(U16At(p + 2)) << 16; }

// Offsets of the instructions, in order; stops at the first one that does
// not decode whole, whose offset is left in `at`.
std::vector<uint32_t> InstructionStarts(const uint8_t* code, uint32_t length, uint32_t& at) {
  std::vector<uint32_t> starts;
  at = 0;
  while (at < length) {
    const Instruction* in = Find(code[at]);
    if (!in) break;
    uint32_t size = FixedSize(in->operands);
    if (length - at < size) break;
    if (in->operands == Operands::kWait || in->operands == Operands::kSwitch) {
      const uint32_t n = U16At(code + at + 1);
      const uint32_t table = in->operands == Operands::kWait ? n * 8 : n * 8 + 4;
      if (length - at - size < table) break;
      size += table;
    }
    starts.push_back(at);
    at += size;
  }
  return starts;
}

// Slots popped and pushed by the instructions that may lie between a
// call's object and the call: those that touch only the top of the stack
// and neither jump nor store into a local. False for any other.
bool StackEffect(uint8_t op, int& pops, int& pushes) {
  pushes = 1;
  switch (op) {
    case OP_PushZero: case OP_PushOne: case OP_PushConst: case OP_LoadLocal: case OP_LoadLocalRef:
    case OP_LoadMyMember: case OP_LoadMyMemberRef: case OP_PushString: case OP_NewString: case OP_PushStatic:
    case OP_New:
      pops = 0;
      return true;
    case OP_Neg: case OP_Inc: case OP_Dec: case OP_IntToFloat: case OP_Not: case OP_BitNot: case OP_FNeg:
    case OP_FInc: case OP_FDec: case OP_FloatToInt: case OP_FNot: case OP_Bool: case OP_SetLT: case OP_SetLE:
    case OP_SetGT: case OP_SetGE: case OP_IntToString: case OP_BoolToString: case OP_FloatToString:
    case OP_LoadMember: case OP_LoadMemberRef: case OP_Cast: case OP_IsClass: case OP_RefNot: case OP_RefBool:
    case OP_StringCopy: case OP_StringSize: case OP_ArraySize:
      pops = 1;
      return true;
    case OP_Add: case OP_Sub: case OP_Mul: case OP_Div: case OP_Mod: case OP_Cmp: case OP_And: case OP_Or:
    case OP_Xor: case OP_Shl: case OP_Shr: case OP_FAdd: case OP_FSub: case OP_FMul: case OP_FDiv: case OP_FMod:
    case OP_FCmp: case OP_StringCmp: case OP_StringConcat: case OP_RefCmp: case OP_ArrayLoad: case OP_ArrayLoadRef:
    case OP_StringLoadChar:
      pops = 2;
      return true;
    default:
      return false;
  }
}

// 1 at each offset a jump, a switch or a message handler may land on.
std::vector<uint8_t> JumpTargets(const uint8_t* code, uint32_t length, const std::vector<uint32_t>& starts) {
  std::vector<uint8_t> target(length, 0);
  for (const uint32_t at : starts) {
    const Instruction& in = kInstructions[code[at]];
    auto mark = [&](uint32_t t) {
      if (t < length) target[t] = 1;
    };
    if (code[at] >= OP_Jump && code[at] <= OP_JumpGE) mark(U32At(code + at + 1));
    if (in.operands == Operands::kWait || in.operands == Operands::kSwitch) {
      const uint32_t n = U16At(code + at + 1);
      const uint32_t targets = n + (in.operands == Operands::kSwitch ? 1 : 0);
      for (uint32_t i = 0; i < targets; ++i) mark(U32At(code + at + 3 + 4 * n + 4 * i));
    }
  }
  return target;
}

// A run this long between a push and the instruction that takes it is not
// worth the walk.
constexpr size_t kLongestRun = 64;

}  // namespace

std::vector<CallObject> FindCallObjects(const uint8_t* code, uint32_t length,
                                        const std::function<int(uint32_t)>& callResult) {
  uint32_t end = 0;
  const std::vector<uint32_t> starts = InstructionStarts(code, length, end);
  const std::vector<uint8_t> target = JumpTargets(code, length, starts);
  std::vector<CallObject> found;
  for (size_t n = 0; n < starts.size(); ++n) {
    const uint8_t first = code[starts[n]];
    if (first != OP_LoadLocalRef && first != OP_PushStatic) continue;
    // Slots from the object up to the top, the object included.
    int64_t above = 1;
    for (size_t k = n + 1; k < starts.size() && k <= n + kLongestRun; ++k) {
      const uint32_t at = starts[k];
      if (target[at]) break;
      const uint8_t op = code[at];
      int pops = 0, pushes = 0;
      if (op == OP_Call || op == OP_CallNative) {
        const int64_t slots = 1 - int64_t(static_cast<int16_t>(U16At(code + at + 1)));
        if (op == OP_Call && slots == above) {
          found.push_back(CallObject{starts[n], at});
          break;
        }
        pushes = callResult(at);
        if (slots < 1 || pushes < 0) break;
        pops = int(slots);
      } else if (!StackEffect(op, pops, pushes)) {
        break;
      }
      if (above - pops < 1) break;
      above += pushes - pops;
    }
  }
  return found;
}

std::vector<MemberArray> FindMemberArrays(const uint8_t* code, uint32_t length, uint8_t load) {
  uint32_t end = 0;
  const std::vector<uint32_t> starts = InstructionStarts(code, length, end);
  const std::vector<uint8_t> target = JumpTargets(code, length, starts);
  std::vector<MemberArray> found;
  for (size_t n = 0; n < starts.size(); ++n) {
    if (code[starts[n]] != load) continue;
    // Slots from the array up to the top, the array included.
    int64_t above = 1;
    for (size_t k = n + 1; k < starts.size() && k <= n + kLongestRun; ++k) {
      const uint32_t at = starts[k];
      if (target[at]) break;
      const uint8_t op = code[at];
      if ((op == OP_ArrayLoad && above == 2) || (op == OP_ArrayStore && above == 3)) {
        found.push_back(MemberArray{starts[n], at});
        break;
      }
      // Making an object or a static instance runs script, which may store
      // into the member.
      int pops = 0, pushes = 0;
      if (op == OP_New || op == OP_PushStatic || !StackEffect(op, pops, pushes) || above - pops < 1) break;
      above += pushes - pops;
    }
  }
  return found;
}

std::vector<uint8_t> FuseCode(const uint8_t* code, uint32_t length, const std::vector<uint32_t>& referenceLocals) {
  std::vector<uint8_t> out(code, code + length);
  uint32_t end = 0;
  const std::vector<uint32_t> starts = InstructionStarts(code, length, end);
  // A byte that is no instruction must stay one in the copy, where the bytes
  // above the instruction set name fused forms.
  if (end < length && code[end] >= kOpcodeCount) out[end] = kIllegal;
  const size_t count = starts.size();
  // The opcode of the instruction k after the current one, or none.
  size_t n = 0;
  auto op = [&](size_t k) { return n + k < count ? int(code[starts[n + k]]) : -1; };
  auto operand = [&](size_t k) { return U16At(code + starts[n + k] + 1); };

  // Instructions a fused form runs as part of it (not its first).
  std::vector<uint8_t> inside(length, 0);
  // A local that holds its own count of what it holds (never `me`, local 0).
  auto IsReferenceLocal = [&](uint32_t local) {
    return local != 0 && std::find(referenceLocals.begin(), referenceLocals.end(), local) != referenceLocals.end();
  };
  while (n < count) {
    int fused = -1;
    size_t taken = 0;
    const int first = op(0);
    if ((first == OP_LoadMyMemberRef || (first == OP_LoadLocalRef && IsReferenceLocal(operand(0)))) &&
        op(1) == OP_LoadLocal && op(2) == first && operand(2) == operand(0) && op(3) == OP_LoadLocal &&
        operand(3) == operand(1) && op(4) == OP_ArrayLoad && (op(5) == OP_LoadLocal || op(5) == OP_PushConst) &&
        op(6) >= 0 && BinaryOpOf(uint8_t(op(6))) >= 0 && op(7) == OP_ArrayStore) {
      fused = first == OP_LoadMyMemberRef ? kArrayUpdateMember : kArrayUpdateLocal, taken = 8;
    } else if (first == OP_LoadLocal && op(1) == OP_PushConst && op(2) == OP_Cmp && TestOf(uint8_t(op(3))) >= 0 &&
        op(4) == OP_JumpFalse) {
      fused = kLocalConstBranch + TestOf(uint8_t(op(3))), taken = 5;
    } else if (first == OP_LoadLocal && (op(1) == OP_PushZero || op(1) == OP_PushOne) && op(2) == OP_Cmp &&
               TestOf(uint8_t(op(3))) >= 0 && op(4) == OP_JumpFalse) {
      fused = kLocalSmallBranch, taken = 5;
    } else if (first == OP_LoadLocal && op(1) == OP_LoadLocal && op(2) == OP_Cmp && TestOf(uint8_t(op(3))) >= 0 &&
               op(4) == OP_JumpFalse) {
      fused = kLocalLocalBranch + TestOf(uint8_t(op(3))), taken = 5;
    } else if (first == OP_PushConst && op(1) == OP_Cmp && TestOf(uint8_t(op(2))) >= 0 && op(3) == OP_JumpFalse) {
      fused = kConstBranch + TestOf(uint8_t(op(2))), taken = 4;
    } else if (first == OP_Cmp && TestOf(uint8_t(op(1))) >= 0 && op(2) == OP_JumpFalse) {
      fused = kCmpBranch + TestOf(uint8_t(op(1))), taken = 3;
    } else if (first == OP_LoadLocal && op(1) == OP_Dup && (op(2) == OP_Inc || op(2) == OP_Dec) &&
               op(3) == OP_StoreLocal && operand(3) == operand(0) && op(4) == OP_Pop) {
      if (op(5) == OP_Jump) fused = kStepLocalJump, taken = 6;
      else fused = kStepLocal, taken = 5;
    } else if (first == OP_LoadLocalRef && op(1) == OP_LoadLocal && op(2) == OP_LoadLocal && op(3) == OP_ArrayStore) {
      fused = kArrayStoreLocals, taken = 4;
    } else if (first == OP_LoadLocalRef && op(1) == OP_LoadLocal && op(2) == OP_ArrayLoad) {
      fused = kArrayLoadLocals, taken = 3;
    } else if (first == OP_LoadMyMemberRef && op(1) == OP_LoadLocal && op(2) == OP_ArrayLoad) {
      fused = kArrayLoadMyMemberLocal, taken = 3;
    } else if (first == OP_LoadLocal && op(1) == OP_PushOne && (op(2) == OP_Add || op(2) == OP_Sub)) {
      fused = op(2) == OP_Add ? kLocalAddOne : kLocalSubOne, taken = 3;
    } else if (first == OP_LoadLocal && op(1) == OP_ReturnValue) {
      fused = kLocalReturn, taken = 2;
    } else if (first == OP_LoadLocal && (op(1) == OP_LoadLocal || op(1) == OP_PushConst) &&
               BinaryOpOf(uint8_t(op(2))) >= 0) {
      // Both operands from the frame or the code.
      const bool store = op(3) == OP_StoreLocal;
      const BinaryForm form = op(1) == OP_LoadLocal ? (store ? kLocalLocalOpStore : kLocalLocalOp)
                                                    : (store ? kLocalConstOpStore : kLocalConstOp);
      fused = kBinary + int(form) * int(kBinaryOpCount) + BinaryOpOf(uint8_t(op(2))), taken = store ? 4 : 3;
    } else if ((first == OP_LoadLocal || first == OP_PushConst) && BinaryOpOf(uint8_t(op(1))) >= 0) {
      const bool store = op(2) == OP_StoreLocal;
      const BinaryForm form = first == OP_LoadLocal ? (store ? kLocalOpStore : kLocalOp)
                                                    : (store ? kConstOpStore : kConstOp);
      fused = kBinary + int(form) * int(kBinaryOpCount) + BinaryOpOf(uint8_t(op(1))), taken = store ? 3 : 2;
    } else if (first >= 0 && BinaryOpOf(uint8_t(first)) >= 0 && op(1) == OP_StoreLocal) {
      fused = kBinary + int(kOpStore) * int(kBinaryOpCount) + BinaryOpOf(uint8_t(first)), taken = 2;
    }
    if (fused < 0) {
      ++n;
      continue;
    }
    out[starts[n]] = static_cast<uint8_t>(fused);
    for (size_t k = 1; k < taken; ++k) inside[starts[n + k]] = 1;
    n += taken;
  }
  // A product with a constant, then a constant added and stored.
  auto binary = [](BinaryForm form, BinaryOp op) { return kBinary + int(form) * int(kBinaryOpCount) + int(op); };
  for (const uint32_t at : starts) {
    const bool intMul = out[at] == binary(kLocalConstOp, kMul), floatMul = out[at] == binary(kLocalConstOp, kFMul);
    if ((!intMul && !floatMul) || uint64_t(at) + 18 > length) continue;
    const uint8_t next = out[at + 9];
    if (intMul && (next == binary(kConstOpStore, kAdd) || next == binary(kConstOpStore, kSub))) out[at] = kMulAdd;
    else if (floatMul && next == binary(kConstOpStore, kFAdd)) out[at] = kFMulAdd;
    else if (floatMul && next == binary(kConstOpStore, kFSub)) out[at] = kFMulSub;
  }
  // A loop step whose jump lands on the loop's test runs the test too.
  for (const uint32_t at : starts) {
    if (out[at] != kStepLocalJump) continue;
    const uint32_t target = U32At(code + at + 10);
    if (!std::binary_search(starts.begin(), starts.end(), target)) continue;
    const int test = out[target] - kLocalConstBranch;
    if (test < 0 || test >= kTestCount) continue;
    out[at] = static_cast<uint8_t>((code[at + 4] == OP_Inc ? kIncLocalLoop : kDecLocalLoop) + test);
  }
  // Elements of arrays that members hold, on instructions no fused form
  // took.
  for (const MemberArray& m : FindMemberArrays(code, length)) {
    if (out[m.push] != code[m.push] || out[m.use] != code[m.use] || inside[m.push] || inside[m.use]) continue;
    out[m.push] = kLoadMyMemberBorrowed;
    out[m.use] = code[m.use] == OP_ArrayLoad ? kArrayLoadBorrowed : kArrayStoreBorrowed;
  }
  // And of arrays that reference locals hold (never `me`, local 0): the
  // local is pushed uncounted, as a call's object it holds is.
  for (const MemberArray& m : FindMemberArrays(code, length, OP_LoadLocalRef)) {
    if (out[m.push] != code[m.push] || out[m.use] != code[m.use] || inside[m.push] || inside[m.use]) continue;
    const uint32_t local = U16At(code + m.push + 1);
    if (local == 0 || std::find(referenceLocals.begin(), referenceLocals.end(), local) == referenceLocals.end())
      continue;
    out[m.push] = kLoadLocalBorrowed;
    out[m.use] = code[m.use] == OP_ArrayLoad ? kArrayLoadBorrowed : kArrayStoreBorrowed;
  }
  return out;
}

}  // namespace GSRuntime::Fused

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

}  // namespace

std::vector<uint8_t> FuseCode(const uint8_t* code, uint32_t length) {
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

  while (n < count) {
    int fused = -1;
    size_t taken = 0;
    const int first = op(0);
    if (first == OP_LoadLocal && op(1) == OP_PushConst && op(2) == OP_Cmp && TestOf(uint8_t(op(3))) >= 0 &&
        op(4) == OP_JumpFalse) {
      fused = kLocalConstBranch + TestOf(uint8_t(op(3))), taken = 5;
    } else if (first == OP_LoadLocal && op(1) == OP_LoadLocal && op(2) == OP_Cmp && TestOf(uint8_t(op(3))) >= 0 &&
               op(4) == OP_JumpFalse) {
      fused = kLocalLocalBranch + TestOf(uint8_t(op(3))), taken = 5;
    } else if (first == OP_PushConst && op(1) == OP_Cmp && TestOf(uint8_t(op(2))) >= 0 && op(3) == OP_JumpFalse) {
      fused = kConstBranch + TestOf(uint8_t(op(2))), taken = 4;
    } else if (first == OP_Cmp && TestOf(uint8_t(op(1))) >= 0 && op(2) == OP_JumpFalse) {
      fused = kCmpBranch + TestOf(uint8_t(op(1))), taken = 3;
    } else if (first == OP_LoadLocal && op(1) == OP_Dup && (op(2) == OP_Inc || op(2) == OP_Dec) &&
               op(3) == OP_StoreLocal && operand(3) == operand(0) && op(4) == OP_Pop) {
      const bool inc = op(2) == OP_Inc;
      if (op(5) == OP_Jump) fused = inc ? kIncLocalJump : kDecLocalJump, taken = 6;
      else fused = inc ? kIncLocal : kDecLocal, taken = 5;
    } else if (first == OP_LoadLocalRef && op(1) == OP_LoadLocal && op(2) == OP_LoadLocal && op(3) == OP_ArrayStore) {
      fused = kArrayStoreLocals, taken = 4;
    } else if (first == OP_LoadLocalRef && op(1) == OP_LoadLocal && op(2) == OP_ArrayLoad) {
      fused = kArrayLoadLocals, taken = 3;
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
    n += taken;
  }
  // A product with a constant, then a constant added and stored.
  auto binary = [](BinaryForm form, BinaryOp op) { return kBinary + int(form) * int(kBinaryOpCount) + int(op); };
  for (const uint32_t at : starts) {
    const bool intMul = out[at] == binary(kLocalConstOp, kMul), floatMul = out[at] == binary(kLocalConstOp, kFMul);
    if ((!intMul && !floatMul) || uint64_t(at) + 18 > length) continue;
    const uint8_t next = out[at + 9];
    if (intMul && next == binary(kConstOpStore, kAdd)) out[at] = kMulAdd;
    else if (intMul && next == binary(kConstOpStore, kSub)) out[at] = kMulSub;
    else if (floatMul && next == binary(kConstOpStore, kFAdd)) out[at] = kFMulAdd;
    else if (floatMul && next == binary(kConstOpStore, kFSub)) out[at] = kFMulSub;
  }
  // A loop step whose jump lands on the loop's test runs the test too.
  for (const uint32_t at : starts) {
    if (out[at] != kIncLocalJump && out[at] != kDecLocalJump) continue;
    const uint32_t target = U32At(code + at + 10);
    if (!std::binary_search(starts.begin(), starts.end(), target)) continue;
    const int test = out[target] - kLocalConstBranch;
    if (test < 0 || test >= kTestCount) continue;
    out[at] = static_cast<uint8_t>((out[at] == kIncLocalJump ? kIncLocalLoop : kDecLocalLoop) + test);
  }
  return out;
}

}  // namespace GSRuntime::Fused

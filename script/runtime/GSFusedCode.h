#pragma once
// The form of a function's code that the interpreter runs: a copy of the
// checked bytecode in which the first byte of each hot instruction sequence
// the compiler emits is replaced by a fused opcode (116 and up, bytes that
// are no instruction in a library) that runs the whole sequence in one
// dispatch.
//
// Only that first byte changes: the operands, every other opcode, the length
// and so every offset stay those of the library, so line tables, return and
// resume offsets, jump targets and the runaway byte count read the copy as
// they read the original. A jump into the middle of a fused sequence runs
// the original instructions there. Sequences never overlap, so the opcodes
// inside one are always the original ones.
//
// Calls are rewritten in pairs, the push of a call's object and the call
// (FindCallObjects): no jump lands between the two, so every run that
// reaches such a call went through its push.

#include <cstdint>
#include <functional>
#include <vector>

#include "script/isa/GSInstructionSet.h"

namespace GSRuntime::Fused {

// The binary operations that cannot fail, in the order of the fused forms.
enum BinaryOp : uint8_t { kAdd, kSub, kMul, kAnd, kOr, kXor, kFAdd, kFSub, kFMul, kBinaryOpCount };

// Where the two operands of a fused binary operation come from and where its
// result goes; `T` is the stack top before the sequence.
enum BinaryForm : uint8_t {
  kLocalOp,            // LoadLocal a; op              T = T op L[a]
  kConstOp,            // PushConst k; op              T = T op k
  kOpStore,            // op; StoreLocal d             L[d] = N op T, pops both
  kLocalOpStore,       // LoadLocal a; op; StoreLocal d
  kConstOpStore,       // PushConst k; op; StoreLocal d
  kLocalLocalOp,       // LoadLocal a; LoadLocal b; op            pushes L[a] op L[b]
  kLocalConstOp,       // LoadLocal a; PushConst k; op            pushes L[a] op k
  kLocalLocalOpStore,  // LoadLocal a; LoadLocal b; op; StoreLocal d
  kLocalConstOpStore,  // LoadLocal a; PushConst k; op; StoreLocal d
  kBinaryFormCount
};

// The tests a compare can be followed by before its JumpFalse, in the order
// of the fused compare-and-branch forms.
enum Test : uint8_t { kLT, kLE, kGT, kGE, kZero, kNonZero, kTestCount };

enum Opcode : uint8_t {
  // LoadLocal a; PushConst k; Cmp; test; JumpFalse t   (15 bytes), one per test
  kLocalConstBranch = GSInstructionSet::kOpcodeCount,
  // LoadLocal a; LoadLocal b; Cmp; test; JumpFalse t   (13 bytes)
  kLocalLocalBranch = kLocalConstBranch + kTestCount,
  // PushConst k; Cmp; test; JumpFalse t                (12 bytes)
  kConstBranch = kLocalLocalBranch + kTestCount,
  // Cmp; test; JumpFalse t                            (7 bytes)
  kCmpBranch = kConstBranch + kTestCount,
  // LoadLocal a; Dup; Inc or Dec; StoreLocal a; Pop    (9 bytes): `a++;` or
  // `a--;`, as the byte at +4 says
  kStepLocal = kCmpBranch + kTestCount,
  // The same followed by Jump t                        (14 bytes): a loop
  // step, up or down as its Inc or Dec (the byte at +4) says
  kStepLocalJump,
  // LoadLocal a; PushZero or PushOne; Cmp; test; JumpFalse t   (11 bytes):
  // the test a branch on a local against 0 or 1 makes is its own byte at +5
  kLocalSmallBranch,
  // kStepLocalJump whose target is a kLocalConstBranch: the step and the
  // test of a counted loop, one per test of the branch.
  kIncLocalLoop = kLocalSmallBranch + 1,
  kDecLocalLoop = kIncLocalLoop + kTestCount,
  // LoadLocalRef a; LoadLocal i; LoadLocal v; ArrayStore   (10 bytes)
  kArrayStoreLocals = kDecLocalLoop + kTestCount,
  // LoadLocalRef a; LoadLocal i; ArrayLoad                 (7 bytes)
  kArrayLoadLocals,
  // LoadLocal a; PushOne; Add or Sub                       (5 bytes)
  kLocalAddOne,
  kLocalSubOne,
  // LoadLocal a; ReturnValue                               (4 bytes)
  kLocalReturn,
  // LoadLocal a; PushConst k; Mul; PushConst c; Add; StoreLocal d  (18 bytes):
  // L[d] = L[a] * k + c with the product kept out of the stack, so a
  // recurrence (`x = x * k + c`) waits on one store a turn, not two. The
  // integer form adds or subtracts, as the byte at +14 says.
  kMulAdd,
  kFMulAdd,
  kFMulSub,
  // One per form and operation: kBinary + form * kBinaryOpCount + op.
  kBinary,
  // Calls whose object the same straight run of code pushed (see
  // FindCallObjects). kLoadLocalBorrowed replaces the LoadLocalRef of a
  // local that holds its own count for the whole call (me or a reference
  // local) and pushes the reference without counting it again; the
  // kCallBorrowed that consumes it marks the callee's frame so that leaving
  // it does not release it.
  kLoadLocalBorrowed = kBinary + int(kBinaryFormCount) * int(kBinaryOpCount),
  kCallBorrowed,
  // A call on the instance of a static class that a PushStatic of the run
  // pushed: its callee was found once, when the copy was made.
  kCallStatic,
  // A kCallBorrowed on `me` of a final function of the running function's
  // own class: no class can put another function in its place, so the
  // callee was found once, and `me` is already the block it runs on.
  kCallFinal,
  // The same for a function of that class that no class loaded when the
  // copy was made puts another function in place of: good while no library
  // has come or gone since, when LibrariesChanged makes it a kCallBorrowed.
  kCallMine,
  // An element of an array a member of `me` holds, read or written (plain
  // values) without a count taken and dropped on the array: the
  // kLoadMyMemberBorrowed pushes the member uncounted, and the
  // kArrayLoadBorrowed or kArrayStoreBorrowed that takes it (see
  // FindMemberArrays) releases nothing.
  kLoadMyMemberBorrowed,
  kArrayLoadBorrowed,
  kArrayStoreBorrowed,
  // LoadMyMemberRef m; LoadLocal i; ArrayLoad              (7 bytes)
  kArrayLoadMyMemberLocal,
  // An element of an array a member of `me` (or a reference local, never
  // `me`) holds, changed in place by a binary operation (`a[i] = a[i] op x`):
  //   LoadMyMemberRef m; LoadLocal i; LoadMyMemberRef m; LoadLocal i;
  //   ArrayLoad; LoadLocal d or PushConst k; op; ArrayStore    (18 or 20 bytes)
  // with the same m and i both times, as the bytes at +13 and +16 or +18 say.
  // Nothing between the pushes and the store can change the member or the
  // local, so the array is taken without a count.
  kArrayUpdateMember,
  kArrayUpdateLocal,
  kEnd,
};
static_assert(kEnd <= 255, "fused opcodes must fit a byte below kIllegal");
// A byte that is no instruction in either form.
inline constexpr uint8_t kIllegal = 255;

// Bytes of each fused binary form.
inline constexpr uint8_t kBinaryFormSize[kBinaryFormCount] = {4, 6, 4, 7, 9, 7, 9, 10, 12};

// An OP_LoadMyMemberRef at `push` whose value is, on every path, the array
// that the OP_ArrayLoad or OP_ArrayStore at `use` takes: the code between
// them runs straight (no jump lands in it), only moves values about on the
// stack above that slot, and can change no member of any object (no call,
// no store, no object made, no static instance looked up), so the member
// still holds the array, and its count, when `use` runs.
// With load OP_LoadLocalRef, the same for an array a local holds: nothing
// between can store into the local either.
struct MemberArray {
  uint32_t push = 0;
  uint32_t use = 0;
};
std::vector<MemberArray> FindMemberArrays(const uint8_t* code, uint32_t length,
                                          uint8_t load = GSInstructionSet::OP_LoadMyMemberRef);

// The runnable copy of code that the loader has checked (every instruction
// decodes and the last one leaves). Code that does not decode is copied as
// it is from the first byte that does not, which becomes kIllegal when it is
// no opcode.
// referenceLocals: the function's reference locals (each holds its own
// count until stored over), whose arrays an element access may take
// uncounted as a member's.
std::vector<uint8_t> FuseCode(const uint8_t* code, uint32_t length,
                              const std::vector<uint32_t>& referenceLocals = {});

// A script call (OP_Call at `call`) whose object slot is, on every path
// that reaches the call, the value the instruction at `push` (an
// OP_LoadLocalRef or OP_PushStatic) pushed: the code between them runs
// straight (no jump leaves it, no jump, switch or message handler lands in
// it), stores into no local, and neither pops nor copies that slot.
struct CallObject {
  uint32_t push = 0;
  uint32_t call = 0;
};
// The pairs of checked code. `callResult` gives the slots (0 or 1) a
// call or native call at an offset leaves, or -1 when not known, which
// ends the search for a pair across it.
std::vector<CallObject> FindCallObjects(const uint8_t* code, uint32_t length,
                                        const std::function<int(uint32_t)>& callResult);

}  // namespace GSRuntime::Fused

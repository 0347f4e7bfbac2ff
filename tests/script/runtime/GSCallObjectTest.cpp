/*
 * Feeds small hand-assembled code sequences to FindCallObjects and FindMemberArrays and compares
 * the pairs of code offsets they return. Each pair joins the instruction that pushes a reference
 * with the call or element access that takes it. Assemble lays out the bytes, so the expected
 * offsets follow from instruction sizes: a load of a local takes three bytes, a call five, an
 * addition one. An empty list means no pair may be made, because of what lies between or because
 * the use is of another kind.
 */
#include "script/runtime/GSFusedCode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "script/isa/GSInstructionSet.h"

namespace {

using namespace GSInstructionSet;
using GSRuntime::Fused::CallObject;
using GSRuntime::Fused::FindCallObjects;
using GSRuntime::Fused::FindMemberArrays;
using GSRuntime::Fused::MemberArray;

// One instruction: the opcode, then each operand as its form lays it out.
struct Op {
  uint8_t opcode;
  std::vector<int32_t> operands = {};
};

std::vector<uint8_t> Assemble(std::initializer_list<Op> ops) {
  std::vector<uint8_t> code;
  auto u16 = [&](int32_t v) {
    // Low byte first: 2 becomes 02 00, and -1 becomes FF FF.
    code.push_back(uint8_t(v));
    code.push_back(uint8_t(v >> 8));
  };
  for (const Op& op : ops) {
    code.push_back(op.opcode);
    // The instruction table decides the layout, so a case lists only values; at() throws when one
    // is missing, where a short instruction would shift the offsets after it.
    switch (kInstructions[op.opcode].operands) {
      case Operands::kU16: case Operands::kS16: u16(op.operands.at(0)); break;
      case Operands::kS16U16: u16(op.operands.at(0)), u16(op.operands.at(1)); break;
      case Operands::kU32:
        u16(op.operands.at(0) & 0xFFFF), u16(int32_t(uint32_t(op.operands.at(0)) >> 16));
        break;
      default: break;
    }
  }
  return code;
}

struct PairCase {
  const char* name;
  std::vector<uint8_t> code;
  // The scan needs this to follow the stack depth past a nested call. With -1 the outer object's
  // place is lost, and only the inner pair, complete at its own call, remains.
  int callResult;  // what every call leaves: 0, 1, or -1 for not known
  // The comparison is ordered: with nested calls the outer push at 0 comes before the inner one at
  // 3, although the inner call at 9 precedes the outer at 14.
  std::vector<std::pair<uint32_t, uint32_t>> expected;  // push, call; in the order of the pushes
};

// A call's first operand places the object relative to the top of the stack: 0 is the top, -1 the
// value below it, under one argument. In the first case the two loads fill bytes 0 to 5, PushOne
// and Sub bytes 6 and 7, and the call starts at 8, hence {0, 8}. The object must stay in place and
// uncopied until its call, with no jump into or out of the stretch and no store into the local it
// came from, which could drop the reference being lent.
TEST(GSCallObjectTest, PairsAnObjectWithTheCallThatTakesItOnAStraightRun) {
  const PairCase cases[] = {
      {"me and an argument computed in between",
       Assemble({{OP_LoadLocalRef, {0}}, {OP_LoadLocal, {1}}, {OP_PushOne}, {OP_Sub}, {OP_Call, {-1, 2}},
                 {OP_ReturnValue}}),
       1, {{0, 8}}},
      {"a static instance", Assemble({{OP_PushStatic, {2}}, {OP_LoadLocal, {1}}, {OP_Call, {-1, 0}}, {OP_Return}}),
       0, {{0, 6}}},
      {"a call nested in the arguments pairs both",
       Assemble({{OP_LoadLocalRef, {0}}, {OP_LoadLocalRef, {0}}, {OP_LoadLocal, {1}}, {OP_Call, {-1, 2}},
                 {OP_Call, {-1, 2}}, {OP_ReturnValue}}),
       1, {{0, 14}, {3, 9}}},
      {"an inner call of unknown result ends the run",
       Assemble({{OP_LoadLocalRef, {0}}, {OP_LoadLocalRef, {0}}, {OP_LoadLocal, {1}}, {OP_Call, {-1, 2}},
                 {OP_Call, {-1, 2}}, {OP_ReturnValue}}),
       -1, {{3, 9}}},
      {"a reference pushed as an argument is not the object",
       Assemble({{OP_LoadLocalRef, {1}}, {OP_LoadLocalRef, {2}}, {OP_Call, {-1, 0}}, {OP_Return}}), 0, {{0, 6}}},
      {"a jump that lands between them",
       Assemble({{OP_LoadLocalRef, {0}}, {OP_LoadLocal, {1}}, {OP_Call, {-1, 0}}, {OP_Jump, {3}}}), 0, {}},
      {"a jump that leaves between them",
       Assemble({{OP_LoadLocalRef, {0}}, {OP_LoadLocal, {1}}, {OP_JumpFalse, {12}}, {OP_PushOne}, {OP_Call, {-1, 0}},
                 {OP_Return}}),
       0, {}},
      {"a store into a local between them",
       Assemble({{OP_LoadLocalRef, {1}}, {OP_PushZero}, {OP_StoreLocalRef, {1}}, {OP_PushOne}, {OP_Call, {-1, 0}},
                 {OP_Return}}),
       0, {}},
      {"the object copied", Assemble({{OP_LoadLocalRef, {1}}, {OP_DupRef}, {OP_Call, {-1, 0}}, {OP_Return}}), 0, {}},
      {"the object swapped under its argument",
       Assemble({{OP_LoadLocalRef, {1}}, {OP_PushZero}, {OP_Swap}, {OP_Call, {-1, 0}}, {OP_Return}}), 0, {}},
      {"the object used by a member load",
       Assemble({{OP_LoadLocalRef, {1}}, {OP_LoadMemberRef, {2}}, {OP_Call, {0, 0}}, {OP_Return}}), 0, {}},
      {"the object taken by a native call",
       Assemble({{OP_LoadLocalRef, {0}}, {OP_CallNative, {0, 1}}, {OP_Return}}), 0, {}},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The callback ignores its argument, so inner and outer calls of a case leave the same result
    // count.
    const std::vector<CallObject> found =
        FindCallObjects(c.code.data(), uint32_t(c.code.size()), [&](uint32_t) { return c.callResult; });
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (const CallObject& o : found) pairs.emplace_back(o.push, o.call);
    EXPECT_EQ(pairs, c.expected);
  }
}

// An array a member holds is lent to the element access that takes it only
// where nothing between can store into a member: the code runs straight and
// neither calls, stores, makes an object nor looks up a static instance.
TEST(GSCallObjectTest, PairsAMemberArrayWithTheElementAccessThatTakesIt) {
  // In the second case the array pushed at 0 waits under the index and the value until the store
  // at 17, while the same member pushed at 6 is used up by the load at 12. The pairs may nest
  // because a load changes no member.
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    std::vector<std::pair<uint32_t, uint32_t>> expected;  // push, use; in the order of the pushes
  } const cases[] = {
      {"a load with a computed index",
       Assemble({{OP_LoadMyMemberRef, {2}}, {OP_LoadLocal, {1}}, {OP_PushOne}, {OP_Add}, {OP_ArrayLoad},
                 {OP_ReturnValue}}),
       {{0, 8}}},
      {"a store whose value loads from the same member",
       Assemble({{OP_LoadMyMemberRef, {2}}, {OP_LoadLocal, {1}}, {OP_LoadMyMemberRef, {2}}, {OP_LoadLocal, {1}},
                 {OP_ArrayLoad}, {OP_LoadLocal, {3}}, {OP_FAdd}, {OP_ArrayStore}, {OP_Return}}),
       {{0, 17}, {6, 12}}},
      {"a keeping store and a counted load are left alone",
       Assemble({{OP_LoadMyMemberRef, {2}}, {OP_LoadLocal, {1}}, {OP_PushOne}, {OP_ArrayStoreKeep},
                 {OP_LoadMyMemberRef, {2}}, {OP_LoadLocal, {1}}, {OP_ArrayLoadRef}, {OP_ReturnValue}}),
       {}},
      {"a call in the value",
       Assemble({{OP_LoadMyMemberRef, {2}}, {OP_LoadLocal, {1}}, {OP_LoadLocalRef, {0}}, {OP_Call, {0, 3}},
                 {OP_ArrayStore}, {OP_Return}}),
       {}},
      {"an object made in the value",
       Assemble({{OP_LoadMyMemberRef, {2}}, {OP_LoadLocal, {1}}, {OP_New, {1}}, {OP_RefBool}, {OP_ArrayStore},
                 {OP_Return}}),
       {}},
      {"a static instance looked up in the value",
       Assemble({{OP_LoadMyMemberRef, {2}}, {OP_LoadLocal, {1}}, {OP_PushStatic, {1}}, {OP_LoadMember, {3}},
                 {OP_ArrayStore}, {OP_Return}}),
       {}},
      {"a member stored in the value",
       Assemble({{OP_LoadMyMemberRef, {2}}, {OP_LoadLocal, {1}}, {OP_PushZero}, {OP_StoreMyMemberRefKeep, {2}},
                 {OP_ArrayStore}, {OP_Return}}),
       {}},
      {"a jump that lands between them",
       Assemble({{OP_LoadMyMemberRef, {2}}, {OP_LoadLocal, {1}}, {OP_ArrayLoad}, {OP_Jump, {3}}}), {}},
      {"the array copied", Assemble({{OP_LoadMyMemberRef, {2}}, {OP_DupRef}, {OP_ArraySize}, {OP_ArrayLoad}}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    // No callback is needed here: a call between push and use rules the pair out whatever it
    // returns.
    for (const MemberArray& m : FindMemberArrays(c.code.data(), uint32_t(c.code.size())))
      pairs.emplace_back(m.push, m.use);
    EXPECT_EQ(pairs, c.expected);
  }
}

}  // namespace

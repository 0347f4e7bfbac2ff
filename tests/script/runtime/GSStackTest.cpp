#include "script/runtime/GSStack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "RuntimeTestSupport.h"
#include "platform/zun/standard/File.h"
#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/GSScriptLog.h"
#include "script/runtime/GSThread.h"

namespace {

using namespace GSRuntime;
using ::testing::ElementsAre;

// A function with the given frame sizes and no library.
struct TestFunction {
  TestFunction(const char* name, int32_t advance, int32_t locals, int32_t frame, int32_t needed,
               std::vector<uint32_t> references = {}, std::vector<uint32_t> lines = {}) {
    record.stackAdvance = advance;
    record.localsOffset = locals;
    record.frameOffset = frame;
    record.slotsNeeded = needed;
    record.referenceSlots = std::move(references);
    record.lines = std::move(lines);
    function.name = name;
    function.record = &record;
  }
  ImageFunction record;
  GSFunction function;
};

std::vector<uint64_t> g_released;

class GSStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_released.clear();
    g_referenceResolvers.release = [](uint64_t r) { g_released.push_back(r); };
  }
  void TearDown() override { g_referenceResolvers = GSReferenceResolvers(); }
  RuntimeTest::LogCapture log;
};

// Each call pushes the object and one argument, then enters a frame that
// advances four slots: six slots a level, the frame reaching 5 past the top.
TEST_F(GSStackTest, RecursionStopsAtTheDepthTheFrameSizesPredict) {
  TestFunction recurse("$int@Yard::Deep(int)", 4, -1, 1, 6);
  GSStack stack;
  int depth = 0;
  for (;;) {
    // The frame needs 6 slots above the argument: it fits while
    // 6 <= 1024 - (top + 2), top being 6 * depth - 1.
    if (!stack.PushRef(0) || !stack.PushInt(depth)) break;
    if (!stack.PushFrame(recurse.function, 10)) {
      stack.Pop();
      stack.Pop();
      break;
    }
    ++depth;
  }
  EXPECT_EQ(depth, (1024 - 6 - 1) / 6 + 1);  // 170
  const std::vector<std::string> lines = log.Take();
  ASSERT_EQ(lines.size(), 1u + depth);
  EXPECT_EQ(lines[0], "GSStack overflow...");
  EXPECT_EQ(lines[1], "function $int@Yard::Deep(int)");
  // Unwinding pops every frame back to the first object slot.
  for (int i = 0; i < depth; ++i) ASSERT_TRUE(stack.PopFrame()) << i;
  EXPECT_FALSE(stack.PopFrame());
  EXPECT_EQ(stack.CurrentFrame(), GSStack::kNoFrame);
}

TEST_F(GSStackTest, ExactFitIsAcceptedAndOneSlotMoreRefused) {
  for (int32_t extra : {0, 1}) {
    // The function outlives the stack, whose reset reads the frames' functions.
    TestFunction big("big", 4, 0, 1, 1024 - 99 + extra);
    GSStack stack;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(stack.PushInt(i + 1));
    // top is 99: slots 100 ... 1023 are free, 924 of them after the top slot.
    EXPECT_EQ(stack.PushFrame(big.function, 0), extra == 0);
    if (extra == 0) {
      EXPECT_EQ(stack.Top(), 103);
      EXPECT_EQ(stack.At(1023).bits, 0u);
      // The function's deepest operand, slots needed above the old top,
      // lands on slot 1,024, which the stack keeps for it.
      stack.At(99 + big.record.slotsNeeded) = Slot{7};
      EXPECT_EQ(stack.At(1024).bits, 7u);
      EXPECT_THAT(log.Take(), ElementsAre());
    } else {
      EXPECT_EQ(stack.Top(), 99);
      EXPECT_THAT(log.Take(), ElementsAre("GSStack overflow..."));
    }
  }
}

TEST_F(GSStackTest, RecordOutsideTheSlotsAskedForIsRefused) {
  // Four slots asked for, which the room check allows with the top at
  // 1020, but the record reaches top + 4: slot 1024 is not there.
  TestFunction initialiser("::Yard()", 4, 0, 1, 4);
  GSStack stack;
  for (int i = 0; i < 1021; ++i) ASSERT_TRUE(stack.PushInt(0));
  EXPECT_FALSE(stack.PushFrame(initialiser.function, 0));
  stack.Pop();
  EXPECT_TRUE(stack.PushFrame(initialiser.function, 0));
  EXPECT_EQ(stack.Top(), 1023);
}

// The interpreter enters the frames of script calls through the shape the
// callee keeps, without the stack's own checks: the shape must let a frame
// in above exactly the tops where entering it succeeds.
TEST_F(GSStackTest, FrameShapeFitsWhereEnteringTheFrameSucceeds) {
  struct Case {
    TestFunction f;
    int tops;  // that let the frame in
  };
  const Case cases[] = {
      {{"two parameters", 4, -2, 1, 10}, 1013},    {{"no parameter", 4, 0, 1, 4}, 1020},
      {{"locals", 6, -1, 3, 12, {2}}, 1012},       {{"forty parameters", 4, -40, 1, 8}, 977},
      {{"all the slots", 4, 0, 1, 1024}, 1},       {{"more than the slots", 4, -1, 1, 1025}, 0},
      {{"record far up", 4, -1, 1100, 6}, 0},      {{"record below the top", 4, 0, -3, 6}, 1016},
      {{"top past the slots", 40, -1, 1, 6}, 983},
  };
  for (const Case& c : cases) {
    const GSFunction::Frame shape = GSFunction::ShapeOf(c.f.record);
    int tops = 0;
    for (int32_t top = -1; top <= GSStack::kCapacity; ++top) {
      GSStack stack;
      stack.SetTop(top);
      const bool entered = stack.PushFrame(c.f.function, 0);
      tops += entered;
      EXPECT_EQ(uint64_t(int64_t(top) - shape.fitLow) <= shape.fitSpan, entered) << c.f.function.name << " " << top;
      stack.SetFrameState(GSStack::kNoFrame, -1);
    }
    EXPECT_EQ(tops, c.tops) << c.f.function.name;
  }
  log.Take();
}

TEST_F(GSStackTest, ReturnValueChecksTheHeightAboveTheRecord) {
  TestFunction f("$int@Yard::Get(int)", 4, -1, 1, 7, {1});
  struct Case {
    int values;
    bool valueOptional;
    bool ok;
    int32_t result;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {1, false, true, 42, {}},
      {0, true, true, 0, {}},  // a native that pushed nothing
      {0, false, false, 0, {"GSStack::ReturnValue> diff=3"}},
      {2, false, false, 0, {"GSStack::ReturnValue> diff=5"}},
      {2, true, false, 0, {"GSStack::ReturnValue> diff=5"}},
  };
  for (const Case& c : cases) {
    GSStack stack;
    ASSERT_TRUE(stack.PushInt(5));  // something of the caller
    ASSERT_TRUE(stack.PushRef(0x100));  // me
    ASSERT_TRUE(stack.PushRef(0x200));  // a reference argument
    ASSERT_TRUE(stack.PushFrame(f.function, 33));
    for (int i = 0; i < c.values; ++i) stack.PushInt(42 + i);
    g_released.clear();
    EXPECT_EQ(stack.ReturnValue(c.valueOptional), c.ok) << c.values;
    EXPECT_EQ(log.Take(), c.lines);
    EXPECT_THAT(g_released, ElementsAre(0x200, 0x100));
    if (c.ok) {
      EXPECT_EQ(stack.Top(), 1);
      EXPECT_EQ(stack.At(1).I32(), c.result);
      EXPECT_EQ(stack.At(0).I32(), 5);
      EXPECT_EQ(stack.CurrentFrame(), GSStack::kNoFrame);
      EXPECT_EQ(stack.ReturnOffset(), 33u);
    }
  }
}

TEST_F(GSStackTest, FramesNestAndDumpWithTheLinesTheyReturnTo) {
  TestFunction outer("outer", 4, 0, 1, 8, {}, {0, 10, 20, 11, 40, 12});
  TestFunction inner("inner", 4, -1, 1, 6, {1});
  GSStack stack;
  ASSERT_TRUE(stack.PushRef(0x1));
  ASSERT_TRUE(stack.PushFrame(outer.function, 0));
  ASSERT_TRUE(stack.PushRef(0x2));
  ASSERT_TRUE(stack.PushRef(0x3));
  ASSERT_TRUE(stack.PushFrame(inner.function, 25));  // returns into outer at 25: line 11
  EXPECT_EQ(stack.Param(1).Ref(), 0x3u);
  EXPECT_EQ(stack.ReturnOffset(), 25u);
  stack.DumpFrames();
  EXPECT_THAT(log.Take(), ElementsAre("function inner, line -1", "function outer, line 11"));
  ASSERT_TRUE(stack.PushInt(9));
  EXPECT_FALSE(stack.PopFrame());  // a temporary is still there
  stack.Reset();
  EXPECT_EQ(stack.Top(), -1);
  EXPECT_EQ(stack.CurrentFrame(), GSStack::kNoFrame);
  // PopFrame released inner's locals already; Reset releases what is left.
  EXPECT_THAT(g_released, ElementsAre(0x3, 0x2, 0x1));
}

TEST(GSFunctionLineTest, LineOfACodeOffset) {
  TestFunction none("none", 4, 0, 1, 4);
  EXPECT_EQ(none.function.LineOf(5), -1);
  TestFunction f("f", 4, 0, 1, 4, {}, {4, 7, 10, 8, 30, 9});
  struct Case {
    uint32_t offset;
    int32_t line;
  };
  for (const Case& c : {Case{0, 7}, Case{4, 7}, Case{9, 7}, Case{10, 8}, Case{29, 8}, Case{30, 9}, Case{999, 9}})
    EXPECT_EQ(f.function.LineOf(c.offset), c.line) << c.offset;
}

struct Lamp : GSGameObject {
  bool complete = true;
  int activations = 0;
  bool HasCompleteScriptInstance() const override { return complete; }
  void ActivateNode() override { ++activations; }
};

TEST_F(GSStackTest, AGameObjectRunsAtMostSixtyFourThreads) {
  Lamp lamp;
  for (int i = 0; i < 64; ++i) ASSERT_NE(CreateThread(lamp), nullptr) << i;
  EXPECT_EQ(CreateThread(lamp), nullptr);
  EXPECT_EQ(lamp.ThreadCount(), 64u);
  EXPECT_EQ(lamp.activations, 64);
  EXPECT_EQ(lamp.Threads().back()->Object(), &lamp);
  Lamp unbound;
  unbound.complete = false;
  EXPECT_EQ(CreateThread(unbound), nullptr);
}

TEST_F(GSStackTest, ThreadStateSavesAroundANestedRun) {
  TestFunction f("f", 4, 0, 1, 4);
  GSThread thread(nullptr, GSThread::kNoMessageWaits);
  GSStack& stack = thread.Stack();
  ASSERT_TRUE(stack.PushRef(0));
  ASSERT_TRUE(stack.PushFrame(f.function, 0));
  thread.resumeOffset = 17;
  thread.state = GSThread::kBlocked;
  GSThread::SavedState saved;
  thread.SaveState(saved);
  EXPECT_EQ(stack.CurrentFrame(), GSStack::kNoFrame);
  EXPECT_EQ(stack.Top(), 5);
  ASSERT_TRUE(stack.PushRef(0));
  ASSERT_TRUE(stack.PushFrame(f.function, 0));
  thread.RestoreState(saved);
  EXPECT_EQ(stack.CurrentFrame(), 1);
  EXPECT_EQ(stack.Top(), 4);
  EXPECT_EQ(thread.resumeOffset, 17u);
  EXPECT_EQ(thread.state, GSThread::kBlocked);

  GSMessageRef message(new GSMessage(101, 1, 1, 2, 0));
  for (size_t i = 0; i < GSThread::kMaxQueuedMessages; ++i) ASSERT_TRUE(thread.QueueMessage(message.get()));
  EXPECT_FALSE(thread.QueueMessage(message.get()));
  EXPECT_EQ(message->GetReferenceCount(), 1u + GSThread::kMaxQueuedMessages);
  thread.waits.push_back({1, 2, 3});
  thread.sleep = 1.5f;
  thread.Reset();
  EXPECT_TRUE(thread.waits.empty());
  EXPECT_EQ(thread.state, GSThread::kRunning);
  EXPECT_EQ(thread.sleep, 0.0f);
  EXPECT_EQ(stack.Top(), -1);
}

TEST_F(GSStackTest, ScriptErrorsNameTheLibraryOfTheRunningFunction) {
  static std::string hooked;
  hooked.clear();
  ScriptErrorHook = [](const char* text, GSStack*, GSGameObject*) { hooked = text; };
  GSThread bare(nullptr, 0);
  bare.ReportScriptError("null reference", false);
  EXPECT_EQ(bare.state, GSThread::kStopped);
  EXPECT_THAT(log.Take(), ElementsAre("null reference"));
  EXPECT_EQ(hooked, "null reference");

  ZunTest::ScopedTempFolder temp;
  GetGSMachine().Shutdown();
  GSLibrary* user = RuntimeTest::LoadUserLibrary(temp);
  ASSERT_NE(user, nullptr);
  log.Take();
  GSThread thread(nullptr, 0);
  ASSERT_TRUE(thread.Stack().PushRef(0));
  ASSERT_TRUE(thread.Stack().PushFrame(user->FindClass("Grand")->functions.back(), 0));
  thread.ReportScriptError("array out of bounds", true);
  EXPECT_EQ(thread.state, GSThread::kRunning);
  EXPECT_THAT(log.Take(), ElementsAre("array out of bounds (file user.gs)"));
  EXPECT_EQ(hooked, "array out of bounds (file user.gs)");
  ScriptErrorHook = nullptr;
  thread.Stack().Reset();
  GetGSMachine().Shutdown();
  Zun::File::Unsubst("testlibs");
}

}  // namespace

/*
 * Tests the compiler's message queue by itself: order across growth and wrap-around, ownership of
 * the texts, behaviour after destruction, and the functions that format reports into it.
 * CompilerReport also raises the counters of its parse context, whether or not that context has a
 * list.
 */
#include "script/compiler/CompilerMessageList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/compiler/GSParseContext.h"
#include "FrontEndTestSupport.h"

namespace {

using GSCompiler::AddCompilerMessage;
using GSCompiler::CompilerMessageList;
using GSCompiler::GSParseContext;
using GSCompiler::TakeCompilerMessage;

TEST(CompilerMessageListTest, MessagesComeOutInOrderAcrossGrowthAndWrapAround) {
  CompilerMessageList list;
  std::vector<std::string> expected;
  int next = 0;
  // The number runs on across calls, so each text is unique and the whole order can be compared at
  // the end. A failed ASSERT_TRUE leaves only the lambda.
  auto add = [&](int n) {
    for (int i = 0; i < n; ++i, ++next) {
      const std::string text = "message " + std::to_string(next);
      ASSERT_TRUE(AddCompilerMessage(list, text.c_str()));
      expected.push_back(text);
    }
  };
  add(100);
  std::vector<std::string> taken;
  for (int i = 0; i < 60; ++i) taken.emplace_back(TakeCompilerMessage(list));
  // 100 added less 60 taken leaves 40, and 80 more make 120, which still fits; the write position
  // is then 180 - 128 = 52.
  add(80);  // wraps past the end of the 128-entry ring
  EXPECT_EQ(list.capacity, 128u);
  // 120 + 50 = 170 messages exceed 128 entries, so the ring doubles and its content starts again
  // at index 0.
  add(50);  // full while wrapped: grows and unrolls
  EXPECT_EQ(list.capacity, 256u);
  EXPECT_EQ(list.readIndex, 0u);
  for (const std::string& text : Drain(list)) taken.push_back(text);
  EXPECT_EQ(taken, expected);
  EXPECT_EQ(TakeCompilerMessage(list), nullptr);
}

TEST(CompilerMessageListTest, TextsAreCopiedAndOutliveTakingThem) {
  CompilerMessageList list;
  std::string source = "first";
  ASSERT_TRUE(AddCompilerMessage(list, source.c_str()));
  source = "changed";
  // This pointer has to survive both the change to the source string and the next add.
  const char* text = TakeCompilerMessage(list);
  ASSERT_TRUE(AddCompilerMessage(list, "second"));
  EXPECT_STREQ(text, "first");
  EXPECT_FALSE(AddCompilerMessage(list, nullptr));
}

TEST(CompilerMessageListTest, DestroyedListTakesNoMoreMessages) {
  CompilerMessageList list;
  ASSERT_TRUE(AddCompilerMessage(list, "kept"));
  GSCompiler::DestroyCompileFileQueue(list);
  EXPECT_EQ(TakeCompilerMessage(list), nullptr);
  EXPECT_FALSE(AddCompilerMessage(list, "lost"));
}

TEST(CompilerMessageListTest, ReportsCountAndCarryFileAndLine) {
  CompilerMessageList list;
  GSParseContext context(&list);
  context.fileName = "train.gs";
  // The first flag counts an error, the second a warning. CompilerMessage counts neither and puts
  // no file and line in front.
  GSCompiler::CompilerReport(context, true, false, 12, "variable %s not declared, line %d.", "speed", 12);
  GSCompiler::CompilerReport(context, false, true, 3, "%s", "careful");
  GSCompiler::CompilerReportAt(context, true, false, "other.gs", 7, "parse error, line %d", 7);
  GSCompiler::CompilerMessage(context, "Could not read file %s : %s.", "(null)", "x.gs");
  EXPECT_EQ(context.errorCount, 2u);
  EXPECT_EQ(context.warningCount, 1u);
  EXPECT_EQ(Drain(list), (std::vector<std::string>{"train.gs(12) : variable speed not declared, line 12.",
                                                    "train.gs(3) : careful", "other.gs(7) : parse error, line 7",
                                                    "Could not read file (null) : x.gs."}));
}

TEST(CompilerMessageListTest, LongTextsAreCutAndNumbersUseThePoint) {
  CompilerMessageList list;
  GSParseContext context(&list);
  context.fileName = "x.gs";
  const std::string longName(400, 'n');
  GSCompiler::CompilerMessage(context, "%s", longName.c_str());
  // The cut to 255 applies to the formatted text alone; the prefix's 10 characters come on top,
  // 265 in all.
  GSCompiler::CompilerReport(context, true, false, 1, "%s", longName.c_str());
  GSCompiler::CompilerMessage(context, "%.1f", 2.5);
  const std::vector<std::string> texts = Drain(list);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], longName.substr(0, 255));
  EXPECT_EQ(texts[1], "x.gs(1) : " + longName.substr(0, 255));
  EXPECT_EQ(texts[2], "2.5");
}

TEST(CompilerMessageListTest, WithoutAListReportsAreCountedAndDropped) {
  GSParseContext context(nullptr);
  // With both flags set, one report raises both counters.
  GSCompiler::CompilerReport(context, true, true, 1, "%s", "dropped");
  GSCompiler::CompilerMessage(context, "%s", "dropped");
  EXPECT_EQ(context.errorCount, 1u);
  EXPECT_EQ(context.warningCount, 1u);
}

}  // namespace

/*
 * Checks the script-visible Str and Math functions by compiling small GS method bodies, running
 * them in the interpreter and comparing the result as text. The fixture's Run does the whole trip:
 * it wraps a body in a class, loads it beside the core library, binds an object to it and formats
 * what comes back. The tests after the script cases call the random generator and the text
 * conversions directly, with no runtime started, so a failure there points at the arithmetic and
 * not at the compiler or interpreter.
 */
#include "script/runtime/GSStrMath.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "LogCapture.h"
#include "RuntimeTestSupport.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/Rand.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSInterpreter.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSString.h"
#include "tests/support/ProcessorTime.h"

namespace {

using namespace GSRuntime;

class GSStrMathTest : public ::testing::Test {
 protected:
  void SetUp() override { RuntimeTest::StartRuntime(); }
  void TearDown() override {
    // The object was bound to a script instance in the context, so it goes before the context, and
    // both go before the machine shuts down.
    delete object;
    object = nullptr;
    context.reset();
    GetGSMachine().Shutdown();
    Zun::File::Unsubst("testlibs");
  }

  // Compiles one method body per case as T::Run.
  std::string Run(const std::string& returnType, const std::string& body) {
    std::string messages;
    const std::string source = "include \"gs.gs\"\nclass T\n{\n  public " + returnType + " Run(void) {\n" + body +
                               "\n  }\n};\n";
    // A test calls Run once per case, so the previous case's object and context must be gone
    // before StartRuntime shuts the old machine down.
    delete object;
    object = nullptr;
    context.reset();
    RuntimeTest::StartRuntime();
    // Restarting the generator for each case keeps the expected random numbers independent of the
    // order and number of the cases before.
    SetMathRandomState(1);
    // The previous case left this location word set, and the load below defines it again.
    Zun::File::Unsubst("testlibs");
    GSLibrary* library = RuntimeTest::LoadWithCoreLibrary(temp, "t", source, &messages);
    // Failures come back as ordinary text, so the comparison in the test fails and prints the
    // compiler's messages.
    if (!library) return "compile failed: " + messages;
    context = std::make_unique<GSContext>();
    object = new GSObject;
    if (!object->BindScriptInstance(library->FindClass("T"), context.get())) return "no instance";
    Slot result;
    // The function's name carries its return type, as in "$int@T::Run()", so returnType must be
    // spelled as the script spells it.
    if (!RunScriptFunction(*object, ("$" + returnType + "@T::Run()").c_str(), {}, &result)) return "run failed";
    if (returnType == "int") return std::to_string(result.I32());
    if (returnType == "float") {
      char text[64];
      std::snprintf(text, sizeof text, "%g", double(result.F32()));
      return text;
    }
    // Brackets keep an empty string, "[]", apart from a null reference, "null", and make blanks at
    // the ends visible.
    const GSString* s = StringOf(result.Ref());
    std::string text = s ? "[" + s->text + "]" : "null";
    // The result holds a reference that is given up here, after the text has been copied out of
    // the string object.
    ReleaseReference(result.Ref());
    return text;
  }

  ZunTest::ScopedTempFolder temp;
  RuntimeTest::LogCapture log;
  std::unique_ptr<GSContext> context;
  GSObject* object = nullptr;
};

struct Case {
  const char* returnType;
  const char* body;
  const char* expected;
};

TEST_F(GSStrMathTest, StrHelpersFromScripts) {
  // Null and empty trim sets both mean whitespace. A run of delimiters separates only once, so "
  // a,b  c" gives three tokens. The Unpack functions cut what they read off the front of s and
  // leave the blank that follows. Find accepts a start equal to the length, 5 for "hello", but
  // returns -1 for 6.
  const Case cases[] = {
      {"string", "string s = \"  ab \"; Str.TrimLeft(s, null); return s;", "[ab ]"},
      {"string", "string s = \"  ab \"; Str.TrimRight(s, \"\"); return s;", "[  ab]"},
      {"string", "string s = \"xxabyx\"; Str.TrimLeft(s, \"x\"); Str.TrimRight(s, \"xy\"); return s;", "[ab]"},
      {"string", "string s = \" \\t\\r\\n\"; Str.TrimLeft(s, null); return s;", "[]"},
      {"int", "return Str.ToInt(\"  -42abc\");", "-42"},
      {"int", "return Str.ToInt(\"99999999999\");", "2147483647"},
      {"int", "return Str.ToInt(\"-99999999999\");", "-2147483648"},
      {"int", "return Str.ToInt(null);", "0"},
      {"float", "return Str.ToFloat(\" 2.5e1x\");", "25"},
      {"float", "return Str.ToFloat(\"1e60\");", "inf"},
      {"float", "return Str.ToFloat(\"junk\");", "0"},
      {"string", "string s = \"MiXed\"; Str.ToUpper(s); return s;", "[MIXED]"},
      {"string", "string s = \"MiXed\"; Str.ToLower(s); return s;", "[mixed]"},
      {"string", "string[] t = Str.Tokens(\" a,b  c\", \", \"); return t.size() + \":\" + t[0] + t[1] + t[2];",
       "[3:abc]"},
      {"int", "string[] t = Str.Tokens(null, null); return t.size();", "0"},
      {"int", "string[] t = Str.Tokens(\"\", null); return t.size();", "0"},
      {"string", "string s = \"  12 34\"; int n = Str.UnpackInt(s); return n + \"|\" + s;", "[12| 34]"},
      {"string", "string s = \"1.5\"; float f = Str.UnpackFloat(s); return f + \"|\" + s;", "[1.500000|]"},
      {"string", "string s = \" first second\"; string w = Str.UnpackString(s); return w + \"|\" + s;",
       "[first| second]"},
      {"int", "string s = \"\"; return Str.UnpackInt(s);", "0"},
      {"int", "return Str.Find(\"hello\", \"e\", 0);", "1"},
      {"int", "return Str.Find(\"hello\", \"l\", 3);", "3"},
      {"int", "return Str.Find(\"hello\", \"e\", 6);", "-1"},
      {"int", "return Str.Find(\"hello\", \"z\", 0);", "-1"},
      {"int", "return Str.Find(\"hello\", \"\", 5);", "5"},
      {"int", "return Str.Find(null, \"e\", 0);", "-1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.returnType, c.body), c.expected) << c.body;
}

TEST_F(GSStrMathTest, TokensOfShortWordsCostInProportionToTheText) {
  // Taking each token off the front of the rest of the text would move the
  // whole remaining text every time: four times the tokens, sixteen times
  // the work.
  const auto tokens = [this](int doublings, const std::string& expected) {
    // Doubling "ab," 18 times gives 2^18 = 262144 copies. The text ends in a comma, and the
    // expected count shows that no empty token follows it.
    EXPECT_EQ(Run("string", "string s = \"ab,\"; int i; for (i = 0; i < " + std::to_string(doublings) +
                                "; i++) s = s + s; string[] t = Str.Tokens(s, \",\");"
                                " return t.size() + t[0] + t[t.size() - 1];"),
              expected);
  };
  // From 18 to 20 doublings the text grows four times. The bound of 8 lies between the 4 of linear
  // work and the 16 of quadratic work, which leaves room for timing noise.
  EXPECT_TRUE(CostsLessThan(
      8, [&] { tokens(18, "[262144abab]"); }, [&] { tokens(20, "[1048576abab]"); }));
}

TEST_F(GSStrMathTest, MathFromScripts) {
  // The full-range case spans 4294967295 = 65535 * 65537, so r = 24557 scales to 24557 * 65537 =
  // 1609392109. The expected 1609392128 is that number in single precision, where neighbouring
  // values lie 128 apart.
  const Case cases[] = {
      // From state 1: r = 24557, then 19233, then 38924.
      {"int", "return Math.Rand(0, 65535);", "24557"},
      {"float", "return Math.Rand(0.0, 65535.0);", "24557"},
      {"string", "return Math.Rand(0, 1) + \",\" + Math.Rand(0, 1) + \",\" + Math.Rand(0, 1);", "[0,0,0]"},
      {"float", "return Math.Rand(5.0, 5.0);", "5"},
      {"int", "return Math.Rand(-2147483647 - 1, 2147483647) - (-2147483647 - 1);", "1609392128"},
      {"float", "return Math.Sqrt(2.25);", "1.5"},
      {"float", "return Math.Sqrt(-1.0);", "-nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.returnType, c.body), c.expected) << c.body;
}

TEST(GSMathRandomTest, StateFollowsTheGeneratorFromOne) {
  SetMathRandomState(1);
  // From state 1 the step is 1 * 31415821 + 1 = 31415822, still below the modulus of 100000000.
  // The remainders by 65535 checked below are the r values that the script cases rely on.
  EXPECT_EQ(NextMathRandom(), 31415822);
  EXPECT_EQ(NextMathRandom(), 40519863);
  EXPECT_EQ(NextMathRandom(), 62952524);
  EXPECT_EQ(31415822 % 65535, 24557);
  EXPECT_EQ(40519863 % 65535, 19233);
  EXPECT_EQ(62952524 % 65535, 38924);
}

TEST(GSMathRandomTest, SplitProductMatchesWideArithmeticForAnySeed) {
  Zun::Rand seeds(7);
  for (int i = 0; i < 2000; ++i) {
    const int32_t seed = seeds.NextInt(0, 99999999);
    SetMathRandomState(seed);
    // The product can reach about 3.1e15, far past 32 bits, so the reference value is worked out
    // in 64 bits.
    const int64_t expected = (int64_t(seed) * 31415821 + 1) % 100000000;
    ASSERT_EQ(NextMathRandom(), expected) << seed;
  }
}

TEST(GSMathRandomTest, TextConversionsClampAndIgnoreTheLocale) {
  // This is one more than the largest int32_t, the smallest input that has to be clamped.
  EXPECT_EQ(ScriptTextToInt("2147483648"), 2147483647);
  EXPECT_EQ(ScriptTextToInt("+17 "), 17);
  EXPECT_EQ(ScriptTextToInt("\v\f 8"), 8);
  EXPECT_FLOAT_EQ(ScriptTextToFloat("-0.25"), -0.25f);
  // Both exponents fit a double but not a float: the large one becomes infinity and the small one
  // zero.
  EXPECT_EQ(ScriptTextToFloat("-1e300"), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(ScriptTextToFloat("1e-300"), 0.0f);
}

}  // namespace

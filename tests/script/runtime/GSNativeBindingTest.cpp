/*
 * Tests how native C++ functions are attached to script functions, when a native call is allowed
 * to run, and how native code checks the parameters a script hands it. Bindings are made before
 * the user library is loaded, because linking is the moment a script function receives its native
 * node. The call and parameter tests build a thread and its stack by hand, without running any
 * script. References are resolved through replaceable hooks, which the fixture points at two small
 * maps, so a test can say which number is which object or string.
 */
#include "script/runtime/GSNativeFunction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "LogCapture.h"
#include "RuntimeTestSupport.h"
#include "platform/zun/standard/File.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSThread.h"

namespace {

using namespace GSRuntime;
using ::testing::ElementsAre;

constexpr const char* kWagons = "$int@User::Wagons(string)";

// Leaves two traces of a call: the counter on the object and the 7 on the script stack. A refused
// call must show neither.
struct Wagon : GSObject {
  int calls = 0;
  void Count(GSStack& stack) {
    ++calls;
    stack.PushInt(7);
  }
};
// Another script object that is not a Wagon, used wherever a target or parameter of the wrong
// class is needed.
struct Coach : GSObject {};
struct YardContext : GSContext {
  int calls = 0;
  void Count(GSStack&) { ++calls; }
};
// A plain function has no object to count on, so the count is global and the test sets it to zero
// before use.
int g_plainCalls = 0;
void PlainCount(GSContext*, GSStack&) { ++g_plainCalls; }

// References in these tests are small numbers standing for objects and
// strings of the test.
std::map<uint64_t, GSObject*> g_objects;
std::map<uint64_t, std::string> g_strings;

class GSNativeBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Also needed for the bindings: the first test expects exactly three natives, so those bound
    // by an earlier test must be gone.
    GetGSMachine().Shutdown();
    g_objects.clear();
    g_strings.clear();
    // An unknown number resolves to null, the same answer as for reference 0. The string hook
    // returns false in that case and leaves the text untouched, so clearing the text is left to
    // the checker under test.
    g_referenceResolvers.owner = [](uint64_t r) -> GSObject* {
      auto it = g_objects.find(r);
      return it == g_objects.end() ? nullptr : it->second;
    };
    g_referenceResolvers.release = [](uint64_t) {};  // the small numbers hold nothing
    g_referenceResolvers.string = [](uint64_t r, std::string& text) {
      auto it = g_strings.find(r);
      if (it == g_strings.end()) return false;
      text = it->second;
      return true;
    };
  }
  void TearDown() override {
    // The hooks are global and look into maps of this test program. Putting the defaults back
    // keeps later tests, which use real references, from being answered out of these maps.
    g_referenceResolvers = GSReferenceResolvers();
    GetGSMachine().Shutdown();
    Zun::File::Unsubst("testlibs");
  }
  // Gives null when either the class or the exact signature is missing. The result points into the
  // class's own function list, so it is good only as long as the library stays loaded.
  const GSFunction* Function(GSLibrary* library, const char* cls, const char* name) {
    GSClass* c = library->FindClass(cls);
    if (!c) return nullptr;
    const int i = c->FindFunction(name);
    return i < 0 ? nullptr : &c->functions[static_cast<size_t>(i)];
  }

  ZunTest::ScopedTempFolder temp;
  RuntimeTest::LogCapture log;
};

TEST_F(GSNativeBindingTest, LinkBindsTheLatestNodeOfTheExactSignature) {
  BindNative<GSCPPNativeFunction<Wagon>>("User", kWagons, &Wagon::Count);
  BindNative<GSCPPNativeFunction<Wagon>>("User", kWagons, &Wagon::Count);
  // Same signature but another class name. It counts as a node of its own and must not be chosen
  // for User, so both the class and the signature take part in the match.
  BindNative<GSCPPNativeFunction<Wagon>>("Grand", kWagons, &Wagon::Count);
  EXPECT_EQ(GetGSMachine().NativeCount(), 3u);
  const GSNativeFunction* latestUser = GetGSMachine().FindNative(Zun::PString("User"), Zun::PString(kWagons));
  GSLibrary* user = RuntimeTest::LoadUserLibrary(temp);
  ASSERT_NE(user, nullptr) << ::testing::PrintToString(log.Take());
  // An empty log is itself a result: an unbound Wagons would have been reported while linking.
  EXPECT_THAT(log.Take(), ElementsAre());
  const GSFunction* wagons = Function(user, "User", kWagons);
  ASSERT_NE(wagons, nullptr);
  EXPECT_EQ(wagons->native, latestUser);
  // The front of the list is the last bound node of that class and signature.
  EXPECT_NE(latestUser, nullptr);
  EXPECT_EQ(latestUser->ClassName().Entry(), Zun::PString("User").Entry());
}

TEST_F(GSNativeBindingTest, SignatureDifferingOnlyInCaseStaysUnbound) {
  // One binding differs in the case of the function name, the other in the case of the class name.
  // Neither may match, unlike library file names, which are looked up without regard to case.
  BindNative<GSCPPNativeFunction<Wagon>>("User", "$int@User::wagons(string)", &Wagon::Count);
  BindNative<GSCPPNativeFunction<Wagon>>("user", kWagons, &Wagon::Count);
  GSLibrary* user = RuntimeTest::LoadUserLibrary(temp);
  ASSERT_NE(user, nullptr);
  EXPECT_THAT(log.Take(), ElementsAre("Could not resolve native link $int@User::Wagons(string)"));
  EXPECT_EQ(Function(user, "User", kWagons)->native, nullptr);
}

TEST_F(GSNativeBindingTest, CallRunsOnlyOnATargetOfItsClass) {
  GSCPPNativeFunction<Wagon> member(Zun::PString("User"), Zun::PString(kWagons), &Wagon::Count);
  GSCNativeFunction plain(Zun::PString("Str"), Zun::PString("$int@Str::Size(string)"), &PlainCount);
  GSCPPContextNativeFunction<YardContext> context(Zun::PString("Router"), Zun::PString("$void@Router::X()"),
                                                  &YardContext::Count);
  // Has no function to run at all, which does not matter because its one call is refused for want
  // of a context.
  GSCPPContextNativeFunction<GSContext> anyContext(Zun::PString("Router"), Zun::PString("$void@Router::Y()"),
                                                   nullptr);
  GSThread thread(nullptr, 0);
  GSStack& stack = thread.Stack();
  Wagon wagon;
  Coach coach;
  YardContext yard;
  g_plainCalls = 0;

  // A wrong class and a null target are both turned down before the function runs, so nothing is
  // pushed and the stack is still empty, with its top at -1.
  EXPECT_FALSE(member.Call(&coach, stack));
  EXPECT_FALSE(member.Call(nullptr, stack));
  EXPECT_EQ(stack.Top(), -1);
  EXPECT_TRUE(member.Call(&wagon, stack));
  EXPECT_EQ(wagon.calls, 1);
  EXPECT_EQ(stack.Pop().I32(), 7);

  EXPECT_FALSE(plain.Call(nullptr, stack));
  EXPECT_FALSE(plain.Call(&wagon, stack));  // no context
  EXPECT_FALSE(context.Call(&wagon, stack));
  EXPECT_FALSE(anyContext.Call(&wagon, stack));
  EXPECT_EQ(g_plainCalls, 0);
  // From here on the same target is accepted, which shows that the missing context was the reason
  // for the refusals above. The context function also needs the context to be a YardContext, and
  // its counter shows that it ran on this one.
  wagon.SetScriptContext(&yard);
  EXPECT_TRUE(plain.Call(&wagon, stack));
  EXPECT_TRUE(context.Call(&wagon, stack));
  EXPECT_EQ(g_plainCalls, 1);
  EXPECT_EQ(yard.calls, 1);
}

TEST_F(GSNativeBindingTest, ParameterCheckersReportByParameterNumber) {
  GSLibrary* user = RuntimeTest::LoadUserLibrary(temp);
  ASSERT_NE(user, nullptr);
  const GSFunction* wagons = Function(user, "User", kWagons);
  Wagon wagon;
  Coach coach;
  // 1 is a Wagon, 2 a Coach, 3 a text and 4 an empty text. 0 stands for null, and a number can be
  // an object without being a string, as 1 is in the row "not a string".
  g_objects = {{1, &wagon}, {2, &coach}};
  g_strings = {{3, "north"}, {4, ""}};
  log.Take();

  struct Case {
    const char* what;
    uint64_t argument;
    int checker;  // 0 object (null refused), 1 object (null accepted), 2 string, 3 string (empty allowed)
    bool ok;
    const char* line;
  };
  const Case cases[] = {
      {"object", 1, 0, true, nullptr},
      {"other class", 2, 0, false, "incorrect parameter type at parameter 1 (file user.gs)"},
      {"other class where null is accepted", 2, 1, false, "incorrect parameter type at parameter 1 (file user.gs)"},
      {"null refused", 0, 0, false, "null object at parameter 1 (file user.gs)"},
      {"null accepted", 0, 1, true, nullptr},
      {"string", 3, 2, true, nullptr},
      {"empty string", 4, 2, false, "empty string at parameter 1 (file user.gs)"},
      {"empty string allowed", 4, 3, true, nullptr},
      {"null string", 0, 2, false, "null string at parameter 1 (file user.gs)"},
      {"not a string", 1, 2, false, "null string at parameter 1 (file user.gs)"},
      {"null string allowed", 0, 3, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GSThread thread(nullptr, 0);
    GSStack& stack = thread.Stack();
    // Builds the stack as a script call would leave it: the object itself as parameter 0, then the
    // argument as parameter 1, then the frame of the called function. The frame's function belongs
    // to user.gs, the file named in the reports.
    ASSERT_TRUE(stack.PushRef(1));  // me
    ASSERT_TRUE(stack.PushRef(c.argument));
    ASSERT_TRUE(stack.PushFrame(*wagons, 0));
    bool ok = false;
    Wagon* object = nullptr;
    // Filled beforehand so that an accepted null has to be seen to clear the text. If the checker
    // returned true without writing, "stale" would fail the comparison with the empty string
    // below.
    std::string text = "stale";
    Zun::PString interned("stale");
    switch (c.checker) {
      case 0: ok = GetNativeParamObject(stack, 1, object, false); break;
      case 1: ok = GetNativeParamObject(stack, 1, object, true); break;
      case 2: ok = GetNativeParamString(stack, 1, text, false); break;
      case 3:
        ok = GetNativeParamString(stack, 1, text, true);
        // The interned form must agree with the plain one on the same argument, both in its answer
        // and in the text.
        EXPECT_EQ(GetNativeParamPString(stack, 1, interned, true), ok);
        EXPECT_STREQ(interned.c_str(), text.c_str());
        break;
    }
    EXPECT_EQ(ok, c.ok);
    // A refused parameter stops the thread as well as returning false, so the script does not go
    // on after a bad native call.
    EXPECT_EQ(thread.state, c.ok ? GSThread::kRunning : GSThread::kStopped);
    if (c.line) {
      EXPECT_THAT(log.Take(), ElementsAre(c.line));
    } else {
      EXPECT_THAT(log.Take(), ElementsAre());
    }
    if (c.ok && c.checker == 0) {
      EXPECT_EQ(object, &wagon);
    }
    if (c.ok && c.checker >= 2) {
      // The expected text comes from the same map the hook reads: 3 gives "north", 4 gives an
      // empty text, and 0 has no entry and must give an empty text too.
      EXPECT_EQ(text, g_strings.count(c.argument) ? g_strings[c.argument] : "");
    }
  }
}

}  // namespace

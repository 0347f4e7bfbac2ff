/*
 * Exercises script strings, arrays and static classes together with the reference counts and
 * contexts that tie them together. The first tests use GSString and GSArray directly with a null
 * context. Those built on GSScriptObjectsTest use real contexts, and most of them compile kNodes,
 * bind its Node class to native objects and run its methods through the interpreter. Counts are
 * checked by hand, so it matters at each call whether a reference is handed over or shared.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "RuntimeTestSupport.h"
#include "platform/zun/standard/File.h"
#include "script/runtime/GSArray.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSInterpreter.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSNativeFunction.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"

namespace {

using namespace GSRuntime;
using ::testing::Contains;

// When ok is false, replaced repeats the original text, because a refused replacement must leave
// the string unchanged.
struct SliceCase {
  const char* text;
  int32_t a, b;
  bool ok;
  const char* slice;     // Slice(a, b)
  const char* replaced;  // ReplaceSlice(a, b, "XY")
};

TEST(GSStringTest, SlicesAndReplacementsFollowTheirBounds) {
  // The range is half open. An end of -1 means the end of the text, a larger end is cut to the
  // length, and a negative start becomes 0: on "abcde", (3, 99) covers 3 to 5 and gives "de",
  // while (-5, 2) gives "ab". A start equal to the length is valid and makes the replacement an
  // append. A start beyond the length, or beyond the end, fails.
  const SliceCase cases[] = {
      {"abcde", 1, 4, true, "bcd", "aXYe"},
      {"abcde", -1, -1, true, "abcde", "XY"},
      {"abcde", 3, 99, true, "de", "abcXY"},
      {"abcde", -5, 2, true, "ab", "XYcde"},
      {"abcde", 5, 5, true, "", "abcdeXY"},
      {"abcdef", 6, 6, true, "", "abcdefXY"},
      {"abcde", 3, 2, false, "", "abcde"},
      {"abcde", 7, -1, false, "", "abcde"},
      {"", -1, -1, true, "", "XY"},
  };
  GSString source(nullptr, "XY");
  for (const SliceCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.a) + "," + std::to_string(c.b));
    GSString s(nullptr, c.text);
    GSString target(nullptr, "stale");
    EXPECT_EQ(s.Slice(c.a, c.b, &target), c.ok);
    if (c.ok) {
      EXPECT_EQ(target.text, c.slice);
    }
    EXPECT_EQ(s.ReplaceSlice(c.a, c.b, &source), c.ok);
    EXPECT_EQ(s.text, c.replaced);
  }
  GSString empty(nullptr, "");
  // A null source counts as empty text, so the call succeeds and inserts nothing.
  EXPECT_TRUE(empty.ReplaceSlice(-1, -1, nullptr));
  EXPECT_EQ(empty.text, "");
}

TEST(GSArrayTest, SizeGrowsOnlyAndEmptiesAtZeroOrBelow) {
  GSArray array(nullptr, false);
  EXPECT_TRUE(array.SetSize(-5));
  EXPECT_EQ(array.Count(), 0);
  EXPECT_TRUE(array.SetSize(3));
  // Asking for less than the current size succeeds but keeps the three elements; zero or below is
  // what empties the array.
  EXPECT_TRUE(array.SetSize(2));
  EXPECT_EQ(array.Count(), 3);
  EXPECT_FALSE(array.SetSize(GSArray::kMaxElements + 1));
  EXPECT_EQ(array.Count(), 3);
  EXPECT_TRUE(array.SetSize(0));
  EXPECT_EQ(array.Count(), 0);
}

TEST(GSArrayTest, StoresGrowTheArrayWithinItsLimit) {
  GSArray array(nullptr, false);
  // Storing at index 10 of an empty array grows it to 11 elements, and the skipped ones read as 0.
  // Loads never grow it, so index 11 fails.
  EXPECT_TRUE(array.Store(10, Slot::Int(7)));
  ASSERT_EQ(array.Count(), 11);
  Slot value;
  EXPECT_TRUE(array.Load(10, value, false));
  EXPECT_EQ(value.I32(), 7);
  EXPECT_TRUE(array.Load(4, value, false));
  EXPECT_EQ(value.I32(), 0);
  EXPECT_FALSE(array.Load(11, value, false));
  EXPECT_FALSE(array.Load(-1, value, false));
  EXPECT_FALSE(array.Store(-1, Slot::Int(1)));
  // An index beyond the limit is refused before the array grows, so the count stays at 11.
  EXPECT_FALSE(array.Store(2000000000, Slot::Int(1)));
  EXPECT_EQ(array.Count(), 11);
}

// An element access finds the array from the reference alone; nothing but
// an array's own reference may lead to one, whatever the words around it.
TEST(GSArrayTest, OnlyAnArraysOwnReferenceLeadsToIt) {
  GSArray plain(nullptr, false), references(nullptr, true);
  GSString text(nullptr, "x");
  // An instance with two parts, owned by an array although its blocks are
  // none of the array's, and one with no owner.
  GSScriptInstance owned, ownerless;
  // With a real array as owner, a lookup that merely followed the owner would return plain here;
  // the reference must also point at the array's own data.
  owned.owner = &plain;
  owned.data.Allocate(&owned, 4);
  // Makes word 2 look like the start of a second block: 2 + (-2) leads back to word 0, as in a
  // real instance with a base class.
  owned.data[2] = Slot::Int(-2);
  ownerless.data.Allocate(&ownerless, 2);
  EXPECT_EQ(ArrayOf(plain.Reference()), &plain);
  EXPECT_EQ(ArrayOf(references.Reference()), &references);
  for (const uint64_t other : {uint64_t{0}, text.Reference(), ReferenceTo(owned.data.data()),
                               ReferenceTo(owned.data.data() + 2), ReferenceTo(ownerless.data.data())})
    EXPECT_EQ(ArrayOf(other), nullptr) << other;
  owned.owner = nullptr;
}

TEST(GSArrayTest, RangesCopyAndReplaceWithReferenceCounts) {
  GSArray strings(nullptr, true);
  GSString* a = new GSString(nullptr, "a");
  GSString* b = new GSString(nullptr, "b");
  // The third argument decides ownership: false hands over the caller's count, true adds a new
  // one. Hence a stays at 1 and b goes to 2.
  EXPECT_TRUE(strings.StoreReference(0, a->Reference(), false, nullptr));
  EXPECT_TRUE(strings.StoreReference(1, b->Reference(), true, nullptr));  // the test keeps b
  EXPECT_EQ(b->Instance().refs, 2);

  GSArray copy(nullptr, true);
  // Copying the full range shares the strings, raising a to 2 and b to 3.
  EXPECT_TRUE(copy.CopyRange(strings, -1, -1));
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(a->Instance().refs, 2);
  GSArray plain(nullptr, false);
  EXPECT_FALSE(plain.CopyRange(strings, -1, -1));  // element kinds differ
  EXPECT_FALSE(copy.CopyRange(strings, 2, 1));

  // [a, b] with element 0 replaced by [a, b]: [a, b, b].
  EXPECT_TRUE(copy.ReplaceRange(0, 1, &strings));
  EXPECT_EQ(copy.Count(), 3);
  EXPECT_EQ(a->Instance().refs, 2);
  EXPECT_EQ(b->Instance().refs, 4);
  // A null source removes the range. The copy held b twice, so b falls from 4 to 2.
  EXPECT_TRUE(copy.ReplaceRange(-1, -1, nullptr));
  EXPECT_EQ(copy.Count(), 0);
  EXPECT_EQ(b->Instance().refs, 2);
  EXPECT_FALSE(copy.ReplaceRange(0, 0, &plain));

  // A refused store with sharing requested must not add a count.
  EXPECT_FALSE(strings.StoreReference(-1, b->Reference(), true, nullptr));
  EXPECT_EQ(b->Instance().refs, 2);
  ReleaseReference(b->Reference());
}

// Unlike a fixture with a recording runner, this one runs initialisers in the interpreter, so
// members such as Node's label and array really get created.
class GSScriptObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetGSMachine().Shutdown();
    g_initialiserRunner = RunInitialiserInInterpreter;
    g_referenceResolvers = GSReferenceResolvers();
  }
  void TearDown() override {
    GetGSMachine().Shutdown();
    Zun::File::Unsubst("testlibs");
  }
  // Returns null on failure, and callers must check for it. Compiler messages are reported as a
  // test failure here, since the null alone would not explain it.
  GSLibrary* Load(const char* source) {
    std::string messages;
    if (RuntimeTest::CompileSource(temp, "objects", source, "libs", &messages).empty()) {
      ADD_FAILURE() << messages;
      return nullptr;
    }
    if (!Zun::File::Subst("testlibs", Zun::FilePath(temp.Join("libs").c_str()), true)) return nullptr;
    if (!GetGSMachine().AddLibraryFolder(Zun::PString("testlibs"))) return nullptr;
    return GetGSMachine().GetLibraryByName("objects.gsl");
  }
  ZunTest::ScopedTempFolder temp;
  RuntimeTest::LogCapture log;
};

// Ring(n) links n nodes through next and closes the loop; the arrays add further references back
// into it, and the last node's array refers to that node itself. Even Ring(1) gives a node that
// refers to itself. Each node brings three tracked things: its instance, its label and its array.
constexpr const char* kNodes =
    "static class Registry\n{\n  public int hits;\n};\n"
    "class Node\n{\n"
    "  public Node next;\n  public string label = \"n\";\n  public Node[] all = new Node[1];\n"
    "  native int Poke(void);\n"
    "  public Node Ring(int n) { Node first = new Node(); Node at = first; int i;\n"
    "    for (i = 1; i < n; i++) { at.next = new Node(); at.all[0] = first; at = at.next; }\n"
    "    at.next = first; at.all[0] = at; return first; }\n"
    "  public int Hit(void) { Registry.hits = Registry.hits + 1; return Registry.hits; }\n"
    "  public int PokeOther(Node other) { return other.Poke(); }\n"
    "};\n";

TEST_F(GSScriptObjectsTest, StaticInstanceIsSharedWithinAContextOnly) {
  GSLibrary* library = Load(kNodes);
  ASSERT_NE(library, nullptr);
  const GSClass* registry = library->FindClass("Registry");
  const GSClass* node = library->FindClass("Node");
  {
    // The inner scope ends both contexts before the check that no live context remains.
    GSContext one, two;
    GSObject* first = GetStaticClassInstance(&one, *registry);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetStaticClassInstance(&one, *registry), first);
    EXPECT_NE(GetStaticClassInstance(&two, *registry), first);
    EXPECT_EQ(GetStaticClassInstance(&one, *node), nullptr);  // not static

    auto* a = new GSObject;
    auto* b = new GSObject;
    ASSERT_TRUE(a->BindScriptInstance(node, &one));
    ASSERT_TRUE(b->BindScriptInstance(node, &two));
    Slot hits;
    // Two hits in the first context give 2, while the first hit in the second gives 1, which shows
    // that each context counts in its own Registry.
    ASSERT_TRUE(RunScriptFunction(*a, "$int@Node::Hit()", {}, &hits));
    ASSERT_TRUE(RunScriptFunction(*a, "$int@Node::Hit()", {}, &hits));
    EXPECT_EQ(hits.I32(), 2);
    ASSERT_TRUE(RunScriptFunction(*b, "$int@Node::Hit()", {}, &hits));
    EXPECT_EQ(hits.I32(), 1);
    delete a;
    delete b;
  }
  EXPECT_TRUE(LiveScriptContexts().empty());
}

TEST_F(GSScriptObjectsTest, ReferenceFromAnotherContextIsStoredAsNull) {
  GSContext one, two;
  GSArray* array = new GSArray(&one, true);
  GSString* foreign = new GSString(&two, "far");
  GSString* local = new GSString(&one, "near");
  // A refused foreign reference is not an error: the store reports success and the element becomes
  // null.
  EXPECT_TRUE(array->StoreReference(0, foreign->Reference(), true, nullptr));
  EXPECT_TRUE(array->StoreReference(1, local->Reference(), true, nullptr));
  Slot value;
  ASSERT_TRUE(array->Load(0, value, false));
  EXPECT_EQ(value.Ref(), 0u);
  ASSERT_TRUE(array->Load(1, value, false));
  EXPECT_EQ(value.Ref(), local->Reference());
  EXPECT_EQ(foreign->Instance().refs, 1);  // keep: the refused store took nothing

  // The permission is read from the context that owns the referenced string, not from the array's
  // context, which stays unchanged.
  two.acceptsForeignReferences = true;
  EXPECT_TRUE(array->StoreReference(0, foreign->Reference(), true, nullptr));
  ASSERT_TRUE(array->Load(0, value, false));
  EXPECT_EQ(value.Ref(), foreign->Reference());

  // The member store makes the same check.
  Slot member;
  two.acceptsForeignReferences = false;
  GSString* other = new GSString(&two, "other");
  // Since false hands over the only count on other, the refusal has to release it; the test has no
  // later release for it.
  StoreReferenceSlot(&array->Instance(), member, other->Reference(), false);  // moved in, refused, released
  EXPECT_EQ(member.Ref(), 0u);
  ReleaseReference(local->Reference());
  ReleaseReference(foreign->Reference());
  ReleaseReference(array->Reference());
}

TEST_F(GSScriptObjectsTest, ContextTearDownFreesCyclesOfObjectsStringsAndArrays) {
  GSLibrary* library = Load(kNodes);
  ASSERT_NE(library, nullptr);
  auto context = std::make_unique<GSContext>();
  auto* object = new GSObject;
  ASSERT_TRUE(object->BindScriptInstance(library->FindClass("Node"), context.get()));
  Slot ring;
  ASSERT_TRUE(RunScriptFunction(*object, "$Node@Node::Ring(int)", std::vector<Slot>{Slot::Int(5)}, &ring));
  ASSERT_NE(ring.Ref(), 0u);
  // Five nodes, their labels and arrays, and the object's own: all tracked.
  EXPECT_GE(context->Tracked().Count(), 18u);
  ReleaseReference(ring.Ref());  // the ring keeps itself alive
  delete object;
  EXPECT_GE(context->Tracked().Count(), 15u);
  context.reset();  // the sweep frees the cycle; a leak shows in the sanitizer run
}

// Supplies the body of Node's native Poke; the result goes back to the script through the stack.
struct Poked : GSObject {
  void Poke(GSStack& stack) { stack.PushInt(42); }
};

TEST_F(GSScriptObjectsTest, InstanceOutlivingItsNativeObjectFailsNativeCalls) {
  BindNative<GSCPPNativeFunction<Poked>>("Node", "$int@Node::Poke()", &Poked::Poke);
  GSLibrary* library = Load(kNodes);
  ASSERT_NE(library, nullptr);
  const GSClass* node = library->FindClass("Node");
  GSContext context;
  auto* caller = new Poked;
  auto* target = new Poked;
  ASSERT_TRUE(caller->BindScriptInstance(node, &context));
  ASSERT_TRUE(target->BindScriptInstance(node, &context));
  const uint64_t held = ReferenceTo(target->GetScriptInstance());
  // This count belongs to the test and keeps the instance alive after its native object is
  // deleted. Each call below needs another one, because the argument's count is handed over.
  AddReference(held);

  Slot result;
  AddReference(held);  // the argument is handed over
  ASSERT_TRUE(RunScriptFunction(*caller, "$int@Node::PokeOther(Node)", std::vector<Slot>{Slot::Ref(held)}, &result));
  EXPECT_EQ(result.I32(), 42);

  delete target;  // the script still holds the instance
  EXPECT_EQ(InstanceOf(held)->owner, nullptr);
  // Empties the log so that the exception found below must come from the failing call.
  log.Take();
  AddReference(held);
  // The instance is still valid but has no owner to run Poke on, so the native call raises a
  // script exception and the whole run reports failure.
  EXPECT_FALSE(RunScriptFunction(*caller, "$int@Node::PokeOther(Node)", std::vector<Slot>{Slot::Ref(held)}, &result));
  EXPECT_THAT(log.Take(), Contains(::testing::HasSubstr("Thread Exception: ER_NativeCallError")));
  ReleaseReference(held);
  delete caller;
}

}  // namespace

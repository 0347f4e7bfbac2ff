// The Soup class and the LinkedList and ConstructorsBase natives as scripts
// use them: a GS class compiled by our compiler calls each native through
// the interpreter, and two game objects pass a soup in a message.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptProgramTest.h"
#include "platform/zun/testkit/LogCapture.h"
#include "script/api/GSOImage.h"
#include "script/api/GSOSoup.h"
#include "script/runtime/GSRouter.h"
#include "tests/support/ProcessorTime.h"

namespace {

using ApiTest::AssetObject;
using GSRuntime::Slot;

// Each method is a thin wrapper around one native, so a test can call the native by the wrapper's
// signature, such as "$int@T::Count(Soup)". The signature must match the types here exactly, so a
// changed parameter means changing the strings in the tests too. The longer methods build their
// chains in script, so that deep or numerous soups cost a test only one call.
constexpr const char* kProgram = R"(include "Korvex.gs"

class T isclass KorvexGameObject
{
  public Soup NewSoup(void) { return ConstructorsBase.NewSoup(); }
  public bool NewImageMade(void) { return ConstructorsBase.NewImage() != null; }
  public void SetInt(Soup s, string n, int v) { s.SetNamedTag(n, v); }
  public void SetFloat(Soup s, string n, float v) { s.SetNamedTag(n, v); }
  public void SetString(Soup s, string n, string v) { s.SetNamedTag(n, v); }
  public void SetKUID(Soup s, string n, KUID v) { s.SetNamedTag(n, v); }
  public void SetSoup(Soup s, string n, Soup v) { s.SetNamedSoup(n, v); }
  public void Remove(Soup s, string n) { s.RemoveNamedTag(n); }
  public void CopyFrom(Soup s, Soup from) { s.Copy(from); }
  public void ClearSoup(Soup s) { s.Clear(); }
  public void AddUnique(Soup s, Soup v) { s.AddUniqueNamedSoup(v); }
  public Soup ChildAdd(Soup s, string n) { return s.GetNamedSoupAdd(n); }
  public Soup Child(Soup s, string n) { return s.GetNamedSoup(n); }
  public Soup LockedView(Soup s) { return s.GetLockedReference(); }
  public bool SameView(Soup s) { return s.GetLockedReference() == s; }
  public bool IsLocked(Soup s) { return s.IsLocked(); }
  public int Count(Soup s) { return s.CountTags(); }
  public string Tag(Soup s, string n) { return s.GetNamedTag(n); }
  public string NameAt(Soup s, int i) { return s.GetIndexedTagName(i); }
  public int IndexOf(Soup s, string n) { return s.GetIndexForNamedTag(n); }
  public int Int(Soup s, string n) { return s.GetNamedTagAsInt(n); }
  public int IntOr(Soup s, string n, int d) { return s.GetNamedTagAsInt(n, d); }
  public float Float(Soup s, string n) { return s.GetNamedTagAsFloat(n); }
  public float FloatOr(Soup s, string n, float d) { return s.GetNamedTagAsFloat(n, d); }
  public string KuidText(Soup s, string n)
  {
    KUID k = s.GetNamedTagAsKUID(n);
    if (!k) return "null";
    return k.GetHTMLString();
  }
  public void LogSoup(Soup s) { s.Log(); }
  public int SharedTwiceCount(int depth)
  {
    Soup s = ConstructorsBase.NewSoup();
    s.SetNamedTag("end", 1);
    int i;
    for (i = 0; i < depth; i++)
    {
      Soup t = ConstructorsBase.NewSoup();
      t.SetNamedSoup("a", s);
      t.SetNamedSoup("b", s);
      s = t;
    }
    return s.CountTags();
  }
  public void DeepLog(int depth)
  {
    Soup top = ConstructorsBase.NewSoup();
    Soup s = top;
    int i;
    for (i = 0; i < depth; i++) s = s.GetNamedSoupAdd("level" + i);
    top.Log();
  }
  public string AddManyUnique(int count)
  {
    Soup s = ConstructorsBase.NewSoup();
    int i;
    for (i = 0; i < count; i++) s.AddUniqueNamedSoup(ConstructorsBase.NewSoup());
    return s.CountTags() + ":" + s.GetIndexedTagName(count - 1);
  }
  public int DeepCopyEnd(int depth)
  {
    Soup top = ConstructorsBase.NewSoup();
    Soup s = top;
    int i;
    for (i = 0; i < depth; i++) s = s.GetNamedSoupAdd("x");
    s.SetNamedTag("end", depth);
    Soup twin = ConstructorsBase.NewSoup();
    twin.Copy(top);
    top = null;
    s = twin;
    for (i = 0; i < depth; i++) s = s.GetNamedSoup("x");
    return s.GetNamedTagAsInt("end");
  }

  public string received = "";
  thread void Load(void)
  {
    Message msg;
    wait()
    {
      on "Cargo", "", msg:
      {
        Soup s = cast<Soup> msg.paramSoup;
        if (s) received = s.GetNamedTag("Load") + "/" + s.CountTags() + "/" + s.IsLocked();
        else received = "none";
      }
    }
  }
  public void StartLoad(void) { Load(); }
  public void Ship(GameObject to, Soup s) { SendMessage(to, "Cargo", "Box", s); }
  public string Received(void) { return received; }

  LinkedData[] items = new LinkedData[0];
  public void AddItem(string key, int value, bool unique)
  {
    LinkedData item = new LinkedData();
    item.key = key;
    item.value = value;
    LinkedList.AddInternal(items, item, unique);
  }
  public void AddSame(int i, bool unique) { LinkedList.AddInternal(items, items[i], unique); }
  public void AddNull(void) { LinkedList.AddInternal(items, null, false); }
  public void Sort(void) { LinkedList.SortInternal(items); }
  public string Keys(void)
  {
    string r = "";
    int i;
    for (i = 0; i < items.size(); i++)
    {
      if (items[i].key) r = r + items[i].key + items[i].value + ",";
      else r = r + "-" + items[i].value + ",";
    }
    return r;
  }
};
)";

// Tests hold their soups as Slots, pass them with Keep(), and call the wrappers of kProgram
// through Run, RunInt, RunString and RunRef. A reference that a script hands back is pushed onto
// m_held, which keeps it alive for the test and gets it released at the end.
class SoupClassTest : public ApiTest::ScriptProgramTest {
 protected:
  SoupClassTest() : ScriptProgramTestOn(kProgram) {}

  // A Soup object the test holds (released at the end of the test).
  Slot NewSoup(const TDBTagHandle& soup = {}, bool locked = false) {
    // An empty, unlocked soup comes from the script's own constructor native, so it starts without
    // a container as it would in a real script. Given content or a lock, the object is made in
    // C++, because no wrapper can make a locked soup from nothing.
    GSOSoup* object = soup.IsNone() && !locked ? nullptr : NewScriptSoup(m_context.get(), soup, locked);
    const Slot s = object ? Slot::Ref(ApiTest::ReferenceOf(object)) : RunRef("$Soup@T::NewSoup()", {});
    m_held.push_back(s);
    return s;
  }
  // The pointer is borrowed from the reference and lasts only as long as that does. It is null
  // when the reference belongs to an object other than a soup.
  GSOSoup* SoupOf(Slot s) { return dynamic_cast<GSOSoup*>(GSRuntime::InstanceOf(s.Ref())->owner); }
  void TearDown() override {
    // The held references are released before the base class begins its own tear-down, while the
    // context that made the objects is still there.
    for (Slot s : m_held) GSRuntime::ReleaseReference(s.Ref());
    ScriptProgramTestOn::TearDown();
  }
  std::vector<Slot> m_held;
};

TEST_F(SoupClassTest, NamesAreMatchedWhateverTheirCase) {
  const Slot s = NewSoup();
  // Five tags go in with mixed case, in the order foo, speed, name, empty, kuid. The index checks
  // below rest on that order: "Speed" is found at 1, and 5 is the first index past the end.
  ASSERT_TRUE(Run("$void@T::SetInt(Soup,string,int)", nullptr, {Keep(s), Text("Foo"), Slot::Int(1)}));
  ASSERT_TRUE(Run("$void@T::SetFloat(Soup,string,float)", nullptr, {Keep(s), Text("SPEED"), Slot::Float(2.5f)}));
  ASSERT_TRUE(Run("$void@T::SetString(Soup,string,string)", nullptr, {Keep(s), Text("Name"), Text("Wagon")}));
  ASSERT_TRUE(Run("$void@T::SetString(Soup,string,string)", nullptr, {Keep(s), Text("empty"), Text(nullptr)}));
  ASSERT_TRUE(Run("$void@T::SetKUID(Soup,string,KUID)", nullptr, {Keep(s), Text("Kuid"), Kuid(7, 100, 2)}));
  EXPECT_EQ(RunInt("$int@T::Int(Soup,string)", {Keep(s), Text("foo")}), 1);
  EXPECT_EQ(RunInt("$int@T::Int(Soup,string)", {Keep(s), Text("FOO")}), 1);
  // The name comes back in lower case although it was set as "Foo", so a script cannot get its own
  // spelling back.
  EXPECT_EQ(RunString("$string@T::NameAt(Soup,int)", {Keep(s), Slot::Int(0)}), "foo");
  EXPECT_EQ(RunString("$string@T::Tag(Soup,string)", {Keep(s), Text("NAME")}), "Wagon");
  // A number can be read as text: the integer 1 gives "1".
  EXPECT_EQ(RunString("$string@T::Tag(Soup,string)", {Keep(s), Text("Foo")}), "1");
  EXPECT_EQ(RunString("$string@T::Tag(Soup,string)", {Keep(s), Text("empty")}), "");
  // An absent tag and one set to an empty or null string both read as "". A script that must tell
  // them apart needs GetIndexForNamedTag, which gives -1 for the absent one.
  EXPECT_EQ(RunString("$string@T::Tag(Soup,string)", {Keep(s), Text("absent")}), "");
  EXPECT_EQ(RunInt("$int@T::IndexOf(Soup,string)", {Keep(s), Text("Speed")}), 1);
  EXPECT_EQ(RunInt("$int@T::IndexOf(Soup,string)", {Keep(s), Text("absent")}), -1);
  EXPECT_EQ(RunString("$string@T::KuidText(Soup,string)", {Keep(s), Text("kuid")}), "<kuid2:7:100:2>");
  // An absent KUID tag gives a null KUID object, which the wrapper turns into the word "null" so
  // that it can be checked as text.
  EXPECT_EQ(RunString("$string@T::KuidText(Soup,string)", {Keep(s), Text("absent")}), "null");
  Slot f;
  ASSERT_TRUE(Run("$float@T::Float(Soup,string)", &f, {Keep(s), Text("speed")}));
  EXPECT_EQ(f.F32(), 2.5f);
  ASSERT_TRUE(Run("$float@T::FloatOr(Soup,string,float)", &f, {Keep(s), Text("absent"), Slot::Float(4.0f)}));
  EXPECT_EQ(f.F32(), 4.0f);
  EXPECT_EQ(RunInt("$int@T::IntOr(Soup,string,int)", {Keep(s), Text("absent"), Slot::Int(9)}), 9);
  EXPECT_EQ(RunInt("$int@T::Count(Soup)", {Keep(s)}), 5);
  // One past the end, a negative index and a huge one all give an empty name without stopping the
  // script.
  for (int32_t index : {5, -1, 1 << 30}) EXPECT_EQ(RunString("$string@T::NameAt(Soup,int)", {Keep(s), Slot::Int(index)}), "");

  // A setter replaces the child of the same name, whatever the case.
  ASSERT_TRUE(Run("$void@T::SetInt(Soup,string,int)", nullptr, {Keep(s), Text("FOO"), Slot::Int(3)}));
  // Still five tags: "FOO" took the place of "foo" and was not added beside it.
  EXPECT_EQ(RunInt("$int@T::Count(Soup)", {Keep(s)}), 5);
  EXPECT_EQ(RunInt("$int@T::Int(Soup,string)", {Keep(s), Text("foo")}), 3);
  ASSERT_TRUE(Run("$void@T::Remove(Soup,string)", nullptr, {Keep(s), Text("Foo")}));
  EXPECT_EQ(RunInt("$int@T::Count(Soup)", {Keep(s)}), 4);

  for (const char* bad : {"", static_cast<const char*>(nullptr)}) {
    // A missing name stops the script, and -999 is what RunInt gives for a call that failed. Null
    // and empty names get different messages, so both are tried.
    EXPECT_EQ(RunInt("$int@T::Int(Soup,string)", {Keep(s), Text(bad)}), -999);
    EXPECT_TRUE(ScriptErrorContains(bad ? "empty string at parameter 1" : "null string at parameter 1"));
  }
}

TEST_F(SoupClassTest, ASoupWithoutAContainerGivesDefaults) {
  // No tag has been set, so this object has no container at all, and each reader has to cope with
  // that as well as with a missing tag.
  const Slot s = NewSoup();
  EXPECT_EQ(RunInt("$int@T::Count(Soup)", {Keep(s)}), 0);
  EXPECT_EQ(RunInt("$int@T::IntOr(Soup,string,int)", {Keep(s), Text("x"), Slot::Int(6)}), 6);
  EXPECT_EQ(RunString("$string@T::Tag(Soup,string)", {Keep(s), Text("x")}), "");
  EXPECT_EQ(RunString("$string@T::NameAt(Soup,int)", {Keep(s), Slot::Int(0)}), "");
  EXPECT_EQ(RunInt("$bool@T::IsLocked(Soup)", {Keep(s)}), 0);
  const Slot child = RunRef("$Soup@T::Child(Soup,string)", {Keep(s), Text("x")});
  m_held.push_back(child);
  // Asking for an absent child gives a soup object without a container, not null. Scripts may
  // therefore chain calls on the result without a null check.
  ASSERT_NE(child.Ref(), 0u);
  EXPECT_TRUE(SoupOf(child)->Soup().IsNone());
  EXPECT_EQ(RunInt("$bool@T::NewImageMade()", {}), 1);
}

TEST_F(SoupClassTest, ALockedSoupRefusesEveryChange) {
  TDBTagHandle soup;
  soup.SetInt(Zun::PString("keep"), 1);
  TDBTagHandle inner;
  inner.SetInt(Zun::PString("deep"), 2);
  soup.SetContainer(Zun::PString("inner"), inner);
  // The script object wraps the same container as the local handle. That is how the checks after
  // the loop can look at the content directly and see that no refused call changed it.
  const Slot locked = NewSoup(soup, true);
  const Slot open = NewSoup();
  struct Case {
    const char* signature;
    std::vector<Slot> arguments;
    const char* message;
  };
  // Each way to change a soup is tried on a locked one. A locked soup is also refused as the part
  // to be stored: storing shares the container, so the open parent would offer a way to change it.
  const Case cases[] = {
      {"$void@T::ClearSoup(Soup)", {Keep(locked)}, "Soup.Clear> parent soup is locked"},
      {"$void@T::Remove(Soup,string)", {Keep(locked), Text("keep")}, "Soup.RemoveNamedTag> parent soup is locked"},
      {"$void@T::SetInt(Soup,string,int)", {Keep(locked), Text("a"), Slot::Int(1)}, "Soup.SetNamedTag> parent soup is locked"},
      {"$void@T::SetFloat(Soup,string,float)", {Keep(locked), Text("a"), Slot::Float(1)}, "Soup.SetNamedTag> parent soup is locked"},
      {"$void@T::SetString(Soup,string,string)", {Keep(locked), Text("a"), Text("b")}, "Soup.SetNamedTag> parent soup is locked"},
      {"$void@T::SetKUID(Soup,string,KUID)", {Keep(locked), Text("a"), Kuid(1, 2, 0)}, "Soup.SetNamedKUID> parent soup is locked"},
      {"$void@T::SetSoup(Soup,string,Soup)", {Keep(locked), Text("a"), Keep(open)}, "Soup.SetNamedTag> parent soup is locked"},
      {"$void@T::SetSoup(Soup,string,Soup)", {Keep(open), Text("a"), Keep(locked)}, "Soup.SetNamedTag> sub-soup parameter is locked"},
      {"$void@T::CopyFrom(Soup,Soup)", {Keep(locked), Keep(open)}, "Soup.Copy> parent soup is locked"},
      {"$Soup@T::ChildAdd(Soup,string)", {Keep(locked), Text("new")}, "Soup.GetNamedSoupAdd> parent soup is locked"},
      {"$void@T::AddUnique(Soup,Soup)", {Keep(locked), Keep(open)}, "Soup.AddUniqueNamedSoup> parent soup is locked"},
      {"$void@T::AddUnique(Soup,Soup)", {Keep(open), Keep(locked)}, "Soup.AddUniqueNamedSoup> sub-soup parameter is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A refusal is a script error that ends the call, not a silent no-op, so the statements after
    // it in a script do not run.
    EXPECT_FALSE(Run(c.signature, nullptr, c.arguments)) << "the thread stops";
    EXPECT_TRUE(ScriptErrorContains(c.message));
  }
  EXPECT_EQ(soup.CountTags(), 2u);
  EXPECT_EQ(soup.GetInt(Zun::PString("keep"), 0), 1);
  // The open soup was the parent in two refused calls. It must still be empty, so the check for a
  // lock comes before anything is added.
  EXPECT_EQ(RunInt("$int@T::Count(Soup)", {Keep(open)}), 0);

  // A child of a locked soup is locked too; a copy from a locked soup is
  // allowed and gives an unlocked soup of its own.
  const Slot child = RunRef("$Soup@T::Child(Soup,string)", {Keep(locked), Text("Inner")});
  m_held.push_back(child);
  // The lock passes from parent to child when the child is fetched. Without that, a script could
  // change the inside of a locked soup through GetNamedSoup.
  EXPECT_EQ(RunInt("$bool@T::IsLocked(Soup)", {Keep(child)}), 1);
  EXPECT_FALSE(Run("$void@T::SetInt(Soup,string,int)", nullptr, {Keep(child), Text("a"), Slot::Int(1)}));
  EXPECT_TRUE(ScriptErrorContains("Soup.SetNamedTag> parent soup is locked"));
  ASSERT_TRUE(Run("$void@T::CopyFrom(Soup,Soup)", nullptr, {Keep(open), Keep(locked)}));
  // The copy holds both tags, "keep" and "inner". That the call worked at all shows that being the
  // source of a copy needs no unlocked soup.
  EXPECT_EQ(RunInt("$int@T::Count(Soup)", {Keep(open)}), 2);
  EXPECT_EQ(inner.CountTags(), 1u);
}

TEST_F(SoupClassTest, ContainersAreSharedAndCopiesAreDeep) {
  const Slot parent = NewSoup();
  const Slot child = NewSoup();
  // Both soups are still empty here. Storing has to give the child a container that parent and
  // child then share, or the tag set on the child in the next line would not be seen through the
  // parent.
  ASSERT_TRUE(Run("$void@T::SetSoup(Soup,string,Soup)", nullptr, {Keep(parent), Text("Child"), Keep(child)}));
  ASSERT_TRUE(Run("$void@T::SetInt(Soup,string,int)", nullptr, {Keep(child), Text("later"), Slot::Int(5)}));
  const Slot again = RunRef("$Soup@T::Child(Soup,string)", {Keep(parent), Text("child")});
  m_held.push_back(again);
  EXPECT_EQ(RunInt("$int@T::Int(Soup,string)", {Keep(again), Text("later")}), 5) << "the child is shared";

  // A locked view sees later changes and refuses its own.
  const Slot view = RunRef("$Soup@T::LockedView(Soup)", {Keep(parent)});
  m_held.push_back(view);
  EXPECT_EQ(RunInt("$bool@T::IsLocked(Soup)", {Keep(view)}), 1);
  EXPECT_EQ(RunInt("$bool@T::IsLocked(Soup)", {Keep(parent)}), 0);
  ASSERT_TRUE(Run("$void@T::SetInt(Soup,string,int)", nullptr, {Keep(parent), Text("after"), Slot::Int(8)}));
  // The view shares the parent's container and only adds the lock, so it is no snapshot: the 8 set
  // through the parent after the view was made shows up here.
  EXPECT_EQ(RunInt("$int@T::Int(Soup,string)", {Keep(view), Text("after")}), 8);
  EXPECT_FALSE(Run("$void@T::SetInt(Soup,string,int)", nullptr, {Keep(view), Text("x"), Slot::Int(1)}));
  EXPECT_EQ(RunInt("$bool@T::SameView(Soup)", {Keep(view)}), 1) << "a locked soup is its own locked view";
  // An unlocked soup gets a new object as its locked view, so comparing the two gives false. Only
  // a soup that is already locked gives itself back.
  EXPECT_EQ(RunInt("$bool@T::SameView(Soup)", {Keep(parent)}), 0);

  // A copy is deep: changes to the original's child do not reach it.
  const Slot copy = NewSoup();
  ASSERT_TRUE(Run("$void@T::CopyFrom(Soup,Soup)", nullptr, {Keep(copy), Keep(parent)}));
  ASSERT_TRUE(Run("$void@T::SetInt(Soup,string,int)", nullptr, {Keep(child), Text("later"), Slot::Int(6)}));
  const Slot copiedChild = RunRef("$Soup@T::Child(Soup,string)", {Keep(copy), Text("child")});
  m_held.push_back(copiedChild);
  // The original child now holds 6, but the copy still reads the 5 it had when it was copied.
  EXPECT_EQ(RunInt("$int@T::Int(Soup,string)", {Keep(copiedChild), Text("later")}), 5);
  // Equal values could still hide a shared container, so the containers themselves are compared
  // too.
  EXPECT_NE(SoupOf(copiedChild)->Soup().Get(), SoupOf(child)->Soup().Get());

  // A copy of itself, or of another object over the same container, keeps
  // the content.
  ASSERT_TRUE(Run("$void@T::CopyFrom(Soup,Soup)", nullptr, {Keep(copy), Keep(copy)}));
  // Copying a soup onto itself must leave both tags, "child" and "after". Emptying the target
  // before reading the source would lose them.
  EXPECT_EQ(RunInt("$int@T::Count(Soup)", {Keep(copy)}), 2);
  ASSERT_TRUE(Run("$void@T::CopyFrom(Soup,Soup)", nullptr, {Keep(parent), Keep(view)}));
  // Here source and target are different objects over one container, so comparing the objects
  // alone would not notice that they are the same soup.
  EXPECT_EQ(RunInt("$int@T::Int(Soup,string)", {Keep(parent), Text("after")}), 8);

  // GetNamedSoupAdd makes the child once, and replaces a data tag by one.
  const Slot made = RunRef("$Soup@T::ChildAdd(Soup,string)", {Keep(parent), Text("After")});
  m_held.push_back(made);
  // "After" held the integer 8 until ChildAdd put a soup in its place. The tag n set here marks
  // that soup, so the second ChildAdd, with another spelling, can be shown to find it and not make
  // a new one.
  ASSERT_TRUE(Run("$void@T::SetInt(Soup,string,int)", nullptr, {Keep(made), Text("n"), Slot::Int(1)}));
  const Slot found = RunRef("$Soup@T::ChildAdd(Soup,string)", {Keep(parent), Text("after")});
  m_held.push_back(found);
  EXPECT_EQ(RunInt("$int@T::Int(Soup,string)", {Keep(found), Text("n")}), 1);

  // The copy gave the parent a container of its own: the view keeps the old.
  ASSERT_TRUE(Run("$void@T::ClearSoup(Soup)", nullptr, {Keep(parent)}));
  EXPECT_EQ(RunInt("$int@T::Count(Soup)", {Keep(parent)}), 0);
  // The view still has "child" and "after" in the old container. A locked view thus follows its
  // soup only until that soup is the target of a copy.
  EXPECT_EQ(RunInt("$int@T::Count(Soup)", {Keep(view)}), 2);
}

TEST_F(SoupClassTest, ASoupCannotBeStoredInsideItself) {
  const Slot top = NewSoup();
  const Slot middle = NewSoup();
  const Slot bottom = NewSoup();
  // Builds the chain top, middle, bottom, so that the loops tried below are zero, two and one
  // steps long. A check of the direct children alone would miss the longest one.
  ASSERT_TRUE(Run("$void@T::SetSoup(Soup,string,Soup)", nullptr, {Keep(top), Text("m"), Keep(middle)}));
  ASSERT_TRUE(Run("$void@T::SetSoup(Soup,string,Soup)", nullptr, {Keep(middle), Text("b"), Keep(bottom)}));
  struct Case {
    const char* signature;
    std::vector<Slot> arguments;
    const char* message;
  };
  const Case cases[] = {
      {"$void@T::SetSoup(Soup,string,Soup)", {Keep(top), Text("self"), Keep(top)}, "Soup.SetNamedTag> sub-soup parameter holds parent soup"},
      {"$void@T::SetSoup(Soup,string,Soup)", {Keep(bottom), Text("up"), Keep(top)}, "Soup.SetNamedTag> sub-soup parameter holds parent soup"},
      {"$void@T::AddUnique(Soup,Soup)", {Keep(bottom), Keep(middle)}, "Soup.AddUniqueNamedSoup> sub-soup parameter holds parent soup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_FALSE(Run(c.signature, nullptr, c.arguments));
    EXPECT_TRUE(ScriptErrorContains(c.message));
  }
  // The counts show that a refused call added nothing: bottom is still empty, and top has only its
  // first child.
  EXPECT_EQ(RunInt("$int@T::Count(Soup)", {Keep(bottom)}), 0);
  EXPECT_EQ(RunInt("$int@T::Count(Soup)", {Keep(top)}), 1);
  // The same container twice side by side is no loop.
  ASSERT_TRUE(Run("$void@T::SetSoup(Soup,string,Soup)", nullptr, {Keep(top), Text("again"), Keep(bottom)}));
  // Bottom can now be reached from top directly and through middle. The check must look for the
  // parent below the new child and not simply refuse a container it meets twice.
  EXPECT_EQ(RunInt("$int@T::Count(Soup)", {Keep(top)}), 2);
}

TEST_F(SoupClassTest, ANewEmptySoupCannotBeStoredInsideItself) {
  // A soup that holds nothing yet has no container: the loop would only
  // appear once storing gave it one.
  const struct {
    const char* signature;
    bool named;
    const char* message;
  } cases[] = {
      {"$void@T::SetSoup(Soup,string,Soup)", true, "Soup.SetNamedTag> sub-soup parameter holds parent soup"},
      {"$void@T::AddUnique(Soup,Soup)", false, "Soup.AddUniqueNamedSoup> sub-soup parameter holds parent soup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Slot s = NewSoup();
    // The same soup is parent and child. The named form takes its text between the two, so it is
    // inserted at position 1 to match the order of the signature.
    std::vector<Slot> arguments{Keep(s), Keep(s)};
    if (c.named) arguments.insert(arguments.begin() + 1, Text("self"));
    EXPECT_FALSE(Run(c.signature, nullptr, arguments));
    EXPECT_TRUE(ScriptErrorContains(c.message));
    // After the refusal the soup must still hold nothing.
    EXPECT_EQ(RunInt("$int@T::Count(Soup)", {Keep(s)}), 0);
  }
}

// DeepCopyEnd makes 150000 levels, marks the last one, copies the chain and drops the original
// before it walks the copy. Getting the depth back shows that the copy is complete and does not
// lean on the original. Recursion would need one stack frame per level, both for copying and for
// releasing.
TEST_F(SoupClassTest, ASoupNestedFarDeeperThanTheStackIsCopiedAndLetGo) {
  // A loop of GetNamedSoupAdd builds the chain; the copy and the end of
  // both chains must not follow it call within call.
  EXPECT_EQ(RunInt("$int@T::DeepCopyEnd(int)", {Slot::Int(150000)}), 150000);
}

TEST_F(SoupClassTest, StoringASoupThatSharesItsChildrenManyTimesOverLooksAtEachSoupOnce) {
  // Levels that each hold the one below twice: 2^depth ways down, but only
  // depth + 1 soups to look at for a loop. Twice the levels may cost four
  // times as much; following every way down would cost thousands of times.
  const auto shared = [this](int32_t depth) { EXPECT_EQ(RunInt("$int@T::SharedTwiceCount(int)", {Slot::Int(depth)}), 2); };
  // Twelve more levels mean 4096 times as many ways down. A limit of 40 leaves ample room above
  // the expected factor of four for uneven timing, and still fails at once if shared soups are
  // visited more than once. The result 2 is the count of "a" and "b" in the top soup.
  EXPECT_TRUE(CostsLessThan(
      40, [&] { shared(12); }, [&] { shared(24); }));
}

TEST_F(SoupClassTest, LoggingASoupNestedFarDeeperThanTextCanHoldLeavesTheDeepestOut) {
  // Text nested deeper than 256 levels cannot be read back; the log shows
  // the levels it can hold and says what it left out.
  for (const int32_t depth : {300, 150000}) {
    SCOPED_TRACE(depth);
    ZunTest::ScopedLogCapture log;
    ASSERT_TRUE(Run("$void@T::DeepLog(int)", nullptr, {Slot::Int(depth)}));
    EXPECT_TRUE(log.Contains("level0\r\n{\r\n  level1\r\n"));
    // Counting starts at level0, so level0 to level255 are the 256 levels shown, and level256 is
    // the first one named as left out.
    EXPECT_TRUE(log.Contains("WriteConfigText> containers nested deeper than 256 levels; the container 'level256' is left out"));
  }
}

// AddManyUnique returns the number of children and the name of the last, so "2500:2499" also shows
// that the names run on from 0 without a gap. The limit of 32 lies between the factor of sixteen
// that is allowed and the sixty-four that is not.
TEST_F(SoupClassTest, UniqueChildrenCostInProportionToTheirNumber) {
  // Each add looks over the children once: four times the children, sixteen
  // times the work. Asking for every smaller number by name, each answer a
  // look over the children, made it sixty-four times.
  EXPECT_TRUE(CostsLessThan(
      32, [&] { EXPECT_EQ(RunString("$string@T::AddManyUnique(int)", {Slot::Int(2500)}), "2500:2499"); },
      [&] { EXPECT_EQ(RunString("$string@T::AddManyUnique(int)", {Slot::Int(10000)}), "10000:9999"); }));
}

TEST_F(SoupClassTest, UniqueChildrenTakeTheFirstFreeNumber) {
  const Slot s = NewSoup();
  // The numbers are taken by plain integer tags, not by soups. Any child with that name blocks the
  // number, whatever it holds.
  ASSERT_TRUE(Run("$void@T::SetInt(Soup,string,int)", nullptr, {Keep(s), Text("0"), Slot::Int(0)}));
  ASSERT_TRUE(Run("$void@T::SetInt(Soup,string,int)", nullptr, {Keep(s), Text("2"), Slot::Int(2)}));
  const Slot child = NewSoup();
  ASSERT_TRUE(Run("$void@T::AddUnique(Soup,Soup)", nullptr, {Keep(s), Keep(child)}));
  // Names 0 and 2 are taken, so the gap at 1 is filled first, and the next add has to step over 2
  // to reach 3. The new child goes to the end, at index 2, whatever its name is.
  EXPECT_EQ(RunString("$string@T::NameAt(Soup,int)", {Keep(s), Slot::Int(2)}), "1");
  ASSERT_TRUE(Run("$void@T::AddUnique(Soup,Soup)", nullptr, {Keep(s), Keep(child)}));
  EXPECT_EQ(RunString("$string@T::NameAt(Soup,int)", {Keep(s), Slot::Int(3)}), "3");
}

// The receiver's Load thread waits for the message and stores what it sees as text: the load tag,
// the number of tags and the lock state. One string thus shows what became of the soup on its way.
TEST_F(SoupClassTest, AMessageCarriesACopyOfItsSoup) {
  GSRuntime::GSRouter& router = m_context->CreateRouter();
  AssetObject* sender = m_self;
  AssetObject* receiver = MakeObject(KUID(5, 101, 0));
  ASSERT_TRUE(router.AddNode(*sender));
  ASSERT_TRUE(router.AddNode(*receiver));
  ASSERT_TRUE(Run("$void@T::StartLoad()", nullptr, {}, receiver));
  // Load has to be waiting before the message is sent, so the router is updated once between the
  // two. The second update, after Ship, delivers the message.
  router.Update(0.0f);
  const Slot s = NewSoup();
  ASSERT_TRUE(Run("$void@T::SetString(Soup,string,string)", nullptr, {Keep(s), Text("load"), Text("coal")}));
  // A second tag whose name starts with two underscores. The receiver counts only one tag, so a
  // tag named like this is left out of the copy that travels.
  ASSERT_TRUE(Run("$void@T::SetInt(Soup,string,int)", nullptr, {Keep(s), Text("__private"), Slot::Int(1)}));
  // Ship takes a GameObject, so the reference must be to the receiver's data for that class and
  // not to its class T. It gets a reference of its own before it is passed as an argument.
  const uint64_t to = GSRuntime::ReferenceTo(
      GSRuntime::GSScriptInstanceGetClassData(receiver->ScriptInstance(), GSRuntime::GetGameObjectClass()));
  GSRuntime::AddReference(to);
  ASSERT_TRUE(Run("$void@T::Ship(GameObject,Soup)", nullptr, {Slot::Ref(to), Keep(s)}));
  router.Update(0.0f);
  Slot result;
  ASSERT_TRUE(Run("$string@T::Received()", &result, {}, receiver));
  // Tag "Load" is found despite its case, one tag is left, and the copy is not locked, so the
  // receiver may change it freely.
  EXPECT_EQ(GSRuntime::StringOf(result.Ref())->text, "coal/1/false");
  GSRuntime::ReleaseReference(result.Ref());
  EXPECT_EQ(RunInt("$int@T::Count(Soup)", {Keep(s)}), 2) << "the sender's soup is untouched";
  router.Done();
}

TEST_F(SoupClassTest, LinkedListSortsAndAddsWithoutLosingReferences) {
  // The value is the character code of the key, so "b" prints as b98 and each element can be
  // recognised after the sort.
  for (const char* key : {"b", "a", "c", "a"}) ASSERT_TRUE(Run("$void@T::AddItem(string,int,bool)", nullptr, {Text(key), Slot::Int(key[0]), Slot::Int(0)}));
  ASSERT_TRUE(Run("$void@T::AddItem(string,int,bool)", nullptr, {Text(nullptr), Slot::Int(1), Slot::Int(0)}));
  EXPECT_EQ(RunString("$string@T::Keys()", {}), "b98,a97,c99,a97,-1,");
  ASSERT_TRUE(Run("$void@T::Sort()", nullptr, {}));
  // The element without a key comes first; it prints as a dash and its value 1. Sorting a null key
  // must not stop the script.
  EXPECT_EQ(RunString("$string@T::Keys()", {}), "-1,a97,a97,b98,c99,");

  // Unique: an element with the same key, value and item member (here
  // none) keeps the item out, whether it is the same element or not.
  ASSERT_TRUE(Run("$void@T::AddSame(int,bool)", nullptr, {Slot::Int(1), Slot::Int(1)}));
  // A new element with the key "a" and the value 97 is kept out because its content equals one in
  // the list, although it is another object.
  ASSERT_TRUE(Run("$void@T::AddItem(string,int,bool)", nullptr, {Text("a"), Slot::Int(97), Slot::Int(1)}));
  EXPECT_EQ(RunString("$string@T::Keys()", {}), "-1,a97,a97,b98,c99,");
  // The same key with the value 5 differs in one member, so it is added. Without the unique flag
  // even the very same element goes in twice, as the next line shows.
  ASSERT_TRUE(Run("$void@T::AddItem(string,int,bool)", nullptr, {Text("a"), Slot::Int(5), Slot::Int(1)}));
  ASSERT_TRUE(Run("$void@T::AddSame(int,bool)", nullptr, {Slot::Int(1), Slot::Int(0)}));
  // A null item is dropped without an error. An empty place in the array would break Keys(), which
  // reads a key from each element.
  ASSERT_TRUE(Run("$void@T::AddNull()", nullptr, {}));
  EXPECT_EQ(RunString("$string@T::Keys()", {}), "-1,a97,a97,b98,c99,a5,a97,");
  // Selection sort: the first smallest key is swapped in, so equal keys may
  // change their order.
  ASSERT_TRUE(Run("$void@T::Sort()", nullptr, {}));
  // From the fourth place on the list was b98, c99, a5, a97. The first smallest, a5, changes
  // places with b98, then a97 with c99, which leaves a5, a97, b98, c99.
  EXPECT_EQ(RunString("$string@T::Keys()", {}), "-1,a97,a97,a5,a97,b98,c99,");
}

}  // namespace

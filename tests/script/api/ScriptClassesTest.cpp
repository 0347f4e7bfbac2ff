// The KUID, KUIDList, StringTable, HTMLBuffer and SecurityToken classes as
// scripts use them: a GS class compiled by our compiler against the shipped
// libraries calls every native through the interpreter.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../runtime/LogCapture.h"
#include "ApiTestSupport.h"
#include "ScriptProgramTest.h"
#include "assetdb/KADSpecCache.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/testkit/LogCapture.h"
#include "platform/zun/testkit/TempFolder.h"
#include "script/api/GSOHTMLBuffer.h"
#include "script/api/GSOKUID.h"
#include "script/api/GSOKUIDList.h"
#include "script/api/GSOSecurityToken.h"
#include "script/api/GSOStringTable.h"
#include "script/api/KorvexScriptSystem.h"
#include "script/api/ScriptObjectSupport.h"
#include "script/api/ScriptableObject.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSInterpreter.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSString.h"
#include "soup/TDBTagHandle.h"

namespace {

using GSRuntime::Slot;
using ApiTest::AssetObject;
using ApiTest::ReferenceOf;
using ApiTest::g_modified;

// Tests call these functions by signature strings such as "$bool@T::Has(KUIDList,KUID)", so
// renaming one or changing a parameter type means changing the matching strings below. Merge
// leaves tokens[1] unset on purpose, which puts a null element between two real ones. EmptyFlags
// adds a different power of ten for each check that holds, so the digits of its result tell which
// check failed.
constexpr const char* kProgram = R"(include "Korvex.gs"

class T isclass KorvexGameObject
{
  public string Html(KUID k) { return k.GetHTMLString(); }
  public string LogForm(KUID k) { return k.GetLogString(); }
  public string Base(KUID k) { return k.GetBaseString(); }
  public string Name(KUID k) { return k.GetName(); }
  public string BaseOf(KUID k)
  {
    KUID b = k.GetBaseKUID();
    if (!b) return "null";
    return b.GetHTMLString();
  }
  public bool SameObject(KUID k) { return k.GetBaseKUID() == k.GetBaseKUID(); }

  public KUIDList NewList(void) { return ConstructorsBase.NewKUIDList(); }
  public void Add(KUIDList list, KUID k) { list.AddKUID(k); }
  public void Remove(KUIDList list, KUID k) { list.RemoveKUID(k); }
  public int Count(KUIDList list) { return list.CountKUIDs(); }
  public bool Has(KUIDList list, KUID k) { return list.HasKUID(k); }
  public string At(KUIDList list, int i) { return list.GetIndexedKUID(i).GetHTMLString(); }
  public void CopyInto(KUIDList list, KUIDList source) { list.Copy(source); }
  public void ClearList(KUIDList list) { list.Clear(); }
  public bool Locked(KUIDList list) { return list.IsLocked(); }
  public void AddNull(KUIDList list) { list.AddKUID(null); }

  public void SetParam(StringTable t, int i, string v) { t.SetParam(i, v); }
  public void SetNullParam(StringTable t, int i) { t.SetParam(i, null); }
  public string Get(StringTable t, string key) { return t.GetString(key); }
  public string GetNull(StringTable t) { return t.GetString(null); }
  public string Language(StringTable t) { return t.GetLanguage(); }
  public void ClearParams(StringTable t) { t.ClearParams(); }

  public string Escaped(string s)
  {
    HTMLBuffer b = HTMLBufferStatic.Construct();
    b.Print("[");
    b.Escape(s);
    b.Print("]");
    return b.AsString();
  }
  public string PrintNull(void)
  {
    HTMLBuffer b = HTMLBufferStatic.Construct();
    b.Print(null);
    b.Escape(null);
    b.Print("");
    return b.AsString() + b.IsEmpty();
  }
  public int EmptyFlags(void)
  {
    HTMLBuffer b = HTMLBufferStatic.Construct();
    int r = 0;
    b.Print("x");
    if (b.IsEmpty()) r = r + 1;
    b.Escape("");
    if (b.IsEmpty()) r = r + 10;
    b.Escape("x");
    if (!b.IsEmpty()) r = r + 100;
    b.Clear();
    if (b.IsEmpty() and b.AsString() == "") r = r + 1000;
    return r;
  }

  public SecurityToken Issue(KUID owner, string a, string b)
  {
    string[] rights = new string[0];
    if (a) rights[rights.size()] = a;
    if (b) rights[rights.size()] = b;
    return IssueSecurityToken(owner, rights);
  }
  public SecurityToken ReIssue(SecurityToken token, KUID owner, string a, string b)
  {
    string[] rights = new string[0];
    if (a) rights[rights.size()] = a;
    if (b) rights[rights.size()] = b;
    return IssueSecurityToken(token, owner, rights);
  }
  public SecurityToken Merge(SecurityToken a, SecurityToken b)
  {
    SecurityToken[] tokens = new SecurityToken[3];
    tokens[0] = a;
    tokens[2] = b;
    return MergeSecurityTokens(tokens);
  }
  public bool ValidateObject(SecurityToken token, KorvexGameObject issuer, string right)
  {
    return Validate(token, issuer, right);
  }
  public bool ValidateAsset(SecurityToken token, KUID issuer, string right) { return Validate(token, issuer, right); }
  public bool OwnerModified(SecurityToken token) { return token.IsOwnerLocallyModified(); }
};
)";

class ScriptClassesTest : public ApiTest::ScriptProgramTest {
 protected:
  ScriptClassesTest() : ScriptProgramTestOn(kProgram) {}
};

// Runs each KUID through the text natives and the base lookup. The expected values show that a
// version is printed only when it differs from the base version, which is 0 for a user id that is
// not negative and 127 for a negative one: {-3, 100, 127} prints as "<kuid:-3:100>", but {-3, 100,
// 5} as "<kuid2:-3:100:5>".
TEST_F(ScriptClassesTest, KUIDTextForms) {
  struct Case {
    KUID kuid;
    // Expected from both GetHTMLString and GetLogString, which must agree.
    const char* html;
    const char* base;
    // Text of the object that GetBaseKUID returns. It can differ from the base string: user
    // 0x12345678 still has the base string "<kuid:305419896:100>", while its base KUID is the null
    // one. "<NULL>" is the text of a KUID object; a null reference would come back from BaseOf as
    // "null".
    const char* baseKUID;
  };
  const Case cases[] = {
      {{5, 100, 0}, "<kuid:5:100>", "<kuid:5:100>", "<kuid:5:100>"},
      {{7, 100, 2}, "<kuid2:7:100:2>", "<kuid:7:100>", "<kuid:7:100>"},
      {{-3, 100, 5}, "<kuid2:-3:100:5>", "<kuid:-3:100>", "<kuid:-3:100>"},
      {{-3, 100, 127}, "<kuid:-3:100>", "<kuid:-3:100>", "<kuid:-3:100>"},
      {{0x12345678, 100, 1}, "<kuid2:305419896:100:1>", "<kuid:305419896:100>", "<NULL>"},
      {{static_cast<int32_t>(0xFE000001u), 4, 3}, "<kuid2:-33554431:4:3>", "<kuid:-33554431:4>", "<kuid:-33554431:4>"},
      {kNullKUID, "<NULL>", "<NULL>", "<NULL>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    const KUID& k = c.kuid;
    // Kuid is called anew for each run because it makes one reference to hand over with that call.
    EXPECT_EQ(RunString("$string@T::Html(KUID)", {Kuid(k.user, k.content, k.version)}), c.html);
    EXPECT_EQ(RunString("$string@T::LogForm(KUID)", {Kuid(k.user, k.content, k.version)}), c.html);
    EXPECT_EQ(RunString("$string@T::Base(KUID)", {Kuid(k.user, k.content, k.version)}), c.base);
    EXPECT_EQ(RunString("$string@T::BaseOf(KUID)", {Kuid(k.user, k.content, k.version)}), c.baseKUID);
  }
  // The text forms hide the base version, so it is checked directly here: 127 for user -3 and 0
  // for user 7.
  EXPECT_EQ(BaseKUIDOf(KUID(-3, 100, 5)).version, 127);
  EXPECT_EQ(BaseKUIDOf(KUID(7, 100, 2)).version, 0);
  EXPECT_TRUE(BaseKUIDOf(KUID(0x12345678, 100, 0)).IsNull());
}

TEST_F(ScriptClassesTest, KUIDObjectsAreSharedPerContextAndNamesComeFromTheDatabase) {
  // SameObject asks for the base KUID twice and compares the two references, so 1 means that both
  // calls gave the same object and not merely equal values.
  EXPECT_EQ(RunInt("$bool@T::SameObject(KUID)", {Kuid(7, 100, 2)}), 1);
  // FakeName knows only content id 7. With 8 it returns an empty string, which must reach the
  // script as "" and not as null.
  EXPECT_EQ(RunString("$string@T::Name(KUID)", {Kuid(1, 7, 0)}), "Seven");
  EXPECT_EQ(RunString("$string@T::Name(KUID)", {Kuid(1, 8, 0)}), "");

  // A second context beside the fixture's own, to show that the same KUID gives one object per
  // context and that releasing the objects of one context leaves the other's in place.
  GSRuntime::GSContext other;
  GSOKUID* mine = GetScriptKUID(m_context.get(), KUID(1, 2, 0));
  GSOKUID* again = GetScriptKUID(m_context.get(), KUID(1, 2, 0));
  GSOKUID* theirs = GetScriptKUID(&other, KUID(1, 2, 0));
  EXPECT_EQ(mine, again);
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(theirs->ScriptContext(), &other);
  ReleaseContextKUIDs(&other);
  EXPECT_EQ(GetScriptKUID(m_context.get(), KUID(1, 2, 0)), mine);

  // A context that goes takes its KUID objects out of the cache with it,
  // even while a reference to one is still held.
  auto gone = std::make_unique<GSRuntime::GSContext>();
  ASSERT_NE(GetScriptKUID(gone.get(), KUID(3, 3, 0)), nullptr);
  gone.reset();
  auto next = std::make_unique<GSRuntime::GSContext>();
  // Asks a context made after the old one was destroyed for the same KUID. The object must report
  // the new context as its own, so nothing left from the old one may be handed out.
  GSOKUID* fresh = GetScriptKUID(next.get(), KUID(3, 3, 0));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->ScriptContext(), next.get());
  next.reset();
}

// Fills a list well past a single chunk, then checks duplicates, removal, order after removal,
// index errors, copying and clearing. Keep adds a reference for each call, so the one held in list
// lasts until the release at the end.
TEST_F(ScriptClassesTest, KUIDListKeepsOneEntryPerKUID) {
  const Slot list = RunRef("$KUIDList@T::NewList()", {});
  ASSERT_NE(list.Ref(), 0u);
  EXPECT_EQ(RunInt("$int@T::Count(KUIDList)", {Keep(list)}), 0);
  EXPECT_EQ(RunInt("$bool@T::Locked(KUIDList)", {Keep(list)}), 0);
  for (int32_t i = 0; i < 300; ++i)
    ASSERT_TRUE(Run("$void@T::Add(KUIDList,KUID)", nullptr, {Keep(list), Kuid(1, i, 0)}));
  // <kuid:1:5> is already in the list, so this call succeeds without adding anything and the count
  // stays at 300.
  ASSERT_TRUE(Run("$void@T::Add(KUIDList,KUID)", nullptr, {Keep(list), Kuid(1, 5, 0)}));
  EXPECT_EQ(RunInt("$int@T::Count(KUIDList)", {Keep(list)}), 300);
  // Removals from the first, a middle and the last chunk.
  for (int32_t i : {0, 150, 200, 299})
    ASSERT_TRUE(Run("$void@T::Remove(KUIDList,KUID)", nullptr, {Keep(list), Kuid(1, i, 0)}));
  // Removing a KUID that is not in the list is no error and changes nothing: 300 less the four
  // removed above leaves 296.
  ASSERT_TRUE(Run("$void@T::Remove(KUIDList,KUID)", nullptr, {Keep(list), Kuid(9, 9, 0)}));
  EXPECT_EQ(RunInt("$int@T::Count(KUIDList)", {Keep(list)}), 296);
  EXPECT_EQ(RunInt("$bool@T::Has(KUIDList,KUID)", {Keep(list), Kuid(1, 150, 0)}), 0);
  EXPECT_EQ(RunInt("$bool@T::Has(KUIDList,KUID)", {Keep(list), Kuid(1, 151, 0)}), 1);
  EXPECT_EQ(RunString("$string@T::At(KUIDList,int)", {Keep(list), Slot::Int(0)}), "<kuid:1:1>");
  // Removal closes the gap and keeps the order. With 0 and 150 gone, contents 1 to 149 sit at
  // indexes 0 to 148, so index 149 holds 151.
  EXPECT_EQ(RunString("$string@T::At(KUIDList,int)", {Keep(list), Slot::Int(149)}), "<kuid:1:151>");

  // A native that raises a script error makes the whole call fail, which RunString reports as
  // "<failed>". The message is then looked for in the script log.
  EXPECT_EQ(RunString("$string@T::At(KUIDList,int)", {Keep(list), Slot::Int(-1)}), "<failed>");
  EXPECT_TRUE(ScriptErrorContains("KUIDList.GetIndexedKUID> index out of range"));
  EXPECT_FALSE(Run("$void@T::AddNull(KUIDList)", nullptr, {Keep(list)}));
  EXPECT_TRUE(ScriptErrorContains("null object at parameter 1"));

  const Slot copy = RunRef("$KUIDList@T::NewList()", {});
  ASSERT_TRUE(Run("$void@T::CopyInto(KUIDList,KUIDList)", nullptr, {Keep(copy), Keep(list)}));
  EXPECT_EQ(RunInt("$int@T::Count(KUIDList)", {Keep(copy)}), 296);
  ASSERT_TRUE(Run("$void@T::ClearList(KUIDList)", nullptr, {Keep(list)}));
  EXPECT_EQ(RunInt("$int@T::Count(KUIDList)", {Keep(list)}), 0);
  GSRuntime::ReleaseReference(list.Ref());
  GSRuntime::ReleaseReference(copy.Ref());
}

// A list object built in C++ from an existing KUIDList reports itself locked, unlike one made by
// NewKUIDList. Each changing native must then fail with its own message and leave the content
// alone.
TEST_F(ScriptClassesTest, ALockedListRefusesEveryChange) {
  KUIDList source;
  KUIDListAppend(source, KUID(1, 1, 0));
  auto* locked = new GSOKUIDList(m_context.get(), source);
  const Slot list = Slot::Ref(ReferenceOf(locked));
  const Slot other = RunRef("$KUIDList@T::NewList()", {});
  EXPECT_EQ(RunInt("$bool@T::Locked(KUIDList)", {Keep(list)}), 1);
  struct Case {
    const char* signature;
    std::vector<Slot> arguments;
    const char* message;
  };
  // The Keep and Kuid calls run once while this table is built, so each row carries the references
  // for exactly one call. Running a row twice would need new ones.
  const Case cases[] = {
      {"$void@T::Add(KUIDList,KUID)", {Keep(list), Kuid(2, 2, 0)}, "KUIDList.AddKUID> list is locked"},
      {"$void@T::Remove(KUIDList,KUID)", {Keep(list), Kuid(1, 1, 0)}, "KUIDList.RemoveKUID> list is locked"},
      {"$void@T::CopyInto(KUIDList,KUIDList)", {Keep(list), Keep(other)}, "KUIDList.Copy> list is locked"},
      {"$void@T::ClearList(KUIDList)", {Keep(list)}, "KUIDList.Clear> list is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    EXPECT_FALSE(Run(c.signature, nullptr, c.arguments));
    EXPECT_TRUE(ScriptErrorContains(c.message));
  }
  // The locked list still holds its single KUID after the refused Add, Remove, Copy and Clear.
  EXPECT_EQ(RunInt("$int@T::Count(KUIDList)", {Keep(list)}), 1);
  GSRuntime::ReleaseReference(list.Ref());
  GSRuntime::ReleaseReference(other.Ref());
}

// Looks up texts in a main and a fallback table and fills in $0 to $9 from the parameters. The
// table keeps its parameters between calls, so the order of the steps below matters.
TEST_F(ScriptClassesTest, StringTableSubstitutesItsParameters) {
  TDBTagHandle main;
  main.EnsureContainer();
  main.SetString(Zun::PString("greeting"), Zun::PString("x$0y"));
  main.SetString(Zun::PString("dollars"), Zun::PString("$$0"));
  main.SetString(Zun::PString("price"), Zun::PString("100$"));
  main.SetString(Zun::PString("two"), Zun::PString("$1 and $9/$a"));
  TDBTagHandle fallback;
  fallback.EnsureContainer();
  // The same key as in main, with a text that must not appear: the fallback is used only for a key
  // that main does not have.
  fallback.SetString(Zun::PString("greeting"), Zun::PString("not this one"));
  fallback.SetString(Zun::PString("only-default"), Zun::PString("default $0"));
  auto* table = new GSOStringTable(m_context.get(), main, fallback);
  const Slot t = Slot::Ref(ReferenceOf(table));

  ASSERT_TRUE(Run("$void@T::SetParam(StringTable,int,string)", nullptr, {Keep(t), Slot::Int(0), Text("A")}));
  // The value of parameter 1 looks like a placeholder itself. It has to come out as "$0" and not
  // as "A", which shows that inserted text is not scanned again.
  ASSERT_TRUE(Run("$void@T::SetParam(StringTable,int,string)", nullptr, {Keep(t), Slot::Int(1), Text("$0")}));
  struct Case {
    const char* key;
    const char* text;
  };
  // "$$0" gives "$0" because the doubled dollar becomes one dollar and the 0 after it is plain
  // text. A dollar at the end, or before a character that is no digit, stays as it is. In "$1 and
  // $9/$a", parameter 9 was never set and becomes empty, giving "$0 and /$a". An empty key finds
  // nothing and gives "".
  const Case cases[] = {
      {"greeting", "xAy"},           {"dollars", "$0"}, {"price", "100$"}, {"two", "$0 and /$a"},
      {"only-default", "default A"}, {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RunString("$string@T::Get(StringTable,string)", {Keep(t), Text(c.key)}), c.text);
  EXPECT_EQ(RunString("$string@T::GetNull(StringTable)", {Keep(t)}), "");
  EXPECT_EQ(RunString("$string@T::Language(StringTable)", {Keep(t)}), "english");

  // Setting a parameter to null empties it, so "x$0y" becomes "xy" and the placeholder does not
  // show.
  ASSERT_TRUE(Run("$void@T::SetNullParam(StringTable,int)", nullptr, {Keep(t), Slot::Int(0)}));
  EXPECT_EQ(RunString("$string@T::Get(StringTable,string)", {Keep(t), Text("greeting")}), "xy");
  // Parameter 0 is set again first, so that the "xy" after ClearParams comes from the clearing and
  // not from the null set above.
  ASSERT_TRUE(Run("$void@T::SetParam(StringTable,int,string)", nullptr, {Keep(t), Slot::Int(0), Text("B")}));
  ASSERT_TRUE(Run("$void@T::ClearParams(StringTable)", nullptr, {Keep(t)}));
  EXPECT_EQ(RunString("$string@T::Get(StringTable,string)", {Keep(t), Text("greeting")}), "xy");

  // 10 and -1 are the nearest indexes on either side of the valid range 0..9, and the message has
  // to quote the index given.
  for (int32_t index : {10, -1}) {
    EXPECT_FALSE(Run("$void@T::SetParam(StringTable,int,string)", nullptr, {Keep(t), Slot::Int(index), Text("x")}));
    EXPECT_TRUE(ScriptErrorContains("StringTable.SetParam> index (" + std::to_string(index) + ") out of range (0..9)"));
  }
  GSRuntime::ReleaseReference(t.Ref());
}

// Escaped puts its brackets in with Print, which leaves markup alone, and the text with Escape, so
// only what lies between the brackets is converted.
TEST_F(ScriptClassesTest, HTMLBufferEscapesWhatItIsGiven) {
  struct Case {
    const char* text;
    const char* html;
  };
  // A carriage return and a line feed next to each other, in either order, count as one line
  // break. Two equal characters are two breaks: "\r\r" gives "<br><br>", while "\n\r" gives a
  // single "<br>".
  const Case cases[] = {
      {"a<b>&c", "[a&lt;b&gt;&amp;c]"},
      {"1\r\n2", "[1<br>2]"},
      {"1\n\r2", "[1<br>2]"},
      {"1\r\n\r\n2", "[1<br><br>2]"},
      {"1\r\r2", "[1<br><br>2]"},
      {"end\n", "[end<br>]"},
      {"", "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunString("$string@T::Escaped(string)", {Text(c.text)}), c.html) << c.text;
  // The printed nulls and the empty string add no text, so the result is "" followed by IsEmpty
  // turned into a string.
  EXPECT_EQ(RunString("$string@T::PrintNull()", {}), "true");
  // 1111 means that all four checks held: still empty after Print("x") and after Escape(""), not
  // empty after Escape("x"), and empty again after Clear. IsEmpty thus follows escaped text and
  // not printed text.
  EXPECT_EQ(RunInt("$int@T::EmptyFlags()", {}), 1111);
}

// Works on HTMLBuffer directly and needs neither a script nor a context. When the text no longer
// fits, the new capacity is the length being added plus twice the old capacity, so the first
// append gives 3 + 2 * 0 = 3.
TEST(HTMLBufferGrowth, TakesTheLargerOfWhatIsNeededAndTwiceTheOldCapacity) {
  HTMLBuffer buffer;
  ASSERT_TRUE(buffer.Append("abc", 3));
  EXPECT_EQ(buffer.Capacity(), 3u);
  ASSERT_TRUE(buffer.Append("de", 2));
  EXPECT_EQ(buffer.Capacity(), 8u);  // 2 + 2 * 3
  ASSERT_TRUE(buffer.Append(std::string(20, 'x').c_str(), 20));
  EXPECT_EQ(buffer.Capacity(), 36u);  // 20 + 2 * 8
  EXPECT_EQ(buffer.Length(), 25u);
  // The length has to be refused before a byte is read, since the literal is far shorter than
  // kMaxLength. A refused append leaves the earlier 25 characters as they were.
  EXPECT_FALSE(buffer.Append("x", HTMLBuffer::kMaxLength));
  EXPECT_EQ(buffer.Length(), 25u);
  // The length passed covers all three bytes, yet the text ends before the NUL.
  const char withNul[] = {'a', '\0', 'b'};
  HTMLBuffer cut;
  cut.Append(withNul, 3);
  EXPECT_EQ(cut.Text(), "a");
}

// Issue runs on m_self, which makes that object the issuer, and names <kuid:6:200> as owner.
// Validate runs on the object that presents the token, so the last argument of RunInt decides
// whose asset is compared with the owner.
TEST_F(ScriptClassesTest, TokensAreIssuedCheckedAndMerged) {
  AssetObject* issuer = m_self;  // asset <kuid:5:100>
  AssetObject* holder = MakeObject(KUID(6, 200, 0));
  // The empty Slot is a null string, which Issue leaves out of the rights array, so this token
  // carries "drive" alone.
  const Slot token = RunRef("$SecurityToken@T::Issue(KUID,string,string)", {Kuid(6, 200, 0), Text("drive"), Slot()});
  ASSERT_NE(token.Ref(), 0u);
  const Slot issuerRef = Slot::Ref(ReferenceOf(issuer));
  // Gives the test a reference of its own to the issuer, matched by the release in the loop at the
  // end.
  GSRuntime::AddReference(issuerRef.Ref());
  EXPECT_EQ(RunInt("$bool@T::ValidateObject(SecurityToken,KorvexGameObject,string)",
                   {Keep(token), Keep(issuerRef), Text("drive")}, holder),
            1);
  EXPECT_EQ(RunInt("$bool@T::ValidateObject(SecurityToken,KorvexGameObject,string)",
                   {Keep(token), Keep(issuerRef), Text("")}, holder),
            0);
  // A null right name is taken as the empty name, not refused.
  EXPECT_EQ(RunInt("$bool@T::ValidateObject(SecurityToken,KorvexGameObject,string)",
                   {Keep(token), Keep(issuerRef), Slot()}, holder),
            0);
  EXPECT_EQ(RunInt("$bool@T::ValidateObject(SecurityToken,KorvexGameObject,string)",
                   {Keep(token), Keep(issuerRef), Text("fly")}, holder),
            0);
  // The grant is to the holder's asset, not the issuer's.
  EXPECT_EQ(RunInt("$bool@T::ValidateObject(SecurityToken,KorvexGameObject,string)",
                   {Keep(token), Keep(issuerRef), Text("drive")}, issuer),
            0);
  // The issuer may also be named by its asset instead of by the object. <kuid:5:101> below issued
  // nothing, so the same right is refused there.
  EXPECT_EQ(RunInt("$bool@T::ValidateAsset(SecurityToken,KUID,string)", {Keep(token), Kuid(5, 100, 0), Text("drive")},
                   holder),
            1);
  EXPECT_EQ(RunInt("$bool@T::ValidateAsset(SecurityToken,KUID,string)", {Keep(token), Kuid(5, 101, 0), Text("drive")},
                   holder),
            0);

  // FakeModified looks only at content ids 0 to 2, so the owner <kuid:6:200> counts as unmodified
  // whatever these flags hold.
  g_modified[0] = g_modified[1] = g_modified[2] = false;
  EXPECT_EQ(RunInt("$bool@T::OwnerModified(SecurityToken)", {Keep(token)}), 0);

  // Merging: same issuer and owner give the union; the originals stay.
  const Slot other = RunRef("$SecurityToken@T::Issue(KUID,string,string)", {Kuid(6, 200, 0), Text("stop"), Slot()});
  const Slot merged = RunRef("$SecurityToken@T::Merge(SecurityToken,SecurityToken)", {Keep(token), Keep(other)});
  ASSERT_NE(merged.Ref(), 0u);
  // These pointers are borrowed from the references in merged and token, and stay usable only
  // until those are released.
  auto* mergedToken = dynamic_cast<GSOSecurityToken*>(GSRuntime::DefaultReferenceOwner(merged.Ref()));
  auto* first = dynamic_cast<GSOSecurityToken*>(GSRuntime::DefaultReferenceOwner(token.Ref()));
  ASSERT_NE(mergedToken, nullptr);
  ASSERT_NE(first, nullptr);
  // Grants are keyed first by the serial of the issuing object and then by owner. The merged entry
  // has to hold both "drive" and "stop", while the first token still has only its one right.
  const auto& rights = mergedToken->GetGrants().at(issuer->Serial()).owners.at(OwnerKeyOf(KUID(6, 200, 0)));
  EXPECT_EQ(rights.size(), 2u);
  EXPECT_EQ(first->GetGrants().at(issuer->Serial()).owners.at(OwnerKeyOf(KUID(6, 200, 0))).size(), 1u);
  // With both arguments null, the array holds no token at all and the result is null.
  EXPECT_EQ(RunRef("$SecurityToken@T::Merge(SecurityToken,SecurityToken)", {Slot(), Slot()}).Ref(), 0u);

  // A token issued without an asset is not issued.
  AssetObject* nobody = MakeObject(kNullKUID);
  EXPECT_EQ(RunRef("$SecurityToken@T::Issue(KUID,string,string)", {Kuid(6, 200, 0), Text("x"), Slot()}, nobody).Ref(),
            0u);
  for (const Slot& s : {token, other, merged, issuerRef}) GSRuntime::ReleaseReference(s.Ref());
}

TEST_F(ScriptClassesTest, ReIssueNeedsIssuingOrADuplicateTokenRight) {
  // The issuer <kuid:5:100> grants <kuid:6:200> "a" and "duplicate-token".
  AssetObject* delegate = MakeObject(KUID(6, 200, 0));
  AssetObject* stranger = MakeObject(KUID(8, 300, 0));
  const Slot token =
      RunRef("$SecurityToken@T::Issue(KUID,string,string)", {Kuid(6, 200, 0), Text("a"), Text("duplicate-token")});
  ASSERT_NE(token.Ref(), 0u);

  // Starts only after the token has been issued, so the counts below cover the re-issue calls
  // alone.
  ZunTest::ScopedLogCapture log;
  // Delegated: a and b asked, only a held: the new grant holds a.
  const Slot delegated = RunRef("$SecurityToken@T::ReIssue(SecurityToken,KUID,string,string)",
                                {Keep(token), Kuid(9, 9, 0), Text("a"), Text("b")}, delegate);
  ASSERT_NE(delegated.Ref(), 0u);
  auto* reissued = dynamic_cast<GSOSecurityToken*>(GSRuntime::DefaultReferenceOwner(delegated.Ref()));
  ASSERT_NE(reissued, nullptr);
  const auto& grant = reissued->GetGrants().at(delegate->Serial()).owners;
  ASSERT_EQ(grant.size(), 1u);
  EXPECT_EQ(grant.at(OwnerKeyOf(KUID(9, 9, 0))), GSOSecurityToken::RightSet{Zun::PString("a")});
  // One grant set is that of the original issuer, the other that of the delegate, each under its
  // own serial.
  EXPECT_EQ(reissued->GetGrants().size(), 2u);  // the original grant travels with it

  // Empty rights: null, nothing logged.
  EXPECT_EQ(RunRef("$SecurityToken@T::ReIssue(SecurityToken,KUID,string,string)",
                   {Keep(token), Kuid(9, 9, 0), Slot(), Slot()}, stranger)
                .Ref(),
            0u);
  EXPECT_EQ(log.Count(), 0u);
  // Unauthorised: null and one line naming the caller's asset.
  EXPECT_EQ(RunRef("$SecurityToken@T::ReIssue(SecurityToken,KUID,string,string)",
                   {Keep(token), Kuid(9, 9, 0), Text("a"), Slot()}, stranger)
                .Ref(),
            0u);
  EXPECT_EQ(log.Count(), 1u);
  EXPECT_TRUE(log.Contains(
      "GSOSecurityToken::ReIssueToken> Unauthorised attempt made to re-issue security token (<kuid:8:300>)"));

  // The issuer re-issuing narrows its grants to its own asset only.
  const Slot again = RunRef("$SecurityToken@T::ReIssue(SecurityToken,KUID,string,string)",
                            {Keep(token), Kuid(9, 9, 0), Text("a"), Slot()});
  ASSERT_NE(again.Ref(), 0u);
  auto* narrowed = dynamic_cast<GSOSecurityToken*>(GSRuntime::DefaultReferenceOwner(again.Ref()));
  EXPECT_EQ(narrowed->GetGrants().at(m_self->Serial()).owners.size(), 1u);
  EXPECT_EQ(narrowed->GetGrants().at(m_self->Serial()).owners.count(OwnerKeyOf(KUID(9, 9, 0))), 0u);
  for (const Slot& s : {token, delegated, again}) GSRuntime::ReleaseReference(s.Ref());
}

// Two objects of one asset each have a grant entry. A lookup by asset must pick the one with the
// lower serial, meaning the one created first, and must keep working after that object is deleted.
TEST_F(ScriptClassesTest, IssuersAreOrderedByCreationAndOutliveTheirObjects) {
  AssetObject* later = MakeObject(KUID(5, 100, 0));  // a second object of the same asset
  ASSERT_GT(later->Serial(), m_self->Serial());
  GSOSecurityToken::Grants grants;
  // The later issuer is inserted first, so that a lookup going by insertion order would give the
  // wrong serial.
  grants[later->Serial()] = {KUID(5, 100, 0), {{OwnerKeyOf(KUID(6, 200, 0)), {Zun::PString("late")}}}};
  grants[m_self->Serial()] = {KUID(5, 100, 0), {{OwnerKeyOf(KUID(6, 200, 0)), {Zun::PString("early")}}}};
  GSOSecurityToken token(m_context.get(), grants);
  EXPECT_EQ(GSOSecurityToken::FindIssuerOfAsset(token, KUID(5, 100, 0)), m_self->Serial());

  // The serial is saved before the object goes. m_self was made first in SetUp and so is the first
  // entry of m_objects; it is taken out to keep TearDown from deleting it twice, and m_self is
  // pointed at the survivor because TearDown and the helpers still need a live object.
  const uint64_t serial = m_self->Serial();
  m_objects.erase(m_objects.begin());
  delete m_self;
  m_self = later;
  EXPECT_EQ(FindScriptableObject(serial), nullptr);
  // The grants store the asset's KUID beside the serial, so the issuer is found although
  // FindScriptableObject no longer knows it.
  EXPECT_EQ(GSOSecurityToken::FindIssuerOfAsset(token, KUID(5, 100, 0)), serial);
  EXPECT_TRUE(GSOSecurityToken::IsRightGranted(token, serial, Zun::PString("early"), KUID(6, 200, 0)));
  // The token lives on the stack and not behind a script reference, so its script instance is
  // detached here by hand while the context still exists.
  token.BindScriptInstance(nullptr, nullptr);
}

// The owner has content id 1, so g_modified[1] is the flag FakeModified returns for it. The answer
// follows the flag on the same token, which shows that the database is asked at each call and not
// when the token is issued.
TEST_F(ScriptClassesTest, OwnerLocallyModifiedAsksTheDatabaseForEachOwner) {
  const Slot token = RunRef("$SecurityToken@T::Issue(KUID,string,string)", {Kuid(6, 1, 0), Text("a"), Slot()});
  g_modified[1] = false;
  EXPECT_EQ(RunInt("$bool@T::OwnerModified(SecurityToken)", {Keep(token)}), 0);
  g_modified[1] = true;
  EXPECT_EQ(RunInt("$bool@T::OwnerModified(SecurityToken)", {Keep(token)}), 1);
  // g_modified is shared by the tests of the program, so the flag is put back for those that run
  // later.
  g_modified[1] = false;
  GSRuntime::ReleaseReference(token.Ref());
}

}  // namespace

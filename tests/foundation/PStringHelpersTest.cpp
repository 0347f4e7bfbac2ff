/*
 * Checks that helpers for pooled strings and for lists of reference-counted objects keep the
 * counts balanced. The string test notes the count of one pooled entry, edits handles to it inside
 * a scope and compares again after the scope ends. The list test does the same with a plain
 * counter.
 */
#include <gtest/gtest.h>

#include "foundation/containers/NamedObjectList.h"
#include "foundation/containers/PStringHelpers.h"

namespace {

using Zun::PString;
using Zun::PStringCache;

TEST(PStringHelpersTest, NullHandleReadsAsEmptyText) {
  PString none;
  EXPECT_EQ(PStringLength(none), 0u);
  EXPECT_EQ(GetPStringChars(none), nullptr);
  EXPECT_STREQ(none.c_str(), "");
  EXPECT_EQ(StringConcat(none, "abc"), PString("abc"));
}

TEST(PStringHelpersTest, EditsMakeNewInternedStringsAndLeaveCountsBalanced) {
  PString base("Config.TXT");
  uint32_t start = PStringCache::RefCount(base.Entry());
  {
    PString copy;
    PStringCopy(copy, base);
    EXPECT_EQ(PStringCache::RefCount(base.Entry()), start + 1);
    PStringToLowerInPlace(copy);
    EXPECT_EQ(copy, PString("config.txt"));
    // Lowering moved the copy to another pooled entry, so its share of the base entry is given
    // back and the count drops from start + 1 to start.
    EXPECT_EQ(PStringCache::RefCount(base.Entry()), start);

    PString cut = base;
    TruncatePString(cut, 6);
    EXPECT_EQ(cut, PString("Config"));
    PString unchanged = base;
    PStringCutAt(unchanged, 40);  // outside the text: nothing happens
    EXPECT_EQ(unchanged, base);

    EXPECT_EQ(PStringConcat(cut, PString(".chump")), PString("Config.chump"));
    EXPECT_EQ(CreatePStringFromPrefix("kuid:1:2", 4), PString("kuid"));

    PString a("first"), b("second");
    ReleasePStringPair(a, b);
    EXPECT_TRUE(a.IsNull());
    EXPECT_TRUE(b.IsNull());
  }
  EXPECT_EQ(PStringCache::RefCount(base.Entry()), start);
}

struct Counted {
  // The one is the test's own reference. Release only counts and deletes nothing, so the objects
  // can live on the stack.
  int references = 1;
  void AddReference() { ++references; }
  void Release() { --references; }
};

TEST(NamedObjectListTest, CopyAndClearBalanceReferences) {
  Counted one, two;
  NamedObjectList<Counted> list;
  NamedObjectListAppend(list, 1, "first", &one);
  NamedObjectListAppend(list, 2, "second", &two);
  one.AddReference();  // the list's own count, handed over above
  two.AddReference();

  NamedObjectList<Counted> copy;
  NamedObjectListCopy(copy, list);
  // One each for the test, the list and the copy.
  EXPECT_EQ(one.references, 3);
  ASSERT_EQ(copy.Count(), 2u);
  EXPECT_STREQ(copy.At(1)->name.c_str(), "second");

  NamedObjectListClear(copy);
  NamedObjectListClear(list);
  EXPECT_EQ(one.references, 1);
  EXPECT_EQ(two.references, 1);
  EXPECT_TRUE(list.Empty());
}

}  // namespace

/*
 * Checks trees of tags built through TDBTagHandle: how a container stores, finds, swaps and sorts
 * its children, when a handle counts as empty or null, and what a deep copy shares with its
 * source. Most tests build a small tree by hand, change it, and compare names in index order or
 * tags by address, since identity and order matter as much as values. The long-list test keeps a
 * plain vector beside the tree and makes the same changes to both. Later tests watch the
 * process-wide count of live objects, so a test that reads it must drop its handles before the
 * final comparison. Threaded tests give each reader its own handle.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/Rand.h"
#include "soup/TDBContainerTag.h"
#include "soup/TDBDataTag.h"
#include "soup/TDBTagHandle.h"
#include "tests/soup/SoupBalanceTest.h"
#include "tests/soup/SoupTestHelpers.h"

namespace {

using Zun::PString;

// Adopt takes over the count a new object starts with instead of adding one, so a fresh tag is
// held exactly once. AssignTakesTheNewCountFirst depends on that count of 1.
TDBTagHandle NewContainer() { return TDBTagHandle::Adopt(new TDBContainerTag); }

// The payload is the four bytes of the value as they lie in memory, which is why tests can read it
// back through DataPointer as an int32_t.
TDBTagHandle NewInt(int32_t value) {
  auto* tag = new TDBDataTag;
  tag->SetData(kSoupTypeInt, ACSRawDataCore::NewRawDataFromBytes(&value, sizeof value));
  return TDBTagHandle::Adopt(tag);
}

// Collects names by index, so one comparison with a literal list checks both the order and the
// number of children.
std::vector<std::string> ChildNames(const TDBTagHandle& soup) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < soup.CountTags(); ++i) names.emplace_back(soup.GetTagName(static_cast<int32_t>(i)).c_str());
  return names;
}

using SoupTest::ChildAt;
using SoupTest::Find;

using ContainerTest = SoupBalanceTest;

// With thirteen slots to a block, 14 children need a second block that holds only "13". Blocks are
// counted after each stage to show when one is added and when one goes away.
TEST_F(ContainerTest, ChildrenFillBlocksOfThirteenAndKeepOrderAcrossRemovals) {
  TDBTagHandle soup = NewContainer();
  // CountBlocks is asked of the concrete type. The cast holds because NewContainer made this very
  // object.
  auto* container = static_cast<TDBContainerTag*>(soup.Get());
  // Children are removed by tag and not by name, so the handles are kept to name them later.
  std::vector<TDBTagHandle> tags;
  for (int i = 0; i < 14; ++i) {
    tags.push_back(NewInt(i));
    soup->AddChild(PString(std::to_string(i).c_str()), tags.back());
  }
  EXPECT_EQ(container->CountBlocks(), 2u);

  soup->RemoveChild(tags[0]);
  soup->AddChild(PString("14"), NewInt(14));
  // The freed slot of block 1 is not refilled: the 15th child lands after "13".
  EXPECT_EQ(container->CountBlocks(), 2u);
  // With "0" gone and "14" appended, the names run from "1" to "14" without a gap.
  std::vector<std::string> expected;
  for (int i = 1; i <= 14; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(ChildNames(soup), expected);
  // An index counts children, not slots: the 12 left in the first block take 0 to 11, so index 12
  // is the first of the second block, "13".
  EXPECT_EQ(ChildAt(soup, 12).Get(), tags[13].Get());

  // Emptying the first block unlinks it; the rest keeps its order.
  for (int i = 1; i <= 12; ++i) soup->RemoveChild(tags[i]);
  EXPECT_EQ(container->CountBlocks(), 1u);
  EXPECT_EQ(ChildNames(soup), (std::vector<std::string>{"13", "14"}));
  soup->RemoveChild(tags[13]);
  // No handle was kept for this tag when it was added, so it is looked up by name first.
  soup->RemoveChild(Find(soup, "14"));
  EXPECT_EQ(soup.CountTags(), 0u);
  EXPECT_EQ(container->CountBlocks(), 0u);
}

TEST_F(ContainerTest, FindReturnsFirstOfDuplicateNamesAndIsCaseSensitive) {
  TDBTagHandle soup = NewContainer();
  TDBTagHandle first = NewInt(1), second = NewInt(2);
  soup->AddChild(PString("a"), first);
  soup->AddChild(PString("a"), second);
  EXPECT_EQ(Find(soup, "a").Get(), first.Get());
  EXPECT_TRUE(Find(soup, "A").IsNull());
  // A miss hands out the shared null chunk itself. IsNull alone would not show this, as it also
  // holds for a handle with nothing in it.
  EXPECT_EQ(Find(soup, "A").Get(), NullChunk());

  // Removal goes by tag, so the other child named "a" stays and becomes the first of that name.
  soup->RemoveChild(first);
  EXPECT_EQ(Find(soup, "a").Get(), second.Get());
  EXPECT_EQ(soup.CountTags(), 1u);
}

// A long list looked up by name again and again answers as a walk from the
// front would (first of duplicate names, case-sensitive) after each kind
// of change, while a look-up costs about the same at any length.
TEST_F(ContainerTest, LongListsFindTheFirstOfANameAtAFixedCostAcrossChanges) {
  // Names are numbered modulo 1000, so each appears twice: "n0" is child 0 and child 1000, and a
  // look-up must give the earlier one.
  constexpr int kChildren = 2000;
  TDBTagHandle soup = NewContainer();
  // Mirrors the list as name and tag in child order. Each change below must be made to both, or
  // the comparisons lose their meaning.
  std::vector<std::pair<std::string, TDBTagHandle>> model;
  auto add = [&](const std::string& name, TDBTagHandle tag) {
    soup->AddChild(PString(name.c_str()), tag);
    model.emplace_back(name, tag);
  };
  for (int i = 0; i < kChildren; ++i) add("n" + std::to_string(i % (kChildren / 2)), NewInt(i));
  // A child that holds the null chunk gives the same answer as a missing name, so the model and
  // the soup agree on it before and after its removal.
  add("nulled", GetNullChunk());
  // The plain walk from the front that defines the right answer, however the container finds it.
  auto expected = [&](const std::string& name) -> const ACSChunk* {
    for (const auto& [n, tag] : model)
      if (n == name) return tag.Get();
    return NullChunk();
  };
  // Asks for hits, a name in the wrong case, and names that are absent for some or all of the
  // test, three rounds over so that repeated look-ups are covered too. A failed ASSERT leaves only
  // this lambda, and the trace text tells which step it followed.
  auto everyNameAnswersAsTheModel = [&](const char* after) {
    SCOPED_TRACE(after);
    // The counter keeps running from one call to the next, so only the difference belongs to this
    // call.
    const uint64_t before = TDBContainerTag::NamesCompared();
    int asked = 0;
    for (int round = 0; round < 3; ++round) {
      for (const std::string& name : {std::string("n0"), std::string("n999"), std::string("N5"),
                                      std::string("nulled"), std::string("late"), std::string("gone")}) {
        EXPECT_EQ(Find(soup, name.c_str()).Get(), expected(name)) << name;
        ++asked;
      }
      // Steps of 7 up to 1000 give 143 names. With the 6 above that is 149 a round and 447 in all,
      // so the limit below is 447 * 40 = 17880 comparisons.
      for (int i = 0; i < kChildren / 2; i += 7, ++asked) {
        const std::string name = "n" + std::to_string(i);
        ASSERT_EQ(Find(soup, name.c_str()).Get(), expected(name)) << name;
      }
    }
    // Walks from the front would look at about a thousand entries each.
    EXPECT_LT(TDBContainerTag::NamesCompared() - before, uint64_t(asked) * 40);
  };
  everyNameAnswersAsTheModel("built");
  // "late" turns from a miss into a hit, while the new "n0" lands behind two older ones and must
  // not change the answer for that name.
  add("late", NewInt(-1));
  add("n0", NewInt(-2));
  everyNameAnswersAsTheModel("appended");
  // Takes away the first "n0", so the answer must move on to the one added as child 1000.
  soup->RemoveChild(model[0].second);
  model.erase(model.begin());
  everyNameAnswersAsTheModel("first of a name removed");
  // The null chunk can be removed like other tags, which drops "nulled". The second removal below
  // finds no holder, so the model is changed only once.
  soup->RemoveChild(GetNullChunk());
  model.erase(std::find_if(model.begin(), model.end(), [](const auto& e) { return e.first == "nulled"; }));
  soup->RemoveChild(GetNullChunk());
  everyNameAnswersAsTheModel("null chunk removed");
  // After the erasures model[1] is "n2" and model[5] is "n6". Names stay in place and only the
  // tags trade, hence the swap of the second members alone.
  soup->SwapChildren(model[1].second, model[5].second);
  std::swap(model[1].second, model[5].second);
  everyNameAnswersAsTheModel("swapped");
  soup->SortChildren();
  // Puts the model's names in byte order. The loop below requires equal names at each index but
  // takes the tags from the soup, so "first of a name" then means first in the soup's own order.
  std::stable_sort(model.begin(), model.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < model.size(); ++i) {
    PString name;
    TDBTagHandle tag;
    ASSERT_TRUE(soup->GetChildAt(static_cast<int32_t>(i), name, tag));
    ASSERT_EQ(std::string(name.c_str()), model[i].first);
    model[i].second = tag;  // equal names may end in any order
  }
  everyNameAnswersAsTheModel("sorted");
}

// Readers on several threads look names up in one long list at once, and
// may all find it time to index it.
TEST_F(ContainerTest, LongListIsLookedUpOnSeveralThreadsAtOnce) {
  TDBTagHandle soup = NewContainer();
  // No name is asked for before the threads start, so the first look-ups in this list come from
  // the readers.
  for (int i = 0; i < 500; ++i) soup->AddChild(PString(("k" + std::to_string(i)).c_str()), NewInt(i));
  std::vector<std::thread> threads;
  std::atomic<int64_t> total{0};
  for (int t = 0; t < 4; ++t) {
    // Copying the handle into the lambda gives each thread its own hold on the tree.
    threads.emplace_back([&total, tree = soup] {
      int64_t sum = 0;
      for (int i = 0; i < 500; ++i) sum += tree.GetInt(PString(("k" + std::to_string(i)).c_str()), 0);
      total += sum;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The values 0 to 499 add up to 499 * 500 / 2 = 124750 for each thread. A missed name would add
  // the default 0 and leave the total short, except for "k0".
  EXPECT_EQ(total.load(), 4 * 124750);
}

TEST_F(ContainerTest, IndexOutOfRangeGivesFalseEmptyNameAndNullTag) {
  TDBTagHandle soup = NewContainer();
  soup->AddChild(PString("only"), NewInt(1));
  // With one child, 1 is the first index past the end.
  for (int32_t index : {1, -1, 1000}) {
    // Both outputs start out filled, so the checks prove that a failed call clears them and does
    // not just leave them alone.
    PString name("stale");
    TDBTagHandle tag = NewInt(5);
    EXPECT_FALSE(soup->GetChildAt(index, name, tag));
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_TRUE(tag.IsNull());
  }
  EXPECT_TRUE(TDBTagHandle().GetTagName(0).IsEmpty());
}

// A handle holding nothing is not added as a child, and removing or swapping with a tag that is no
// child leaves the list as it was. A swap needs both tags present: "x" keeps its own here.
TEST_F(ContainerTest, NoneAndForeignTagsChangeNothing) {
  TDBTagHandle soup = NewContainer();
  TDBTagHandle child = NewInt(1), stranger = NewInt(2);
  soup->AddChild(PString("x"), child);
  soup->AddChild(PString("none"), TDBTagHandle());
  soup->RemoveChild(stranger);
  soup->RemoveChild(TDBTagHandle());
  soup->SwapChildren(child, stranger);
  EXPECT_EQ(ChildNames(soup), std::vector<std::string>{"x"});
  EXPECT_EQ(Find(soup, "x").Get(), child.Get());
}

TEST_F(ContainerTest, SwapExchangesTagsAndLeavesNames) {
  TDBTagHandle soup = NewContainer();
  TDBTagHandle a = NewInt(1), b = NewInt(2);
  soup->AddChild(PString("x"), a);
  soup->AddChild(PString("y"), b);
  // Tags are exchanged between positions while names keep theirs, so a look-up by "x" now gives
  // the tag added as "y".
  soup->SwapChildren(a, b);
  EXPECT_EQ(Find(soup, "x").Get(), b.Get());
  EXPECT_EQ(Find(soup, "y").Get(), a.Get());
  EXPECT_EQ(soup.GetTagName(0), PString("x"));
}

TEST_F(ContainerTest, SwapOfATagHeldTwiceUsesItsLastHolder) {
  TDBTagHandle soup = NewContainer();
  TDBTagHandle a = NewInt(1), b = NewInt(2);
  soup->AddChild(PString("p"), a);
  soup->AddChild(PString("q"), b);
  soup->AddChild(PString("r"), a);
  // The tag a sits under "p" and "r". The swap picks "r", which gets b, while "q" gets a and "p"
  // is untouched.
  soup->SwapChildren(a, b);
  EXPECT_EQ(Find(soup, "p").Get(), a.Get());
  EXPECT_EQ(Find(soup, "q").Get(), a.Get());
  EXPECT_EQ(Find(soup, "r").Get(), b.Get());
}

TEST_F(ContainerTest, SortOrdersNamesByBytes) {
  TDBTagHandle soup = NewContainer();
  // Upper case sorts before lower case in bytes ('B' is 0x42, 'a' is 0x61), and a name sorts
  // before a longer one that begins with it, so "a" comes before "ab".
  for (const char* name : {"b", "B", "a", "ab"}) soup->AddChild(PString(name), NewInt(0));
  soup->SortChildren();
  EXPECT_EQ(ChildNames(soup), (std::vector<std::string>{"B", "a", "ab", "b"}));
}

// Random names, runs already in order, reversed and all-equal runs, across
// several blocks: the result is in strcmp order and each name keeps its tag.
TEST_F(ContainerTest, SortKeepsNameTagPairsOverManyShapes) {
  Zun::Rand rand(7);
  // The shapes hold 300, 60, 60 and 40 names. At thirteen to a block that is 24, 5, 5 and 4
  // blocks, so sorting has to move children across block borders.
  std::vector<std::vector<std::string>> inputs(4);
  for (int i = 0; i < 300; ++i) {
    std::string name;
    const int length = rand.NextInt(1, 4);
    for (int k = 0; k < length; ++k) name += static_cast<char>(rand.NextInt('A', 'z'));
    inputs[0].push_back(name);
  }
  // These numbers all have three digits, so their byte order is their numeric order: 100 to 159
  // rises, and 200 down to 141 falls.
  for (int i = 0; i < 60; ++i) inputs[1].push_back(std::to_string(100 + i));
  for (int i = 0; i < 60; ++i) inputs[2].push_back(std::to_string(200 - i));
  inputs[3].assign(40, "same");

  for (const auto& names : inputs) {
    TDBTagHandle soup = NewContainer();
    std::vector<std::pair<std::string, ACSChunk*>> pairs;
    for (size_t i = 0; i < names.size(); ++i) {
      // The value is the child's position before sorting, which lets the loop below find the pair
      // it came from even when all names are equal.
      TDBTagHandle tag = NewInt(static_cast<int32_t>(i));
      pairs.emplace_back(names[i], tag.Get());
      soup->AddChild(PString(names[i].c_str()), tag);
    }
    soup->SortChildren();
    ASSERT_EQ(soup.CountTags(), names.size());
    for (uint32_t i = 0; i < names.size(); ++i) {
      PString name;
      TDBTagHandle tag;
      ASSERT_TRUE(soup->GetChildAt(static_cast<int32_t>(i), name, tag));
      if (i > 0) {
        EXPECT_LE(std::strcmp(soup.GetTagName(static_cast<int32_t>(i - 1)).c_str(), name.c_str()), 0);
      }
      // Reads that position back from the payload, then checks both the name and the address of
      // the tag against the recorded pair.
      const int32_t original = *reinterpret_cast<const int32_t*>(tag->DataPointer());
      EXPECT_EQ(pairs[static_cast<size_t>(original)].first, name.c_str());
      EXPECT_EQ(pairs[static_cast<size_t>(original)].second, tag.Get());
    }
  }
}

TEST_F(ContainerTest, CreateTagMakesContainersAndDataTags) {
  TDBTagHandle soup = NewContainer();
  const int32_t pair[2] = {3, -4};
  TDBTagHandle container;
  // The payload is passed on purpose: a container takes no data, so its size must stay 0.
  soup->CreateTag(container, kSoupTypeContainer, ACSRawDataCore::NewRawDataFromBytes(pair, sizeof pair));
  EXPECT_EQ(container->GetType(), kSoupTypeContainer);
  EXPECT_EQ(container->DataSize(), 0u);

  TDBTagHandle ints;
  // Two integers in one payload make a list of 8 bytes under the same type code as a single
  // integer.
  soup->CreateTag(ints, kSoupTypeInt, ACSRawDataCore::NewRawDataFromBytes(pair, sizeof pair));
  ASSERT_EQ(ints->GetType(), kSoupTypeInt);
  ASSERT_EQ(ints->DataSize(), 8u);
  EXPECT_EQ(std::memcmp(ints->DataPointer(), pair, 8), 0);

  // A data tag cannot create: it hands out the null chunk.
  TDBTagHandle none;
  ints->CreateTag(none, kSoupTypeInt, {});
  EXPECT_EQ(none.Get(), NullChunk());
}

using HandleTest = SoupBalanceTest;

TEST_F(HandleTest, NullRuleCoversNoneNullChunkAndTypeZero) {
  EXPECT_TRUE(TDBTagHandle().IsNull());
  EXPECT_TRUE(GetNullChunk().IsNull());
  // A data tag that was never given data counts as null, while an integer tag holding 0 does not:
  // the type decides, not the value.
  TDBTagHandle empty = TDBTagHandle::Adopt(new TDBDataTag);
  EXPECT_TRUE(empty.IsNull());
  EXPECT_FALSE(NewInt(0).IsNull());
  EXPECT_FALSE(NewContainer().IsNull());
  // MakeTagHandleFromChunk turns both kinds of null into a handle with nothing in it and passes a
  // real tag through unchanged.
  EXPECT_TRUE(MakeTagHandleFromChunk(empty).IsNone());
  EXPECT_TRUE(MakeTagHandleFromChunk(GetNullChunk()).IsNone());
  TDBTagHandle real = NewInt(1);
  EXPECT_EQ(MakeTagHandleFromChunk(real).Get(), real.Get());
}

TEST_F(HandleTest, AssignTakesTheNewCountFirst) {
  TDBTagHandle a = NewInt(1);
  ACSChunk* target = a.Get();
  const TDBTagHandle& alias = a;
  // A self-assignment on the only handle. If the old count were dropped first, it would reach zero
  // and the tag would be destroyed before it could be taken again.
  a = alias;
  EXPECT_EQ(a.Get(), target);
  EXPECT_EQ(target->ReferenceCount(), 1);

  TDBTagHandle b = a;
  EXPECT_EQ(target->ReferenceCount(), 2);
  b.Release();
  EXPECT_TRUE(b.IsNone());
  EXPECT_EQ(target->ReferenceCount(), 1);
}

// The null chunk is one shared object, so handles made, copied, assigned and destroyed must leave
// its count where it was.
TEST_F(HandleTest, NullChunkSurvivesEveryRelease) {
  ACSChunk* null = NullChunk();
  const int32_t before = null->ReferenceCount();
  for (int i = 0; i < 100; ++i) {
    TDBTagHandle h = GetNullChunk();
    TDBTagHandle copy = h;
    copy = GetNullChunk();
  }
  EXPECT_EQ(null->ReferenceCount(), before);
  EXPECT_EQ(null->GetType(), kSoupTypeNull);

  TDBTagHandle h = GetNullChunk();
  // The handle already holds something, so no container is made, although IsNull is true for it.
  h.EnsureContainer();
  EXPECT_EQ(h.Get(), null);
  h.SetInt(PString("x"), 1);  // lands nowhere
  // A child stored here would show up through each handle to the shared chunk.
  EXPECT_EQ(null->CountChildren(), 0u);
}

TEST_F(HandleTest, EnsureContainerFillsOnlyAnEmptyHandle) {
  TDBTagHandle h;
  // Fills h itself and returns a second handle to the same new container, not a copy of the tree.
  TDBTagHandle copy = h.EnsureContainerCopy();
  ASSERT_FALSE(h.IsNone());
  EXPECT_EQ(copy.Get(), h.Get());
  EXPECT_EQ(h->GetType(), kSoupTypeContainer);
  TDBTagHandle data = NewInt(1);
  ACSChunk* before = data.Get();
  // An integer tag is no container, but the handle is not empty, so the tag stays.
  data.EnsureContainer();
  EXPECT_EQ(data.Get(), before);
}

TEST_F(HandleTest, FreeIndexKeyIsFirstUnusedNumber) {
  TDBTagHandle soup;
  EXPECT_EQ(soup.MakeFreeIndexKey(), PString("0"));
  soup.SetInt(PString("0"), 1);
  soup.SetInt(PString("2"), 1);
  // Keys "0" and "2" are taken, so the gap at "1" is given and not the number after the highest
  // key.
  EXPECT_EQ(soup.MakeFreeIndexKey(), PString("1"));
  soup.SetEmpty(PString("1"));  // present but null: still free
  EXPECT_EQ(soup.MakeFreeIndexKey(), PString("1"));
}

TEST_F(HandleTest, TypeByNameAndRemoveChildTag) {
  TDBTagHandle soup;
  soup.SetInt(PString("n"), 1);
  TDBTagHandle inner;
  // inner starts empty, and SetContainer makes the child and hands it back through the argument.
  // RemoveChildTag below needs exactly that tag.
  soup.SetContainer(PString("c"), inner);
  EXPECT_EQ(soup.GetTagTypeByName(PString("n")), kSoupTypeInt);
  EXPECT_EQ(soup.GetTagTypeByName(PString("c")), kSoupTypeContainer);
  EXPECT_EQ(soup.GetTagTypeByName(PString("missing")), kSoupTypeNull);
  EXPECT_EQ(TDBTagHandle().GetTagTypeByName(PString("n")), kSoupTypeNull);
  soup.RemoveChildTag(inner);
  EXPECT_EQ(soup.GetTagTypeByName(PString("c")), kSoupTypeNull);
}

using CopyTest = SoupBalanceTest;

// Copied tags are new objects, but the bytes behind them are shared, as the equal data pointers
// show. The inner scope then destroys both source and inner, so the later reads rest on the copy's
// own hold on those bytes.
TEST_F(CopyTest, DeepCopyMakesNewTagsThatShareAndOutliveTheSourcePayloads) {
  TDBTagHandle copy;
  {
    TDBTagHandle source;
    source.SetString(PString("name"), PString("Engine shed"));
    TDBTagHandle inner;
    inner.SetInt(PString("length"), 42);
    source.SetContainer(PString("mesh"), inner);
    source.SetEmpty(PString("blank"));
    copy.CopySoupFrom(source);

    EXPECT_NE(copy.Get(), source.Get());
    EXPECT_NE(copy.GetContainer(PString("mesh")).Get(), inner.Get());
    EXPECT_EQ(GetSoupTagByName(copy, PString("name"))->DataPointer(),
              GetSoupTagByName(source, PString("name"))->DataPointer());
  }
  // The source is gone; the copy still reads its values.
  EXPECT_EQ(copy.GetString(PString("name")), PString("Engine shed"));
  EXPECT_EQ(copy.GetContainer(PString("mesh")).GetInt(PString("length"), 0), 42);
  EXPECT_EQ(ChildNames(copy), (std::vector<std::string>{"name", "mesh", "blank"}));
  EXPECT_FALSE(copy.HasTag(PString("blank")));
}

TEST_F(CopyTest, CopiedPayloadSurvivesNewDataOnTheSourceTag) {
  TDBTagHandle source;
  source.SetString(PString("s"), PString("first"));
  TDBTagHandle copy;
  copy.CopySoupFrom(source);
  // SetData gives the source tag another payload instead of writing into the shared bytes, so the
  // copy still reads "first". The size of 2 takes in the terminating zero of "x".
  GetSoupTagByName(source, PString("s"))->SetData(kSoupTypeString, ACSRawDataCore::NewRawDataFromBytes("x", 2));
  source.Release();
  EXPECT_EQ(copy.GetString(PString("s")), PString("first"));
}

TEST_F(CopyTest, DeepCopyReplacesTheDestinationsChildren) {
  TDBTagHandle source;
  source.SetInt(PString("new"), 1);
  TDBTagHandle destination;
  destination.SetInt(PString("old"), 2);
  destination.SetInt(PString("older"), 3);
  // Copying replaces the whole list of children and does not merge by name: "old" and "older" are
  // gone.
  DeepCopySoup(destination.Get(), source);
  EXPECT_EQ(ChildNames(destination), std::vector<std::string>{"new"});

  TDBTagHandle data = NewInt(9);
  // The source is a temporary that dies at the end of this statement, so the read below also shows
  // that the payload is held by the destination.
  DeepCopySoup(data.Get(), NewInt(7));
  EXPECT_EQ(*reinterpret_cast<const int32_t*>(data->DataPointer()), 7);
}

TEST_F(CopyTest, CountsBalanceOverBuildCopyAndRelease) {
  const int64_t before = ReferenceCountMP::LiveObjects();
  {
    TDBTagHandle root;
    for (int i = 0; i < 40; ++i) {
      TDBTagHandle child;
      child.SetInt(PString("i"), i);
      child.SetString(PString("s"), PString("text"));
      child.SetKUID(PString("k"), KUID(i, i, 0));
      // Keys count up from "0", because each child added so far takes the lowest free number.
      root.SetContainer(root.MakeFreeIndexKey(), child);
    }
    TDBTagHandle copy;
    copy.CopySoupFrom(root);
    // A second handle to the copied tree, not another tree: the sort below is made to what both
    // handles hold.
    TDBTagHandle second = copy;
    copy->SortChildren();
    root.Release();
    // The copy alone keeps objects alive here, since root has let go. Leaving the scope releases
    // the rest, and the count must return to its start.
    EXPECT_GT(ReferenceCountMP::LiveObjects(), before);
  }
  EXPECT_EQ(ReferenceCountMP::LiveObjects(), before);
}

// Handles to one tree copied, read and released on several threads at once.
TEST_F(CopyTest, SharedTreeIsReadAndReleasedOnSeveralThreads) {
  TDBTagHandle root;
  for (int i = 0; i < 100; ++i) {
    TDBTagHandle child;
    child.SetInt(PString("v"), i);
    root.SetContainer(root.MakeFreeIndexKey(), child);
  }
  std::vector<std::thread> threads;
  std::atomic<int64_t> total{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&total, tree = root] {
      int64_t sum = 0;
      for (int round = 0; round < 20; ++round) {
        for (uint32_t i = 0; i < tree.CountTags(); ++i) {
          TDBTagHandle child = tree.GetContainerAt(static_cast<int32_t>(i));
          // The extra handle raises and lowers the child's count from several threads at once.
          TDBTagHandle copy = child;
          sum += copy.GetInt(PString("v"), 0);
        }
      }
      total += sum;
    });
  }
  // The threads may still be running. Each captured handle keeps the tree alive, whichever holder
  // lets go last.
  root.Release();
  for (std::thread& thread : threads) thread.join();
  // The values 0 to 99 add up to 4950, read 20 times by each of 4 threads.
  EXPECT_EQ(total.load(), 4 * 20 * 4950);
}

// Objects made on threads that have ended and released on another still
// count as alive until their last release.
TEST_F(CopyTest, ObjectsOutliveTheThreadsThatMadeThem) {
  const int64_t before = ReferenceCountMP::LiveObjects();
  TDBTagHandle root;
  for (int t = 0; t < 3; ++t) {
    // root is captured by reference, which works because each thread is joined before the next one
    // starts, so only one touches it at a time.
    std::thread([&root, t] {
      TDBTagHandle child;
      child.SetInt(PString("v"), t);
      root.SetContainer(root.MakeFreeIndexKey(), child);
    }).join();
  }
  EXPECT_EQ(ReferenceCountMP::LiveObjects(), before + 10);  // root, 3 children, 3 values and their bytes
  std::thread([&root] { root.Release(); }).join();
  EXPECT_EQ(ReferenceCountMP::LiveObjects(), before);
}

// A copy is built in one go and then changed like any tree: children added
// past its first blocks, children removed and sorted, and parts of it kept
// by other threads after the copy itself is released.
TEST_F(CopyTest, CopyIsChangedAndOutlivedLikeAnyTree) {
  const int64_t before = ReferenceCountMP::LiveObjects();
  TDBTagHandle source;
  for (int i = 0; i < 30; ++i) {
    TDBTagHandle child;
    child.SetInt(PString("v"), i);
    child.SetString(PString("s"), PString("text"));
    source.SetContainer(source.MakeFreeIndexKey(), child);
  }
  TDBTagHandle copy;
  copy.CopySoupFrom(source);
  source.Release();
  // Setting a name again removes the old child and appends a new one, so this is twenty rounds of
  // change that leave a single "late".
  for (int i = 0; i < 20; ++i) copy.SetInt(PString("late"), i);
  // Child 0 has the key "0" and the value 0. Holding it here lets it outlive the copy below.
  TDBTagHandle first = copy.GetContainerAt(0);
  for (int i = 30; i < 60; ++i) first.SetInt(PString(std::to_string(i).c_str()), i);
  copy.RemoveTag(PString("7"));
  copy->SortChildren();
  TDBTagHandle kept = copy.GetContainer(PString("12"));
  std::thread([&kept] {
    // Moving empties kept, which is still in scope at the final count. The child is let go when
    // the thread ends.
    TDBTagHandle mine = std::move(kept);
    mine.SetInt(PString("w"), 5);
    // Keys were given in order from "0", so the child "12" holds the value 12, and sorting must
    // not have changed that.
    EXPECT_EQ(mine.GetInt(PString("v"), -1), 12);
  }).join();
  copy.Release();
  EXPECT_EQ(first.GetInt(PString("59"), -1), 59);
  EXPECT_EQ(first.GetInt(PString("v"), -1), 0);
  first.Release();
  EXPECT_EQ(ReferenceCountMP::LiveObjects(), before);
}

}  // namespace

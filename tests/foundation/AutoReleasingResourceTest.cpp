#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/AutoReleasingResource.h"

namespace {

class FakeResource : public AutoReleasingResource {
 public:
  void Release() override { ++released; }
  int released = 0;
};

using ResourceList = LinkedListHead<AutoReleasingResource>;

std::vector<AutoReleasingResource*> Members(const ResourceList& list) {
  std::vector<AutoReleasingResource*> members;
  for (auto* n = list.First(); n; n = n->Next()) members.push_back(n->Object());
  return members;
}

TEST(AutoReleasingResourceTest, ADyingResourceLeavesItsList) {
  ResourceList list;
  auto a = std::make_unique<FakeResource>();
  auto b = std::make_unique<FakeResource>();
  auto c = std::make_unique<FakeResource>();
  for (auto* r : {a.get(), b.get(), c.get()}) list.AddNode(&r->Node());
  EXPECT_EQ(Members(list), (std::vector<AutoReleasingResource*>{a.get(), b.get(), c.get()}));
  b.reset();
  EXPECT_EQ(Members(list), (std::vector<AutoReleasingResource*>{a.get(), c.get()}));
  EXPECT_EQ(c->Node().Previous(), &a->Node());
  c.reset();
  a.reset();
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.Last(), nullptr);
}

// Destroying the head first leaves the resources alive and unlinked; destroying
// them afterwards touches no freed memory (ASan checks).
TEST(AutoReleasingResourceTest, HeadDestroyedBeforeItsResources) {
  auto list = std::make_unique<ResourceList>();
  FakeResource a, b;
  list->AddNode(&a.Node());
  list->AddNode(&b.Node());
  list.reset();
  for (FakeResource* r : {&a, &b}) {
    EXPECT_EQ(r->Node().Head(), nullptr);
    EXPECT_EQ(r->Node().Next(), nullptr);
    EXPECT_EQ(r->Node().Previous(), nullptr);
    EXPECT_EQ(r->released, 0);
  }
}

TEST(AutoReleasingResourceTest, RemoveNodeIgnoresNodesOfOtherLists) {
  ResourceList first, second;
  FakeResource a;
  first.AddNode(&a.Node());
  second.RemoveNode(&a.Node());
  EXPECT_EQ(a.Node().Head(), &first);
  second.AddNode(&a.Node());  // moves it
  EXPECT_TRUE(first.Empty());
  EXPECT_EQ(Members(second), std::vector<AutoReleasingResource*>{&a});
  second.RemoveNode(&a.Node());
  EXPECT_TRUE(second.Empty());
  EXPECT_EQ(a.Node().Head(), nullptr);
}

}  // namespace

/*
 * Checks that list membership follows lifetime in both directions: a resource that dies unlinks
 * itself from its list, and a list head that dies unlinks its resources without destroying them.
 * Small fixed cases come first, then a long random run compares two lists with plain std::list
 * models. The tests read a list by walking its nodes from the head, and ask a node for its head to
 * learn which list it is on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <random>
#include <vector>

#include "foundation/containers/AutoReleasingResource.h"

namespace {

class FakeResource : public AutoReleasingResource {
 public:
  // Counts calls instead of freeing anything, so a test can show that losing the head does not
  // release a resource.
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
  // The walk above only follows forward links; this checks that the back link was closed over the
  // gap too.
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

// Resources join, move between, leave and die on two lists while the heads
// now and then let everything go; both lists always read as the model says,
// links checked both ways (ASan checks every dying node and head).
TEST(AutoReleasingResourceTest, RandomOperationsMatchAListModel) {
  std::mt19937 rng(5);
  // On the heap so that both heads can be destroyed at a chosen moment, while the resources are
  // still alive.
  auto heads = std::make_unique<ResourceList[]>(2);
  std::list<AutoReleasingResource*> models[2];
  std::vector<std::unique_ptr<FakeResource>> resources(48);
  auto headIndex = [&](FakeResource& r) {
    // -1 means the resource is on neither list, so no model holds it.
    return r.Node().Head() == &heads[0] ? 0 : r.Node().Head() == &heads[1] ? 1 : -1;
  };
  for (int step = 0; step < 20000; ++step) {
    std::unique_ptr<FakeResource>& slot = resources[rng() % resources.size()];
    if (!slot) slot = std::make_unique<FakeResource>();
    FakeResource& r = *slot;
    // Read before the operation, which may change the node's head or destroy the resource.
    const int from = headIndex(r);
    const unsigned op = rng() % 16;
    if (op < 8) {
      const int to = static_cast<int>(rng() % 2);
      // Adding a node again to its own list moves it to the end: with a, b listed, adding a gives
      // b, a. The model therefore removes first, then appends.
      if (from >= 0) models[from].remove(&r);
      heads[to].AddNode(&r.Node());
      models[to].push_back(&r);
    } else if (op < 11) {
      const int which = static_cast<int>(rng() % 2);
      heads[which].RemoveNode(&r.Node());  // a node of the other list stays
      if (from == which) models[which].remove(&r);
    } else if (op < 15) {
      if (from >= 0) models[from].remove(&r);
      slot.reset();
    } else if (step % 40 == 0) {
      // Reached only when op is 15 and the step is a multiple of 40, about once in 640 steps, so
      // the lists have time to fill.
      const int which = static_cast<int>(rng() % 2);
      heads[which].DetachAll();
      models[which].clear();
    }
    for (int k = 0; k < 2; ++k) {
      const std::vector<AutoReleasingResource*> members = Members(heads[k]);
      // With both end iterators given, std::equal also fails on differing lengths.
      ASSERT_TRUE(std::equal(members.begin(), members.end(), models[k].begin(), models[k].end())) << step;
      const LinkedListNode<AutoReleasingResource>* previous = nullptr;
      for (auto* n = heads[k].First(); n; previous = n, n = n->Next()) {
        ASSERT_EQ(n->Previous(), previous);
        ASSERT_EQ(n->Head(), &heads[k]);
      }
      // After the walk previous is the final node, or null for an empty list.
      ASSERT_EQ(heads[k].Last(), previous);
    }
  }
  heads.reset();  // the survivors are let go, not destroyed
  for (const auto& r : resources) {
    if (r) {
      EXPECT_EQ(r->Node().Head(), nullptr);
    }
  }
}

}  // namespace

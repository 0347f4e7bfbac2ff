/*
 * Checks how delayed-init clients and their manager work together: a client joins a manager's
 * queue, the manager's walk runs the stages still pending, and finished stages show as bits in the
 * client's flags. The tests drive a counting subclass whose stage 2 hook can change the queue
 * while a walk is under way. Entries removed outside a walk are erased, while one removed during a
 * walk turns null so that positions hold. The final test plays random operations against a plain
 * vector that mirrors the expected queue.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "foundation/containers/DelayedInitClient.h"

namespace {

// Counts its stage calls; a stage may run a hook before marking itself done.
class CountingClient : public DelayedInitClient {
 public:
  int calls[3] = {0, 0, 0};
  std::function<void()> onStage2;

  // Sets bits without running a stage, so a test can start from a chosen mix of finished stages.
  void MarkDone(uint8_t bits) { m_flags |= bits; }

 protected:
  void InitStage1() override {
    ++calls[0];
    DelayedInitClient::InitStage1();
  }
  void InitStage2() override {
    ++calls[1];
    if (onStage2) onStage2();
    DelayedInitClient::InitStage2();
  }
  void InitStage3() override {
    ++calls[2];
    DelayedInitClient::InitStage3();
  }
};

TEST(DelayedInitTest, QueueingIsANoOpWhenDoneOrAlreadyQueued) {
  DelayedInitManager manager;
  CountingClient done, fresh;
  done.MarkDone(DelayedInitClient::kAllStagesDone);
  done.Queue(manager);
  EXPECT_FALSE(done.IsQueued());
  EXPECT_EQ(manager.QueueLength(), 0u);
  fresh.Queue(manager);
  fresh.Queue(manager);
  EXPECT_TRUE(fresh.IsQueued());
  // Exact equality shows that queueing sets its own bit and runs no stage yet.
  EXPECT_EQ(fresh.Flags(), DelayedInitClient::kQueued);
  EXPECT_EQ(manager.QueueLength(), 1u);
  DelayedInitManager other;
  // The client still belongs to the first manager, so a second one does not take it over.
  fresh.Queue(other);
  EXPECT_EQ(other.QueueLength(), 0u);
}

TEST(DelayedInitTest, PendingStagesSkipThoseAlreadyDone) {
  struct Case {
    uint8_t doneBefore;
    int expected[3];
  };
  const Case cases[] = {
      {0, {1, 1, 1}},
      {DelayedInitClient::kStage1Done, {0, 1, 1}},
      {DelayedInitClient::kStage2Done, {1, 0, 1}},
      {DelayedInitClient::kStage1Done | DelayedInitClient::kStage3Done, {0, 1, 0}},
      {DelayedInitClient::kAllStagesDone, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The cast to int makes the trace print a number; a uint8_t would be streamed as a character.
    SCOPED_TRACE(int{c.doneBefore});
    CountingClient client;
    client.MarkDone(c.doneBefore);
    client.RunPendingStages();
    // The second run must find nothing pending. With stages 1 and 3 done beforehand, the first run
    // calls stage 2 once and this one adds nothing, which leaves {0, 1, 0}.
    client.RunPendingStages();
    for (int s = 0; s < 3; ++s) EXPECT_EQ(client.calls[s], c.expected[s]) << "stage " << s + 1;
    EXPECT_EQ(client.Flags(), DelayedInitClient::kAllStagesDone);
  }
}

TEST(DelayedInitTest, UnqueueErasesOutsideAWalkAndKeepsTheOrder) {
  DelayedInitManager manager;
  CountingClient a, b, c;
  for (auto* client : {&a, &b, &c}) client->Queue(manager);
  b.Unqueue();
  EXPECT_FALSE(b.IsQueued());
  ASSERT_EQ(manager.QueueLength(), 2u);
  EXPECT_EQ(manager.QueueEntry(0), &a);
  EXPECT_EQ(manager.QueueEntry(1), &c);
  c.Unqueue();  // the last entry
  b.Unqueue();  // not queued: nothing
  ASSERT_EQ(manager.QueueLength(), 1u);
  EXPECT_EQ(manager.QueueEntry(0), &a);
}

TEST(DelayedInitTest, UnqueueDuringTheWalkLeavesANullEntryThatIsSkipped) {
  DelayedInitManager manager;
  CountingClient a, b, c;
  for (auto* client : {&a, &b, &c}) client->Queue(manager);
  a.onStage2 = [&] {
    EXPECT_TRUE(manager.IsIterating());
    // Slot 1 is emptied rather than erased, so c stays at index 2 and the entries ahead of the
    // walk do not shift under it.
    b.Unqueue();
    EXPECT_EQ(manager.QueueLength(), 3u);
    EXPECT_EQ(manager.QueueEntry(1), nullptr);
    EXPECT_EQ(manager.QueueEntry(2), &c);
  };
  manager.RunQueue();
  EXPECT_EQ(a.calls[2], 1);
  EXPECT_EQ(b.calls[0], 0);
  EXPECT_EQ(c.calls[2], 1);
  EXPECT_EQ(manager.QueueLength(), 0u);
  EXPECT_FALSE(manager.IsIterating());
  EXPECT_FALSE(a.IsQueued());
}

// A queued client that is destroyed leaves the queue, so the manager never
// calls into freed memory (ASan would report it).
TEST(DelayedInitTest, DestroyedClientLeavesTheQueue) {
  DelayedInitManager manager;
  auto a = std::make_unique<CountingClient>();
  auto b = std::make_unique<CountingClient>();
  auto c = std::make_unique<CountingClient>();
  for (auto* client : {a.get(), b.get(), c.get()}) client->Queue(manager);
  // No walk is running here, so the entry is erased and the length drops to 2 with no null left
  // behind.
  b.reset();
  EXPECT_EQ(manager.QueueLength(), 2u);
  a->onStage2 = [&] { c.reset(); };  // destroyed during the walk
  manager.RunQueue();
  EXPECT_EQ(a->calls[2], 1);
  EXPECT_EQ(manager.QueueLength(), 0u);
}

TEST(DelayedInitTest, ClientsQueuedDuringTheWalkAreCompletedByIt) {
  DelayedInitManager manager;
  CountingClient a, late;
  a.Queue(manager);
  a.onStage2 = [&] {
    late.Queue(manager);
    // Either request alone would finish late, so the counts of 1 below also prove that the two
    // together do not run its stages twice.
    manager.RunQueue();  // a nested request joins the walk under way
  };
  manager.RunQueue();
  EXPECT_EQ(late.calls[0], 1);
  EXPECT_EQ(late.calls[2], 1);
  EXPECT_FALSE(late.IsQueued());
  EXPECT_EQ(manager.QueueLength(), 0u);
}

TEST(DelayedInitTest, ClientsOutliveTheirManagerSafely) {
  CountingClient client;
  {
    DelayedInitManager manager;
    client.Queue(manager);
  }
  // The manager went away with the client still queued, so its end must clear the client's queued
  // bit and its pointer back; otherwise the client would later reach into a dead manager.
  EXPECT_FALSE(client.IsQueued());
  EXPECT_EQ(client.Manager(), nullptr);
  client.Complete();
  EXPECT_EQ(client.Flags(), DelayedInitClient::kAllStagesDone);
}

// Random queueing, unqueueing, completing and destroying against a vector model
// of the queue (order kept, one entry per client).
TEST(DelayedInitTest, RandomOperationsMatchAQueueModel) {
  // The fixed seed replays the same sequence on each run, so a failing step can be reproduced.
  std::mt19937 rng(17);
  DelayedInitManager manager;
  std::vector<std::unique_ptr<CountingClient>> clients;
  std::vector<CountingClient*> model;
  // Erasing by value does nothing when the client is absent, so callers need not ask first whether
  // it was queued.
  auto drop = [&](CountingClient* c) { std::erase(model, c); };
  for (int step = 0; step < 20000; ++step) {
    const unsigned op = rng() % 10;
    // With no clients left a new one is forced, since the modulo by clients.size() below must not
    // divide by zero.
    if (op < 3 || clients.empty()) {
      clients.push_back(std::make_unique<CountingClient>());
      clients.back()->Queue(manager);
      model.push_back(clients.back().get());
    } else {
      const size_t pick = rng() % clients.size();
      CountingClient* c = clients[pick].get();
      if (op < 5) {
        // Read before the call, because afterwards a client queued just now looks the same as one
        // queued earlier.
        const bool wasQueued = c->IsQueued();
        c->Queue(manager);
        if (!wasQueued && c->Flags() != DelayedInitClient::kAllStagesDone) model.push_back(c);
      } else if (op < 7) {
        c->Unqueue();
        drop(c);
      } else if (op < 8) {
        c->Complete();
        drop(c);
      } else if (op < 9) {
        // The model gives up its pointer before the client is freed, so it holds live clients
        // only.
        drop(c);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(pick));
      } else if (step % 100 == 0) {
        // Reached when op is 9 on a step divisible by 100, so about 20 times in 20000 steps; the
        // queue can grow long between walks.
        manager.RunQueue();
        for (CountingClient* done : model) ASSERT_EQ(done->Flags(), DelayedInitClient::kAllStagesDone);
        model.clear();
      }
    }
    ASSERT_EQ(manager.QueueLength(), model.size());
    for (uint32_t i = 0; i < model.size(); ++i) ASSERT_EQ(manager.QueueEntry(i), model[i]);
  }
  for (auto& c : clients) {
    // Zero is allowed too: a client unqueued before any walk may never have run a stage.
    ASSERT_LE(c->calls[0], 1);
    ASSERT_LE(c->calls[2], 1);
  }
}

}  // namespace

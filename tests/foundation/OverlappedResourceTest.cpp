/*
 * Checks how requests move between their submitter, the system's single worker and the caller that
 * settles them. A request normally loads on the worker and finishes on the thread that completes
 * it, but a queued one can be pulled back and loaded by that caller. To make the timing certain,
 * most tests first park the worker in a gated load, arrange the queue, then open the gate. Later
 * tests cover owner handles, running with no system at all, and requests left over when a system
 * is destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TaskTestSupport.h"
#include "foundation/threads/OverlappedResource.h"
#include "foundation/threads/OverlappedResourceSystem.h"
#include "platform/os/Process.h"
#include "platform/zun/testkit/FakeClock.h"

namespace {

using TaskTest::SpinUntil;

uint32_t Me() { return OSSupport::GetCurrentThreadId(); }

// A request that records where and in which state its halves ran; its load
// can be held at a gate.
class Probe : public OverlappedResource {
 public:
  struct Log {
    std::mutex lock;
    std::vector<std::string> loads;
  };

  Probe(OverlappedResourceSystem* system, const char* name, Log* log = nullptr, bool loadResult = true)
      : OverlappedResource(system, name), m_log(log), m_loadResult(loadResult) {}

  bool Load() override {
    loadState = GetState();
    loadThread = Me();
    ++loads;
    if (m_log) {
      std::lock_guard<std::mutex> guard(m_log->lock);
      m_log->loads.push_back(Name().c_str());
    }
    // Set after the thread, state and log entry are recorded, so a test that has seen it can rely
    // on them.
    loading = true;
    // The gate is open by default, so a load stops here only when a test has closed it beforehand.
    SpinUntil([&] { return open.load(); });
    return m_loadResult;
  }

  bool Finish() override {
    finishThread = Me();
    ++finishes;
    return true;
  }

  std::atomic<bool> open{true};
  std::atomic<bool> loading{false};
  std::atomic<int> loads{0}, finishes{0};
  std::atomic<uint32_t> loadThread{0}, finishThread{0}, loadState{99};

 private:
  Log* m_log;
  bool m_loadResult;
};

// A test that calls HoldWorker must open the gate and settle the blocker before it ends. Both
// blocker and log are destroyed before system, while the worker could still be inside that load.
class OverlappedResourceTest : public ::testing::Test {
 protected:
  // Keeps the worker busy with a load that waits at its gate.
  void HoldWorker() {
    blocker = std::make_unique<Probe>(&system, "blocker", &log);
    blocker->open = false;
    // Waiting for the loading flag matters: until the worker has taken the blocker, it could still
    // pick another request first.
    ASSERT_TRUE(system.Submit(blocker.get()));
    SpinUntil([&] { return blocker->loading.load(); });
    EXPECT_EQ(blocker->GetState(), OverlappedResource::kLoading);
  }

  TaskTest::Watchdog watchdog;
  ZunTest::ScopedFakeClock clock{1000};  // outlives the system's worker
  OverlappedResourceSystem system;
  Probe::Log log;
  std::unique_ptr<Probe> blocker;
};

TEST_F(OverlappedResourceTest, OldestQueuedRequestLoadsFirst) {
  HoldWorker();
  // The creation time decides the order, not the time of submission. The probes are stamped 3, 1
  // and 2 s and submitted in that order, yet load as 1, 2, 3.
  clock.SetMs(3000);
  Probe youngest(&system, "youngest", &log);
  clock.SetMs(1000);
  Probe oldest(&system, "oldest", &log);
  clock.SetMs(2000);
  Probe middle(&system, "middle", &log);
  EXPECT_FLOAT_EQ(oldest.Created(), 1.0f);
  for (Probe* p : {&youngest, &oldest, &middle}) ASSERT_TRUE(system.Submit(p));
  // The blocker has left the queue for the worker, so it is not counted.
  EXPECT_EQ(system.QueuedCount(), 3u);
  clock.SetMs(4000);
  blocker->open = true;
  for (Probe* p : {&youngest, &oldest, &middle})
    SpinUntil([&] { return p->GetState() == OverlappedResource::kLoaded; });
  // Read without the lock, which is fine once all the loads that write to it are over.
  EXPECT_EQ(log.loads, (std::vector<std::string>{"blocker", "oldest", "middle", "youngest"}));
  EXPECT_EQ(system.LoadedCount(), 4u);

  for (Probe* p : {&youngest, &oldest, &middle, blocker.get()}) {
    // Completing a loaded request runs only its Finish, here on the test thread, and takes it off
    // the loaded count.
    EXPECT_TRUE(OverlappedResource::CompleteOrCancel(p));
    EXPECT_EQ(p->GetState(), OverlappedResource::kFinished);
    EXPECT_EQ(p->loadThread.load(), system.WorkerThreadId());
    EXPECT_EQ(p->finishThread.load(), Me());
  }
  EXPECT_EQ(system.LoadedCount(), 0u);
}

TEST_F(OverlappedResourceTest, CompletingAQueuedRequestWithdrawsItAndFinishesOnTheCaller) {
  HoldWorker();
  Probe request(&system, "queued");
  ASSERT_TRUE(system.Submit(&request));
  EXPECT_EQ(request.GetState(), OverlappedResource::kQueued);
  // The worker is held, so the caller must do the work: it takes the request out of the queue,
  // loads it in state kWithdrawn, then finishes it.
  EXPECT_TRUE(OverlappedResource::CompleteOrCancel(&request));
  EXPECT_EQ(request.loadState.load(), OverlappedResource::kWithdrawn);
  EXPECT_EQ(request.loadThread.load(), Me());
  EXPECT_EQ(request.finishThread.load(), Me());
  EXPECT_EQ(request.GetState(), OverlappedResource::kFinished);
  EXPECT_EQ(system.QueuedCount(), 0u);
  EXPECT_TRUE(OverlappedResource::CompleteOrCancel(&request));  // already finished
  EXPECT_EQ(request.finishes.load(), 1);
  blocker->open = true;
  OverlappedResource::CompleteOrCancel(blocker.get());
}

TEST_F(OverlappedResourceTest, CompletingTheRequestInFlightWaitsForItsLoad) {
  HoldWorker();
  // Stays -1 until the completing call returns, which tells waiting apart from either result.
  std::atomic<int> result{-1};
  std::atomic<uint32_t> completer{0};
  std::thread caller([&] {
    completer = Me();
    result = OverlappedResource::CompleteOrCancel(blocker.get()) ? 1 : 0;
  });
  SpinUntil([&] { return system.WorkerPriority() == 2; });  // the caller hurries the worker and waits
  EXPECT_EQ(result.load(), -1);
  blocker->open = true;
  caller.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(blocker->loads.load(), 1);
  // A load already begun stays with the worker; only Finish moves to the completing thread.
  EXPECT_EQ(blocker->loadThread.load(), system.WorkerThreadId());
  EXPECT_EQ(blocker->finishThread.load(), completer.load());
  // The raised priority lasts only as long as the wait.
  EXPECT_EQ(system.WorkerPriority(), 0);
}

TEST_F(OverlappedResourceTest, CancelledRequestEndsIdleWithoutRunningEitherHalf) {
  HoldWorker();
  Probe request(&system, "cancelled");
  ASSERT_TRUE(system.Submit(&request));
  // False means that nothing was finished. The held worker guarantees that the request is still
  // queued at this point.
  EXPECT_FALSE(OverlappedResource::Cancel(&request));
  EXPECT_EQ(request.GetState(), OverlappedResource::kIdle);
  EXPECT_EQ(request.loads.load(), 0);
  EXPECT_EQ(request.finishes.load(), 0);
  blocker->open = true;
  OverlappedResource::CompleteOrCancel(blocker.get());
}

TEST_F(OverlappedResourceTest, CancellingALoadedRequestStillFinishesIt) {
  Probe request(&system, "loaded");
  ASSERT_TRUE(system.Submit(&request));
  SpinUntil([&] { return request.GetState() == OverlappedResource::kLoaded; });
  // The load is already done, so cancelling runs Finish and returns true, as completing would.
  EXPECT_TRUE(OverlappedResource::Cancel(&request));
  EXPECT_EQ(request.finishes.load(), 1);
  EXPECT_EQ(system.LoadedCount(), 0u);
}

TEST_F(OverlappedResourceTest, FailedLoadEndsIdleAndCompletionReportsIt) {
  Probe request(&system, "failing", nullptr, false);
  ASSERT_TRUE(system.Submit(&request));
  SpinUntil([&] { return request.GetState() == OverlappedResource::kIdle; });
  // Completing a failed request reports false and does not try the load again.
  EXPECT_FALSE(OverlappedResource::CompleteOrCancel(&request));
  EXPECT_EQ(request.loads.load(), 1);
  EXPECT_EQ(request.finishes.load(), 0);
}

TEST_F(OverlappedResourceTest, RequestRefusedAtTheQueueCapIsLoadedOnTheSubmitter) {
  // With the worker held nothing drains the queue, so the cap is reached at an exact count.
  HoldWorker();
  std::vector<std::unique_ptr<OverlappedResource>> queued;
  for (uint32_t i = 0; i < OverlappedResourceSystem::kMaxQueued; ++i) {
    queued.push_back(std::make_unique<OverlappedResource>(&system));
    ASSERT_TRUE(system.Submit(queued.back().get()));
  }
  EXPECT_FALSE(system.Submit(queued.front().get()));  // already queued: left as it is
  EXPECT_EQ(queued.front()->GetState(), OverlappedResource::kQueued);

  Probe overflow(&system, "overflow");
  // False does not mean the request was lost: over the cap, Submit loads it before returning, and
  // it still needs completing.
  EXPECT_FALSE(system.Submit(&overflow));
  EXPECT_EQ(system.QueuedCount(), OverlappedResourceSystem::kMaxQueued);
  EXPECT_EQ(overflow.loadThread.load(), Me());
  EXPECT_EQ(overflow.GetState(), OverlappedResource::kLoaded);
  EXPECT_TRUE(OverlappedResource::CompleteOrCancel(&overflow));
  EXPECT_EQ(overflow.loads.load(), 1);
  EXPECT_EQ(overflow.finishes.load(), 1);

  // Cancelled before the gate opens; otherwise the worker could start on these requests and the
  // result would depend on timing.
  for (auto& request : queued) EXPECT_FALSE(OverlappedResource::Cancel(request.get()));
  blocker->open = true;
  OverlappedResource::CompleteOrCancel(blocker.get());
}

TEST_F(OverlappedResourceTest, TwoCallersSettlingOneRequestLoadItOnce) {
  HoldWorker();
  Probe request(&system, "shared");
  ASSERT_TRUE(system.Submit(&request));
  std::atomic<int> finished{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] { finished += OverlappedResource::CompleteOrCancel(&request) ? 1 : 0; });
  for (auto& c : callers) c.join();
  EXPECT_EQ(finished.load(), 4);
  EXPECT_EQ(request.loads.load(), 1);
  EXPECT_EQ(request.finishes.load(), 1);
  blocker->open = true;
  OverlappedResource::CompleteOrCancel(blocker.get());
}

// Passed to the callbacks as a bare pointer, so it must outlive the request that holds it.
struct Counts {
  std::atomic<int> loads{0}, finishes{0};
  std::atomic<uint32_t> loadThread{0};
};

bool CountLoad(void* user) {
  auto* counts = static_cast<Counts*>(user);
  counts->loadThread = Me();
  ++counts->loads;
  return true;
}

bool CountFinish(void* user) {
  ++static_cast<Counts*>(user)->finishes;
  return true;
}

TEST_F(OverlappedResourceTest, OwnerHandleSettlesAndDeletesItsRequest) {
  Counts counts;
  {
    Overlapped owner;
    // The result is 0 with no request held, 1 while one is unfinished, and 2 when a finished one
    // has just been released.
    EXPECT_EQ(owner.ReleaseRequestIfDone(), 0);
    HoldWorker();
    OverlappedResourceCallback* request =
        CreateOverlappedResourceCallback(&owner, &system, &counts, CountLoad, CountFinish, "collision");
    EXPECT_EQ(owner.Request(), request);
    EXPECT_EQ(request->Owner(), &owner);
    EXPECT_STREQ(request->Name().c_str(), "collision");
    EXPECT_EQ(request->GetState(), OverlappedResource::kQueued);
    EXPECT_EQ(owner.ReleaseRequestIfDone(), 1);  // still in progress
    blocker->open = true;
    EXPECT_TRUE(OverlappedResource::CompleteOrCancel(blocker.get()));
    SpinUntil([&] { return request->GetState() == OverlappedResource::kLoaded; });
    // Loaded is not yet done: the owner keeps the request until Finish has run.
    EXPECT_EQ(owner.ReleaseRequestIfDone(), 1);
    EXPECT_TRUE(OverlappedResource::CompleteOrCancel(request));
    // After this the request pointer must not be used again.
    EXPECT_EQ(owner.ReleaseRequestIfDone(), 2);
    EXPECT_EQ(owner.Request(), nullptr);

    // A second request is left to the owner's destructor.
    CreateOverlappedResourceCallback(&owner, &system, &counts, nullptr, nullptr);
    EXPECT_STREQ(owner.Request()->Name().c_str(), "unknown");
  }
  EXPECT_EQ(counts.loads.load(), 1);
  EXPECT_EQ(counts.finishes.load(), 1);
  EXPECT_EQ(system.QueuedCount(), 0u);
  EXPECT_EQ(system.LoadedCount(), 0u);
}

TEST(OverlappedResourceWithoutSystem, LoadsAtOnceAndFinishesOnCompletion) {
  EXPECT_EQ(OverlappedResourceSystem::Current(), nullptr);
  Counts counts;
  Overlapped owner;
  OverlappedResourceCallback* request =
      CreateOverlappedResourceCallback(&owner, OverlappedResourceSystem::Current(), &counts, CountLoad, CountFinish);
  // With no system the load runs inside the create call, on this thread, while Finish still waits
  // for completion.
  EXPECT_EQ(request->GetState(), OverlappedResource::kLoaded);
  EXPECT_EQ(counts.loadThread.load(), Me());
  EXPECT_TRUE(OverlappedResource::CompleteOrCancel(request));
  EXPECT_EQ(counts.finishes.load(), 1);
  EXPECT_EQ(owner.ReleaseRequestIfDone(), 2);
  EXPECT_FALSE(OverlappedResource::CompleteOrCancel(nullptr));
}

TEST(OverlappedResourceSystemLifetime, QueuedRequestsOutliveTheSystemAndLoadOnTheirCaller) {
  TaskTest::Watchdog watchdog;
  // Both probes are declared outside the block so that they outlive the system, and join it only
  // through Submit.
  Probe request(nullptr, "left");
  Probe gate(nullptr, "gate");
  {
    auto system = std::make_unique<OverlappedResourceSystem>();
    OverlappedResourceSystem* previous = OverlappedResourceSystem::SetCurrent(system.get());
    EXPECT_EQ(OverlappedResourceSystem::Current(), system.get());
    gate.open = false;
    ASSERT_TRUE(system->Submit(&gate));
    SpinUntil([&] { return gate.loading.load(); });
    ASSERT_TRUE(system->Submit(&request));
    // The gate opens once the system is going away, so its worker stops
    // after this load instead of taking the next request.
    std::thread opener([&] {
      // Opening the gate any earlier would let the worker go on to load the queued request, which
      // would then not end up withdrawn.
      SpinUntil([&] { return OverlappedResourceSystem::Current() == nullptr; });
      gate.open = true;
    });
    system.reset();  // waits for the gate's load
    opener.join();
    EXPECT_EQ(OverlappedResourceSystem::Current(), nullptr);
    OverlappedResourceSystem::SetCurrent(previous);
  }
  // The dying system withdraws what is still queued and clears the back pointer of both requests,
  // so neither refers to it afterwards.
  EXPECT_EQ(request.GetState(), OverlappedResource::kWithdrawn);
  EXPECT_EQ(request.System(), nullptr);
  EXPECT_EQ(gate.System(), nullptr);
  // Completion needs no system: the withdrawn request loads here, whereas the gate below was
  // loaded by the worker and only has to finish.
  EXPECT_TRUE(OverlappedResource::CompleteOrCancel(&request));
  EXPECT_EQ(request.loadThread.load(), Me());
  EXPECT_TRUE(OverlappedResource::CompleteOrCancel(&gate));
}

}  // namespace

// Tasks and their worker threads: what the body reports reaches the caller,
// destroying a task waits for its body and drops what was queued for it,
// and the free-space rule.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "assetdb/KADTask.h"
#include "commandline/ResultsLog.h"
#include "foundation/threads/MainThread.h"
#include "foundation/threads/TCXCallback.h"
#include "foundation/threads/ThreadTaskQueue.h"

namespace {

using namespace std::chrono_literals;

// A gate that opens once and stays open, so a Wait that comes after Open returns at once.
class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_open = true;
    m_changed.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> guard(m_lock);
    // The predicate covers both a spurious wake-up and an Open that came before the wait.
    m_changed.wait(guard, [&] { return m_open; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_open = false;
};

class RecordingTask : public KADTask {
 public:
  // The worker is stopped here and not left to the base destructor: by then the overrides and the
  // members below are gone, and a body still running would use them.
  ~RecordingTask() override { StopAndWaitForWorker(); }
  void TaskFinished() override { ++finished; }
  void SetStatusText(const Zun::String& text) override {
    std::lock_guard<std::mutex> guard(statusLock);
    status = text.c_str();
  }
  std::atomic<int> finished{0};
  std::mutex statusLock;
  std::string status;
};

// A worker whose body is a lambda of the test.
template <typename Body>
class LambdaThread : public KADTaskThread {
 public:
  explicit LambdaThread(Body body) : m_body(std::move(body)) {}
  void Run() override { m_body(this); }

 private:
  Body m_body;
};

// Task and worker are linked and the task marked running before Start, because the body may run,
// and even end, before Start returns; marking it later could overwrite the finished state.
template <typename Body>
KADTaskThread* StartWorker(KADTask& task, Body body) {
  auto* worker = new LambdaThread<Body>(std::move(body));
  worker->AttachTask(&task);
  task.SetWorker(worker);
  task.SetRunning(true);
  EXPECT_TRUE(worker->Start());
  return worker;
}

TEST(KADTaskTest, MessagesOfTheBodyAreCarriedBackToTheCaller) {
  RecordingTask task;
  std::atomic<uint32_t> bodyThread{0};
  KADTaskThread* worker = StartWorker(task, [&](KADTaskThread* self) {
    bodyThread = self->RunningThreadId();
    self->Task()->Post(kResultWarning, PropertyHandle(), Zun::String("disk nearly full"));
    self->Task()->Post(kResultError, PropertyHandle(), Zun::String("texture.tga unreadable"));
    self->Task()->SetStatusText(Zun::String("converting"));
  });
  // After the join the worker no longer writes, so status can be read below without its lock.
  ASSERT_TRUE(worker->Join(10000));
  EXPECT_FALSE(task.IsRunning());
  EXPECT_EQ(task.finished.load(), 1);
  EXPECT_NE(bodyThread.load(), 0u);
  EXPECT_NE(bodyThread.load(), Zun::Thread::CurrentId());
  // The id goes back to zero once the thread has ended, which is why the body stores its own copy
  // while running.
  EXPECT_EQ(worker->RunningThreadId(), 0u);
  EXPECT_EQ(task.status, "converting");

  ResultsLog caller;
  caller.CopyFrom(task);
  ASSERT_EQ(caller.CountEntries(), 2u);
  EXPECT_EQ(caller.GetWarningCount(), 1u);
  EXPECT_EQ(caller.GetErrorCount(), 1u);
  // Entries keep the order of posting: 0 is the warning, 1 the error.
  EXPECT_STREQ(caller.GetEntry(1).text.c_str(), "texture.tga unreadable");
}

TEST(KADTaskTest, DestroyingATaskWaitsForItsBodyAndSetsTheStopRequest) {
  Latch latch;
  std::atomic<bool> bodyReturned{false};
  std::atomic<bool> sawStop{false};
  std::atomic<bool> destroyed{false};
  auto* task = new RecordingTask;
  // The body ends in two steps, first seeing the stop request and then blocking on the latch, so
  // the test can look while the destructor is still waiting.
  StartWorker(*task, [&](KADTaskThread* self) {
    while (!self->Task()->IsStopRequested()) std::this_thread::sleep_for(1ms);
    sawStop = true;
    latch.Wait();
    bodyReturned = true;
  });
  std::thread destroyer([&] {
    delete task;
    // The body must have returned before the destructor does.
    destroyed = bodyReturned.load();
  });
  // Leaves time for the destructor to request the stop and for the body to notice it before the
  // flags are read.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(sawStop.load());
  EXPECT_FALSE(bodyReturned.load());
  latch.Open();
  destroyer.join();
  EXPECT_TRUE(destroyed.load());
}

TEST(KADTaskTest, ABodyThatIsNeverRunStillFinishesTheTaskOnce) {
  RecordingTask task;
  // StartWorker is not used because it starts the thread at once, and here the stop request has to
  // come before Start.
  auto* worker = new LambdaThread([](KADTaskThread*) { ADD_FAILURE() << "the body ran after a stop request"; });
  worker->AttachTask(&task);
  task.SetWorker(worker);
  task.SetRunning(true);
  worker->RequestStop();
  ASSERT_TRUE(worker->Start());
  ASSERT_TRUE(worker->Join(10000));
  EXPECT_EQ(task.finished.load(), 1);
  EXPECT_FALSE(task.IsRunning());
}

TEST(KADTaskTest, ABodyWaitingOnAMainThreadTaskOfItsOwnerIsLetGoWhenTheTaskIsDestroyed) {
  // Makes this thread the one that main-thread tasks wait for and that ServiceMainThread serves.
  RegisterMainThread("task test");
  // Stays -1 until PostThreadTask returns in the body; then 1 if the callback was carried out, 0
  // if it was dropped.
  std::atomic<int> posted{-1};
  std::atomic<bool> callbackRan{false};
  struct Target {
    std::atomic<bool>* ran;
    void Call(uintptr_t) { *ran = true; }
  } target{&callbackRan};
  auto* task = new RecordingTask;
  // The task's address serves as the owner key of what it queues, and is taken before the delete.
  const auto owner = reinterpret_cast<uintptr_t>(task);
  StartWorker(*task, [&](KADTaskThread*) {
    // Waits for the main thread, which is busy destroying the task.
    const bool ok =
        PostThreadTask(ThreadTaskQueue::Singleton(), new TCXCallbackCPPVoidPtr<Target>(&target, &Target::Call),
                       kThreadTaskMainThread, owner);
    posted = ok ? 1 : 0;
  });
  while (!ThreadTaskQueue::Singleton().HasPendingTasks()) std::this_thread::sleep_for(1ms);
  // Nobody serves the queue during the delete, so the body can return only if its queued task is
  // dropped; otherwise destructor and body would wait on each other forever.
  delete task;
  EXPECT_EQ(posted.load(), 0);
  // Serving the queue now shows that the callback was removed, not merely delayed.
  ServiceMainThread();
  EXPECT_FALSE(callbackRan.load());
}

TEST(KADTaskTest, QueuedTasksOfADestroyedOwnerNeverRunButOthersDo) {
  RegisterMainThread("task test");
  std::atomic<int> ran{0};
  struct Target {
    std::atomic<int>* ran;
    // A zero argument adds 100 and any other adds 1, so a total of 1 means exactly one call, with
    // a nonzero argument.
    void Call(uintptr_t value) { *ran += static_cast<int>(value == 0 ? 100 : 1); }
  } target{&ran};
  auto* task = new RecordingTask;
  const auto owner = reinterpret_cast<uintptr_t>(task);
  ASSERT_TRUE(PostThreadTask(ThreadTaskQueue::Singleton(), new TCXCallbackCPPVoidPtr<Target>(&target, &Target::Call),
                             kThreadTaskMainThread | kThreadTaskNoWait, owner));
  // The key owner + 1 belongs to no destroyed task, so this entry has to survive the delete.
  ASSERT_TRUE(PostThreadTask(ThreadTaskQueue::Singleton(), new TCXCallbackCPPVoidPtr<Target>(&target, &Target::Call),
                             kThreadTaskMainThread | kThreadTaskNoWait, owner + 1));
  delete task;
  ServiceMainThread();
  EXPECT_EQ(ran.load(), 1);
}

uint64_t g_fakeFreeBytes = 0;
bool g_fakeFails = false;

// A failure leaves bytes untouched, so only the result tells the caller about it.
bool FakeFreeSpace(const char*, uint64_t& bytes) {
  if (g_fakeFails) return false;
  bytes = g_fakeFreeBytes;
  return true;
}

// The limit is 100 * 1024 * 1024 = 104857600, and one byte less is refused. The two sizes from
// 0x100000000 up have low 32 bits of 0 and 5, so they would fail if the size were cut to 32 bits.
// The last case has enough bytes, but its query fails.
TEST(KADTaskTest, EnoughDiskSpaceMeansAtLeastOneHundredMebibytesFree) {
  struct Case {
    uint64_t free;
    bool fails;
    bool enough;
  } const cases[] = {
      {104857600u, false, true},     {104857599u, false, false},        {0, false, false},
      {0x100000000ull, false, true}, {0x100000000ull + 5, false, true}, {104857600u, true, false},
  };
  KADTaskThread thread;
  const KADFreeDiskSpaceProvider previous = KADSetFreeDiskSpaceProvider(FakeFreeSpace);
  for (const Case& c : cases) {
    g_fakeFreeBytes = c.free;
    g_fakeFails = c.fails;
    EXPECT_EQ(thread.HasEnoughDiskSpace("/any"), c.enough) << c.free << (c.fails ? " failing" : "");
  }
  // The earlier provider is put back before the checks below, which ask about actual paths; a path
  // that cannot be queried counts as not enough space.
  KADSetFreeDiskSpaceProvider(previous);
  EXPECT_FALSE(thread.HasEnoughDiskSpace("/nonexistent/x"));
  uint64_t bytes = 0;
  EXPECT_TRUE(KADQueryFreeDiskSpace("/", bytes));
}

}  // namespace

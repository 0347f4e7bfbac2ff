/*
 * Records which thread is the main one and keeps an application clock that stands still between
 * updates. Thread id, message count and clock values are atomics that readers load without a lock;
 * mutexes guard the name and the clock's start. A registration has to run before IsMainThread can
 * be true for any thread.
 */
#include "foundation/threads/MainThread.h"

#include <atomic>
#include <mutex>

#include "platform/os/Process.h"
#include "platform/zun/standard/Time.h"

namespace {

std::atomic<uint32_t> g_mainThreadId{0};
std::atomic<uint32_t> g_messagesPosted{0};

struct ApplicationClock {
  std::mutex lock;
  bool started = false;
  double start = 0.0;
  std::atomic<double> seconds{0.0};
  std::atomic<float> seconds32{0.0f};
};

ApplicationClock& Clock() {
  static ApplicationClock clock;
  return clock;
}

std::mutex& NameLock() {
  static std::mutex lock;
  return lock;
}

Zun::String& Name() {
  static Zun::String name;
  return name;
}

}  // namespace

void RegisterMainThread(const char* name) {
  {
    std::lock_guard<std::mutex> guard(NameLock());
    Name() = name ? name : "";
  }
  g_mainThreadId.store(OSSupport::GetCurrentThreadId());
}

void RecordMainThreadId() { g_mainThreadId.store(OSSupport::GetCurrentThreadId()); }

uint32_t GetMainThreadId() { return g_mainThreadId.load(); }

bool IsMainThread() {
  const uint32_t main = g_mainThreadId.load();
  // 0 marks that no thread is registered, so it must not be compared as an id.
  return main != 0 && main == OSSupport::GetCurrentThreadId();
}

Zun::String GetMainThreadName() {
  std::lock_guard<std::mutex> guard(NameLock());
  return Name();
}

uint32_t GetThreadTaskBit() { return IsMainThread() ? 16u : 1u; }

void PostThreadTaskMessage() { g_messagesPosted.fetch_add(1); }

uint32_t ThreadTaskMessagesPosted() { return g_messagesPosted.load(); }

float GetApplicationTime() { return Clock().seconds32.load(); }

double GetApplicationTimeF64() { return Clock().seconds.load(); }

void UpdateApplicationClock() {
  ApplicationClock& clock = Clock();
  std::lock_guard<std::mutex> guard(clock.lock);
  // Reading the time under the lock keeps a slower caller from storing an older value over a newer
  // one.
  const double now = Zun::Time::GetSeconds();
  if (!clock.started) {
    clock.started = true;
    clock.start = now;
  }
  // With a start of 100, an update at 102.5 stores 2.5. The two stores are separate, so a reader
  // may see them from different updates.
  clock.seconds.store(now - clock.start);
  clock.seconds32.store(static_cast<float>(now - clock.start));
}

void ResetApplicationClock() {
  ApplicationClock& clock = Clock();
  std::lock_guard<std::mutex> guard(clock.lock);
  clock.started = false;
  clock.start = 0.0;
  clock.seconds.store(0.0);
  clock.seconds32.store(0.0f);
}

float GetApplicationInfoFloat() { return 0.0f; }

uint32_t GetApplicationInfoNumber() { return 0; }

bool GetApplicationInfoFlag() { return false; }

uint32_t GetApplicationHookResult(uint32_t, uint32_t) { return 0; }

uint32_t GetTime32() { return static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr))); }

uint32_t MakeTime32(const std::tm& broken) {
  // mktime normalises the structure it is given, hence the copy; it takes the fields as local
  // time, and its failure value -1 becomes 0xFFFFFFFF.
  std::tm copy = broken;
  return static_cast<uint32_t>(static_cast<uint64_t>(std::mktime(&copy)));
}

#pragma once
// Which thread is the main thread, the application clock that the main
// thread's idle step moves, the application facts read by the online client,
// and the 32-bit calendar time.

#include <cstdint>
#include <ctime>

#include "platform/zun/standard/String.h"

// Stores the name and the calling thread's id.
void RegisterMainThread(const char* name);
// Stores the calling thread's id.
void RecordMainThreadId();
// 0 until one of the two above ran.
uint32_t GetMainThreadId();
bool IsMainThread();
Zun::String GetMainThreadName();
// The calling thread's own bit in task flags: 16 on the main thread, else 1.
uint32_t GetThreadTaskBit();

// The thread message that tells the main thread's window loop that tasks wait.
constexpr uint32_t kThreadTaskMessage = 3524;  // WM_USER + 2500
// Posts that message to the main thread. There is no window loop here, so
// the post is only counted.
void PostThreadTaskMessage();
uint32_t ThreadTaskMessagesPosted();

// Seconds since the first call of ServiceMainThread; they move only when the
// main thread services its queue there.
float GetApplicationTime();
double GetApplicationTimeF64();
// Sets the clock from Zun::Time::GetSeconds (the first call fixes the start).
void UpdateApplicationClock();
// Back to "never serviced" (tests).
void ResetApplicationClock();

// Application facts nothing sets: 0, 0, false; the hook answers 0.
float GetApplicationInfoFloat();
uint32_t GetApplicationInfoNumber();
bool GetApplicationInfoFlag();
uint32_t GetApplicationHookResult(uint32_t first, uint32_t second);

// Low 32 bits of the calendar time in seconds, now or of a broken-down time.
uint32_t GetTime32();
uint32_t MakeTime32(const std::tm& broken);

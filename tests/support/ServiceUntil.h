#pragma once
// Waits for something that the main thread's queued tasks bring about: a
// test that plays the main thread runs them itself while it waits.

#include <chrono>
#include <thread>

#include "foundation/threads/MainThread.h"

// Runs main-thread tasks until done() holds or limit has passed; whether
// done() held.
template <typename F>
bool ServiceUntil(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ServiceMainThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

/*
 * Trims the caches at once on the main thread; a call from another thread only sets the flag that
 * IsResourceTrimRequested reports.
 */
#include "foundation/TrimResourceMemory.h"

#include <atomic>

#include "foundation/LockWaitChores.h"
#include "foundation/MainThread.h"

namespace {

std::atomic<bool> g_trimRequested{false};

}  // namespace

void TrimResourceMemory() {
  if (!IsMainThread()) {
    g_trimRequested.store(true);
    return;
  }
  LockWaitChores::Current().TrimCaches();
  g_trimRequested.store(false);
}

bool IsResourceTrimRequested() { return g_trimRequested.load(); }

/*
 * A single atomic flag carries trim requests from other threads to the main thread; several
 * requests made before a trim collapse into one.
 */
#include "foundation/threads/TrimResourceMemory.h"

#include <atomic>

#include "foundation/threads/LockWaitChores.h"
#include "foundation/threads/MainThread.h"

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

#include "foundation/threads/TaskGuard.h"

#include "foundation/threads/TCXCallback.h"
#include "platform/os/Debugger.h"
#include "platform/os/Process.h"

std::atomic<uint8_t> ExceptionGuardActive{0};

namespace {

// The exit code of an escaped exception, the same as the guarded entry's.
constexpr int kEscapedExceptionExitCode = -100;

}  // namespace

int32_t CallTaskGuarded(TCXCallbackBase* callback, uintptr_t argument) {
  if (ExceptionGuardActive.load() == 0 || OSSupport::IsDebuggerPresent()) return callback->Invoke(argument);
  try {
    return callback->Invoke(argument);
  } catch (...) {
    OSSupport::EndProcess(kEscapedExceptionExitCode);
  }
}

int32_t CallStepGuarded(TCXCallbackBase* callback) { return CallTaskGuarded(callback, 0); }

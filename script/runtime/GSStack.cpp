#include "script/runtime/GSStack.h"

#include "script/runtime/GSStackFrames.h"

#include <algorithm>
#include <vector>

#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSLibraryVerifier.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSScriptLog.h"
#include "script/runtime/GSThread.h"

namespace GSRuntime {

// One slot past the capacity: a frame is let in while top + slots needed
// reaches the capacity, and its deepest operand (which the library
// verifier bounds by slots needed) then lands on index 1,024.
GSStack::GSStack(GSThread* thread) : m_thread(thread), m_slots(new Slot[kCapacity + 1]) {}

GSStack::~GSStack() {
  Reset();
  delete[] m_slots;
}

bool GSStack::PushFrame(const GSFunction& function, uint32_t returnOffset) {
  return EnterFrame(function, returnOffset, 0, true);
}

void GSStack::LogOverflow() const {
  ScriptLog("GSStack overflow...");
  for (int32_t frame = m_frame; frame != kNoFrame; frame = PreviousFrame(frame))
    ScriptLog("function %s", FrameFunction(frame)->name);
}

void GSStack::LogBadReturn(int32_t diff) const { ScriptLog("GSStack::ReturnValue> diff=%d", diff); }

bool GSStack::PopFrame() { return LeaveFrame(); }

bool GSStack::ReturnValue(bool valueOptional) { return LeaveFrameWithValue(valueOptional); }

void GSStack::Reset() { Abandon(m_thread ? m_thread->resumeOffset : kNoOffset); }

void GSStack::Abandon(uint32_t at) {
  std::vector<uint32_t> operands, temporaries;
  const GSFunction* walked = nullptr;  // recursion stands at one call again and again
  uint32_t walkedAt = kNoOffset;
  bool known = false;
  int32_t end = m_top;  // the last operand slot of the frame
  for (int32_t frame = m_frame; frame != kNoFrame; frame = PreviousFrame(frame)) {
    const GSFunction* function = FrameFunction(frame);
    const int32_t base = FrameLocalsBase(frame);
    // A native's frame holds no operands the code counted; its caller
    // stands at the native call.
    if (!function->IsNative()) {
      if (at != kNoOffset && (function != walked || at != walkedAt)) {
        known = CountedSlotsAt(*function, at, operands, temporaries);
        walked = function;
        walkedAt = at;
      }
      if (at != kNoOffset && known) {
        for (const uint32_t o : operands)
          if (int64_t(frame) + 4 + o <= end) Release(frame + 4 + static_cast<int32_t>(o));
        for (const uint32_t t : temporaries) Release(base + static_cast<int32_t>(t));
      }
      at = FrameReturnOffset(frame);
    }
    ReleaseFrame(frame);
    end = base - 1;
  }
  m_top = -1;
  m_frame = kNoFrame;
  m_returnOffset = 0;
}

void GSStack::DumpFrames() const {
  int32_t calleeReturn = -1;
  for (int32_t frame = m_frame; frame != kNoFrame; frame = PreviousFrame(frame)) {
    const GSFunction* function = FrameFunction(frame);
    const int32_t line = calleeReturn < 0 ? -1 : function->LineOf(static_cast<uint32_t>(calleeReturn));
    ScriptLog("function %s, line %d", function->name, line);
    calleeReturn = static_cast<int32_t>(FrameReturnOffset(frame));
  }
}

bool GSStack::Push(Slot value) {
  if (m_top + 1 >= kCapacity) return false;
  m_slots[++m_top] = value;
  return true;
}

Slot GSStack::Pop() {
  if (m_top < 0) return Slot{};
  return m_slots[m_top--];
}

Slot GSStack::Param(int n) const {
  if (m_frame == kNoFrame) return Slot{};
  const int32_t index = FrameLocalsBase(m_frame) + n;
  return index >= 0 && index <= m_top && index < kCapacity ? m_slots[index] : Slot{};
}

void GSStack::SetFrameState(int32_t frame, int32_t top) {
  m_frame = frame;
  m_top = top;
  m_returnOffset = frame == kNoFrame ? 0 : FrameReturnOffset(frame);
}

}  // namespace GSRuntime

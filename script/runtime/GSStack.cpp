#include "script/runtime/GSStack.h"

#include <algorithm>

#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSScriptLog.h"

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
  const ImageFunction& f = *function.record;
  // The frame reaches up to top + slots needed - 1; the record and the new
  // top must lie inside it too, whatever the sizes say.
  const int64_t reach = std::max<int64_t>({int64_t(f.slotsNeeded) - 1, int64_t(f.frameOffset) + 3, f.stackAdvance});
  const int64_t used = m_top;
  const int64_t localsBase = int64_t(m_top) + f.localsOffset;
  if (f.slotsNeeded > kCapacity - used || used + reach >= kCapacity) {
    ScriptLog("GSStack overflow...");
    for (int32_t frame = m_frame; frame != kNoFrame; frame = PreviousFrame(frame))
      ScriptLog("function %s", FrameFunction(frame)->name);
    return false;
  }
  if (localsBase < 0 || int64_t(m_top) + f.frameOffset < 0) return false;
  for (int64_t i = int64_t(m_top) + 1; i <= int64_t(m_top) + f.slotsNeeded - 1; ++i) m_slots[i] = Slot{};
  const int32_t record = m_top + f.frameOffset;
  m_slots[record + kRecordFunction].bits = reinterpret_cast<uintptr_t>(&function);
  m_slots[record + kRecordReturnOffset] = Slot::Int(static_cast<int32_t>(returnOffset));
  m_slots[record + kRecordPrevious] = Slot::Int(m_frame);
  m_slots[record + kRecordLocalsBase] = Slot::Int(static_cast<int32_t>(localsBase));
  m_frame = record;
  m_returnOffset = returnOffset;
  m_top += f.stackAdvance;
  return true;
}

void GSStack::Release(int32_t index) {
  const uint64_t ref = m_slots[index].Ref();
  m_slots[index] = Slot{};
  if (!ref) return;
  if (g_referenceResolvers.release == DefaultReferenceRelease) ReleaseReference(ref);
  else if (g_referenceResolvers.release) g_referenceResolvers.release(ref);
}

void GSStack::ReleaseFrame(int32_t frame) {
  const GSFunction* function = FrameFunction(frame);
  const int32_t base = FrameLocalsBase(frame);
  const std::vector<uint32_t>& slots = function->record->referenceSlots;
  for (size_t i = slots.size(); i-- > 0;) Release(base + static_cast<int32_t>(slots[i]));
  Release(base);
}

bool GSStack::PopFrame() {
  if (m_frame == kNoFrame) return false;
  ReleaseFrame(m_frame);
  if (m_top != m_frame + 3) return false;
  const int32_t record = m_frame;
  m_top = FrameLocalsBase(record) - 1;
  m_frame = PreviousFrame(record);
  m_returnOffset = FrameReturnOffset(record);
  return true;
}

bool GSStack::ReturnValue(bool valueOptional) {
  if (m_frame == kNoFrame) return false;
  Slot value = m_slots[m_top];
  ReleaseFrame(m_frame);
  const int32_t diff = m_top - m_frame;
  if (diff == 3 && valueOptional) {
    value = Slot{};
  } else if (diff != 4) {
    ScriptLog("GSStack::ReturnValue> diff=%d", diff);
    return false;
  }
  const int32_t record = m_frame;
  m_top = FrameLocalsBase(record);
  m_slots[m_top] = value;
  m_frame = PreviousFrame(record);
  m_returnOffset = FrameReturnOffset(record);
  return true;
}

void GSStack::Reset() {
  for (int32_t frame = m_frame; frame != kNoFrame; frame = PreviousFrame(frame)) ReleaseFrame(frame);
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

#pragma once
// The frame operations of GSStack as inline code: the interpreter enters and
// leaves a frame on every script call, where an out-of-line call and the
// reloading of the stack's fields around it cost as much as the work.

#include <algorithm>
#include <vector>

#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSStack.h"

namespace GSRuntime {

inline bool GSStack::EnterFrame(const GSFunction& function, uint32_t returnOffset, uint32_t flags, bool zeroOperands) {
  const ImageFunction& f = *function.record;
  // The frame reaches up to top + slots needed - 1; the record and the new
  // top must lie inside it too, whatever the sizes say.
  const int64_t reach = std::max<int64_t>({int64_t(f.slotsNeeded) - 1, int64_t(f.frameOffset) + 3, f.stackAdvance});
  const int64_t used = m_top;
  const int64_t localsBase = int64_t(m_top) + f.localsOffset;
  if (f.slotsNeeded > kCapacity - used || used + reach >= kCapacity) {
    LogOverflow();
    return false;
  }
  if (localsBase < 0 || int64_t(m_top) + f.frameOffset < 0) return false;
  // The locals past the parameters start out null; so do the operands of a
  // frame that others push, while the interpreter's code, which the
  // verifier proved writes each operand before reading it, leaves them.
  const int64_t last = int64_t(m_top) + (zeroOperands ? f.slotsNeeded : f.frameOffset) - 1;
  for (int64_t i = int64_t(m_top) + 1; i <= last; ++i) m_slots[i] = Slot{};
  const int32_t record = m_top + f.frameOffset;
  LinkFrame(m_slots + record, record, static_cast<int32_t>(localsBase), function,
            uint64_t(returnOffset) | uint64_t(flags) << 32);
  m_returnOffset = returnOffset;
  m_top += f.stackAdvance;
  return true;
}

inline void GSStack::LinkFrame(Slot* record, int32_t index, int32_t localsBase, const GSFunction& function,
                               uint64_t link) {
  record[kRecordFunction].bits = reinterpret_cast<uintptr_t>(&function);
  record[kRecordReturnOffset] = Slot{link};
  record[kRecordPrevious] = Slot::Int(m_frame);
  record[kRecordLocalsBase] = Slot::Int(localsBase);
  m_frame = index;
}

inline void GSStack::Release(int32_t index) {
  const uint64_t ref = m_slots[index].Ref();
  m_slots[index] = Slot{};
  if (!ref) return;
  if (g_referenceResolvers.release == DefaultReferenceRelease) ReleaseReference(ref);
  else if (g_referenceResolvers.release) g_referenceResolvers.release(ref);
}

inline void GSStack::ReleaseFrame(int32_t frame) {
  const GSFunction* function = FrameFunction(frame);
  const int32_t base = FrameLocalsBase(frame);
  const std::vector<uint32_t>& slots = function->record->referenceSlots;
  for (size_t i = slots.size(); i-- > 0;) Release(base + static_cast<int32_t>(slots[i]));
  if (!(FrameFlags(frame) & kFrameBorrowsObject)) Release(base);
}

inline bool GSStack::LeaveFrame() {
  if (m_frame == kNoFrame) return false;
  ReleaseFrame(m_frame);
  if (m_top != m_frame + 3) return false;
  const int32_t record = m_frame;
  m_top = FrameLocalsBase(record) - 1;
  m_frame = PreviousFrame(record);
  m_returnOffset = FrameReturnOffset(record);
  return true;
}

inline bool GSStack::LeaveFrameWithValue(bool valueOptional) {
  if (m_frame == kNoFrame) return false;
  Slot value = m_slots[m_top];
  ReleaseFrame(m_frame);
  const int32_t diff = m_top - m_frame;
  if (diff == 3 && valueOptional) {
    value = Slot{};
  } else if (diff != 4) {
    LogBadReturn(diff);
    return false;
  }
  const int32_t record = m_frame;
  m_top = FrameLocalsBase(record);
  m_slots[m_top] = value;
  m_frame = PreviousFrame(record);
  m_returnOffset = FrameReturnOffset(record);
  return true;
}

}  // namespace GSRuntime

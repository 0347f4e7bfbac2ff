#pragma once
// A script thread's value stack: 1,024 slots of operands and call frames.
//
// Slots are 64 bits in memory so that a reference fits; plain values are
// kept zero-extended from their 32 bits, so a whole-slot truth test is the
// same as a test of the value. A frame record is four slots: the function,
// the return offset, the previous frame and the locals base, the last two
// as slot indices from the base, so nothing in a frame is an address into
// the stack.

#include <cstdint>
#include <cstring>

namespace GSRuntime {

struct GSFunction;
class GSThread;

struct Slot {
  uint64_t bits = 0;

  static Slot Int(int32_t v) { return Slot{static_cast<uint32_t>(v)}; }
  static Slot Float(float v) {
    uint32_t u = 0;
    std::memcpy(&u, &v, 4);
    return Slot{u};
  }
  static Slot Ref(uint64_t r) { return Slot{r}; }
  int32_t I32() const { return static_cast<int32_t>(static_cast<uint32_t>(bits)); }
  uint32_t U32() const { return static_cast<uint32_t>(bits); }
  float F32() const {
    float v = 0;
    const uint32_t u = U32();
    std::memcpy(&v, &u, 4);
    return v;
  }
  uint64_t Ref() const { return bits; }
};

class GSStack {
 public:
  static constexpr int32_t kCapacity = 1024;
  static constexpr int32_t kNoFrame = -1;

  explicit GSStack(GSThread* thread = nullptr);
  virtual ~GSStack();
  GSStack(const GSStack&) = delete;
  GSStack& operator=(const GSStack&) = delete;

  // Enters a function: checks room, zeroes its slots, writes its frame
  // record. False (with the overflow and the frame chain logged) when the
  // frame does not fit.
  bool PushFrame(const GSFunction& function, uint32_t returnOffset);
  // Leaves the current frame without a value.
  bool PopFrame();
  // Leaves the current frame with the top slot as its value; a native may
  // leave nothing when valueOptional, and its value is then 0.
  bool ReturnValue(bool valueOptional);
  // Empties the stack, giving back every count its frames hold; the
  // thread's resume offset says where the current frame stands (a stack
  // without a thread gives back what its frames' locals hold).
  void Reset();
  static constexpr uint32_t kNoOffset = 0xFFFFFFFFu;
  // The same for frames abandoned part way: the innermost script frame
  // stands before its instruction at `at`, each frame under it just past
  // the call it made, less the slots that call took. Beside the locals a frame releases on leaving, the operand
  // slots and temporaries that hold a count there are given back, once;
  // copies nothing counted (a lent `me`, plain values) are left alone.
  void Abandon(uint32_t at);
  void DumpFrames() const;

  // Operand slots. A push beyond the capacity is refused.
  bool Push(Slot value);
  bool PushInt(int32_t v) { return Push(Slot::Int(v)); }
  bool PushFloat(float v) { return Push(Slot::Float(v)); }
  bool PushRef(uint64_t r) { return Push(Slot::Ref(r)); }
  Slot Pop();
  Slot& At(int32_t index) { return m_slots[index]; }
  const Slot& At(int32_t index) const { return m_slots[index]; }
  int32_t Top() const { return m_top; }  // index of the top slot; -1 when empty
  // The interpreter keeps the top in a register and writes it back.
  void SetTop(int32_t top) { m_top = top; }
  Slot* Base() { return m_slots; }

  // Parameter n (from 1) of the current frame; local 0 is the object.
  Slot Param(int n) const;
  int32_t CurrentFrame() const { return m_frame; }
  // The return offset of the frame the stack's own calls (PushFrame,
  // PopFrame, ReturnValue, SetFrameState) entered or left last; the
  // interpreter's calls between script functions leave it alone.
  uint32_t ReturnOffset() const { return m_returnOffset; }
  // Frame record slots.
  static constexpr int32_t kRecordFunction = 0;
  static constexpr int32_t kRecordReturnOffset = 1;
  static constexpr int32_t kRecordPrevious = 2;
  static constexpr int32_t kRecordLocalsBase = 3;
  // Frame flags, kept above the 32 bits of the return offset.
  // kFrameBorrowsObject: the frame's `me` is a copy the caller did not
  // count, because a local of the caller's frame holds the reference for
  // the whole call; leaving the frame must not release it.
  // kFrameSwitchedContext: entering the frame changed the current context,
  // so returning from it must restore the caller's.
  // kFrameNoReferenceLocals: no local of the frame but `me` holds a
  // reference, so that a frame with this flag and kFrameBorrowsObject alone
  // has no count to give back on leaving (the interpreter's calls set it; a
  // frame without it is searched as ever). Those calls are made from a
  // running frame, so a frame with this flag always has a caller.
  static constexpr uint32_t kFrameBorrowsObject = 1;
  static constexpr uint32_t kFrameSwitchedContext = 2;
  static constexpr uint32_t kFrameNoReferenceLocals = 4;
  uint32_t FrameFlags(int32_t frame) const {
    return static_cast<uint32_t>(m_slots[frame + kRecordReturnOffset].bits >> 32);
  }
  void AddFrameFlags(uint32_t flags) { m_slots[m_frame + kRecordReturnOffset].bits |= uint64_t(flags) << 32; }
  const GSFunction* FrameFunction(int32_t frame) const {
    return reinterpret_cast<const GSFunction*>(static_cast<uintptr_t>(m_slots[frame + kRecordFunction].bits));
  }
  uint32_t FrameReturnOffset(int32_t frame) const { return m_slots[frame + kRecordReturnOffset].U32(); }
  int32_t PreviousFrame(int32_t frame) const { return m_slots[frame + kRecordPrevious].I32(); }
  int32_t FrameLocalsBase(int32_t frame) const { return m_slots[frame + kRecordLocalsBase].I32(); }
  GSThread* Thread() const { return m_thread; }

  // Used around nested runs: the caller's frame and top.
  void SetFrameState(int32_t frame, int32_t top);

  // PushFrame, PopFrame and ReturnValue as inline code for the interpreter's
  // script-to-script calls (GSStackFrames.h); the same in every effect but
  // that EnterFrame leaves the operand slots as they are unless asked.
  inline bool EnterFrame(const GSFunction& function, uint32_t returnOffset, uint32_t flags = 0,
                         bool zeroOperands = false);
  inline bool LeaveFrame();
  inline bool LeaveFrameWithValue(bool valueOptional);
  // The links of a frame alone, for the interpreter's calls between script
  // functions, which keep the top in a register (m_top stays as it was):
  // LinkFrame writes the record of a frame of `function` at `record`
  // (index `index`), its locals at `localsBase`, its return offset and
  // flags as the record keeps them (`link`), and makes it current, as
  // EnterFrame does once it has found room and zeroed the locals;
  // UnlinkFrame makes the caller's frame current again, as leaving a frame
  // does once its locals are given back.
  inline void LinkFrame(Slot* record, int32_t index, int32_t localsBase, const GSFunction& function, uint64_t link);
  void UnlinkFrame(int32_t caller) { m_frame = caller; }

 private:
  inline void ReleaseFrame(int32_t frame);
  inline void Release(int32_t index);
  void LogOverflow() const;
  void LogBadReturn(int32_t diff) const;

  GSThread* m_thread;
  Slot* m_slots;
  int32_t m_top = -1;
  int32_t m_frame = kNoFrame;
  uint32_t m_returnOffset = 0;
};

}  // namespace GSRuntime

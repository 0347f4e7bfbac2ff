#pragma once
// A script thread: a coroutine of the interpreter with its own value stack,
// run on the caller's OS thread.

#include <cstdint>
#include <deque>
#include <vector>

#include "script/runtime/GSStack.h"

namespace GSRuntime {

class GSContext;
class GSGameObject;
class GSMessage;
class GSObject;

class GSThread {
 public:
  enum State : int32_t { kRunning = 0, kBlocked = 1, kStopped = 2 };
  static constexpr uint32_t kNoMessageWaits = 1;  // creation flag bit 0
  static constexpr size_t kMaxQueuedMessages = 1024;

  struct Block {
    uint16_t majorType = 0;
    uint16_t minorType = 0;
    uint32_t targetOffset = 0;
  };

  // What a nested run saves and puts back.
  struct SavedState {
    int32_t frame = GSStack::kNoFrame;
    int32_t top = -1;
    int32_t state = kRunning;
    uint32_t resumeOffset = 0;
  };

  GSThread(GSGameObject* object, uint32_t flags);
  virtual ~GSThread();
  GSThread(const GSThread&) = delete;
  GSThread& operator=(const GSThread&) = delete;

  GSStack& Stack() { return m_stack; }
  GSGameObject* Object() const { return m_object; }
  int32_t state = kRunning;
  uint32_t resumeOffset = 0;
  uint32_t flags = 0;
  float sleep = 0.0f;  // seconds; 0 = no time-out
  std::vector<Block> waits;

  // Messages that came while the thread did not wait for them, each with a
  // count of its own; false (the message is not kept) once the queue holds
  // its limit.
  bool QueueMessage(GSMessage* message);
  std::deque<GSMessage*>& Queue() { return m_queue; }

  // Saves the current frame, top, state and resume offset, pushes one zero
  // slot and leaves no current frame; Restore puts the four back.
  void SaveState(SavedState& saved);
  void RestoreState(const SavedState& saved);
  // Empties the stack, drops every wait (and its subscription), the state
  // and the sleep counter.
  void Reset();

  // Logs "%s (file %s)" (or the bare text without a frame), stops the
  // thread unless nonFatal, and calls ScriptErrorHook when one is set.
  void ReportScriptError(const char* text, bool nonFatal);
  // The first context reachable from the frames' objects, innermost first.
  GSContext* CurrentContext() const;

 private:
  GSObject* FrameObject(int32_t frame) const;

  GSGameObject* m_object;
  GSStack m_stack;
  std::deque<GSMessage*> m_queue;
};

// A new thread at the end of the object's list; null when it already has
// its 64 threads or no complete script instance.
GSThread* CreateThread(GSGameObject& object);

}  // namespace GSRuntime

/*
 * Keeps a script thread's bookkeeping around its value stack: the messages it queues, the waits it
 * holds, and the state set aside for a nested run. SaveState and RestoreState work as a pair, and
 * the second relies on the stack below the saved top being unchanged. Error reports and the
 * context lookup both walk the frames from the innermost outwards and ask FrameObject for each
 * frame's object.
 */
#include "script/runtime/GSThread.h"

#include <string>

#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMessage.h"
#include "script/runtime/GSScriptLog.h"

namespace GSRuntime {

GSThread::GSThread(GSGameObject* object, uint32_t creationFlags)
    : flags(creationFlags), m_object(object), m_stack(this) {
  waits.reserve(4);
}

GSThread::~GSThread() {
  // While the resume offset still says where the frames stand.
  m_stack.Reset();
  // Gives back the count QueueMessage took for each message still waiting.
  for (GSMessage* message : m_queue) message->ReleaseReference();
}

bool GSThread::QueueMessage(GSMessage* message) {
  if (!message || m_queue.size() >= kMaxQueuedMessages) return false;
  message->AddReference();
  m_queue.push_back(message);
  return true;
}

void GSThread::SaveState(SavedState& saved) {
  saved.frame = m_stack.CurrentFrame();
  // Read before the zero slot is pushed, so the top that RestoreState puts back lies below that
  // slot.
  saved.top = m_stack.Top();
  saved.state = state;
  saved.resumeOffset = resumeOffset;
  m_stack.PushInt(0);
  m_stack.SetFrameState(GSStack::kNoFrame, m_stack.Top());
}

void GSThread::RestoreState(const SavedState& saved) {
  m_stack.SetFrameState(saved.frame, saved.top);
  state = saved.state;
  resumeOffset = saved.resumeOffset;
}

void GSThread::Reset() {
  m_stack.Reset();
  // Must come before the clear, since the waits name the major types to unsubscribe. The message
  // queue is not emptied here.
  if (m_object)
    for (const Block& b : waits) m_object->Unsubscribe(b.majorType);
  waits.clear();
  state = kRunning;
  sleep = 0.0f;
}

GSObject* GSThread::FrameObject(int32_t frame) const {
  if (!g_referenceResolvers.owner) return nullptr;
  // The first local of a frame is read as the reference to the object it runs on; zero gives null.
  const uint64_t me = m_stack.At(m_stack.FrameLocalsBase(frame)).Ref();
  return me ? g_referenceResolvers.owner(me) : nullptr;
}

void GSThread::ReportScriptError(const char* text, bool nonFatal) {
  if (!nonFatal) state = kStopped;
  std::string message = text ? text : "";
  const int32_t frame = m_stack.CurrentFrame();
  if (frame != GSStack::kNoFrame && m_stack.FrameFunction(frame)->library) message += " (file " + m_stack.FrameFunction(frame)->library->Name() + ")";
  ScriptLog("%s", message.c_str());
  if (!ScriptErrorHook) return;
  GSGameObject* object = m_object;
  // A thread without an object of its own reports the nearest frame object that is a GSGameObject.
  // The cast gives null for anything else, so the walk goes on, and the hook gets null when no
  // frame has one.
  for (int32_t f = frame; !object && f != GSStack::kNoFrame; f = m_stack.PreviousFrame(f))
    object = dynamic_cast<GSGameObject*>(FrameObject(f));
  ScriptErrorHook(message.c_str(), &m_stack, object);
}

GSContext* GSThread::CurrentContext() const {
  for (int32_t f = m_stack.CurrentFrame(); f != GSStack::kNoFrame; f = m_stack.PreviousFrame(f))
    if (GSObject* object = FrameObject(f))
      if (GSContext* context = object->ScriptContext()) return context;
  return nullptr;
}

GSThread* CreateThread(GSGameObject& object) {
  if (object.ThreadCount() >= GSGameObject::kMaxThreads || !object.HasCompleteScriptInstance()) return nullptr;
  // The object's list owns the thread; the returned pointer is only borrowed.
  object.Threads().push_back(std::make_unique<GSThread>(&object, 0));
  object.ActivateNode();
  return object.Threads().back().get();
}

}  // namespace GSRuntime

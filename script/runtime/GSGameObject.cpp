/*
 * Connects game objects to message routing and to the script threads they own. An incoming message
 * is matched first against what the threads wait for, then against a list of handlers, and it
 * wakes a thread, joins a thread's queue, runs a script method at once or is passed to another
 * object. Stepping the object then runs its threads and drops those that did not block. The
 * natives at the end let scripts send, post, handle and sniff messages. Running script can release
 * the last reference to the object's own instance, so code that does so holds a reference until
 * its last use of the object.
 */
#include "script/runtime/GSGameObject.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "script/isa/GSInstructionSet.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSInterpreter.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSNativeFunction.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSScriptLog.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"

namespace GSRuntime {
namespace {

// Receive marks the object for deletion when a message with this major type finds no waiting
// thread and no script handler.
constexpr uint16_t kDeletionMajor = 3;

// The first matching entry in the order of `waits` wins, so a wait for any minor type placed
// before a specific one takes the message. The result points into `thread.waits` and holds just
// until that list changes.
const GSThread::Block* MatchingWait(const GSThread& thread, const GSMessage& message) {
  for (const GSThread::Block& b : thread.waits)
    if (b.majorType == message.majorType && (b.minorType == GSRouter::kAnyType || b.minorType == message.minorType))
      return &b;
  return nullptr;
}

// The text of a string parameter; false for null.
bool StringParam(GSStack& stack, int n, std::string& out) {
  // Cleared first, so callers that ignore the result go on with an empty text when the parameter
  // is null.
  out.clear();
  const GSString* s = StringOf(stack.Param(n).Ref());
  if (!s) return false;
  out = s->text;
  return true;
}

void Report(GSStack& stack, const char* text, bool nonFatal) {
  // With no thread on the stack the text goes to the log and `nonFatal` has no effect.
  if (GSThread* thread = stack.Thread()) thread->ReportScriptError(text, nonFatal);
  else ScriptLog("%s", text);
}

// Seconds as whole milliseconds, truncated, within the 30 bits of a time
// word.
uint32_t DelayMilliseconds(float seconds) {
  // For example 1.5 gives 1500 and 0.0004 gives 0. The product is taken in double so that the
  // comparison with the mask comes before any narrowing to an integer.
  const double ms = double(seconds) * 1000.0;
  // Written as a negated comparison so that NaN also ends up as no delay, along with zero and
  // negative times.
  if (!(ms > 0.0)) return 0;
  // Longer delays are held at the mask, since a larger value would spill into the flag bits that
  // share the time word.
  if (ms >= double(GSMessage::kTimeMask)) return GSMessage::kTimeMask;
  return static_cast<uint32_t>(ms);
}

// Holds one reference to an object's script instance while it runs
// scripts that might drop the last one; the release at the end may delete
// the object, so nothing may touch it after.
struct InstanceHold {
  // A null instance is accepted and makes both ends do nothing. There is no destructor to let go,
  // so the function that makes a hold must call Release on its way out.
  explicit InstanceHold(GSScriptInstance* held) : instance(held) {
    if (instance) ++instance->refs;
  }
  void Release() {
    if (instance) ReleaseGSObjectReference(instance);
    // The hold lives in the caller's frame, so this write is valid even when the release has just
    // deleted the object. It also makes a second Release harmless.
    instance = nullptr;
  }
  GSScriptInstance* instance;
};

// The handler method of a class: "$void@<name>(Message)" as given, or else
// the method of that name in the class or the nearest base that has one.
bool FindHandler(const GSClass& cls, const std::string& name, const GSFunction*& function, uint32_t& blockOffset) {
  // On success `blockOffset` is where the block of the class that has the method starts within the
  // instance data; RunHandler adds it to form `me`. For a name `OnHit` on a class `Door` with base
  // `Thing`, the signatures tried are `$void@OnHit(Message)`, `$void@Door::OnHit(Message)` and
  // `$void@Thing::OnHit(Message)`, in that order.
  const GSClass* foundIn = nullptr;
  int index = -1;
  if (cls.FindFunctionInClassOrBases(("$void@" + name + "(Message)").c_str(), foundIn, blockOffset, index)) {
    function = &foundIn->functions[static_cast<size_t>(index)];
    return true;
  }
  const auto inClass = [&](const GSClass& c, uint32_t offset) {
    const int i = c.FindFunction(("$void@" + std::string(c.name) + "::" + name + "(Message)").c_str());
    if (i < 0) return false;
    function = &c.functions[static_cast<size_t>(i)];
    blockOffset = offset;
    return true;
  };
  if (inClass(cls, 0)) return true;
  // Bases are tried in the order of the class record, and the first with the method wins. A base
  // that does not resolve is skipped.
  for (size_t i = 0; i < cls.record->bases.size(); ++i)
    if (const GSClass* base = cls.Base(i); base && inClass(*base, cls.record->bases[i].memberOffset)) return true;
  return false;
}

}  // namespace

GSGameObject* AsGameObject(GSNode* node) {
  // The constructor sets kGameObject, which is what makes the static cast valid without a runtime
  // type check.
  return node && (node->flags & GSNode::kGameObject) ? static_cast<GSGameObject*>(node) : nullptr;
}

GSGameObject::GSGameObject() {
  m_type = kReferenceGameObject;
  flags = kGameObject;
}

GSGameObject::~GSGameObject() {
  // The threads' stacks hold references to this object's instance: they go
  // first, and never take the count to zero while the object is going.
  GSScriptInstance* instance = ScriptInstance();
  if (instance) ++instance->refs;
  std::list<std::unique_ptr<GSThread>> threads;
  // The list is emptied before the threads die, so anything their stacks release finds no
  // half-destroyed thread in `m_threads`.
  threads.swap(m_threads);
  threads.clear();
  // A plain decrement on purpose: going through ReleaseGSObjectReference could start deleting an
  // object that is already being destroyed.
  if (instance) --instance->refs;
  m_handlers.clear();
  if (GSRouter* router = GetRouter()) router->RemoveNode(*this);
}

bool GSGameObject::BindScriptInstance(const GSClass* cls, GSContext* context) {
  if (cls) {
    // Handlers point at functions and block offsets of the class bound until now, so they cannot
    // outlive it. Both the handlers and the queued messages are dropped before the class is
    // checked, so they are gone even when the binding is refused. A null class skips all this.
    m_handlers.clear();
    for (GSMessage* message : Queue()) message->ReleaseReference();
    Queue().clear();
    if (!cls->IsDerivedFrom("GameObject")) return false;
  }
  return GSObject::BindScriptInstance(cls, context);
}

bool GSGameObject::HasCompleteScriptInstance() const {
  return ScriptInstance() && ScriptInstance()->cls;
}

uint16_t GSGameObject::InternMessageType(const char* type) {
  // Without a router the result is 0.
  return GetRouter() ? GetRouter()->Intern(type) : 0;
}

void GSGameObject::Subscribe(uint16_t majorType) {
  if (GetRouter()) GetRouter()->Subscribe(*this, majorType);
}

void GSGameObject::Unsubscribe(uint16_t majorType) {
  if (GetRouter()) GetRouter()->Unsubscribe(*this, majorType);
}

void GSGameObject::ClearThreads() {
  // The stacks being destroyed may hold the last references to this instance, so the object may be
  // deleted by the release below, and callers must not count on it afterwards.
  InstanceHold hold(ScriptInstance());
  std::list<std::unique_ptr<GSThread>> threads;
  threads.swap(m_threads);
  threads.clear();
  hold.Release();
}

void GSGameObject::DumpThreads() const {
  int n = 0;
  for (const auto& thread : m_threads) {
    // The number is the thread's position in the list at this moment, so it changes as earlier
    // threads finish.
    ScriptLog("*** STACK DUMP OF THREAD %d ON GAME OBJECT %s, id %d ***", n++, GetNodeName(), Id());
    thread->Stack().DumpFrames();
    ScriptLog("\n");
  }
}

// Prepares a thread to continue at `target`, with a script copy of the message on top of its
// stack. No script runs here: the thread goes on when Step next interprets it. Clearing the sleep
// time keeps an earlier timeout from applying.
void GSGameObject::Wake(GSThread& thread, const GSMessage& message, uint32_t target) {
  thread.resumeOffset = target;
  thread.Stack().PushRef(CreateScriptMessage(ScriptContext(), message));
  thread.state = GSThread::kRunning;
  thread.sleep = 0.0f;
}

// Gives the thread the oldest queued message that one of its waits accepts; messages that match
// none stay queued in their order.
void GSGameObject::OfferQueuedMessages(GSThread& thread) {
  auto& queue = thread.Queue();
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    const GSThread::Block* wait = MatchingWait(thread, **it);
    if (!wait) continue;
    // Taken before the queue entry goes, because Wake still reads the message. The erase
    // invalidates `it`, so the loop has to end here; `wait` stays valid because it points into the
    // thread's waits and not into the queue.
    GSMessageRef message(*it);
    queue.erase(it);
    Wake(thread, *message.get(), wait->targetOffset);
    return;
  }
}

// Needs a router, which Receive has checked. The whole queue is thrown away along with the new
// message, so the thread starts again with room.
void GSGameObject::ReportQueueOverflow(GSThread& thread, const GSMessage& message) {
  GSRouter* router = GetRouter();
  char head[128];
  std::snprintf(head, sizeof head, "Message Queue Overflow for node %d (discarded message follows)\n", Id());
  std::string text = head + router->Describe(message) + "\n";
  std::snprintf(head, sizeof head, " thread state is %d\n", static_cast<int>(thread.state));
  text += head;
  text += " messages already in queue follow:\n";
  for (const GSMessage* queued : thread.Queue()) text += router->Describe(*queued) + "\n";
  // The report comes before the release because its text is built from the queued messages.
  thread.ReportScriptError(text.c_str(), true);
  for (GSMessage* queued : thread.Queue()) queued->ReleaseReference();
  thread.Queue().clear();
}

// Offers the message to each thread and not just the first that matches. The result tells whether
// a thread waited for it or a script handler ran; a sniffer alone does not count.
bool GSGameObject::Receive(GSMessage& message) {
  GSRouter* router = GetRouter();
  if (!router) return false;
  InstanceHold hold(ScriptInstance());
  bool handled = false;
  for (const auto& thread : m_threads) {
    const GSThread::Block* wait = MatchingWait(*thread, message);
    if (!wait) continue;
    handled = true;
    // A blocked thread can take the message now. One in another state has to keep it in its queue
    // until it waits again, and a full queue still counts as handled.
    if (thread->state == GSThread::kBlocked) {
      Wake(*thread, message, wait->targetOffset);
    } else if (!thread->QueueMessage(&message)) {
      ReportQueueOverflow(*thread, message);
    }
  }
  // Handlers may add or remove handlers while they run: the pass works on
  // copies.
  std::vector<GSHandler> matching;
  for (const GSHandler& h : m_handlers)
    if (h.majorType == message.majorType && (h.minorType == GSRouter::kAnyType || h.minorType == message.minorType))
      matching.push_back(h);
  for (const GSHandler& h : matching) {
    if (h.kind == GSHandler::kSniff) {
      // Sniffers just observe, so `handled` is left alone and an unhandled deletion message still
      // marks the object.
      Forward(h, message);
    } else {
      RunHandler(h, message);
      handled = true;
    }
  }
  if (!handled && message.majorType == kDeletionMajor) flags |= kMarkedForDeletion;
  // Comes after the write to `flags`, the last use of the object; `handled` is a local and can
  // still be returned.
  hold.Release();
  return handled;
}

// Runs the method to its end on the machine's shared thread, whose state is saved and restored
// around it so that a handler can run while that thread is already in use, as when one handler
// sends a message that sets off another.
void GSGameObject::RunHandler(const GSHandler& handler, const GSMessage& message) {
  GSScriptInstance* instance = ScriptInstance();
  if (!instance || !handler.function || uint64_t(handler.blockOffset) >= instance->data.size()) return;
  GSThread& thread = GetGSMachine().MachineThread();
  GSThread::SavedState saved;
  thread.SaveState(saved);
  GSStack& stack = thread.Stack();
  // `me` is the block of the class that declares the method, not always the start of the instance
  // data. Its reference is counted here because the stack will own it.
  const uint64_t me = ReferenceTo(instance->data.data() + handler.blockOffset);
  AddReference(me);
  const uint64_t script = CreateScriptMessage(ScriptContext(), message);
  if (!stack.PushRef(me)) {
    // A reference that did not get onto the stack is released by hand, and one that did is popped
    // and released, so each failing branch drops both exactly once.
    ReleaseReference(me);
    ReleaseReference(script);
  } else if (!stack.PushRef(script)) {
    ReleaseReference(script);
    ReleaseReference(stack.Pop().Ref());
  } else if (!stack.PushFrame(*handler.function, 0)) {
    ReleaseReference(stack.Pop().Ref());
    ReleaseReference(stack.Pop().Ref());
  } else {
    thread.resumeOffset = 0;
    if (InterpretThread(thread, 0.0f) == GSInstructionSet::ER_Blocked) stack.Reset();  // a handler may not wait
  }
  thread.RestoreState(saved);
}

void GSGameObject::Forward(const GSHandler& handler, const GSMessage& message) {
  // A copy is not forwarded again, so two objects that sniff each other do not pass one message
  // back and forth for ever.
  if (message.timeWord & GSMessage::kSniffCopy) return;
  GSRouter* router = GetRouter();
  // The sniffer is looked up by id at each message, so one that has since left the router is
  // simply skipped.
  GSGameObject* sniffer = router ? AsGameObject(router->FindNode(handler.sniffer)) : nullptr;
  if (!sniffer) return;
  GSMessageRef copy(new GSMessage(router->Intern(router->TypeName(message.majorType)),
                                  router->Intern(router->TypeName(message.minorType)), message.sourceId,
                                  message.destinationId,
                                  message.timeWord | GSMessage::kFromNode | GSMessage::kSniffCopy, message.payload));
  // Delivered directly, inside the receiver's own Receive, while source and destination remain
  // those of the original message.
  sniffer->Receive(*copy.get());
}

void GSGameObject::Step(float timeStep) {
  InstanceHold hold(ScriptInstance());
  GSNode::Step(timeStep);
  // A thread started during this step (appended to the list) runs from the
  // next one: a thread that starts its successor would otherwise keep this
  // step going for ever.
  size_t left = m_threads.size();
  // With two threads of which the first starts a third, `left` runs from 2 to 0 and the third
  // waits for the next step. Appending to a std::list leaves `it` valid.
  for (auto it = m_threads.begin(); left > 0 && it != m_threads.end(); --left) {
    GSThread& thread = **it;
    // A thread whose function already returned has nothing left to run.
    const int result = thread.state == GSThread::kStopped ? GSInstructionSet::ER_Done : InterpretThread(thread, timeStep);
    // Blocking is the one result that keeps a thread; finishing and failing both remove it.
    if (result == GSInstructionSet::ER_Blocked) {
      ++it;
      continue;
    }
    // Moved out so that the list is whole again before the thread is destroyed at the end of this
    // pass, as its stack may release objects.
    std::unique_ptr<GSThread> finished = std::move(*it);
    it = m_threads.erase(it);
  }
  if (!m_threads.empty()) Activate();
  hold.Release();
}

// Natives.

namespace {

// The target, major and minor and (withPayload) the payload soup of a send
// or post; false, with the script told why, when one cannot be read.
bool ReadMessageParams(GSStack& stack, bool withPayload, const char* illegalStrings, GSGameObject*& target,
                       std::string& major, std::string& minor, TDBTagHandle& payload) {
  // A null target is let through, and the callers then address the message to id 0.
  if (!GetNativeParamObject(stack, 1, target, true)) return false;
  if (!StringParam(stack, 2, major) || !StringParam(stack, 3, minor)) {
    Report(stack, illegalStrings, false);
    return false;
  }
  if (withPayload) {
    GSSoupCarrier* soup = nullptr;
    if (!GetNativeParamObject(stack, 4, soup, true)) return false;
    // With a null soup object `payload` stays as the caller made it.
    if (soup) payload = CopyMessagePayload(soup->PayloadSoup());
  }
  return true;
}

}  // namespace

void GSGameObject::Send(GSStack& stack, bool withPayload) {
  GSThread* thread = stack.Thread();
  if (thread && (thread->flags & GSThread::kNoMessageWaits)) {
    // A static thread stops here, and its message is not sent.
    thread->ReportScriptError("Static Thread cannot call SendMessage", false);
    return;
  }
  GSGameObject* target = nullptr;
  std::string major, minor;
  TDBTagHandle payload;
  if (!ReadMessageParams(stack, withPayload, "GameObject::SendMessage() illegal major or minor string", target, major,
                         minor, payload))
    return;
  GSMessageRef message(CreateMessage(target ? target->Id() : 0, major.c_str(), minor.c_str(), payload, 0));
  if (message) GetRouter()->SendMessage(*message.get());
}

void GSGameObject::Post(GSStack& stack, bool withPayload) {
  GSGameObject* target = nullptr;
  std::string major, minor;
  TDBTagHandle payload;
  if (!ReadMessageParams(stack, withPayload, "GameObject::PostMessage() illegal major or minor string", target, major,
                         minor, payload))
    return;
  // The payload, when present, takes position 4 and moves the delay to 5.
  const uint32_t delay = DelayMilliseconds(stack.Param(withPayload ? 5 : 4).F32());
  GSMessageRef message(CreateMessage(target ? target->Id() : 0, major.c_str(), minor.c_str(), payload, delay));
  if (message) GetRouter()->PostMessage(*message.get());
}

void GSGameObject::SendMessage(GSStack& stack) { Send(stack, false); }
void GSGameObject::SendMessageWithPayload(GSStack& stack) { Send(stack, true); }
void GSGameObject::PostMessage(GSStack& stack) { Post(stack, false); }
void GSGameObject::PostMessageWithPayload(GSStack& stack) { Post(stack, true); }

void GSGameObject::ClearMessages(GSStack& stack) {
  GSRouter* router = GetRouter();
  if (!router) return;
  std::string major, minor;
  // Null strings are accepted here and interned as empty text, unlike in sending and posting,
  // where they are errors.
  StringParam(stack, 1, major);
  StringParam(stack, 2, minor);
  router->ClearMessages(*this, router->Intern(major.c_str()), router->Intern(minor.c_str()));
}

// The handler is added to the object in the first parameter, which need not be the one the native
// is called on. Problems go to the log and leave the handler list as it was.
void GSGameObject::AddHandler(GSStack& stack) {
  const uint64_t ref = stack.Param(1).Ref();
  if (!ref) {
    ScriptLog("target object is null for GameObject::AddHandler()");
    return;
  }
  auto* target = dynamic_cast<GSGameObject*>(g_referenceResolvers.owner ? g_referenceResolvers.owner(ref) : nullptr);
  if (!target) {
    ScriptLog("target object is wrong type for GameObject::AddHandler()");
    return;
  }
  std::string major, minor, name;
  if (!StringParam(stack, 2, major)) {
    ScriptLog("major type is null for GameObject::AddHandler()");
    return;
  }
  StringParam(stack, 3, minor);
  GSRouter* router = target->GetRouter() ? target->GetRouter() : GetRouter();
  if (!router) return;
  const uint16_t majorId = router->Intern(major.c_str());
  const uint16_t minorId = router->Intern(minor.c_str());
  auto& handlers = target->m_handlers;
  // A null handler name means removal: all script handlers with exactly these two types go, with
  // one Unsubscribe for each, and sniffers stay. The types are compared as stored, so a wildcard
  // minor type does not remove handlers for specific ones.
  if (!StringParam(stack, 4, name)) {
    for (auto it = handlers.begin(); it != handlers.end();) {
      if (it->kind == GSHandler::kScript && it->majorType == majorId && it->minorType == minorId) {
        target->Unsubscribe(majorId);
        it = handlers.erase(it);
      } else {
        ++it;
      }
    }
    return;
  }
  GSHandler handler;
  handler.majorType = majorId;
  handler.minorType = minorId;
  const GSScriptInstance* instance = target->ScriptInstance();
  if (!instance || !instance->cls || !FindHandler(*instance->cls, name, handler.function, handler.blockOffset)) {
    ScriptLog("Could not find handler %s for native GameObject::AddHandler()", name.c_str());
    return;
  }
  // Adding the same function for the same types again does nothing, which keeps one Subscribe to
  // each handler and stops it running twice for one message.
  for (const GSHandler& h : handlers)
    if (h.kind == GSHandler::kScript && h.majorType == majorId && h.minorType == minorId &&
        h.function == handler.function)
      return;
  handlers.push_back(handler);
  target->Subscribe(majorId);
}

void GSGameObject::Sniff(GSStack& stack) {
  const uint64_t ref = stack.Param(1).Ref();
  if (!ref) {
    Report(stack, "target object is null for GameObject::Sniff()", false);
    return;
  }
  auto* target = dynamic_cast<GSGameObject*>(g_referenceResolvers.owner ? g_referenceResolvers.owner(ref) : nullptr);
  if (!target) {
    Report(stack, "target object is wrong type for GameObject::Sniff()", false);
    return;
  }
  std::string major, minor;
  if (!StringParam(stack, 2, major)) {
    Report(stack, "major type is null for GameObject::Sniff()", false);
    return;
  }
  StringParam(stack, 3, minor);
  GSRouter* router = target->GetRouter();
  if (!router || !GetRouter()) {
    ScriptLog("router is null for GameObject::Sniff()");
    return;
  }
  // Interned by the target's router, since it is the target that compares these ids with its
  // incoming messages.
  const uint16_t majorId = router->Intern(major.c_str());
  const uint16_t minorId = router->Intern(minor.c_str());
  const bool on = stack.Param(4).U32() != 0;
  auto& handlers = target->m_handlers;
  // The list holds at most one entry for this sniffer and pair of types: turning on an existing
  // one changes nothing, and turning it off removes it with its subscription.
  for (auto it = handlers.begin(); it != handlers.end(); ++it) {
    if (it->kind != GSHandler::kSniff || it->majorType != majorId || it->minorType != minorId || it->sniffer != Id())
      continue;
    if (!on) {
      handlers.erase(it);
      target->Unsubscribe(majorId);
    }
    return;
  }
  if (!on) return;
  GSHandler handler;
  handler.majorType = majorId;
  handler.minorType = minorId;
  handler.kind = GSHandler::kSniff;
  // Kept as an id rather than a pointer, so the entry may outlast the sniffer.
  handler.sniffer = Id();
  handlers.push_back(handler);
  target->Subscribe(majorId);
}

void GSGameObject::Sleep(GSStack& stack) {
  GSThread* thread = stack.Thread();
  const float seconds = stack.Param(1).F32();
  // Acts on the calling thread, not on the threads of this object. The negated comparison also
  // turns away NaN, and threads that may not wait for messages do not sleep either.
  if (!thread || !(seconds > 1e-6f) || (thread->flags & GSThread::kNoMessageWaits)) return;
  thread->state = GSThread::kBlocked;
  thread->sleep = seconds;
}

void GSGameObject::GetId(GSStack& stack) { stack.PushInt(Id()); }

void GSGameObject::GetName(GSStack& stack) {
  stack.PushRef((new GSString(CurrentScriptContext, Name()))->Reference());
}

void GSGameObject::Exception(GSStack& stack) {
  std::string text;
  StringParam(stack, 1, text);
  Report(stack, text.c_str(), true);
}

void AddGameObjectNatives() {
  using Node = GSCPPNativeFunction<GSGameObject>;
  // The parameter list in a signature fixes the indexes the method reads: the first listed is
  // Param(1), so in the PostMessage with a GSObject the payload is Param(4) and the delay
  // Param(5). A changed signature needs its method changed with it.
  const struct {
    const char* signature;
    void (GSGameObject::*method)(GSStack&);
  } methods[] = {
      {"$void@GameObject::SendMessage(GameObject,string,string)", &GSGameObject::SendMessage},
      {"$void@GameObject::SendMessage(GameObject,string,string,GSObject)", &GSGameObject::SendMessageWithPayload},
      {"$void@GameObject::PostMessage(GameObject,string,string,float)", &GSGameObject::PostMessage},
      {"$void@GameObject::PostMessage(GameObject,string,string,GSObject,float)",
       &GSGameObject::PostMessageWithPayload},
      {"$void@GameObject::ClearMessages(string,string)", &GSGameObject::ClearMessages},
      {"$void@GameObject::AddHandler(GameObject,string,string,string)", &GSGameObject::AddHandler},
      {"$void@GameObject::Sniff(GameObject,string,string,bool)", &GSGameObject::Sniff},
      {"$void@GameObject::Sleep(float)", &GSGameObject::Sleep},
      {"$int@GameObject::GetId()", &GSGameObject::GetId},
      {"$string@GameObject::GetName()", &GSGameObject::GetName},
      {"$void@GameObject::Exception(string)", &GSGameObject::Exception},
  };
  for (const auto& m : methods) BindNative<Node>("GameObject", m.signature, m.method);
  AddRouterNatives();
}

}  // namespace GSRuntime

#pragma once
// A game object: the native side of every script class derived from
// "GameObject". It is a node of its context's router, runs script threads
// and message handlers, and exchanges messages with other nodes.

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "script/runtime/GSObject.h"
#include "script/runtime/GSRouter.h"

namespace GSRuntime {

struct GSFunction;
class GSStack;
class GSThread;

struct GSHandler {
  static constexpr uint8_t kSniff = 1;
  static constexpr uint8_t kScript = 0;
  uint16_t majorType = 0;
  uint16_t minorType = 0;  // 1 = any
  uint8_t kind = kScript;
  int32_t sniffer = 0;                     // sniff handlers: the sniffing node's id
  const GSFunction* function = nullptr;    // script handlers
  uint32_t blockOffset = 0;                // of the block the function belongs to
};

class GSGameObject : public GSObject, public GSNode {
 public:
  static constexpr size_t kMaxThreads = 64;

  GSGameObject();
  ~GSGameObject() override;

  // Clears handlers and queued messages; only a class derived from
  // "GameObject" binds.
  bool BindScriptInstance(const GSClass* cls, GSContext* context) override;
  // Offers the message to the waiting threads, then to the handlers.
  bool Receive(GSMessage& message) override;
  // Delivers the node's queue, then runs every thread one step.
  void Step(float timeStep) override;

  // Whether a script instance of a class is bound and its constructors ran;
  // threads are refused without one.
  virtual bool HasCompleteScriptInstance() const;
  // Whether the object's node has joined a router; threads and message
  // waits need one.
  virtual bool InRouter() const { return GetRouter() != nullptr; }
  // The node becomes active when a thread is added (its router wakes it).
  virtual void ActivateNode() { Activate(); }
  // Message waits: the 16-bit id of a message type, a subscription per
  // waited major type (counted, dropped again by Unsubscribe), and the
  // messages queued on the thread offered to its new wait.
  virtual uint16_t InternMessageType(const char* type);
  virtual void Subscribe(uint16_t majorType);
  virtual void Unsubscribe(uint16_t majorType);
  virtual void OfferQueuedMessages(GSThread& thread);

  std::list<std::unique_ptr<GSThread>>& Threads() { return m_threads; }
  size_t ThreadCount() const { return m_threads.size(); }
  // Stops and deletes every thread.
  void ClearThreads();
  std::list<GSHandler>& Handlers() { return m_handlers; }
  // Logs the stack of every thread.
  void DumpThreads() const;
  // Set when the last script reference went while threads still ran; the
  // router deletes the object once they are done.
  bool deletePending = false;

  // Natives of the script class "GameObject".
  void SendMessage(GSStack& stack);
  void SendMessageWithPayload(GSStack& stack);
  void PostMessage(GSStack& stack);
  void PostMessageWithPayload(GSStack& stack);
  void ClearMessages(GSStack& stack);
  void AddHandler(GSStack& stack);
  void Sniff(GSStack& stack);
  void Sleep(GSStack& stack);
  void GetId(GSStack& stack);
  void GetName(GSStack& stack);
  void Exception(GSStack& stack);

 private:
  void Send(GSStack& stack, bool withPayload);
  void Post(GSStack& stack, bool withPayload);
  void RunHandler(const GSHandler& handler, const GSMessage& message);
  void Forward(const GSHandler& handler, const GSMessage& message);
  // The thread takes the message: it resumes at the entry's target with
  // the script message on its stack.
  void Wake(GSThread& thread, const GSMessage& message, uint32_t target);
  void ReportQueueOverflow(GSThread& thread, const GSMessage& message);

  std::list<std::unique_ptr<GSThread>> m_threads;
  std::list<GSHandler> m_handlers;
};

// Binds the natives of "GameObject" and "Router".
void AddGameObjectNatives();

// The game object of a node, when it is one.
GSGameObject* AsGameObject(GSNode* node);

}  // namespace GSRuntime

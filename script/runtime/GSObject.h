#pragma once
// The native side of script objects as far as binding, stacks and threads
// need it: an object that may carry a script context, and a game object
// that owns script threads. The object layer derives its own classes from
// these and tells the runtime how a reference slot leads to its owner.

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace GSRuntime {

class GSThread;
struct GSScriptInstance;

class GSContext {
 public:
  virtual ~GSContext();
};

class GSObject {
 public:
  virtual ~GSObject();
  GSContext* ScriptContext() const { return m_context; }
  void SetScriptContext(GSContext* context) { m_context = context; }
  // The script instance bound to this object (null when none).
  GSScriptInstance* ScriptInstance() const { return m_instance; }
  void SetScriptInstance(GSScriptInstance* instance) { m_instance = instance; }

 private:
  GSContext* m_context = nullptr;
  GSScriptInstance* m_instance = nullptr;
};

class GSGameObject : public GSObject {
 public:
  static constexpr size_t kMaxThreads = 64;

  GSGameObject();
  ~GSGameObject() override;
  // Whether a script instance of a class is bound and its constructors ran;
  // threads are refused without one.
  virtual bool HasCompleteScriptInstance() const { return true; }
  // The node becomes active when a thread is added (its router wakes it).
  virtual void ActivateNode() {}
  // A wait entry of a thread being reset drops its message subscription.
  virtual void Unsubscribe(uint16_t /*majorType*/) {}

  std::list<std::unique_ptr<GSThread>>& Threads() { return m_threads; }
  size_t ThreadCount() const { return m_threads.size(); }

 private:
  std::list<std::unique_ptr<GSThread>> m_threads;
};

// How the object layer resolves what a reference slot holds. Both are null
// until it installs them; then a reference leads to nothing.
struct GSReferenceResolvers {
  // The native object that owns the instance a reference points into.
  GSObject* (*owner)(uint64_t reference) = nullptr;
  // The text of a script string; false when the reference is no string.
  bool (*string)(uint64_t reference, std::string& text) = nullptr;
  // Drops one counted reference.
  void (*release)(uint64_t reference) = nullptr;
};
extern GSReferenceResolvers g_referenceResolvers;

}  // namespace GSRuntime

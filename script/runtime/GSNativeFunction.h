#pragma once
// Native functions that script classes bind to by their exact signature,
// "$ret@Class::Method(t1,t2)", and the checks every native makes of its
// parameters.

#include <memory>
#include <string>
#include <utility>

#include "platform/zun/standard/PString.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/GSStack.h"

namespace GSRuntime {

class GSNativeFunction {
 public:
  GSNativeFunction(const Zun::PString& className, const Zun::PString& signature)
      : m_className(className), m_signature(signature) {}
  virtual ~GSNativeFunction();
  GSNativeFunction(const GSNativeFunction&) = delete;
  GSNativeFunction& operator=(const GSNativeFunction&) = delete;

  // False, with no native code run, when the target is not what the node
  // serves; the interpreter then stops the thread.
  virtual bool Call(GSObject* target, GSStack& stack) = 0;

  const Zun::PString& ClassName() const { return m_className; }
  const Zun::PString& Signature() const { return m_signature; }

 private:
  Zun::PString m_className;
  Zun::PString m_signature;
};

// A method of the target's own native class.
template <typename T>
class GSCPPNativeFunction : public GSNativeFunction {
 public:
  using Method = void (T::*)(GSStack&);
  GSCPPNativeFunction(const Zun::PString& className, const Zun::PString& signature, Method method)
      : GSNativeFunction(className, signature), m_method(method) {}
  bool Call(GSObject* target, GSStack& stack) override {
    T* object = dynamic_cast<T*>(target);
    if (!object) return false;
    (object->*m_method)(stack);
    return true;
  }

 private:
  Method m_method;
};

// A plain function given the target's script context.
class GSCNativeFunction : public GSNativeFunction {
 public:
  using Function = void (*)(GSContext*, GSStack&);
  GSCNativeFunction(const Zun::PString& className, const Zun::PString& signature, Function function)
      : GSNativeFunction(className, signature), m_function(function) {}
  bool Call(GSObject* target, GSStack& stack) override;

 private:
  Function m_function;
};

// A method of the target's script context class (GSContext itself too).
template <typename T>
class GSCPPContextNativeFunction : public GSNativeFunction {
 public:
  using Method = void (T::*)(GSStack&);
  GSCPPContextNativeFunction(const Zun::PString& className, const Zun::PString& signature, Method method)
      : GSNativeFunction(className, signature), m_method(method) {}
  bool Call(GSObject* target, GSStack& stack) override {
    T* context = target ? dynamic_cast<T*>(target->ScriptContext()) : nullptr;
    if (!context) return false;
    (context->*m_method)(stack);
    return true;
  }

 private:
  Method m_method;
};

// The builders' step: makes sure the machine exists, interns the two
// strings and puts the node at the front of the program-wide list, so of
// two nodes with one signature the later one is found.
void AddNativeNode(std::unique_ptr<GSNativeFunction> node);

template <typename Node, typename Callable>
void BindNative(const char* className, const char* signature, Callable callable) {
  AddNativeNode(std::make_unique<Node>(Zun::PString(className), Zun::PString(signature), callable));
}

// Parameter checkers: each reads parameter n of the current frame and, on a
// bad value, reports a fatal script error on the stack's thread and returns
// false ("incorrect parameter type at parameter %d", "null object at
// parameter %d", "null string at parameter %d", "empty string at parameter
// %d").
bool ReportParameterError(GSStack& stack, const char* format, int n);

template <typename T>
bool GetNativeParamObject(GSStack& stack, int n, T*& out, bool nullAccepted) {
  out = nullptr;
  const uint64_t ref = stack.Param(n).Ref();
  GSObject* owner = ref && g_referenceResolvers.owner ? g_referenceResolvers.owner(ref) : nullptr;
  if (owner) {
    out = dynamic_cast<T*>(owner);
    if (!out) return ReportParameterError(stack, "incorrect parameter type at parameter %d", n);
    return true;
  }
  if (!nullAccepted) return ReportParameterError(stack, "null object at parameter %d", n);
  return true;
}

bool GetNativeParamString(GSStack& stack, int n, std::string& out, bool emptyAllowed);
bool GetNativeParamPString(GSStack& stack, int n, Zun::PString& out, bool emptyAllowed);

}  // namespace GSRuntime

#pragma once
// Units of work handed from one thread to another: a small heap object that
// binds a function to what it needs and is invoked with one word. Whoever
// receives one (the thread-task queue, a worker call chain) runs and deletes it.

#include <cstddef>
#include <cstdint>

class TCXCallbackBase {
 public:
  TCXCallbackBase() = default;
  virtual ~TCXCallbackBase();
  TCXCallbackBase(const TCXCallbackBase&) = delete;
  TCXCallbackBase& operator=(const TCXCallbackBase&) = delete;

  // The base does nothing and answers -1.
  virtual int32_t Invoke(uintptr_t argument);

  // Callbacks live in the engine allocator's blocks.
  static void* operator new(size_t size);
  static void operator delete(void* block);
};

// A member function of T called on one object; answers 0. A member of a base
// class of T may be bound: the object pointer is adjusted by the language.
template <typename T>
class TCXCallbackCPPVoidPtr : public TCXCallbackBase {
 public:
  using Method = void (T::*)(uintptr_t argument);

  TCXCallbackCPPVoidPtr(T* object, Method method) : m_method(method), m_object(object) {}

  int32_t Invoke(uintptr_t argument) override {
    (m_object->*m_method)(argument);
    return 0;
  }

 private:
  Method m_method;
  T* m_object;
};

// A plain function; answers what the function answers.
class TCXCallbackCIntPtr : public TCXCallbackBase {
 public:
  using Function = int32_t (*)(uintptr_t argument);

  explicit TCXCallbackCIntPtr(Function function) : m_function(function) {}

  int32_t Invoke(uintptr_t argument) override;

 private:
  Function m_function;
};

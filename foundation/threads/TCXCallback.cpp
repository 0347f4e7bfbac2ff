/*
 * Gives callbacks their shared behaviour: memory comes from and returns to Zun::Alloc, and an
 * Invoke with nothing to call answers -1.
 */
#include "foundation/threads/TCXCallback.h"

#include "platform/zun/standard/Alloc.h"

TCXCallbackBase::~TCXCallbackBase() = default;

int32_t TCXCallbackBase::Invoke(uintptr_t) { return -1; }

void* TCXCallbackBase::operator new(size_t size) { return Zun::Alloc::New(size); }

void TCXCallbackBase::operator delete(void* block) { Zun::Alloc::Delete(block); }

int32_t TCXCallbackCIntPtr::Invoke(uintptr_t argument) { return m_function ? m_function(argument) : -1; }

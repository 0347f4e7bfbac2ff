#pragma once
// The tool's native bindings: one builder per native script class, run by
// start-up in a fixed order, each appending one binding per signature. The
// registry keeps every signature a builder bound, so the shipped script
// libraries can be checked against it.

#include <memory>
#include <span>
#include <vector>

#include "script/runtime/GSNativeFunction.h"

struct RegisteredNative {
  const char* className;
  const char* signature;
};

struct NativeClassBuilder {
  const char* className;
  void (*build)();
};

// The builders in start-up order.
std::span<const NativeClassBuilder> NativeClassBuilders();

// Binds one native and records its signature.
void AddApiNative(const char* className, const char* signature, std::unique_ptr<GSRuntime::GSNativeFunction> node);

template <typename Node, typename Callable>
void BindApiNative(const char* className, const char* signature, Callable callable) {
  AddApiNative(className, signature,
               std::make_unique<Node>(Zun::PString(className), Zun::PString(signature), callable));
}

// Binds natives whose wrapper this build does not provide yet: a call
// reports "<Class>.<Method>> not available" as a script error and returns
// nothing (the caller receives 0, false or null).
void BindUnavailableNatives(const char* className, std::span<const char* const> signatures);

// Every signature bound so far, in binding order.
const std::vector<RegisteredNative>& RegisteredApiNatives();
// Forgets the record (the machine's own list is emptied by its shut-down).
void ClearRegisteredApiNatives();
